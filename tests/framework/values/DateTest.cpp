/*
 * Pins how CKxDate and CKxDateTime convert between fields, numbers and saved bytes. A plain date
 * is three separate fields with a packed 32-bit form, while a date with time converts between its
 * fields and a count of seconds since 1970 UTC, with -1 for values outside the range it covers.
 * Saved and LoadFrom turn values into byte lists and back, so the literal bytes here fix the
 * stored format. Fixed cases cover the edges of the conversion, and a sweep compares it with
 * gmtime_r.
 */
#include "KxDate.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace KxTest;

TEST(Date, PackedFormAndSavedForm)
{
    // The year fills the upper 16 bits, then a byte each for month and day: 2011 is 0x07DB, so the
    // packed value is 0x07DB0307. The saved form is not that number in little-endian order, which
    // would be 07 03 DB 07. It is the year low byte first, then month, then day.
    CKxPtr<CKxDate> d(new CKxDate(2011, 3, 7));
    uint32_t packed = 0;
    EXPECT_EQ(d->GetPacked(&packed), Kx::KX_OK);
    EXPECT_EQ(packed, 0x07DB0307u);
    EXPECT_EQ(Saved(d), B({0xDB, 0x07, 0x03, 0x07}));

    CKxPtr<CKxDate> e(new CKxDate);
    EXPECT_EQ(e->SetPacked(0x07DB0307u), Kx::KX_OK);
    EXPECT_EQ(e->GetYear(), 2011);
    EXPECT_EQ(e->GetMonth(), 3);
    EXPECT_EQ(e->GetDay(), 7);

    // No range checks on a plain date.
    EXPECT_EQ(e->SetMonth(200), Kx::KX_OK);
    EXPECT_EQ(e->SetDay(0), Kx::KX_OK);
    EXPECT_EQ(e->GetMonth(), 200);

    // The month is 200 and the day 0 at this point, so equal saved bytes show that Assign replaced
    // all three fields.
    EXPECT_EQ(e->Assign(d), Kx::KX_OK);
    EXPECT_EQ(Saved(e), Saved(d));
    ASSERT_EQ(e->Clear(), Kx::KX_OK);
    EXPECT_EQ(Saved(e), B({0, 0, 0, 0}));
}

TEST(Date, LoadStopsAtTheFirstFailedField)
{
    CKxPtr<CKxDate> d(new CKxDate(1999, 12, 31));
    EXPECT_EQ(LoadFrom(d, B({0xDB, 0x07, 0x03, 0x07})), Kx::KX_OK);
    EXPECT_EQ(d->GetYear(), 2011);
    EXPECT_EQ(d->GetDay(), 7);

    // Three bytes hold the two-byte year and the month but no day. The load writes each field as
    // it goes, so the failure leaves a mix, 2011-03-31, with the old day. Callers cannot count on
    // the former value after a failed load.
    CKxPtr<CKxDate> part(new CKxDate(1999, 12, 31));
    EXPECT_EQ(LoadFrom(part, B({0xDB, 0x07, 0x03})), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(part->GetYear(), 2011); // read before the failure
    EXPECT_EQ(part->GetMonth(), 3);
    EXPECT_EQ(part->GetDay(), 31);
}

TEST(DateTime, SettersRefuseOutOfRangeFields)
{
    CKxPtr<CKxDateTime> t(new CKxDateTime);
    ASSERT_EQ(t->SetTime(1300000000), Kx::KX_OK); // 2011-03-13 07:06:40
    // Each row pairs a value just outside a field's range with one at an edge of it. The rows
    // share one object, so order matters: day 31 is set while the month is 1, left there by the
    // row "month 0".
    const struct {
        const char* name;
        Kx::Result (IKxDateTime::*set)(uint8_t);
        uint8_t (IKxDateTime::*get)();
        uint8_t bad, good;
    } cases[] = {
        {"month 13", &IKxDateTime::SetMonth, &IKxDateTime::GetMonth, 13, 12},
        {"month 0", &IKxDateTime::SetMonth, &IKxDateTime::GetMonth, 0, 1},
        {"day 0", &IKxDateTime::SetDay, &IKxDateTime::GetDay, 0, 31},
        {"day 32", &IKxDateTime::SetDay, &IKxDateTime::GetDay, 32, 1},
        {"hour 24", &IKxDateTime::SetHour, &IKxDateTime::GetHour, 24, 23},
        {"minute 60", &IKxDateTime::SetMinute, &IKxDateTime::GetMinute, 60, 59},
        {"second 60", &IKxDateTime::SetSecond, &IKxDateTime::GetSecond, 60, 0},
    };
    // The member pointers belong to the interface, and the built-in ->* needs a plain pointer to
    // call through them.
    IKxDateTime* i = t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading the field first shows that a refused value leaves the old one in place. For
        // "month 13" that is 3, from the starting time.
        const uint8_t before = (i->*c.get)();
        EXPECT_EQ((i->*c.set)(c.bad), Kx::EKX_INVALID_PARAMETER);
        EXPECT_EQ((i->*c.get)(), before);
        EXPECT_EQ((i->*c.set)(c.good), Kx::KX_OK);
        EXPECT_EQ((i->*c.get)(), c.good);
    }
    EXPECT_EQ(t->SetYear(65535), Kx::KX_OK); // the year is not checked
}

TEST(DateTime, SecondsAndFields)
{
    const struct {
        int64_t seconds;
        uint16_t y;
        uint8_t mo, d, h, mi, s;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {1, 1970, 1, 1, 0, 0, 1},
        {951782400, 2000, 2, 29, 0, 0, 0},     // leap day of a 400-year
        {1300000000, 2011, 3, 13, 7, 6, 40},
        {2147483648, 2038, 1, 19, 3, 14, 8},   // past 32-bit seconds
        {4107542400, 2100, 3, 1, 0, 0, 0},     // 2100 is no leap year
        {32535215999, 3000, 12, 31, 23, 59, 59}, // the last second of the range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // A fresh object for each row keeps fields of an earlier row from hiding one that SetTime
        // failed to write.
        CKxPtr<CKxDateTime> t(new CKxDateTime);
        EXPECT_EQ(t->SetTime(c.seconds), Kx::KX_OK);
        EXPECT_EQ(t->GetYear(), c.y);
        EXPECT_EQ(t->GetMonth(), c.mo);
        EXPECT_EQ(t->GetDay(), c.d);
        EXPECT_EQ(t->GetHour(), c.h);
        EXPECT_EQ(t->GetMinute(), c.mi);
        EXPECT_EQ(t->GetSecond(), c.s);
        int64_t back = 0;
        EXPECT_EQ(t->GetTime(&back), Kx::KX_OK);
        EXPECT_EQ(back, c.seconds);
    }
}

TEST(DateTime, AgreesWithTheCLibraryOverTheRange)
{
    // A second opinion: glibc's UTC conversions, stepping through the range
    // with a stride that visits every hour, minute, second and day of month.
    for (int64_t s = 0; s <= Kx::kMaxUtcSeconds; s += 7777777 + 13) {
        const time_t tt = static_cast<time_t>(s);
        std::tm tm {};
        ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
        Kx::UtcFields f;
        ASSERT_TRUE(Kx::SecondsToUtcFields(s, &f));
        // tm counts years from 1900 and months from 0, hence the offsets. ASSERT ends the sweep at
        // the first mismatch, which prints its second count, instead of reporting thousands of
        // them.
        ASSERT_EQ(f.year, tm.tm_year + 1900) << s;
        ASSERT_EQ(f.month, tm.tm_mon + 1) << s;
        ASSERT_EQ(f.day, tm.tm_mday) << s;
        ASSERT_EQ(f.hour * 3600 + f.minute * 60 + f.second, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) << s;
        // The inverse must give back the exact second, so neither direction can drift without the
        // other.
        ASSERT_EQ(Kx::UtcFieldsToSeconds(f), s);
    }
}

TEST(DateTime, RangeRules)
{
    CKxPtr<CKxDateTime> t(new CKxDateTime);
    int64_t s = 0;
    // Cleared: all fields 0, before 1970: -1.
    EXPECT_EQ(t->GetTime(&s), Kx::KX_OK);
    EXPECT_EQ(s, -1);

    // 31 February is accepted and normalised into March.
    ASSERT_EQ(t->SetYear(2011), Kx::KX_OK);
    ASSERT_EQ(t->SetMonth(2), Kx::KX_OK);
    // SetDay checks against 31, not against the length of the month. February 2011 has 28 days, so
    // day 31 lies three days past its end and comes back as 3 March.
    EXPECT_EQ(t->SetDay(31), Kx::KX_OK);
    ASSERT_EQ(t->GetTime(&s), Kx::KX_OK);
    CKxPtr<CKxDateTime> n(new CKxDateTime);
    ASSERT_EQ(n->SetTime(s), Kx::KX_OK);
    EXPECT_EQ(n->GetMonth(), 3);
    EXPECT_EQ(n->GetDay(), 3);

    // GetTime returns KX_OK for the -1 rows too, so a caller has to look at the value, not the
    // result code, to notice a date outside the range. The rows sit on both sides of each limit.
    const struct {
        uint16_t y;
        uint8_t mo, d, h, mi, sec;
        int64_t expected;
    } fields[] = {
        {1969, 12, 31, 23, 59, 59, -1},                 // one second before the epoch
        {1970, 1, 1, 0, 0, 0, 0},
        {3000, 12, 31, 23, 59, 59, Kx::kMaxUtcSeconds},
        {3001, 1, 1, 0, 0, 0, -1},                      // past the end of the range
        {2010, 13 - 1, 32 - 1, 23, 59, 59, 1293839999}, // 2010-12-31 23:59:59
    };
    for (const auto& f : fields) {
        CKxPtr<CKxDateTime> v(new CKxDateTime);
        ASSERT_EQ(v->SetYear(f.y), Kx::KX_OK);
        ASSERT_EQ(v->SetMonth(f.mo), Kx::KX_OK);
        ASSERT_EQ(v->SetDay(f.d), Kx::KX_OK);
        ASSERT_EQ(v->SetHour(f.h), Kx::KX_OK);
        ASSERT_EQ(v->SetMinute(f.mi), Kx::KX_OK);
        ASSERT_EQ(v->SetSecond(f.sec), Kx::KX_OK);
        ASSERT_EQ(v->GetTime(&s), Kx::KX_OK);
        EXPECT_EQ(s, f.expected) << f.y;
    }

    // Seconds without a broken-down form leave the cleared value, which
    // saves as -1 again.
    for (int64_t bad : {int64_t{-1}, int64_t{-86400}, Kx::kMaxUtcSeconds + 1, INT64_MAX, INT64_MIN}) {
        // Starting from a valid time proves that SetTime wiped the fields. On a new object the
        // zeros would already be there.
        CKxPtr<CKxDateTime> v(new CKxDateTime);
        ASSERT_EQ(v->SetTime(1300000000), Kx::KX_OK);
        EXPECT_EQ(v->SetTime(bad), Kx::KX_OK);
        EXPECT_EQ(v->GetYear(), 0) << bad;
        EXPECT_EQ(v->GetMonth(), 0) << bad;
        ASSERT_EQ(v->GetTime(&s), Kx::KX_OK);
        EXPECT_EQ(s, -1);
    }
}

TEST(DateTime, SavedForm)
{
    // The saved form is the second count as eight bytes, low byte first: 1300000000 is 0x4D7C6D00,
    // giving 00 6D 7C 4D and four zeros. A cleared value saves as -1, which is FF in all eight
    // bytes.
    CKxPtr<CKxDateTime> t(new CKxDateTime);
    ASSERT_EQ(t->SetTime(1), Kx::KX_OK);
    EXPECT_EQ(Saved(t), B({0x01, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(t->Clear(), Kx::KX_OK);
    EXPECT_EQ(Saved(t), B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(t->SetTime(1300000000), Kx::KX_OK);
    EXPECT_EQ(Saved(t), B({0x00, 0x6D, 0x7C, 0x4D, 0, 0, 0, 0}));

    CKxPtr<CKxDateTime> l(new CKxDateTime);
    EXPECT_EQ(LoadFrom(l, B({0x00, 0x6D, 0x7C, 0x4D, 0, 0, 0, 0})), Kx::KX_OK);
    EXPECT_EQ(l->GetDay(), 13);

    // Seven bytes: the load fails and the fields stay.
    EXPECT_TRUE(Kx::Failed(LoadFrom(l, B({0x01, 0, 0, 0, 0, 0, 0}))));
    // This differs from the plain date, where fields read before the failure are kept.
    EXPECT_EQ(l->GetYear(), 2011);
    EXPECT_EQ(l->GetDay(), 13);

    // Copy by save and load; a null source changes nothing.
    CKxPtr<CKxDateTime> c(new CKxDateTime);
    EXPECT_EQ(c->CopyFrom(l->Unknown()), Kx::KX_OK);
    EXPECT_EQ(Saved(c), Saved(l));
    EXPECT_EQ(c->CopyFrom(nullptr), Kx::KX_OK);
    EXPECT_EQ(c->GetHour(), 7);

    void* out = nullptr;
    EXPECT_EQ(c->QueryInterface(IID_IKxDateTime, &out), Kx::KX_OK);
    // A successful QueryInterface adds a reference that the caller owns, so it is given back here.
    // The refused query below adds none and needs no Release.
    c->Release();
    EXPECT_EQ(c->QueryInterface(IID_IKxDate, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
}
