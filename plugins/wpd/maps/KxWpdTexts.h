#pragma once
// Calendar fields to and from OLE automation dates (the form in which a
// phone reports dates), and the texts in which values travel when a phone
// keeps them as text: dates, date-times, numbers and truth values.
//
// Every function here is pure and locale-independent: the same value gives
// the same text in every process, whatever locale the program set.

#include "KxDate.h"
#include "KxResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kx::Wpd {

// The calendar fields of a date-time, as a phone's dates carry them (no time
// zone). Seconds are whole; milliseconds are not kept.
struct DateFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const DateFields&) const = default;
};

// The OLE date of the fields: days since 1899-12-30 00:00, the time of day as
// the fraction. Days before 1899-12-30 count down while their time of day
// still counts up (-1.25 is 1899-12-29 06:00). EKX_FAILED unless the fields
// name a real moment between the years 100 and 9999.
Result OleDateFromFields(const DateFields& fields, double* oleDate);

// The fields of an OLE date, rounded to the nearest second. EKX_FAILED for a
// date outside the years 100 to 9999, and for a value that is not a number.
Result FieldsFromOleDate(double oleDate, DateFields* fields);

// "%04d%02d%02dT%02d%02d%02d.0Z" and "%04d%02d%02d" of the fields.
// EKX_INVALID_VALUE when a field does not fit its width (a year beyond
// 65535, a month, day, hour, minute or second beyond 99, or any negative
// field): the text never grows past 19 or 8 characters.
Result DateTimeText(const DateFields& fields, std::u16string* out);
Result DateText(const DateFields& fields, std::u16string* out);

// Reads the two texts back: unsigned decimal fields of at most four (year)
// and two digits, each after optional white space, in order; a date-time
// also needs the letter T between day and hour, and anything after the
// seconds (".0Z") is passed over. A text whose fields stop early gives the
// fields read so far and 0 for the rest; a text that ends (or holds only
// white space) before the first field is EKX_FAILED.
Result ParseDateTimeText(std::u16string_view text, DateFields* out);
Result ParseDateText(std::u16string_view text, DateFields* out);

// Numbers read from a text the way a standard stream reads them: leading
// white space skipped, an optional sign, then as many characters as continue
// the number. A text without a number, or whose number lies beyond the
// type's range, reads as 0. The unsigned reader refuses a minus sign
// (nullopt): a negative text is out of the range of every unsigned target.
int64_t ReadSignedText(std::string_view utf8);
std::optional<uint64_t> ReadUnsignedText(std::string_view utf8);
double ReadRealText(std::string_view utf8);

// Decimal digits (with a minus sign when negative).
std::u16string SignedText(int64_t v);
std::u16string UnsignedText(uint64_t v);
// A standard stream's default form: six significant digits, fixed or
// exponent notation, whichever is shorter ("0.1", "1e+39", "nan", "-inf").
std::u16string RealText(double v);
// "True" or "False".
std::u16string BoolText(bool v);

} // namespace Kx::Wpd
