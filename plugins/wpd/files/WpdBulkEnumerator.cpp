#include "WpdBulkEnumerator.h"

#include "KxWpdResult.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>

namespace Kx::Wpd {

uint32_t ConfiguredBulkWaitMs()
{
    const char* text = std::getenv(kBulkWaitEnv);
    if (!text || !*text)
        return kBulkWaitMs;
    char* end = nullptr;
    errno = 0;
    const unsigned long long ms = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || ms == 0 || ms > kBulkWaitMs)
        return kBulkWaitMs;
    return static_cast<uint32_t>(ms);
}

class WpdBulkEnumerator::Receiver final : public pd::BulkCallback {
public:
    explicit Receiver(size_t maxObjects) : m_maxObjects(maxObjects) {}

    // Before a request is queued: nothing collected, the end not seen.
    void Arm(EarlyLook look)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_results.clear();
        m_merged = 0;
        m_looked = 0;
        m_looking = false;
        m_overflow = false;
        m_endStatus = pd::Status::Ok;
        m_context = Guid();
        m_collecting = false;
        m_ended = false;
        m_look = std::move(look);
    }
    void Collect(const Guid& context)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_context = context;
        m_collecting = true;
    }
    // KX_OK once the phone has ended the request, EKX_FAILED_TIMEOUT when
    // `ms` pass before; meanwhile the look sees the sets that came, a slice
    // at a time, without holding up the phone.
    Kx::Result WaitForEnd(uint32_t ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> g(m_lock);
        for (;;) {
            if (m_ended)
                return KX_OK;
            // A phone that sends faster than the look reads keeps it busy:
            // the wait is kept all the same, and the merge the phone left
            // while the look read sets is made here.
            if (std::chrono::steady_clock::now() >= deadline)
                return EKX_FAILED_TIMEOUT;
            if (m_results.size() - m_merged >= m_maxObjects)
                MergeWithinLimit(); // an overflow is noted; Finish answers it
            if (Lookable(1)) {
                LookAtArrived(g);
                continue;
            }
            const bool woken = m_changed.wait_until(g, deadline, [this] { return m_ended || Lookable(kLookSlice); });
            if (!woken)
                return EKX_FAILED_TIMEOUT;
        }
    }
    // Ends collecting: later callbacks are refused. The sets gathered, and
    // whether they are the whole answer: KX_OK, EKX_FAILED when the phone
    // sent more than could be kept, or the failure the phone ended the
    // request with (it left part way, say), after which what arrived is
    // only part of the folder.
    Kx::Result Finish(Sets* out)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_context = Guid();
        m_collecting = false;
        const bool whole = MergeWithinLimit();
        *out = std::move(m_results);
        m_results.clear();
        m_merged = 0;
        if (!whole)
            return EKX_FAILED;
        return pd::IsFailure(m_endStatus) ? MapWpdError(m_endStatus) : KX_OK;
    }

    pd::Status OnStart(const Guid&) override { return pd::Status::Ok; }

    pd::Status OnProgress(const Guid& context, const std::vector<pd::Values>& batch) override
    {
        return Keep(context, batch);
    }
    pd::Status OnProgressTaking(const Guid& context, std::vector<pd::Values>&& batch) override
    {
        return Keep(context, batch);
    }

    pd::Status OnEnd(const Guid& context, pd::Status status) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_collecting || context != m_context)
            return pd::Status::Unexpected;
        m_endStatus = status;
        m_context = Guid();
        m_collecting = false;
        m_ended = true;
        m_changed.notify_all();
        return pd::Status::Ok;
    }

private:
    // Keeps a batch's sets: moved out of a batch the phone gave away,
    // copied from one it keeps.
    template <class Batch>
    pd::Status Keep(const Guid& context, Batch& batch)
    {
        std::lock_guard<std::mutex> g(m_lock);
        // After an overflow the listing fails: nothing more is kept.
        if (!m_collecting || context != m_context || m_overflow)
            return pd::Status::Unexpected;
        for (auto& set : batch) {
            const pd::PropValue* named = set.Find(pd::kObjectId);
            if (!named || named->Kind() != pd::ValueKind::String)
                return pd::Status::Unexpected;
            const std::u16string& id = named->Text();
            if (id.size() > kMaxBulkIdUnits) {
                m_overflow = true;
                return pd::Status::Unexpected;
            }
            // The sets are kept as they come and merged once at the end;
            // a phone that repeats objects has them merged whenever as many
            // sets as the limit came since the last merge, so that what is
            // held stays bounded and the limit counts distinct objects.
            std::u16string kept = id; // the set is moved below
            m_results.push_back({std::move(kept), std::move(set)});
            // Not while the look reads sets: the next batch merges.
            if (m_results.size() - m_merged >= m_maxObjects && !m_looking && !MergeWithinLimit())
                return pd::Status::Unexpected;
        }
        if (Lookable(kLookSlice))
            m_changed.notify_all();
        return pd::Status::Ok;
    }

    // The sets looked at in one go, and as many waiting wake the look.
    static constexpr size_t kLookSlice = 256;

    // Whether at least `n` sets that came wait for the look. The last set
    // that came waits for the next: a phone that splits an object's values
    // sends the rest first in the next batch.
    bool Lookable(size_t n) const { return m_look && !m_overflow && m_looked + n < m_results.size(); }

    // Looks at the sets waiting, at most a slice, with the lock let go:
    // the phone goes on adding sets meanwhile (a deque keeps those looked
    // at in place) and merges none until the look is done.
    void LookAtArrived(std::unique_lock<std::mutex>& held)
    {
        const size_t from = m_looked;
        const size_t to = std::min(m_results.size() - 1, from + kLookSlice);
        std::vector<Listed*> sets;
        sets.reserve(to + 1 - from);
        for (size_t at = from; at <= to; ++at)
            sets.push_back(&m_results[at]);
        m_looking = true;
        held.unlock();
        for (size_t at = 0; at + 1 < sets.size(); ++at) {
            Listed& set = *sets[at];
            // The object's values go on in the next set: it is looked at
            // whole, after the merge, by the caller.
            if (sets[at + 1]->id == set.id)
                continue;
            try {
                set.looked = m_look(set.values);
            } catch (...) {
                set.looked = kNotLooked; // the caller meets the failure again when it takes the set
            }
        }
        held.lock();
        m_looking = false;
        m_looked = to;
    }

    // In order of the ids, one set per id: the sets of one id, in the order
    // they came, merged into the first, a later value of a key winning.
    // The sets are put in order through their positions and then moved once
    // each: a sort of the sets themselves would move each many times.
    void Merge()
    {
        if (m_merged == m_results.size())
            return;
        std::vector<uint32_t> order(m_results.size());
        for (uint32_t at = 0; at < order.size(); ++at)
            order[at] = at;
        // Equal ids keep the order they came in.
        const auto before = [this](uint32_t a, uint32_t b) {
            const int c = m_results[a].id.compare(m_results[b].id);
            return c < 0 || (c == 0 && a < b);
        };
        // A phone that answers in order already is not sorted again.
        if (!std::is_sorted(order.begin(), order.end(), before))
            std::sort(order.begin(), order.end(), before);
        Sets merged;
        for (const uint32_t at : order) {
            Listed& set = m_results[at];
            if (!merged.empty() && merged.back().id == set.id) {
                for (auto& [key, value] : set.values.Items())
                    merged.back().values.Set(key, value);
                // What was looked at is no longer the object's set.
                merged.back().looked = kNotLooked;
                continue;
            }
            merged.push_back(std::move(set));
        }
        m_results = std::move(merged);
        m_merged = m_results.size();
        // The sets moved: those not looked at yet stay so.
        m_looked = m_results.size();
    }
    // Merges; false (and the overflow noted) when more objects came than
    // can be kept.
    bool MergeWithinLimit()
    {
        Merge();
        if (m_results.size() > m_maxObjects)
            m_overflow = true;
        return !m_overflow;
    }

    const size_t m_maxObjects;
    std::mutex m_lock;
    std::condition_variable m_changed;
    EarlyLook m_look;
    size_t m_looked = 0; // the sets before it were looked at or passed by
    bool m_looking = false; // the look reads sets without the lock
    bool m_ended = false;
    Guid m_context;
    bool m_collecting = false;
    bool m_overflow = false;
    pd::Status m_endStatus = pd::Status::Ok;
    Sets m_results;
    size_t m_merged = 0; // how many sets the last merge left
};

WpdBulkEnumerator::WpdBulkEnumerator(std::shared_ptr<pd::PropertiesBulk> bulk, uint32_t waitMs, size_t maxObjects)
    : m_bulk(std::move(bulk)), m_receiver(std::make_shared<Receiver>(maxObjects)), m_waitMs(waitMs)
{
}

WpdBulkEnumerator::~WpdBulkEnumerator() = default;

Kx::Result WpdBulkEnumerator::Begin(const Guid& format, const std::u16string& parentId, uint32_t depth,
                                    const pd::KeyCollection* keys)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_bulk)
            return EKX_NOT_INITIALIZED;
        m_results.clear();
        m_next = 0;
        m_draining = false;
        m_receiver->Arm(m_look);
        Guid context;
        CheckResult(MapWpdError(m_bulk->QueueGetValuesByObjectFormat(format, parentId, depth, keys, m_receiver,
                                                                      &context)));
        m_receiver->Collect(context);
        const Kx::Result started = MapWpdError(m_bulk->Start(context));
        if (Failed(started)) {
            Sets dropped;
            Kx::IgnoreResult(m_receiver->Finish(&dropped)); // nothing was started: whatever came is dropped
            pd::IgnoreStatus(m_bulk->Cancel(context)); // the request is dropped either way
            return started;
        }
        const Kx::Result waited = m_receiver->WaitForEnd(m_waitMs);
        if (Failed(waited)) {
            // Cancel returns once no callback of the request runs any more.
            pd::IgnoreStatus(m_bulk->Cancel(context)); // the wait's failure is the answer
            Sets dropped;
            Kx::IgnoreResult(m_receiver->Finish(&dropped)); // the sets of a request that did not end are dropped
            return waited;
        }
        const Kx::Result whole = m_receiver->Finish(&m_results);
        if (Failed(whole)) {
            m_results.clear();
            return whole;
        }
        m_draining = true;
        return KX_OK;
    });
}

Kx::Result WpdBulkEnumerator::Next(pd::Values* values) { return Next(values, nullptr); }

Kx::Result WpdBulkEnumerator::Next(pd::Values* values, size_t* looked)
{
    if (!values)
        return EKX_INVALID_POINTER;
    values->Clear();
    if (looked)
        *looked = kNotLooked;
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_draining || m_next >= m_results.size()) {
            m_draining = false;
            m_results.clear();
            m_next = 0;
            return EKX_ALL_LISTED;
        }
        if (looked)
            *looked = m_results[m_next].looked;
        *values = std::move(m_results[m_next++].values);
        return KX_OK;
    });
}

} // namespace Kx::Wpd
