#include "WpdBulkEnumerator.h"

#include "CKxSignalWin.h"
#include "KxWpdResult.h"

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
    Receiver() { Kx::IgnoreResult(m_end.Create()); } // creating an event cannot fail
    ~Receiver() override { Kx::IgnoreResult(m_end.Close()); } // nor closing it

    // Before a request is queued: nothing collected, the end not seen.
    void Arm()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_results.clear();
        m_overflow = false;
        m_endStatus = pd::Status::Ok;
        m_context = Guid();
        m_collecting = false;
        Kx::IgnoreResult(m_end.Reset()); // the event exists for the receiver's life
    }
    void Collect(const Guid& context)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_context = context;
        m_collecting = true;
    }
    Kx::WaitResult WaitForEnd(uint32_t ms) { return m_end.Wait(ms); }
    // Ends collecting: later callbacks are refused. The sets gathered, and
    // whether they are the whole answer: KX_OK, EKX_FAILED when the phone
    // sent more than could be kept, or the failure the phone ended the
    // request with (it left part way, say), after which what arrived is
    // only part of the folder.
    Kx::Result Finish(std::map<std::u16string, pd::Values>* out)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_context = Guid();
        m_collecting = false;
        *out = std::move(m_results);
        m_results.clear();
        if (m_overflow)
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
        Kx::IgnoreResult(m_end.Set()); // the event exists for the receiver's life
        return pd::Status::Ok;
    }

private:
    // Keeps a batch's sets: moved out of a batch the phone gave away,
    // copied from one it keeps.
    template <class Batch>
    pd::Status Keep(const Guid& context, Batch& batch)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_collecting || context != m_context)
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
            auto found = m_results.lower_bound(id);
            if (found == m_results.end() || found->first != id) {
                if (m_results.size() >= kMaxBulkObjects) {
                    m_overflow = true;
                    return pd::Status::Unexpected;
                }
                m_results.emplace_hint(found, id, std::move(set));
                continue;
            }
            // A later batch's value of a key wins.
            for (const auto& [key, value] : set.Items())
                found->second.Set(key, value);
        }
        return pd::Status::Ok;
    }

    std::mutex m_lock;
    CKxSignalWin m_end;
    Guid m_context;
    bool m_collecting = false;
    bool m_overflow = false;
    pd::Status m_endStatus = pd::Status::Ok;
    std::map<std::u16string, pd::Values> m_results;
};

WpdBulkEnumerator::WpdBulkEnumerator(std::shared_ptr<pd::PropertiesBulk> bulk, uint32_t waitMs)
    : m_bulk(std::move(bulk)), m_receiver(std::make_shared<Receiver>()), m_waitMs(waitMs)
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
        m_draining = false;
        m_receiver->Arm();
        Guid context;
        CheckResult(MapWpdError(m_bulk->QueueGetValuesByObjectFormat(format, parentId, depth, keys, m_receiver,
                                                                      &context)));
        m_receiver->Collect(context);
        const Kx::Result started = MapWpdError(m_bulk->Start(context));
        if (Failed(started)) {
            std::map<std::u16string, pd::Values> dropped;
            Kx::IgnoreResult(m_receiver->Finish(&dropped)); // nothing was started: whatever came is dropped
            pd::IgnoreStatus(m_bulk->Cancel(context)); // the request is dropped either way
            return started;
        }
        const Kx::WaitResult waited = m_receiver->WaitForEnd(m_waitMs);
        if (Failed(waited)) {
            // Cancel returns once no callback of the request runs any more.
            pd::IgnoreStatus(m_bulk->Cancel(context)); // the wait's failure is the answer
            std::map<std::u16string, pd::Values> dropped;
            Kx::IgnoreResult(m_receiver->Finish(&dropped)); // the sets of a request that did not end are dropped
            return waited.Code();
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

Kx::Result WpdBulkEnumerator::Next(std::unique_ptr<pd::Values>* values)
{
    if (!values)
        return EKX_INVALID_POINTER;
    values->reset();
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_draining || m_results.empty()) {
            m_draining = false;
            return EKX_ALL_LISTED;
        }
        auto first = m_results.begin();
        *values = std::make_unique<pd::Values>(std::move(first->second));
        m_results.erase(first);
        return KX_OK;
    });
}

} // namespace Kx::Wpd
