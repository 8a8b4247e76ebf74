/*
 * Converts between calendar fields, day counts and seconds since 1970, and stores dates and
 * date-times. The seconds conversions rest on DaysFromCivil and CivilFromDays, which undo each
 * other. CKxDate keeps its three numbers as given and streams them raw, while CKxDateTime streams
 * a count of seconds, so its Save goes through GetTime and its Load through SetTime. A date-time
 * without a valid count therefore saves as -1 and loads as the cleared value.
 */
#include "KxDate.h"

#include <cstring>

// ---------------------------------------------------------------- calendar

namespace {

// Rounds towards minus infinity, where C++ division truncates towards zero. For month 0 the caller
// passes -1 and 12: the quotient 0 leaves remainder -1, so it drops to -1 and the year steps back.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

namespace Kx {

// Counts in years that start on 1 March, so the leap day comes last and one formula covers the
// month lengths. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
// 146097 + 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters only on day 146096,
    // the closing leap day of a 400-year era, which would otherwise come out as year 400 instead
    // of 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

int64_t UtcFieldsToSeconds(const UtcFields& f)
{
    // Normalise the month into the year first (month 13 is January of the
    // next year, month 0 December of the previous one); the day, hour,
    // minute and second overflow through the plain count of seconds.
    const int64_t month0 = static_cast<int64_t>(f.month) - 1;
    const int64_t year = f.year + FloorDiv(month0, 12);
    const int64_t month = month0 - FloorDiv(month0, 12) * 12 + 1;
    // Years far outside the range cannot come from the 16-bit field; keep the
    // arithmetic clear of overflow anyway.
    if (year < -1000000 || year > 1000000)
        return -1;
    // Days are added to the first of the month, so 31 February 2021 is 1 February plus 30 days, 3
    // March.
    const int64_t days = DaysFromCivil(year, month, 1) + (static_cast<int64_t>(f.day) - 1);
    const int64_t seconds = days * 86400 + static_cast<int64_t>(f.hour) * 3600 +
                            static_cast<int64_t>(f.minute) * 60 + f.second;
    if (seconds < 0 || seconds > kMaxUtcSeconds)
        return -1;
    return seconds;
}

bool SecondsToUtcFields(int64_t seconds, UtcFields* f)
{
    if (seconds < 0 || seconds > kMaxUtcSeconds)
        return false;
    // The range check leaves no negative value, so plain division is enough: 90061 splits into day
    // 1 and 3661 seconds, 1970-01-02 01:01:01.
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    CivilFromDays(days, &f->year, &f->month, &f->day);
    f->hour = static_cast<int>(rest / 3600);
    f->minute = static_cast<int>(rest % 3600 / 60);
    f->second = static_cast<int>(rest % 60);
    return true;
}

} // namespace Kx

// ---------------------------------------------------------------- CKxDate

Kx::Result CKxDate::GetPacked(uint32_t* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = (static_cast<uint32_t>(m_year) << 16) | (static_cast<uint32_t>(m_month) << 8) | m_day;
    return Kx::KX_OK;
}

Kx::Result CKxDate::SetYear(uint16_t year)
{
    m_year = year;
    return Kx::KX_OK;
}

Kx::Result CKxDate::SetMonth(uint8_t month)
{
    m_month = month;
    return Kx::KX_OK;
}

Kx::Result CKxDate::SetDay(uint8_t day)
{
    m_day = day;
    return Kx::KX_OK;
}

// Each cast keeps only the low bits, which cuts off the higher fields: 0x07E80305 gives year 2024,
// month 3, day 5. No value is refused.
Kx::Result CKxDate::SetPacked(uint32_t packed)
{
    m_year = static_cast<uint16_t>(packed >> 16);
    m_month = static_cast<uint8_t>(packed >> 8);
    m_day = static_cast<uint8_t>(packed);
    return Kx::KX_OK;
}

Kx::Result CKxDate::Assign(IKxDate* source)
{
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    m_year = source->GetYear();
    m_month = source->GetMonth();
    m_day = source->GetDay();
    return Kx::KX_OK;
}

void CKxDate::Empty()
{
    m_year = 0;
    m_month = 0;
    m_day = 0;
}

Kx::Result CKxDate::Clear()
{
    Empty();
    return Kx::KX_OK;
}

Kx::Result CKxDate::Save(IKxStream* stream)
{
    Kx::Result r = stream->WriteUInt16(m_year);
    if (Kx::Succeeded(r))
        r = stream->WriteUInt8(m_month);
    if (Kx::Succeeded(r))
        r = stream->WriteUInt8(m_day);
    return r;
}

Kx::Result CKxDate::Load(IKxStream* stream)
{
    Kx::Result r = stream->ReadUInt16(&m_year);
    if (Kx::Succeeded(r))
        r = stream->ReadUInt8(&m_month);
    if (Kx::Succeeded(r))
        r = stream->ReadUInt8(&m_day);
    return r;
}

// ---------------------------------------------------------------- CKxDateTime

Kx::Result CKxDateTime::GetTime(int64_t* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    Kx::UtcFields f;
    f.year = m_year;
    f.month = m_month;
    f.day = m_day;
    f.hour = m_hour;
    f.minute = m_minute;
    f.second = m_second;
    *out = Kx::UtcFieldsToSeconds(f);
    // Succeeds even when the fields have no valid count, so callers must look for -1 in the
    // output.
    return Kx::KX_OK;
}

Kx::Result CKxDateTime::SetYear(uint16_t year)
{
    m_year = year;
    return Kx::KX_OK;
}

Kx::Result CKxDateTime::SetMonth(uint8_t month)
{
    if (month < 1 || month > 12)
        return Kx::EKX_INVALID_PARAMETER;
    m_month = month;
    return Kx::KX_OK;
}

// Checked without regard to month or year, so the setters can be called in any order; day 31 in a
// short month is kept as it is and carried over by GetTime.
Kx::Result CKxDateTime::SetDay(uint8_t day)
{
    if (day < 1 || day > 31)
        return Kx::EKX_INVALID_PARAMETER;
    m_day = day;
    return Kx::KX_OK;
}

Kx::Result CKxDateTime::SetHour(uint8_t hour)
{
    if (hour > 23)
        return Kx::EKX_INVALID_PARAMETER;
    m_hour = hour;
    return Kx::KX_OK;
}

Kx::Result CKxDateTime::SetMinute(uint8_t minute)
{
    if (minute > 59)
        return Kx::EKX_INVALID_PARAMETER;
    m_minute = minute;
    return Kx::KX_OK;
}

Kx::Result CKxDateTime::SetSecond(uint8_t second)
{
    if (second > 59)
        return Kx::EKX_INVALID_PARAMETER;
    m_second = second;
    return Kx::KX_OK;
}

Kx::Result CKxDateTime::SetTime(int64_t seconds)
{
    // Seconds outside the convertible range (before 1970, after year 3000)
    // have no broken-down form: the value becomes the cleared date-time,
    // whose GetTime gives -1 again, instead of undefined fields.
    Kx::UtcFields f;
    if (!Kx::SecondsToUtcFields(seconds, &f))
        return Clear();
    m_year = static_cast<uint16_t>(f.year);
    m_month = static_cast<uint8_t>(f.month);
    m_day = static_cast<uint8_t>(f.day);
    m_hour = static_cast<uint8_t>(f.hour);
    m_minute = static_cast<uint8_t>(f.minute);
    m_second = static_cast<uint8_t>(f.second);
    return Kx::KX_OK;
}

Kx::Result CKxDateTime::Clear()
{
    m_year = 0;
    m_month = 0;
    m_day = 0;
    m_hour = 0;
    m_minute = 0;
    m_second = 0;
    return Kx::KX_OK;
}

Kx::Result CKxDateTime::Save(IKxStream* stream)
{
    int64_t seconds = 0;
    const Kx::Result r = GetTime(&seconds);
    if (Kx::Failed(r))
        return r;
    uint8_t bytes[8];
    // Shifting the unsigned value fixes the byte order whatever the machine's own; -1 becomes
    // eight 0xFF bytes.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(seconds) >> (8 * i));
    return stream->WriteBytes(8, bytes);
}

Kx::Result CKxDateTime::Load(IKxStream* stream)
{
    uint8_t bytes[8];
    const Kx::Result r = stream->ReadBytes(8, bytes);
    if (Kx::Failed(r))
        return r;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    // Fields change only here, after all eight bytes are read, so a failed read keeps the old
    // value.
    return SetTime(static_cast<int64_t>(v));
}
