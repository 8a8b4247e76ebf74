// WpdBulkEnumerator against a phone whose bulk request is scripted: the
// batches it sends, whether it ends, and callbacks that come too late.
#include "WpdBulkEnumerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace Kx;
using namespace Kx::Wpd;

namespace {

pd::Values Set(const std::u16string& id, std::initializer_list<std::pair<uint32_t, uint32_t>> numbers)
{
    pd::Values v;
    v.SetString(pd::kObjectId, id);
    for (auto [key, value] : numbers)
        v.SetUInt32(PropKey(pd::kObjectPropertySet, 100 + key), value);
    return v;
}

std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

uint32_t Number(const pd::Values& v, uint32_t key)
{
    uint32_t n = 0;
    pd::IgnoreStatus(v.GetUInt32(PropKey(pd::kObjectPropertySet, 100 + key), &n)); // absent: 0
    return n;
}

// Delivers its batches on a thread of its own, then ends unless told not to.
class ScriptedBulk : public pd::PropertiesBulk {
public:
    std::vector<std::vector<pd::Values>> batches;
    bool ends = true;
    // What the phone says when it ends the request.
    pd::Status endStatus = pd::Status::Ok;
    // Each batch handed over for good (the phone keeps no copy), else lent.
    bool gives = false;
    int cancels = 0;
    std::shared_ptr<pd::BulkCallback> callback;
    Guid context = Guid::FromString("{11111111-2222-3333-4444-555555555555}");
    // Called on the phone's thread before each batch, with its index.
    std::function<void(size_t)> beforeBatch;
    // Sends its batches again and again, until cancelled or until this
    // much time has passed.
    std::chrono::milliseconds repeatFor{0};

    ~ScriptedBulk() override { Join(); }

    pd::Status QueueGetValuesByObjectFormat(const Guid&, const std::u16string&, uint32_t, const pd::KeyCollection*,
                                            std::shared_ptr<pd::BulkCallback> cb, Guid* out) override
    {
        callback = std::move(cb);
        *out = context;
        return pd::Status::Ok;
    }
    pd::Status Start(const Guid&) override
    {
        m_stop = false;
        m_thread = std::thread([this] {
            pd::IgnoreStatus(callback->OnStart(context)); // the phone does not act on answers
            const auto until = std::chrono::steady_clock::now() + repeatFor;
            do {
                for (size_t at = 0; at < batches.size() && !m_stop; ++at) {
                    const auto& batch = batches[at];
                    if (beforeBatch)
                        beforeBatch(at);
                    if (gives)
                        pd::IgnoreStatus(callback->OnProgressTaking(context, std::vector<pd::Values>(batch))); // nor here
                    else
                        pd::IgnoreStatus(callback->OnProgress(context, batch)); // nor here
                }
            } while (!m_stop && std::chrono::steady_clock::now() < until);
            if (ends)
                pd::IgnoreStatus(callback->OnEnd(context, endStatus)); // nor here
        });
        return pd::Status::Ok;
    }
    pd::Status Cancel(const Guid&) override
    {
        ++cancels;
        m_stop = true;
        Join();
        return pd::Status::Ok;
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

std::vector<pd::Values> Drain(WpdBulkEnumerator& e)
{
    std::vector<pd::Values> out;
    for (;;) {
        pd::Values v;
        const Result r = e.Next(&v);
        if (r == EKX_ALL_LISTED)
            return out;
        EXPECT_EQ(r, KX_OK);
        if (Failed(r))
            return out;
        out.push_back(std::move(v));
    }
}

// Split sets are merged (the later batch's value wins), the sets come out in
// the order of their id texts, and a batch after the end changes nothing:
// alike whether the phone lends its batches or gives them away.
void MergesSplitSets(bool gives)
{
    auto bulk = std::make_shared<ScriptedBulk>();
    bulk->gives = gives;
    bulk->batches = {{Set(u"c", {{1, 10}, {2, 20}}), Set(u"a", {{1, 1}})},
                     {Set(u"c", {{2, 21}, {3, 30}}), Set(u"b", {{1, 2}})}};
    WpdBulkEnumerator e(bulk);
    ASSERT_EQ(e.Begin(pd::kFormatAll, u"p", 1, nullptr), KX_OK);
    bulk->Join();
    // Late and foreign callbacks are refused.
    EXPECT_EQ(bulk->callback->OnProgress(bulk->context, {Set(u"z", {{1, 9}})}), pd::Status::Unexpected);
    EXPECT_EQ(bulk->callback->OnEnd(bulk->context, pd::Status::Ok), pd::Status::Unexpected);
    const std::vector<pd::Values> sets = Drain(e);
    ASSERT_EQ(sets.size(), 3u);
    std::u16string ids;
    for (const auto& s : sets) {
        std::u16string id;
        EXPECT_EQ(s.GetString(pd::kObjectId, &id), pd::Status::Ok);
        ids += id;
    }
    EXPECT_EQ(ids, u"abc");
    EXPECT_EQ(Number(sets[2], 1), 10u);
    EXPECT_EQ(Number(sets[2], 2), 21u);
    EXPECT_EQ(Number(sets[2], 3), 30u);
    pd::Values after;
    EXPECT_EQ(e.Next(&after), EKX_ALL_LISTED);
}

TEST(BulkEnumerator, MergesSplitSetsAndHandsThemOutInIdOrder)
{
    for (const bool gives : {false, true}) {
        SCOPED_TRACE(gives ? "batches given" : "batches lent");
        MergesSplitSets(gives);
    }
}

// No children: Begin answers once the end arrives. A set without an id is
// refused and what came before it stays. Sets not taken are freed with the
// enumerator.
// A look at the sets while they come (the phone waits in the middle until
// the look has seen some) is handed out with a set only when that set is
// the object's whole answer as looked at: an object split over two batches,
// or sent again later with another value, comes without one; and every set
// is handed out merged, in order, as without a look.
TEST(BulkEnumerator, AnEarlyLookComesOnlyWithTheSetItSaw)
{
    constexpr uint32_t kObjects = 2000;
    constexpr size_t kBatch = 7;
    auto id = [](uint32_t n) {
        const std::string text = "o" + std::to_string(n);
        return std::u16string(text.begin(), text.end());
    };
    // Every object once, in batches of kBatch, the last object of every
    // batch split over it and the next; every 97th object sent again at the
    // end with a new value.
    std::vector<pd::Values> stream;
    for (uint32_t n = 0; n < kObjects; ++n)
        stream.push_back(Set(id(n), {{1, n}, {2, 2 * n}}));
    std::map<std::u16string, uint32_t> again;
    for (uint32_t n = 0; n < kObjects; n += 97) {
        stream.push_back(Set(id(n), {{2, 7 * n + 1}}));
        again[id(n)] = 7 * n + 1;
    }
    auto bulk = std::make_shared<ScriptedBulk>();
    std::set<std::u16string> split;
    for (size_t at = 0; at < stream.size(); at += kBatch) {
        std::vector<pd::Values> batch(stream.begin() + static_cast<long>(at),
                                      stream.begin() + static_cast<long>(std::min(stream.size(), at + kBatch)));
        pd::Values* last = bulk->batches.empty() ? nullptr : &bulk->batches.back().back();
        if (last && !batch.empty() && last->Find(PropKey(pd::kObjectPropertySet, 101))) {
            // The previous batch's last object goes on here.
            std::u16string lastId;
            ASSERT_EQ(last->GetString(pd::kObjectId, &lastId), pd::Status::Ok);
            pd::Values rest;
            rest.SetString(pd::kObjectId, lastId);
            rest.SetUInt32(PropKey(pd::kObjectPropertySet, 101), Number(*last, 1));
            last->Remove(PropKey(pd::kObjectPropertySet, 101));
            batch.insert(batch.begin(), rest);
            split.insert(lastId);
        }
        bulk->batches.push_back(std::move(batch));
    }
    std::atomic<size_t> lookCount{0};
    bulk->beforeBatch = [&](size_t at) {
        if (at != bulk->batches.size() / 2)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (lookCount == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::vector<pd::Values> seen;
    WpdBulkEnumerator e(bulk);
    e.SetEarlyLook([&](const pd::Values& values) {
        seen.push_back(values);
        ++lookCount;
        return seen.size() - 1;
    });
    ASSERT_EQ(e.Begin(pd::kFormatAll, u"p", 1, nullptr), KX_OK);
    EXPECT_GT(seen.size(), 0u) << "nothing was looked at while the phone waited";

    std::map<std::u16string, bool> handedOut;
    size_t withLook = 0;
    for (;;) {
        pd::Values v;
        size_t looked = 0;
        const Result r = e.Next(&v, &looked);
        if (r == EKX_ALL_LISTED)
            break;
        ASSERT_EQ(r, KX_OK);
        std::u16string got;
        ASSERT_EQ(v.GetString(pd::kObjectId, &got), pd::Status::Ok);
        handedOut[got] = true;
        const uint32_t n = static_cast<uint32_t>(std::stoul(std::string(got.begin() + 1, got.end())));
        EXPECT_EQ(Number(v, 1), n) << Ascii(got);
        EXPECT_EQ(Number(v, 2), again.count(got) ? again[got] : 2 * n) << Ascii(got);
        if (looked == WpdBulkEnumerator::kNotLooked)
            continue;
        ++withLook;
        ASSERT_LT(looked, seen.size());
        EXPECT_TRUE(seen[looked] == v) << "a look at other values came with " << Ascii(got);
        EXPECT_EQ(split.count(got) + again.count(got), 0u) << "a look at part of the values came with " << Ascii(got);
    }
    EXPECT_EQ(handedOut.size(), kObjects);
    EXPECT_GT(withLook, 0u);
}

TEST(BulkEnumerator, EmptyAndBadBatches)
{
    {
        auto bulk = std::make_shared<ScriptedBulk>();
        WpdBulkEnumerator e(bulk);
        ASSERT_EQ(e.Begin(pd::kFormatAll, u"p", 1, nullptr), KX_OK);
        EXPECT_TRUE(Drain(e).empty());
    }
    auto bulk = std::make_shared<ScriptedBulk>();
    pd::Values noId;
    noId.SetUInt32(PropKey(pd::kObjectPropertySet, 101), 5);
    bulk->batches = {{Set(u"x", {{1, 1}}), noId, Set(u"y", {{1, 2}})}, {Set(u"w", {{1, 3}})}};
    WpdBulkEnumerator e(bulk);
    ASSERT_EQ(e.Begin(pd::kFormatAll, u"p", 1, nullptr), KX_OK);
    pd::Values first;
    ASSERT_EQ(e.Next(&first), KX_OK);
    std::u16string id;
    EXPECT_EQ(first.GetString(pd::kObjectId, &id), pd::Status::Ok);
    EXPECT_EQ(id, u"w");
    // x stays queued and goes with the enumerator; the set held is
    // replaced by the next call.
    ASSERT_EQ(e.Next(&first), KX_OK);
    EXPECT_EQ(first.GetString(pd::kObjectId, &id), pd::Status::Ok);
    EXPECT_EQ(id, u"x");
}

// The limit counts distinct objects: a phone may send one object many
// times (its sets merged, the last value winning, however many sets came
// past the limit), but one object more than the limit fails the request
// and nothing is handed out.
TEST(BulkEnumerator, TheObjectLimitCountsDistinctObjects)
{
    constexpr size_t kLimit = 3;
    auto round = [](uint32_t n) { return std::vector<pd::Values>{Set(u"c", {{1, n}}), Set(u"a", {{1, n}}), Set(u"b", {{1, n}})}; };
    struct Case {
        const char* what;
        std::vector<std::vector<pd::Values>> batches;
        Result begun;
        std::u16string ids;
    } cases[] = {
        {"three objects five times over", {round(1), round(2), round(3), round(4), round(5)}, KX_OK, u"abc"},
        {"the limit, then one repeated", {round(5), {Set(u"a", {{2, 7}})}}, KX_OK, u"abc"},
        {"a fourth object after repeats", {round(1), round(2), {Set(u"d", {{1, 1}})}, round(5)}, EKX_FAILED, u""},
        {"four objects in one batch", {{Set(u"d", {{1, 1}}), Set(u"a", {{1, 1}}), Set(u"b", {{1, 1}}), Set(u"c", {{1, 1}})}},
         EKX_FAILED, u""},
    };
    for (const auto& c : cases) {
        for (const bool gives : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (gives ? ", batches given" : ", batches lent"));
            auto bulk = std::make_shared<ScriptedBulk>();
            bulk->gives = gives;
            bulk->batches = c.batches;
            WpdBulkEnumerator e(bulk, kBulkWaitMs, kLimit);
            ASSERT_EQ(e.Begin(pd::kFormatAll, u"p", 1, nullptr), c.begun);
            const std::vector<pd::Values> sets = Drain(e);
            std::u16string ids;
            for (const auto& set : sets) {
                std::u16string id;
                EXPECT_EQ(set.GetString(pd::kObjectId, &id), pd::Status::Ok);
                ids += id;
                EXPECT_EQ(Number(set, 1), 5u); // the last round's value
            }
            EXPECT_EQ(ids, c.ids);
            if (c.begun == KX_OK) {
                EXPECT_EQ(Number(sets[0], 2), c.batches.size() == 2 ? 7u : 0u);
            } // a key only a later set had
        }
    }
}

// Phones that send one object in many sets, over many batches and between
// other objects' sets, a key now and then with a new value, ids alike but
// for their case or what follows a NUL, up to and one past the limit, and
// phones that leave part way: the listing equals a plain ordered map that
// applies every set in the order it came (a later value of a key winning),
// or fails with nothing handed out when it holds more objects than the
// limit or the phone ended with a failure.
TEST(BulkEnumerator, ManySetsPerObjectListAsAMapOfEverySetInArrivalOrder)
{
    using namespace std::string_literals;
    const std::vector<std::u16string> pool = {u"a"s, u"A"s, u"a\0x"s, u"a\0y"s, u"\0"s, u"b"s, u"ab"s, u""s, u"\xffff"s,
                                              u"b\0"s, u"o17"s, u"o170"s};
    struct Case {
        const char* what;
        size_t objects; // drawn from the pool's first ones
        size_t sets;
        size_t perBatch;
        // The limit over the distinct objects sent: -1, 0 or +1.
        int limitOver;
        pd::Status end;
        // The sets come in ascending order of their ids, each object's in
        // one run (as a phone that answers in order sends them).
        bool ascending;
    } cases[] = {
        {"few objects, many sets, one per batch", 3, 60, 1, 0, pd::Status::Ok, false},
        {"every pool id, interleaved", 12, 400, 7, 0, pd::Status::Ok, false},
        {"every pool id, a roomier limit", 12, 400, 7, 1, pd::Status::Ok, false},
        {"one object past the limit", 12, 400, 7, -1, pd::Status::Ok, false},
        {"one object past a limit of one", 2, 50, 3, -1, pd::Status::Ok, false},
        {"one object, a limit of one, many batches", 1, 90, 2, 0, pd::Status::Ok, false},
        {"the phone leaves after many sets", 12, 300, 5, 0, pd::Status::DeviceGone, false},
        {"big batches", 12, 1000, 250, 0, pd::Status::Ok, false},
        {"in id order already, each object in a run of sets", 12, 120, 7, 0, pd::Status::Ok, true},
        {"in id order already, one past the limit", 12, 120, 7, -1, pd::Status::Ok, true},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        for (const bool gives : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (gives ? ", batches given" : ", batches lent"));
            seed = seed * 1103515245u + 12345u;
            std::mt19937 random(seed);
            std::map<std::u16string, std::map<uint32_t, uint32_t>> model;
            auto bulk = std::make_shared<ScriptedBulk>();
            bulk->gives = gives;
            bulk->endStatus = c.end;
            std::vector<std::u16string> ordered(pool.begin(), pool.begin() + static_cast<long>(c.objects));
            std::sort(ordered.begin(), ordered.end());
            for (size_t n = 0; n < c.sets; ++n) {
                if (n % c.perBatch == 0)
                    bulk->batches.emplace_back();
                // Every object at least once; then any, each with a few keys of
                // a small range, so that later sets overwrite some.
                const std::u16string& id = c.ascending ? ordered[n * c.objects / c.sets]
                                                       : pool[n < c.objects ? c.objects - 1 - n : random() % c.objects];
                pd::Values set;
                set.SetString(pd::kObjectId, id);
                for (uint32_t k = random() % 4; k > 0; --k) {
                    const uint32_t key = random() % 6, value = static_cast<uint32_t>(n + 1);
                    set.SetUInt32(PropKey(pd::kObjectPropertySet, 100 + key), value);
                    model[id][key] = value;
                }
                model[id]; // an object of its id alone is listed too
                bulk->batches.back().push_back(std::move(set));
            }
            ASSERT_EQ(model.size(), c.objects);
            const size_t limit = c.objects + static_cast<size_t>(static_cast<long>(c.limitOver));
            WpdBulkEnumerator e(bulk, kBulkWaitMs, limit);
            const Result expected = c.limitOver < 0 ? EKX_FAILED : pd::IsFailure(c.end) ? EKX_CONNECTION_LOST : KX_OK;
            EXPECT_EQ(e.Begin(pd::kFormatAll, u"p", 1, nullptr), expected);
            const std::vector<pd::Values> sets = Drain(e);
            if (Failed(expected)) {
                EXPECT_TRUE(sets.empty());
                continue;
            }
            ASSERT_EQ(sets.size(), model.size());
            auto want = model.begin();
            for (const pd::Values& set : sets) {
                std::u16string id;
                EXPECT_EQ(set.GetString(pd::kObjectId, &id), pd::Status::Ok);
                EXPECT_EQ(id, want->first);
                EXPECT_EQ(set.Count(), want->second.size() + 1);
                for (const auto& [key, value] : want->second)
                    EXPECT_EQ(Number(set, key), value) << key;
                ++want;
            }
        }
    }
}

// A phone that ends its request with a failure (it left part way, it was
// busy, it stopped the request itself) fails Begin with that failure, and
// nothing it sent before is handed out: what arrived is not the whole
// folder. A success ends with every set, lent or given.
TEST(BulkEnumerator, ARequestThePhoneEndsWithAFailureIsNotAShortListing)
{
    const struct Case {
        pd::Status end;
        Result expected;
    } cases[] = {
        {pd::Status::DeviceGone, EKX_CONNECTION_LOST},
        {pd::Status::DeviceNotOpen, EKX_CONNECTION_LOST},
        {pd::Status::Busy, EKX_BUSY},
        {pd::Status::Cancelled, EKX_FAILED},
        {pd::Status::Other, EKX_FAILED},
        {pd::Status::Ok, KX_OK},
        {pd::Status::False, KX_OK},
    };
    for (const Case& c : cases) {
        for (const bool gives : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.end)) + (gives ? " given" : " lent"));
            auto bulk = std::make_shared<ScriptedBulk>();
            bulk->gives = gives;
            bulk->endStatus = c.end;
            bulk->batches = {{Set(u"a", {{1, 1}}), Set(u"b", {{1, 2}})}, {Set(u"c", {{1, 3}})}};
            WpdBulkEnumerator e(bulk);
            EXPECT_EQ(e.Begin(pd::kFormatAll, u"p", 1, nullptr), c.expected);
            const std::vector<pd::Values> sets = Drain(e);
            EXPECT_EQ(sets.size(), Succeeded(c.expected) ? 3u : 0u);
            // The next request of the same enumerator starts afresh.
            bulk->Join();
            bulk->endStatus = pd::Status::Ok;
            ASSERT_EQ(e.Begin(pd::kFormatAll, u"p", 1, nullptr), KX_OK);
            EXPECT_EQ(Drain(e).size(), 3u);
        }
    }
}

// A request the phone never ends is cancelled when the wait runs out.
TEST(BulkEnumerator, ARequestThatNeverEndsIsCancelled)
{
    auto bulk = std::make_shared<ScriptedBulk>();
    bulk->batches = {{Set(u"a", {{1, 1}})}};
    bulk->ends = false;
    WpdBulkEnumerator e(bulk, 100);
    EXPECT_EQ(e.Begin(pd::kFormatAll, u"p", 1, nullptr), EKX_FAILED_TIMEOUT);
    EXPECT_EQ(bulk->cancels, 1);
    pd::Values v;
    EXPECT_EQ(e.Next(&v), EKX_ALL_LISTED);
}

// A phone that keeps sending, faster than a slow look reads what came,
// and never ends, is cancelled when the wait runs out all the same.
TEST(BulkEnumerator, APhoneThatNeverEndsIsCancelledThoughItOutrunsTheLook)
{
    auto bulk = std::make_shared<ScriptedBulk>();
    bulk->batches = {{Set(u"a", {{1, 1}}), Set(u"b", {{1, 2}}), Set(u"c", {{1, 3}})}};
    bulk->beforeBatch = [](size_t) { std::this_thread::sleep_for(std::chrono::microseconds(100)); };
    // Longer than the wait by far: then it ends as though all were well.
    bulk->repeatFor = std::chrono::seconds(6);
    WpdBulkEnumerator e(bulk, 200);
    e.SetEarlyLook([](const pd::Values&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return WpdBulkEnumerator::kNotLooked;
    });
    EXPECT_EQ(e.Begin(pd::kFormatAll, u"p", 1, nullptr), EKX_FAILED_TIMEOUT);
    EXPECT_EQ(bulk->cancels, 1);
    pd::Values v;
    EXPECT_EQ(e.Next(&v), EKX_ALL_LISTED);
}

// The configured wait: a number of milliseconds within the default, else
// the default.
TEST(BulkEnumerator, ConfiguredWait)
{
    struct Case {
        const char* text;
        uint32_t ms;
    } cases[] = {{"250", 250}, {"", kBulkWaitMs}, {"0", kBulkWaitMs}, {"-5", kBulkWaitMs},
                 {"12x", kBulkWaitMs}, {"1000001", kBulkWaitMs}, {"1000000", 1000000}};
    for (const Case& c : cases) {
        ::setenv(kBulkWaitEnv, c.text, 1);
        EXPECT_EQ(ConfiguredBulkWaitMs(), c.ms) << c.text;
    }
    ::unsetenv(kBulkWaitEnv);
    EXPECT_EQ(ConfiguredBulkWaitMs(), kBulkWaitMs);
}

} // namespace
