/*
 * Converts calendar fields to OLE dates and back, writes and reads the compact date texts, and
 * turns numbers and truth values into text or numbers out of it. The date paths meet in
 * DateFields: FieldsFromOleDate fills it from a phone's date, FormatDate writes it as text, and
 * the two parsers read it back. FormatDate tests field widths and the parsers test no ranges, so
 * an impossible date is refused in OleDateFromFields. No state is kept between calls, and an out
 * parameter is written only on success.
 */
#include "KxWpdTexts.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Kx::Wpd {

namespace {

constexpr int64_t kOleEpochDaysBefore1970 = 25569; // 1899-12-30 .. 1970-01-01
constexpr double kFirstOleDay = -657434.0;     // 0100-01-01; its times of day reach down to -657435
constexpr double kPastLastOleDate = 2958466.0; // 10000-01-01

// The month indexes the table, so it must be 1 to 12; OleDateFromFields tests it before calling. A
// century year is leap only when 400 divides it: February has 28 days in 1900 and 29 in 2000.
int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
// Callers holding a char cast it to unsigned char first, so that a UTF-8 byte above 127 is not
// sign-extended.
bool IsSpace(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Copies each byte to one UTF-16 unit, which is correct for ASCII only.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Appends v (0 .. 65535) as at least `width` digits; the caller's buffer
// has room for every field FieldsFit admits.
char* PutField(char* p, int v, int width)
{
    char digits[8];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    const auto n = static_cast<int>(r.ptr - digits);
    // Pads on the left: 7 with width 2 gives "07". A longer number is written whole, so the year
    // 12345 takes five digits.
    for (int i = n; i < width; ++i)
        *p++ = '0';
    for (int i = 0; i < n; ++i)
        *p++ = digits[i];
    return p;
}

// Checks widths, not the calendar: month 0 or 13 passes. The longest text admitted has a
// five-digit year, 5 + 4 + 1 + 6 + 3 = 19 characters, which FormatDate's buffer holds.
bool FieldsFit(const DateFields& f, bool withTime)
{
    if (f.year < 0 || f.year > 65535 || f.month < 0 || f.month > 99 || f.day < 0 || f.day > 99)
        return false;
    if (withTime && (f.hour < 0 || f.hour > 99 || f.minute < 0 || f.minute > 99 || f.second < 0 || f.second > 99))
        return false;
    return true;
}

// scanf-like reading of one unsigned field of at most `width` digits.
class FieldReader {
public:
    explicit FieldReader(std::u16string_view text) : m_text(text) {}

    bool AtEndAfterSpace()
    {
        SkipSpace();
        return m_at == m_text.size();
    }
    // Stops after `width` digits even if more follow, which is how "20240315" splits into 2024, 03
    // and 15. Without a digit it returns false and leaves *out alone, so the field keeps its
    // initial 0.
    bool Field(int width, int* out)
    {
        SkipSpace();
        int v = 0;
        int n = 0;
        while (n < width && m_at < m_text.size() && IsDigit(m_text[m_at])) {
            v = v * 10 + (m_text[m_at++] - u'0');
            ++n;
        }
        if (n == 0)
            return false;
        *out = v;
        return true;
    }
    // Skips no white space, unlike Field: a blank before the T ends the parse there.
    bool Literal(char16_t c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

private:
    void SkipSpace()
    {
        while (m_at < m_text.size() && IsSpace(m_text[m_at]))
            ++m_at;
    }

    std::u16string_view m_text;
    size_t m_at = 0;
};

// The digits of an unsigned decimal number after white space and sign;
// false when there is none or it overflows.
bool ReadDigits(std::string_view s, size_t at, uint64_t* out)
{
    uint64_t v = 0;
    size_t n = 0;
    for (; at < s.size() && IsDigit(static_cast<unsigned char>(s[at])); ++at, ++n) {
        const uint64_t digit = static_cast<uint64_t>(s[at] - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With v =
        // 1844674407370955161 a digit 5 still fits (the result is UINT64_MAX), while a digit 6 is
        // refused.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *out = v;
    return n != 0;
}

size_t SkipSpaceUtf8(std::string_view s)
{
    size_t at = 0;
    while (at < s.size() && IsSpace(static_cast<unsigned char>(s[at])))
        ++at;
    return at;
}

} // namespace

Result OleDateFromFields(const DateFields& f, double* oleDate)
{
    if (f.year < 100 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > DaysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 ||
        f.second < 0 || f.second > 59)
        return EKX_FAILED;
    // Shifts the day count from 1970 to the OLE epoch: 1970-01-01 is day 0 and becomes 25569. For
    // a negative day the time is subtracted, because the fraction of an OLE date counts away from
    // zero: day -1 at 06:00 is -1 - 0.25 = -1.25.
    const int64_t days = DaysFromCivil(f.year, f.month, f.day) + kOleEpochDaysBefore1970;
    const double time = (f.hour * 3600 + f.minute * 60 + f.second) / 86400.0;
    *oleDate = days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
    return KX_OK;
}

Result FieldsFromOleDate(double oleDate, DateFields* fields)
{
    // Written as a negated test so that not-a-number, which fails every comparison, is refused
    // before the cast to an integer.
    if (!(oleDate > kFirstOleDay - 1.0 && oleDate < kPastLastOleDate))
        return EKX_FAILED;
    // Truncating toward zero, not flooring, separates day and time below zero as well: -1.25 gives
    // day -1 and 0.25 x 86400 = 21600 seconds, which is 06:00.
    const double whole = std::trunc(oleDate);
    int64_t days = static_cast<int64_t>(whole);
    int64_t seconds = std::llround(std::fabs(oleDate - whole) * 86400.0);
    // Rounding can reach a full day: a fraction of 0.999999 is 86399.9 seconds and rounds to
    // 86400. The carry moves to midnight of the next day, so the hour never becomes 24.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    DateFields f;
    int64_t year = 0;
    CivilFromDays(days - kOleEpochDaysBefore1970, &year, &f.month, &f.day);
    f.year = static_cast<int>(year);
    // The carry above can push the last half second of 9999 into the year 10000, which the range
    // test on the input did not catch.
    if (f.year > 9999)
        return EKX_FAILED;
    f.hour = static_cast<int>(seconds / 3600);
    f.minute = static_cast<int>(seconds / 60 % 60);
    f.second = static_cast<int>(seconds % 60);
    *fields = f;
    return KX_OK;
}

namespace {

// "%04d%02d%02d" and, with the time, "T%02d%02d%02d.0Z" after it.
Result FormatDate(const DateFields& f, bool withTime, std::u16string* out)
{
    if (!FieldsFit(f, withTime))
        return EKX_INVALID_VALUE;
    char buf[32];
    char* p = PutField(buf, f.year, 4);
    p = PutField(p, f.month, 2);
    p = PutField(p, f.day, 2);
    if (withTime) {
        *p++ = 'T';
        p = PutField(p, f.hour, 2);
        p = PutField(p, f.minute, 2);
        p = PutField(p, f.second, 2);
        *p++ = '.';
        *p++ = '0';
        *p++ = 'Z';
    }
    *out = Widen(std::string_view(buf, static_cast<size_t>(p - buf)));
    return KX_OK;
}

} // namespace

Result DateTimeText(const DateFields& f, std::u16string* out) { return FormatDate(f, true, out); }

Result DateText(const DateFields& f, std::u16string* out) { return FormatDate(f, false, out); }

Result ParseDateTimeText(std::u16string_view text, DateFields* out)
{
    FieldReader r(text);
    if (r.AtEndAfterSpace())
        return EKX_FAILED;
    DateFields f;
    // The && chain stops at the first field or T that is missing and leaves the later fields 0.
    // "20240315T0930" gives 09:30:00, and "20240315" gives midnight; both are KX_OK.
    if (r.Field(4, &f.year) && r.Field(2, &f.month) && r.Field(2, &f.day) && r.Literal(u'T') && r.Field(2, &f.hour) &&
        r.Field(2, &f.minute))
        r.Field(2, &f.second);
    *out = f;
    return KX_OK;
}

Result ParseDateText(std::u16string_view text, DateFields* out)
{
    FieldReader r(text);
    if (r.AtEndAfterSpace())
        return EKX_FAILED;
    DateFields f;
    if (r.Field(4, &f.year) && r.Field(2, &f.month))
        r.Field(2, &f.day);
    *out = f;
    return KX_OK;
}

int64_t ReadSignedText(std::string_view s)
{
    size_t at = SkipSpaceUtf8(s);
    bool negative = false;
    if (at < s.size() && (s[at] == '-' || s[at] == '+'))
        negative = s[at++] == '-';
    uint64_t magnitude = 0;
    if (!ReadDigits(s, at, &magnitude))
        return 0;
    // The negative side reaches one further, to 2^63. Negating in unsigned arithmetic turns that
    // magnitude into INT64_MIN without a signed overflow.
    if (negative)
        return magnitude <= static_cast<uint64_t>(INT64_MAX) + 1 ? static_cast<int64_t>(0 - magnitude) : 0;
    return magnitude <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(magnitude) : 0;
}

std::optional<uint64_t> ReadUnsignedText(std::string_view s)
{
    size_t at = SkipSpaceUtf8(s);
    // Any minus sign is refused, even in "-0". Text without digits and numbers past 64 bits give 0
    // instead, so a caller cannot tell them from a real zero.
    if (at < s.size() && s[at] == '-')
        return std::nullopt;
    if (at < s.size() && s[at] == '+')
        ++at;
    uint64_t v = 0;
    return ReadDigits(s, at, &v) ? v : 0;
}

double ReadRealText(std::string_view s)
{
    const size_t start = SkipSpaceUtf8(s);
    size_t at = start;
    bool negative = false;
    if (at < s.size() && (s[at] == '-' || s[at] == '+'))
        negative = s[at++] == '-';
    // The sign is kept out of the span handed to from_chars, which accepts no leading plus.
    // Scanning the span by hand also keeps words such as "inf" and "nan" from being read as
    // numbers.
    const size_t numberStart = at;
    auto digits = [&] {
        size_t n = 0;
        while (at < s.size() && IsDigit(static_cast<unsigned char>(s[at])))
            ++at, ++n;
        return n;
    };
    size_t mantissa = digits();
    if (at < s.size() && s[at] == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0)
        return 0.0;
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
        const size_t beforeExponent = at++;
        if (at < s.size() && (s[at] == '-' || s[at] == '+'))
            ++at;
        // An exponent without digits is not part of the number: "5e+" steps back to the e and
        // reads as 5.
        if (digits() == 0)
            at = beforeExponent;
    }
    double v = 0.0;
    const auto r = std::from_chars(s.data() + numberStart, s.data() + at, v, std::chars_format::general);
    if (r.ec != std::errc())
        return 0.0;
    return negative ? -v : v;
}

std::u16string SignedText(int64_t v)
{
    // The longest value, INT64_MIN, takes 20 characters, so to_chars cannot run out of room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Widen(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

std::u16string UnsignedText(uint64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Widen(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

std::u16string RealText(double v)
{
    char buf[32];
    // Precision 6 rounds: 1234567 becomes "1.23457e+06", so a real written as text may not read
    // back exactly.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return Widen(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

std::u16string BoolText(bool v) { return v ? u"True" : u"False"; }

} // namespace Kx::Wpd
