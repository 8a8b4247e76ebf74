// The recurrence rule: setters, their refusals (including the values its
// saved form could not carry), the saved form and copies.

#include "KxRecurrenceRule.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <functional>

using namespace KxTest;

// SetMonthly and SetYearly share one day field. A yearly day of 0 means "leave the day alone", so
// SetMonthly(12) followed by SetYearly(0, 3) reads back as day 12, month 3, with pattern type 5.
TEST(RecurrenceRule, SettersKeepOtherPatternsFieldsAndRefuseBadArguments)
{
    CKxPtr<CKxRecurrenceRule> rule(new CKxRecurrenceRule());
    // The refusal must come before the pattern is stored, which is why the type is still 0 on the
    // next line.
    EXPECT_EQ(rule->SetWeekly(0), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(rule->GetPatternType(), 0u);
    EXPECT_EQ(rule->SetMonthly(12), Kx::KX_OK);
    EXPECT_EQ(rule->SetYearly(0, 3), Kx::KX_OK);
    EXPECT_EQ(rule->GetPatternType(), 5u);
    uint32_t day = 0, month = 0;
    ASSERT_EQ(rule->GetYearly(&day, &month), Kx::KX_OK);
    EXPECT_EQ(day, 12u);
    EXPECT_EQ(month, 3u);
    EXPECT_EQ(rule->SetPeriod(0), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(rule->SetMonthNth(0, 0), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(rule->SetYearNth(0, 0, 0), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(rule->SetDeleteDates(nullptr), Kx::EKX_INVALID_PARAMETER);
    // With both dates null the answer is the pointer code, not the parameter code used by the
    // other setters. A null end alone is accepted, as the golden test below relies on.
    EXPECT_EQ(rule->SetValidRange(nullptr, nullptr, 3), Kx::EKX_INVALID_POINTER);
}

TEST(RecurrenceRule, ValuesTheSavedFormCannotCarryAreRefused)
{
    // Each value is at or just past the width its field has in the saved form. Cut to that width
    // it would turn into another value without notice: 0x10001 in 16 bits reads as weekday 1, and
    // 300 in 8 bits as instance 44.
    struct Case {
        const char* what;
        std::function<Kx::Result(CKxRecurrenceRule*)> set;
    } cases[] = {
        {"weekly day 0x10001", [](CKxRecurrenceRule* r) { return r->SetWeekly(0x10001); }},
        {"month-nth instance 256", [](CKxRecurrenceRule* r) { return r->SetMonthNth(256, 1); }},
        {"month-nth day 0x10000", [](CKxRecurrenceRule* r) { return r->SetMonthNth(1, 0x10000); }},
        {"yearly month 0x10000", [](CKxRecurrenceRule* r) { return r->SetYearly(1, 0x10000); }},
        {"year-nth month 0x10000", [](CKxRecurrenceRule* r) { return r->SetYearNth(0x10000, 1, 1); }},
        {"year-nth instance 300", [](CKxRecurrenceRule* r) { return r->SetYearNth(1, 300, 1); }},
    };
    for (auto& c : cases) {
        CKxPtr<CKxRecurrenceRule> rule(new CKxRecurrenceRule());
        // A pattern is set first, so the comparison also catches a refused setter that switches
        // the pattern before it checks its arguments.
        ASSERT_EQ(rule->SetDaily(), Kx::KX_OK);
        const Bytes before = Saved(rule);
        EXPECT_EQ(c.set(rule), Kx::EKX_INVALID_PARAMETER) << c.what;
        EXPECT_EQ(Saved(rule), before) << c.what; // a refused setter changes nothing
    }
    // The widest values that fit are kept and survive a copy.
    CKxPtr<CKxRecurrenceRule> rule(new CKxRecurrenceRule());
    // Month and weekday fill 16 bits and the instance fills 8, one below the refused 0x10000 and
    // 256.
    ASSERT_EQ(rule->SetYearNth(0xFFFF, 0xFF, 0xFFFF), Kx::KX_OK);
    CKxPtr<CKxRecurrenceRule> copy(new CKxRecurrenceRule());
    ASSERT_EQ(copy->CopyFrom(static_cast<IKxRecurrenceRule*>(rule.Get())), Kx::KX_OK);
    uint32_t month = 0, instance = 0, dow = 0;
    ASSERT_EQ(copy->GetYearNth(&month, &instance, &dow), Kx::KX_OK);
    EXPECT_EQ(month, 0xFFFFu);
    EXPECT_EQ(instance, 0xFFu);
    EXPECT_EQ(dow, 0xFFFFu);
}

TEST(RecurrenceRule, SavedFormIsGoldenAndRoundTrips)
{
    CKxPtr<CKxRecurrenceRule> rule(new CKxRecurrenceRule());
    // 77 is a marker: with no range set, GetValidRange still succeeds but hands out no start date
    // and leaves the caller's count untouched.
    uint32_t occurrences = 77;
    CKxPtr<IKxDate> start, end;
    EXPECT_EQ(rule->GetValidRange(start.ResetForOutput(), end.ResetForOutput(), &occurrences), Kx::KX_OK);
    EXPECT_FALSE(start.IsValid());
    EXPECT_EQ(occurrences, 77u);

    ASSERT_EQ(rule->SetPeriod(2), Kx::KX_OK);
    ASSERT_EQ(rule->SetWeekly(4), Kx::KX_OK);
    CKxPtr<CKxDate> first(new CKxDate(2011, 3, 7));
    ASSERT_EQ(rule->SetValidRange(first, nullptr, 5), Kx::KX_OK);
    CKxPtr<CKxDateTimeList> dates(new CKxDateTimeList());
    ASSERT_EQ(dates->Add(1), Kx::KX_OK);
    ASSERT_EQ(dates->Add(2), Kx::KX_OK);
    ASSERT_EQ(rule->SetDeleteDates(dates), Kx::KX_OK);
    // Little-endian throughout: DB07 03 07 is 2011-03-07, the missing end date is four zero bytes,
    // 05000000 is the occurrence count and 0400 the weekday. The second string holds the deleted
    // dates, a 32-bit count of 2 followed by 64-bit entries.
    const Bytes golden = Hex("DB070307 00000000 05000000 02 02000000 0400 00000000 00 0000")
        + Hex("02000000 0100000000000000 0200000000000000");
    EXPECT_EQ(Saved(rule), golden);
    ExpectSaveStopsAtFirstFailure(rule.Get(), "recurrence rule");

    CKxPtr<CKxRecurrenceRule> back(new CKxRecurrenceRule());
    ASSERT_EQ(LoadFrom(back, golden), Kx::KX_OK);
    EXPECT_EQ(back->GetPeriod(), 2u);
    EXPECT_EQ(back->GetDayOfWeek(), 4u);
    // Saving the loaded rule again covers the fields that have no getter check here.
    EXPECT_EQ(Saved(back), golden);
    // The form has 46 bytes, so lengths 0 to 45 are tried, all on the same object. Only the
    // failure is checked, not what the object holds afterwards.
    ExpectEveryPrefixFails(back.Get(), golden, "recurrence rule");

    // The handed-out deleted dates are a copy.
    CKxPtr<IKxList<uint64_t>> out;
    ASSERT_EQ(rule->GetDeleteDates(out.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(out->GetCount(), 2u);
    ASSERT_EQ(out->Add(3), Kx::KX_OK);
    CKxPtr<IKxList<uint64_t>> again;
    ASSERT_EQ(rule->GetDeleteDates(again.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(again->GetCount(), 2u);
    ASSERT_EQ(rule->GetValidRange(start.ResetForOutput(), end.ResetForOutput(), &occurrences), Kx::KX_OK);
    // Fatal on purpose, since the next line dereferences start.
    ASSERT_TRUE(start.IsValid());
    EXPECT_EQ(start->GetYear(), 2011u);
    EXPECT_FALSE(end.IsValid());
    EXPECT_EQ(occurrences, 5u);
}
