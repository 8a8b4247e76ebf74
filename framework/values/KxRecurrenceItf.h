#pragma once
// How a calendar entry repeats. The rule stores the numbers it is given; it
// computes no occurrences.

#include "KxUnknown.h"

class IKxDate;
template <class T>
class IKxList;

namespace Kx {

enum RecurrencePattern : uint32_t {
    kPatternNone = 0,
    kPatternDaily = 1,
    kPatternWeekly = 2,
    kPatternMonthly = 3,
    kPatternMonthNth = 4,  // monthly on the n-th weekday
    kPatternYearly = 5,
    kPatternYearNth = 6,   // yearly on the n-th weekday
};

} // namespace Kx

class IKxRecurrenceRule : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxRecurrenceRule)
    virtual uint32_t GetPatternType() = 0;
    virtual uint32_t GetPeriod() = 0;
    // Writes only the outputs whose stored value is set (a date with a year,
    // a non-zero count); new dates for the caller.
    virtual Kx::Result GetValidRange(IKxDate** start, IKxDate** end, uint32_t* occurrences) = 0;
    virtual uint32_t GetDayOfWeek() = 0;
    virtual uint32_t GetDayOfMonth() = 0;
    virtual Kx::Result GetMonthNth(uint32_t* instance, uint32_t* dayOfWeek) = 0;
    virtual Kx::Result GetYearly(uint32_t* dayOfMonth, uint32_t* month) = 0;
    virtual Kx::Result GetYearNth(uint32_t* month, uint32_t* instance, uint32_t* dayOfWeek) = 0;
    // A new date-time list with a copy of the deleted dates; none: untouched.
    virtual Kx::Result GetDeleteDates(IKxList<uint64_t>** dates) = 0;
    virtual Kx::Result SetPeriod(uint32_t period) = 0;
    virtual Kx::Result SetValidRange(IKxDate* start, IKxDate* end, uint32_t occurrences) = 0;
    virtual Kx::Result SetDaily() = 0;
    virtual Kx::Result SetWeekly(int32_t dayOfWeek) = 0;
    virtual Kx::Result SetMonthly(int32_t dayOfMonth) = 0;
    virtual Kx::Result SetMonthNth(int32_t instance, int32_t dayOfWeek) = 0;
    virtual Kx::Result SetYearly(int32_t dayOfMonth, uint32_t month) = 0;
    virtual Kx::Result SetYearNth(int32_t month, int32_t instance, int32_t dayOfWeek) = 0;
    virtual Kx::Result SetDeleteDates(IKxList<uint64_t>* dates) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};
