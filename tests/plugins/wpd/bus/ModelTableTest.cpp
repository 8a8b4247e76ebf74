// The phone-model table's two look-ups over a table of the test's own.
#include "KxPhoneModels.h"
#include "KxString.h"
#include "KxWpdIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Kx;
using namespace Kx::Wpd;

namespace {

// Out of order on purpose (the look-up by number sorts its own copy), with
// two rows of 120 and two of the name "Twin".
constexpr PhoneModelRow kModelRows[] = {
    {120, u"Gamma", kFamilyCodeTirra}, {1, u"One", kFamilyCodeOrlix},         {12, u"Short", kFamilyCodeSundo},
    {0, u"Zero", kFamilyCodeVexa},     {120, u"Gamma Two", kFamilyCodeSundo}, {300, u"Twin", kFamilyCodeVexa},
    {65537, u"Wide", kFamilyCodeOrlix}, {77, u"Odd", 9},                      {400, u"Twin", kFamilyCodeTirra},
    {500, u"", kFamilyCodeVexa},
};

struct ByNumberCase {
    const char16_t* code;
    Result result;
    Guid family;
    const char16_t* name;
};

TEST(PhoneModelTable, FindsByTypeDesignator)
{
    const PhoneModelTable table{std::span<const PhoneModelRow>(kModelRows)};
    const ByNumberCase cases[] = {
        {u"TD-120", KX_OK, kFamilyTirra, u"Gamma"}, // the first of two rows in table order
        {u"TD-12", KX_OK, kFamilySundo, u"Short"},  // five characters are enough
        {u"TD-1", EKX_NOT_FOUND, {}, nullptr},      // four are not
        {u"", EKX_NOT_FOUND, {}, nullptr},
        {u"XY-012", KX_OK, kFamilySundo, u"Short"}, // the prefix is not compared; leading zeros read
        {u"TD-12abc", KX_OK, kFamilySundo, u"Short"},
        {u"TD-abc", KX_OK, kFamilyVexa, u"Zero"},   // no digit reads as 0
        {u"TD-65537", KX_OK, kFamilyOrlix, u"Wide"}, // compared as 32 bits: never row 1
        {u"TD-4294967297", EKX_NOT_FOUND, {}, nullptr}, // beyond 32 bits: no row at all
        {u"TD-99999999999999999999", EKX_NOT_FOUND, {}, nullptr},
        {u"TD-77", KX_OK, Guid(), u"Odd"}, // unknown family code: the null family
        {u"TD-121", EKX_NOT_FOUND, {}, nullptr},
        {u"TD-500", KX_OK, kFamilyVexa, u""},
    };
    for (const ByNumberCase& c : cases) {
        const Guid before = Guid::FromString("{11111111-2222-3333-4444-555555555555}");
        Guid family = before;
        std::u16string name = u"unchanged";
        EXPECT_EQ(table.FindModelByTypeDesignator(c.code, &family, &name), c.result)
            << ToUtf8String(std::u16string(c.code));
        if (c.result == KX_OK) {
            EXPECT_EQ(family, c.family);
            EXPECT_EQ(name, c.name);
        } else {
            EXPECT_EQ(family, before);
            EXPECT_EQ(name, u"unchanged");
        }
    }
}

TEST(PhoneModelTable, FindsDesignatorByModelNameExactlyLastRowFirst)
{
    const PhoneModelTable table{std::span<const PhoneModelRow>(kModelRows)};
    std::u16string designator = u"unchanged";
    EXPECT_EQ(table.FindTypeDesignatorByModelName(u"Twin", &designator), KX_OK);
    EXPECT_EQ(designator, u"TD-400");
    EXPECT_EQ(table.FindTypeDesignatorByModelName(u"Zero", &designator), KX_OK);
    EXPECT_EQ(designator, u"TD-0");
    EXPECT_EQ(table.FindTypeDesignatorByModelName(u"Wide", &designator), KX_OK);
    EXPECT_EQ(designator, u"TD-65537");
    designator = u"unchanged";
    for (const char16_t* miss : {u"twin", u"Twin ", u"Gamm", u"None"}) {
        EXPECT_EQ(table.FindTypeDesignatorByModelName(miss, &designator), EKX_NOT_FOUND);
        EXPECT_EQ(designator, u"unchanged");
    }
}

// Sixteen threads make the first look-up together: one sorted copy, the
// same answer everywhere (ThreadSanitizer watches the build).
TEST(PhoneModelTable, FirstLookupsFromManyThreadsAgree)
{
    const PhoneModelTable table{std::span<const PhoneModelRow>(kModelRows)};
    constexpr int kThreads = 16;
    std::atomic<int> waiting{kThreads};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            --waiting;
            while (waiting > 0)
                std::this_thread::yield();
            Guid family;
            std::u16string name;
            if (table.FindModelByTypeDesignator(u"TD-120", &family, &name) == KX_OK && name == u"Gamma")
                ++right;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(right, kThreads);
}

TEST(PhoneModelTable, PluginTableFindsItsRowsBothWays)
{
    const PhoneModelTable& table = DefaultPhoneModelTable();
    ASSERT_GT(table.RowCount(), 0u);
    Guid family;
    std::u16string name;
    EXPECT_EQ(table.FindModelByTypeDesignator(u"TD-200", &family, &name), KX_OK);
    EXPECT_EQ(family, kFamilyOrlix);
    std::u16string designator;
    EXPECT_EQ(table.FindTypeDesignatorByModelName(name, &designator), KX_OK);
    EXPECT_EQ(designator, u"TD-200");
}

} // namespace
