#pragma once
// The simulated back end's shared parts (internal): the open session of a
// device or service, through which every call meets the phone's faults.

#include "KxPortableDevices.h"
#include "KxSimStore.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Kx::Platform::pd::sim {

class BulkRequest;

class SimSession {
public:
    explicit SimSession(std::shared_ptr<PhoneFolder> phone)
        : m_phone(std::move(phone)), m_departures(m_phone->Departures())
    {
    }
    ~SimSession();

    PhoneFolder& Phone() { return *m_phone; }

    // Every call of the device starts here: it is counted and meets the
    // phone's faults (a stalled call waits here for Cancel).
    Status Enter(SimCall call);
    // Whether the session still works, without counting a call.
    Status Check();
    // The same for a call that reaches the device object's kept
    // identification, which answers after the phone left when the phone's
    // rules say so.
    Status CheckKeepingIdentity();
    // The phone leaves: this session answers DeviceGone from now on.
    Status MarkGone();

    void Cancel();
    void Close();

    void AddBulk(const std::shared_ptr<BulkRequest>& request);

private:
    Status Stall(uint64_t generation);
    void Wake();
    // The phone has left since the session was opened, or is away now.
    bool PhoneLeft() { return m_phone->Departures() != m_departures || m_phone->IsGone(); }

    std::shared_ptr<PhoneFolder> m_phone;
    const uint64_t m_departures;
    std::atomic<bool> m_open{true};
    std::atomic<bool> m_gone{false};
    std::atomic<uint64_t> m_cancels{0};
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    std::mutex m_bulkLock;
    std::vector<std::weak_ptr<BulkRequest>> m_bulk;
};

// The objects below root (the device object, or a service object).
std::shared_ptr<Content> MakeSimContent(std::shared_ptr<SimSession> session, std::u16string root);

// Makes the sets a bulk request delivers, in order, as it delivers them:
// appends at most `count` more to *out and sets *done once none is left.
// An object gone since the request was queued is left out; a phone that
// cannot be read, or a folder read that is gone, fails it.
using BulkSource = std::function<Status(size_t count, std::vector<Values>* out, bool* done)>;

// A source that hands out sets made beforehand.
BulkSource MadeSets(std::vector<Values> sets);

// A bulk request and the thread that delivers it.
// The thread holds a reference to its request, so a callback that drops
// every other one ends nothing it still runs in. It makes each batch just
// before it delivers it, as a phone does, so that the reader works on one
// batch while the next is made.
class BulkRequest : public std::enable_shared_from_this<BulkRequest> {
public:
    BulkRequest(std::shared_ptr<SimSession> session, Kx::Guid context, std::shared_ptr<BulkCallback> callback,
                BulkSource source, uint32_t batch, bool neverEnds,
                std::optional<uint32_t> goneAfter = std::nullopt);
    ~BulkRequest();
    const Kx::Guid& Context() const { return m_context; }
    Status Start();
    void Cancel();

private:
    void Run();

    std::shared_ptr<SimSession> m_session;
    const Kx::Guid m_context;
    std::shared_ptr<BulkCallback> m_callback;
    BulkSource m_source;
    const uint32_t m_batch;
    const bool m_neverEnds;
    // The phone leaves once this many batches are delivered.
    const std::optional<uint32_t> m_goneAfter;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_cancelled = false;
    bool m_started = false;
    // Held by whoever waits for the thread (Start, Cancel): a close of the
    // phone and its reader may end the request at once, and a thread is
    // waited for by one caller only.
    std::mutex m_joinLock;
    std::thread m_thread;
    std::thread::id m_runId; // under m_lock
};

} // namespace Kx::Platform::pd::sim
