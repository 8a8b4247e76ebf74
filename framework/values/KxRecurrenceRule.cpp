/*
 * Keeps one repeat rule as plain numbers, two dates and a list of deleted dates, where zero (for a
 * date, a year of 0) stands for "not set". The pattern setters check their arguments first, then
 * choose the pattern and store the numbers that go with it. Those numbers are shared between
 * patterns and outlive a change of pattern until they are overwritten, emptied or loaded anew.
 * Getters do not look at the pattern: they write the outputs whose number is set, so a caller
 * presets its variables. Save and Load must agree on field order and widths.
 */
#include "KxRecurrenceRule.h"

namespace {

// Widest values the saved form carries for the narrow fields.
constexpr int64_t kMaxDayOfWeek = 0xFFFF;
constexpr int64_t kMaxMonth = 0xFFFF;
// Save writes the instance as one byte, so 256 would come back as 0; the setters refuse it
// instead. The limits are 64-bit so that signed and unsigned arguments both compare by their true
// value.
constexpr int64_t kMaxInstance = 0xFF;

// A number is set when it is above zero as a signed 32-bit number.
bool Present(int64_t v) { return v > 0; }

Kx::Result NewDateCopy(CKxDate& from, IKxDate** out)
{
    CKxPtr<CKxDate> copy(new CKxDate());
    const Kx::Result r = copy->Assign(&from);
    if (Kx::Failed(r))
        return r;
    return copy->QueryInterface(IID_IKxDate, reinterpret_cast<void**>(out));
}

} // namespace

// The dates and the list are members, not heap objects. The reference taken here is not given back
// in this code, so balanced AddRef and Release calls by code they are lent to cannot bring their
// count to zero.
CKxRecurrenceRule::CKxRecurrenceRule()
{
    m_start.AddRef();
    m_end.AddRef();
    m_deleted.AddRef();
}

CKxRecurrenceRule::~CKxRecurrenceRule() = default;

Kx::Result CKxRecurrenceRule::GetValidRange(IKxDate** start, IKxDate** end, uint32_t* occurrences)
{
    return Kx::Guard([&] {
        // Start is handed out before end is copied: if the second copy fails, the caller already
        // holds the first date.
        if (m_start.GetYear() != 0)
            Kx::CheckResult(NewDateCopy(m_start, start));
        if (m_end.GetYear() != 0)
            Kx::CheckResult(NewDateCopy(m_end, end));
        if (m_occurrences != 0)
            *occurrences = m_occurrences;
    });
}

// Succeeds even when nothing is written. After SetWeekly(2) on an empty rule, dayOfWeek receives 2
// and instance is left alone.
Kx::Result CKxRecurrenceRule::GetMonthNth(uint32_t* instance, uint32_t* dayOfWeek)
{
    if (Present(m_instance))
        *instance = static_cast<uint32_t>(m_instance);
    if (Present(static_cast<int32_t>(m_dayOfWeek)))
        *dayOfWeek = m_dayOfWeek;
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::GetYearly(uint32_t* dayOfMonth, uint32_t* month)
{
    // Load can bring in a negative day, as the saved 32 bits 0xFFFFFFFF become -1; such a day
    // counts as not set.
    if (Present(m_dayOfMonth))
        *dayOfMonth = static_cast<uint32_t>(m_dayOfMonth);
    if (m_month != 0)
        *month = m_month;
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::GetYearNth(uint32_t* month, uint32_t* instance, uint32_t* dayOfWeek)
{
    if (m_month != 0)
        *month = m_month;
    if (Present(m_instance))
        *instance = static_cast<uint32_t>(m_instance);
    // The setters and Load keep this number within 0 to 0xFFFF, so the plain zero test selects the
    // same values as Present does in GetMonthNth.
    if (m_dayOfWeek != 0)
        *dayOfWeek = m_dayOfWeek;
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::GetDeleteDates(IKxList<uint64_t>** dates)
{
    // Success alone does not tell that a list was made; the caller has to start with a null
    // pointer to see the difference.
    if (m_deleted.GetCount() == 0)
        return Kx::KX_OK;
    return Kx::Guard([&] {
        CKxPtr<CKxDateTimeList> copy(new CKxDateTimeList());
        Kx::CheckResult(copy->CopyFrom(static_cast<IKxList<uint64_t>*>(&m_deleted)));
        return copy->QueryInterface(IID_IKxDateTimeList, reinterpret_cast<void**>(dates));
    });
}

Kx::Result CKxRecurrenceRule::SetPeriod(uint32_t period)
{
    if (period == 0)
        return Kx::EKX_INVALID_PARAMETER;
    m_period = period;
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::SetValidRange(IKxDate* start, IKxDate* end, uint32_t occurrences)
{
    // One date is enough, and the missing one keeps its stored value. A count without any date is
    // refused.
    if (!start && !end)
        return Kx::EKX_INVALID_POINTER;
    // Assign fails only for a null date, and neither is null here.
    Kx::Result r = start ? m_start.Assign(start) : Kx::KX_OK;
    if (Kx::Succeeded(r) && end)
        r = m_end.Assign(end);
    if (Kx::Failed(r))
        return r;
    // Zero keeps the stored count; Clear or Load is what takes it away.
    if (occurrences != 0)
        m_occurrences = occurrences;
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::SetDaily()
{
    m_pattern = Kx::kPatternDaily;
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::SetWeekly(int32_t dayOfWeek)
{
    if (!Present(dayOfWeek) || dayOfWeek > kMaxDayOfWeek)
        return Kx::EKX_INVALID_PARAMETER;
    m_pattern = Kx::kPatternWeekly;
    m_dayOfWeek = static_cast<uint32_t>(dayOfWeek);
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::SetMonthly(int32_t dayOfMonth)
{
    // No upper limit here, unlike the other numbers, because the day of month is saved with its
    // full 32 bits.
    if (!Present(dayOfMonth))
        return Kx::EKX_INVALID_PARAMETER;
    m_pattern = Kx::kPatternMonthly;
    m_dayOfMonth = dayOfMonth;
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::SetMonthNth(int32_t instance, int32_t dayOfWeek)
{
    // One number may be left out as 0 and then keeps its stored value: SetMonthNth(2, 5) followed
    // by SetMonthNth(0, 3) holds instance 2 and day 3.
    if (instance == 0 && dayOfWeek == 0)
        return Kx::EKX_INVALID_PARAMETER;
    if (instance > kMaxInstance || dayOfWeek > kMaxDayOfWeek)
        return Kx::EKX_INVALID_PARAMETER;
    m_pattern = Kx::kPatternMonthNth;
    if (Present(instance))
        m_instance = instance;
    if (Present(dayOfWeek))
        m_dayOfWeek = static_cast<uint32_t>(dayOfWeek);
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::SetYearly(int32_t dayOfMonth, uint32_t month)
{
    if (dayOfMonth == 0 && month == 0)
        return Kx::EKX_INVALID_PARAMETER;
    // The month is unsigned here, so a -1 converted by the caller arrives as 0xFFFFFFFF and is
    // refused. SetYearNth takes it signed, where -1 passes the limit and leaves the stored month
    // as it is.
    if (month > kMaxMonth)
        return Kx::EKX_INVALID_PARAMETER;
    m_pattern = Kx::kPatternYearly;
    if (Present(dayOfMonth))
        m_dayOfMonth = dayOfMonth;
    if (month != 0)
        m_month = month;
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::SetYearNth(int32_t month, int32_t instance, int32_t dayOfWeek)
{
    if (month == 0 && instance == 0 && dayOfWeek == 0)
        return Kx::EKX_INVALID_PARAMETER;
    if (month > kMaxMonth || instance > kMaxInstance || dayOfWeek > kMaxDayOfWeek)
        return Kx::EKX_INVALID_PARAMETER;
    m_pattern = Kx::kPatternYearNth;
    if (Present(month))
        m_month = static_cast<uint32_t>(month);
    if (Present(instance))
        m_instance = instance;
    if (Present(dayOfWeek))
        m_dayOfWeek = static_cast<uint32_t>(dayOfWeek);
    return Kx::KX_OK;
}

Kx::Result CKxRecurrenceRule::SetDeleteDates(IKxList<uint64_t>* dates)
{
    if (!dates || dates->GetCount() == 0)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        // Copied aside first: a copy that fails leaves the rule as it was.
        CKxPtr<CKxDateTimeList> copy(new CKxDateTimeList());
        Kx::CheckResult(copy->CopyFrom(dates));
        return m_deleted.CopyFrom(static_cast<IKxList<uint64_t>*>(copy.Get()));
    });
}

// Load relies on this to start from a rule with nothing set, so a new field has to be reset here
// too.
void CKxRecurrenceRule::Empty()
{
    m_start.Empty();
    m_end.Empty();
    m_pattern = Kx::kPatternNone;
    m_period = 0;
    m_occurrences = 0;
    m_dayOfWeek = 0;
    m_instance = 0;
    m_dayOfMonth = 0;
    m_month = 0;
    m_deleted.Empty();
}

Kx::Result CKxRecurrenceRule::Clear()
{
    Empty();
    return Kx::KX_OK;
}

// Between the dates and the deleted list lie 18 bytes: 4 + 1 + 4 + 2 + 4 + 1 + 2. The narrowing
// casts lose nothing, since the setters keep the day of week, instance and month within these
// widths and the highest pattern is 6.
Kx::Result CKxRecurrenceRule::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::CheckResult(m_start.Save(stream));
        Kx::CheckResult(m_end.Save(stream));
        Kx::CheckResult(stream->WriteUInt32(m_occurrences));
        Kx::CheckResult(stream->WriteUInt8(static_cast<uint8_t>(m_pattern)));
        Kx::CheckResult(stream->WriteUInt32(m_period));
        Kx::CheckResult(stream->WriteUInt16(static_cast<uint16_t>(m_dayOfWeek)));
        Kx::CheckResult(stream->WriteUInt32(static_cast<uint32_t>(m_dayOfMonth)));
        Kx::CheckResult(stream->WriteUInt8(static_cast<uint8_t>(m_instance)));
        Kx::CheckResult(stream->WriteUInt16(static_cast<uint16_t>(m_month)));
        Kx::CheckResult(m_deleted.Save(stream));
    });
}

Kx::Result CKxRecurrenceRule::Load(IKxStream* stream)
{
    // Emptied first, so after a failed read the fields behind the failing one are unset rather
    // than left from the old rule; those read before it stay.
    Empty();
    return Kx::Guard([&] {
        Kx::CheckResult(m_start.Load(stream));
        Kx::CheckResult(m_end.Load(stream));
        Kx::CheckResult(stream->ReadUInt32(&m_occurrences));
        // The stream fills 8-bit and 16-bit variables, while the members are wider, hence the
        // locals that are widened one by one.
        uint8_t pattern = 0, instance = 0;
        uint16_t dayOfWeek = 0, month = 0;
        uint32_t dayOfMonth = 0;
        Kx::CheckResult(stream->ReadUInt8(&pattern));
        m_pattern = pattern;
        Kx::CheckResult(stream->ReadUInt32(&m_period));
        Kx::CheckResult(stream->ReadUInt16(&dayOfWeek));
        m_dayOfWeek = dayOfWeek;
        Kx::CheckResult(stream->ReadUInt32(&dayOfMonth));
        m_dayOfMonth = static_cast<int32_t>(dayOfMonth);
        Kx::CheckResult(stream->ReadUInt8(&instance));
        m_instance = instance;
        Kx::CheckResult(stream->ReadUInt16(&month));
        m_month = month;
        Kx::CheckResult(m_deleted.Load(stream));
    });
}
