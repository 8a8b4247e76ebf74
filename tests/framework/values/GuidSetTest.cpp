// The flat id set against std::set as the model: inserts, removals that
// leave marks behind, re-inserts into marked slots, growth and clear.

#include "KxGuidSet.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

Kx::Guid IdOf(uint64_t n)
{
    Kx::Guid g;
    for (int i = 0; i < 8; ++i)
        g.bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(n >> (8 * i));
    return g;
}

void ExpectSame(const Kx::GuidSet& set, const std::set<Kx::Guid>& model)
{
    ASSERT_EQ(set.size(), model.size());
    const std::set<Kx::Guid> listed(set.begin(), set.end());
    EXPECT_EQ(listed, model);
}

TEST(GuidSetTest, FollowsTheModelThroughInsertsRemovalsAndGrowth)
{
    Kx::GuidSet set;
    std::set<Kx::Guid> model;
    std::mt19937_64 random(7);
    // Few distinct ids and many steps: slots are removed and taken again
    // many times over, and the table grows on the way.
    for (const uint64_t range : {40u, 3000u}) {
        for (int step = 0; step < 20000; ++step) {
            const Kx::Guid id = IdOf(random() % range);
            switch (random() % 3) {
            case 0:
            case 1:
                EXPECT_EQ(set.insert(id).second, model.insert(id).second);
                break;
            default:
                EXPECT_EQ(set.erase(id), model.erase(id));
                break;
            }
            EXPECT_EQ(set.count(id), model.count(id));
        }
        ExpectSame(set, model);
    }
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.begin(), set.end());
    EXPECT_EQ(set.count(IdOf(1)), 0u);
    // The null id is an id like any other.
    EXPECT_TRUE(set.insert(Kx::Guid()).second);
    EXPECT_EQ(set.count(Kx::Guid()), 1u);
    set.reserve(100);
    EXPECT_TRUE(set.insert(IdOf(1)).second);
    ExpectSame(set, {Kx::Guid(), IdOf(1)});
}

} // namespace
