// Phone dates against two peers nobody here wrote: Python's datetime (with
// the OLE epoch 1899-12-30) for the seconds, GNU date for the calendar.
#include "KxWpdResult.h"
#include "KxWpdTexts.h"
#include "WpdTestValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using Kx::Wpd::DateFields;

namespace {

// Seventeen significant digits are enough for a double to survive the trip through text, so Python
// computes from exactly the value the C++ side was given.
std::string Number(double d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

} // namespace

TEST(WpdDates, OleDateToSecondsAgreesWithPythonAndDate)
{
    // Day 25569 is 1970-01-01, and each result carries one added second. 25569.5 is half a day on:
    // 43200 seconds plus 1 is 43201, or 12:00:01. For 25568.9999999 the sum is -0.00864 + 1 =
    // 0.99136, which truncates to 0 and gives midnight.
    const struct {
        double ole;
        const char* calendar; // of the seconds, UTC
    } rows[] = {
        {25569.0, "1970-01-01T00:00:01"},
        {25570.0, "1970-01-02T00:00:01"},
        {25569.5, "1970-01-01T12:00:01"},
        {25569.25, "1970-01-01T06:00:01"},
        {40617.430902777778, "2011-03-15T10:20:31"}, // 10:20:30 and a hair: the added second
        {40617.430902777, "2011-03-15T10:20:30"},    // a hair below 10:20:30
        {25568.75, "1969-12-31T18:00:01"},
        {25568.9999999, "1970-01-01T00:00:00"},      // truncated toward zero, not down
        {0.0, "1899-12-30T00:00:01"},
        {-1.5, "1899-12-28T12:00:01"},               // arithmetic, days before the epoch
        {2958465.0, "9999-12-31T00:00:01"},
        {2958465.5, "9999-12-31T12:00:01"},
    };
    // One call of each peer for the whole table: the seconds from Python,
    // one per line, and the calendar of each from date.
    std::string days;
    std::string stamps;
    std::string expectedSeconds;
    std::string expectedCalendar;
    for (const auto& row : rows) {
        const int64_t seconds = Kx::Wpd::OleDateToSeconds(row.ole);
        days += " " + Number(row.ole);
        // The backslash and n stay two characters here, and the shell's printf turns them into a
        // line break. The @ tells date to read the number as seconds since 1970.
        stamps += "@" + std::to_string(seconds) + "\\n";
        expectedSeconds += std::to_string(seconds) + "\n";
        expectedCalendar += std::string(row.calendar) + "\n";
    }
    // The second is added inside int(), before truncation, as the order changes the result: for
    // 25568.9999999 it gives 0, while truncating first and adding 1 afterwards would give 1. The
    // numbers follow the -c script, so Python hands even -1.5 to sys.argv and does not take it for
    // an option.
    EXPECT_EQ(expectedSeconds, WpdTest::Run(
        "python3 -c 'from datetime import datetime, timedelta; import sys\n"
        "for a in sys.argv[1:]: print(int((datetime(1899, 12, 30) + timedelta(days=float(a)) - "
        "datetime(1970, 1, 1)).total_seconds() + 1))'" + days) + "\n");
    EXPECT_EQ(expectedCalendar, WpdTest::Run("printf '" + stamps + "' | date -u -f - +%Y-%m-%dT%H:%M:%S") + "\n");
    // These two hold the added second down in plain numbers, without a peer: 0 + 1 and 86400 + 1.
    EXPECT_EQ(1, Kx::Wpd::OleDateToSeconds(25569.0));
    EXPECT_EQ(86401, Kx::Wpd::OleDateToSeconds(25570.0));
}

TEST(WpdDates, OleDateToSecondsStaysDefinedOutsideTheRange)
{
    // Converting a double that does not fit, or a NaN, to int64_t is undefined in C++, so these
    // inputs need answers of their own: the nearer end of the range, and 0 for NaN.
    EXPECT_EQ(INT64_MAX, Kx::Wpd::OleDateToSeconds(1e300));
    EXPECT_EQ(INT64_MIN, Kx::Wpd::OleDateToSeconds(-1e300));
    EXPECT_EQ(0, Kx::Wpd::OleDateToSeconds(std::nan("")));
}

TEST(WpdDates, FieldsAndOleDatesAgreeWithPython)
{
    // No row lies before 1899-12-30, because only from there on does Python's plain quotient of
    // seconds by 86400 equal the OLE date. 1900-03-01 follows a February without a 29th, and
    // 2000-02-29 is a real leap day.
    const DateFields rows[] = {
        {1899, 12, 30, 0, 0, 0}, {1970, 1, 1, 0, 0, 0},     {2011, 3, 15, 10, 20, 30}, {2000, 2, 29, 23, 59, 59},
        {1900, 3, 1, 12, 0, 0},  {2500, 1, 1, 0, 0, 0},     {9999, 12, 31, 23, 59, 59}, {2038, 1, 19, 3, 14, 8},
    };
    std::string calls;
    std::vector<double> oles;
    for (const DateFields& f : rows) {
        double ole = 0;
        ASSERT_EQ(Kx::KX_OK, Kx::Wpd::OleDateFromFields(f, &ole)) << f.year;
        oles.push_back(ole);
        char call[128];
        std::snprintf(call, sizeof call, "print(repr((datetime(%d, %d, %d, %d, %d, %d) - e).total_seconds() / 86400))\n",
                      f.year, f.month, f.day, f.hour, f.minute, f.second);
        // The calls pile up into one script that prints a line per row, in row order, which the
        // loop below relies on.
        calls += call;
        DateFields back;
        ASSERT_EQ(Kx::KX_OK, Kx::Wpd::FieldsFromOleDate(ole, &back));
        // The fields must come back exactly although most times have no exact double: 10:20:30 is
        // 37230 / 86400 = 0.430902777..., so the reader has to round to the second rather than cut
        // off.
        EXPECT_EQ(f, back) << f.year;
    }
    std::istringstream python(
        WpdTest::Run("python3 -c 'from datetime import datetime\ne = datetime(1899, 12, 30)\n" + calls + "'"));
    for (size_t i = 0; i < oles.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(python, line));
        // 1e-9 of a day is about 0.00009 seconds, far less than the one second that the fields can
        // tell apart.
        EXPECT_NEAR(std::stod(line), oles[i], 1e-9) << rows[i].year;
    }
}

TEST(WpdDates, DaysBeforeTheEpochCountDownWithTheirTimeOfDayUp)
{
    DateFields f;
    // The whole part -1 names the day, 1899-12-29, and the fraction .25 is added as time of day,
    // giving 06:00. Plain arithmetic would give 18:00 on the 28th, which is how OleDateToSeconds
    // counts.
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::FieldsFromOleDate(-1.25, &f));
    EXPECT_EQ((DateFields{1899, 12, 29, 6, 0, 0}), f);
    double ole = 0;
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::OleDateFromFields({1899, 12, 29, 6, 0, 0}, &ole));
    EXPECT_EQ(-1.25, ole);
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::FieldsFromOleDate(-657434.0, &f));
    EXPECT_EQ((DateFields{100, 1, 1, 0, 0, 0}), f);
    // The first day of the range counts down too: its time of day lies below
    // its whole number, and the date it names is still in the range.
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::OleDateFromFields({100, 1, 1, 7, 12, 0}, &ole));
    // 07:12 is 25920 seconds, or 0.3 of a day, and is taken away from -657434 because the day
    // number is negative.
    EXPECT_EQ(-657434.3, ole);
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::FieldsFromOleDate(ole, &f));
    EXPECT_EQ((DateFields{100, 1, 1, 7, 12, 0}), f);
    // The time of day is within a thousandth of a second of 24:00, so it rounds up and carries
    // into 2 January. The carry goes forward in time although the number itself lies next to
    // -657435, which is out of range.
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::FieldsFromOleDate(-657434.99999999, &f));
    EXPECT_EQ((DateFields{100, 1, 2, 0, 0, 0}), f);
    // A hair below a whole second is that second, also across midnight.
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::FieldsFromOleDate(40617.99999999, &f));
    EXPECT_EQ((DateFields{2011, 3, 16, 0, 0, 0}), f);
}

TEST(WpdDates, ImpossibleMomentsAreRefused)
{
    double ole = 0;
    // In turn: 1900 is no leap year, year 99 lies below the range and 10000 above it, and then
    // come month 13, hour 24 and day 0.
    for (const DateFields& f : {DateFields{1900, 2, 29, 0, 0, 0}, DateFields{99, 12, 31, 0, 0, 0},
                                DateFields{10000, 1, 1, 0, 0, 0}, DateFields{2011, 13, 1, 0, 0, 0},
                                DateFields{2011, 1, 1, 24, 0, 0}, DateFields{2011, 1, 0, 0, 0, 0}})
        EXPECT_EQ(Kx::EKX_FAILED, Kx::Wpd::OleDateFromFields(f, &ole)) << f.year << "-" << f.month << "-" << f.day;
    DateFields out;
    // The last two are the first whole days outside the range, next to 0100-01-01 and 9999-12-31.
    // NaN compares false with both limits, so a check that only asks for "below" or "above" would
    // let it through.
    for (double d : {std::nan(""), 1e300, -657435.0, 2958466.0})
        EXPECT_EQ(Kx::EKX_FAILED, Kx::Wpd::FieldsFromOleDate(d, &out)) << d;
}

TEST(WpdDates, DateTextsBothWays)
{
    std::u16string text;
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::DateTimeText({2011, 3, 15, 10, 20, 30}, &text));
    EXPECT_EQ(u"20110315T102030.0Z", text);
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::DateText({2011, 3, 15, 10, 20, 30}, &text));
    EXPECT_EQ(u"20110315", text);
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::DateText({7, 1, 2, 0, 0, 0}, &text));
    EXPECT_EQ(u"00070102", text);
    // The widest fields that fit: 19 characters and 8 at most.
    ASSERT_EQ(Kx::KX_OK, Kx::Wpd::DateTimeText({65535, 99, 99, 99, 99, 99}, &text));
    EXPECT_EQ(u"655359999T999999.0Z", text);
    // Text writing checks only whether a field fits, not whether the date exists: month 99 passed
    // above, month 100 does not. The code also differs from the EKX_FAILED of OleDateFromFields.
    for (const DateFields& f : {DateFields{65536, 1, 1, 0, 0, 0}, DateFields{2011, 100, 1, 0, 0, 0},
                                DateFields{2011, 1, 1, 0, 0, -1}, DateFields{-1, 1, 1, 0, 0, 0}})
        EXPECT_EQ(Kx::EKX_INVALID_VALUE, Kx::Wpd::DateTimeText(f, &text)) << f.year;

    // Fields missing from the text read as 0, so "2011" succeeds with month and day 0, and even
    // "abc" succeeds. Only empty or blank text fails, so KX_OK does not promise a real date.
    const struct {
        const char16_t* text;
        Kx::Result result;
        DateFields dateTime;
        DateFields date;
    } reads[] = {
        {u"20110315T102030.0Z", Kx::KX_OK, {2011, 3, 15, 10, 20, 30}, {2011, 3, 15, 0, 0, 0}},
        {u"20110315T102030", Kx::KX_OK, {2011, 3, 15, 10, 20, 30}, {2011, 3, 15, 0, 0, 0}},
        {u"20110315", Kx::KX_OK, {2011, 3, 15, 0, 0, 0}, {2011, 3, 15, 0, 0, 0}},
        {u" 2011 3 15", Kx::KX_OK, {2011, 3, 15, 0, 0, 0}, {2011, 3, 15, 0, 0, 0}},
        {u"2011", Kx::KX_OK, {2011, 0, 0, 0, 0, 0}, {2011, 0, 0, 0, 0, 0}},
        {u"abc", Kx::KX_OK, {}, {}},
        {u"", Kx::EKX_FAILED, {}, {}},
        {u"  ", Kx::EKX_FAILED, {}, {}},
    };
    for (const auto& r : reads) {
        DateFields f;
        EXPECT_EQ(r.result, Kx::Wpd::ParseDateTimeText(r.text, &f));
        if (r.result == Kx::KX_OK) {
            EXPECT_EQ(r.dateTime, f);
        }
        // The same f is used again, so ParseDateText must clear the time left in it: after the
        // first row's 10:20:30 the date form expects 0:00:00.
        EXPECT_EQ(r.result, Kx::Wpd::ParseDateText(r.text, &f));
        if (r.result == Kx::KX_OK) {
            EXPECT_EQ(r.date, f);
        }
    }
}
