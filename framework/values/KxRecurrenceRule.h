#pragma once
// How a calendar entry repeats: a pattern with its period and numbers, the
// range of dates in which it is valid and the date-times on which it does
// not apply.
//
// Saved form: start date, end date, uint32 occurrences, uint8 pattern,
// uint32 period, uint16 day of week, uint32 day of month, uint8 instance,
// uint16 month, the deleted date-times (date-time list). The setters refuse
// what that form cannot carry (a day of week or month above 0xFFFF, an
// instance above 0xFF), so a rule comes back from a copy as it was set.

#include "KxDate.h"
#include "KxNumberList.h"
#include "KxRecurrenceItf.h"
#include "KxValueBase.h"

class CKxRecurrenceRule : public CKxValueT<IKxRecurrenceRule> {
public:
    CKxRecurrenceRule();
    ~CKxRecurrenceRule() override;

    uint32_t GetPatternType() override { return m_pattern; }
    uint32_t GetPeriod() override { return m_period; }
    Kx::Result GetValidRange(IKxDate** start, IKxDate** end, uint32_t* occurrences) override;
    uint32_t GetDayOfWeek() override { return m_dayOfWeek; }
    uint32_t GetDayOfMonth() override { return static_cast<uint32_t>(m_dayOfMonth); }
    Kx::Result GetMonthNth(uint32_t* instance, uint32_t* dayOfWeek) override;
    Kx::Result GetYearly(uint32_t* dayOfMonth, uint32_t* month) override;
    Kx::Result GetYearNth(uint32_t* month, uint32_t* instance, uint32_t* dayOfWeek) override;
    Kx::Result GetDeleteDates(IKxList<uint64_t>** dates) override;
    Kx::Result SetPeriod(uint32_t period) override;
    Kx::Result SetValidRange(IKxDate* start, IKxDate* end, uint32_t occurrences) override;
    Kx::Result SetDaily() override;
    Kx::Result SetWeekly(int32_t dayOfWeek) override;
    Kx::Result SetMonthly(int32_t dayOfMonth) override;
    Kx::Result SetMonthNth(int32_t instance, int32_t dayOfWeek) override;
    Kx::Result SetYearly(int32_t dayOfMonth, uint32_t month) override;
    Kx::Result SetYearNth(int32_t month, int32_t instance, int32_t dayOfWeek) override;
    Kx::Result SetDeleteDates(IKxList<uint64_t>* dates) override;
    Kx::Result Clear() override;
    // Clear without a result: emptying cannot fail.
    void Empty();
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

private:
    // Dates and the deleted list live inside the rule and hold a reference
    // on themselves, so references taken on them never destroy them.
    CKxDate m_start;
    CKxDate m_end;
    uint32_t m_pattern = Kx::kPatternNone;
    uint32_t m_period = 0;
    uint32_t m_occurrences = 0;
    uint32_t m_dayOfWeek = 0;
    int32_t m_instance = 0;
    int32_t m_dayOfMonth = 0;
    uint32_t m_month = 0;
    CKxDateTimeList m_deleted;
};
