// The flat id set and map against std::set and std::map as the models:
// inserts, removals that leave marks behind, re-inserts into marked slots,
// growth and clear; the map's values move with the table and go with their
// entry.

#include "KxGuidMap.h"
#include "KxGuidSet.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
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

TEST(GuidMapTest, ValuesFollowTheModelThroughGrowthAndGoWithTheirEntry)
{
    Kx::GuidMap<std::shared_ptr<int>> map;
    std::map<Kx::Guid, int> model;
    std::mt19937_64 random(11);
    for (int step = 0; step < 30000; ++step) {
        const uint64_t n = random() % 2000;
        const Kx::Guid id = IdOf(n);
        if (random() % 3 != 0) {
            const auto [value, added] = map.try_emplace(id, std::make_shared<int>(step));
            const bool modelAdded = model.emplace(id, step).second;
            ASSERT_EQ(added, modelAdded);
            ASSERT_EQ(**value, model[id]);
        } else {
            ASSERT_EQ(map.erase(id), model.erase(id));
        }
    }
    ASSERT_EQ(map.size(), model.size());
    size_t listed = 0;
    for (const auto& entry : map) {
        ASSERT_EQ(model.count(entry.key), 1u);
        EXPECT_EQ(*entry.value, model[entry.key]);
        ++listed;
    }
    EXPECT_EQ(listed, model.size());
    for (const auto& [id, value] : model)
        ASSERT_NE(map.find(id), nullptr);

    // An erased or cleared value is let go at once, not when its slot is reused.
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    ASSERT_TRUE(map.try_emplace(IdOf(5000), std::move(held)).second);
    ASSERT_EQ(map.erase(IdOf(5000)), 1u);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(map.find(IdOf(5000)), nullptr);
    held = std::make_shared<int>(2);
    watch = held;
    ASSERT_TRUE(map.try_emplace(IdOf(5001), std::move(held)).second);
    map.clear();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.begin(), map.end());
}

// Ids picked by their hash: all with one home slot in a small table and
// one tag byte, or one home and distinct tags, or one tag and spread homes.
// Churn over them (erase, re-insert into marked slots, clear and reuse,
// reserve, copies) keeps the map equal to its model: a probe that stopped at
// a removal mark, compared tags alone, or lost a tag on a rehash shows here.
TEST(GuidMapTest, IdsWithCollidingHashBitsFollowTheModelThroughChurn)
{
    struct Case {
        const char* name;
        bool sameHome;
        bool sameTag;
    };
    const Case cases[] = {
        {"same home and tag", true, true},
        {"same home, tags differ", true, false},
        {"same tag, homes spread", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Kx::Guid> ids;
        for (uint64_t n = 0; ids.size() < 48; ++n) {
            const size_t hash = Kx::GuidHash()(IdOf(n));
            if ((!c.sameHome || (hash & 63) == 5) && (!c.sameTag || (hash >> 57) == 0x2A))
                ids.push_back(IdOf(n));
        }
        Kx::GuidMap<std::shared_ptr<int>> map;
        std::map<Kx::Guid, int> model;
        std::mt19937_64 random(7);
        for (int step = 0; step < 20000; ++step) {
            const Kx::Guid& id = ids[random() % ids.size()];
            switch (random() % 8) {
            case 0:
            case 1:
            case 2:
                ASSERT_EQ(map.erase(id), model.erase(id));
                break;
            case 3:
                if (random() % 64 == 0) {
                    map.clear();
                    model.clear();
                } else if (random() % 32 == 0) {
                    map.reserve(random() % 200);
                }
                break;
            default: {
                const auto [value, added] = map.try_emplace(id, std::make_shared<int>(step));
                ASSERT_EQ(added, model.emplace(id, step).second);
                ASSERT_EQ(**value, model[id]);
            }
            }
            ASSERT_EQ(map.size(), model.size());
        }
        for (const Kx::Guid& id : ids) {
            const std::shared_ptr<int>* held = map.find(id);
            ASSERT_EQ(held != nullptr, model.count(id) == 1);
            if (held) {
                EXPECT_EQ(**held, model[id]);
            }
        }
        std::map<Kx::Guid, int> listed;
        for (const auto& entry : map)
            EXPECT_TRUE(listed.emplace(entry.key, *entry.value).second);
        EXPECT_EQ(listed, model);

        // A copy is a table of its own: erasing from one leaves the other.
        Kx::GuidMap<std::shared_ptr<int>> copy = map;
        for (const auto& [id, value] : model)
            ASSERT_EQ(copy.erase(id), 1u);
        EXPECT_TRUE(copy.empty());
        for (const auto& [id, value] : model)
            ASSERT_NE(map.find(id), nullptr);
    }
}

} // namespace

// A map or set moved from is empty and takes ids again; one moved onto
// itself keeps what it holds.
TEST(GuidMapTest, MovedFromIsEmptyAndUsable)
{
    Kx::GuidMap<std::shared_ptr<int>> map;
    for (uint64_t n = 0; n < 100; ++n)
        ASSERT_TRUE(map.try_emplace(IdOf(n), std::make_shared<int>(static_cast<int>(n))).second);
    Kx::GuidMap<std::shared_ptr<int>> taken(std::move(map));
    EXPECT_EQ(taken.size(), 100u);
    EXPECT_TRUE(map.empty()); // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    EXPECT_EQ(map.find(IdOf(1)), nullptr);
    EXPECT_EQ(map.begin(), map.end());
    ASSERT_TRUE(map.try_emplace(IdOf(1), std::make_shared<int>(7)).second);
    EXPECT_EQ(**map.find(IdOf(1)), 7);

    map = std::move(taken);
    EXPECT_EQ(map.size(), 100u);
    EXPECT_EQ(**map.find(IdOf(1)), 1);
    EXPECT_TRUE(taken.empty()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(taken.erase(IdOf(1)), 0u);
    auto& same = map;
    map = std::move(same);
    EXPECT_EQ(map.size(), 100u);
    EXPECT_EQ(**map.find(IdOf(99)), 99);

    Kx::GuidSet set;
    EXPECT_TRUE(set.insert(IdOf(3)).second);
    Kx::GuidSet other(std::move(set));
    EXPECT_EQ(other.count(IdOf(3)), 1u);
    EXPECT_TRUE(set.empty()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(set.count(IdOf(3)), 0u);
    EXPECT_TRUE(set.insert(IdOf(3)).second);
}
