#pragma once
// Reads the values of every child of a phone folder in one bulk request.
//
// Begin queues the request on the phone's bulk reader and waits until the
// phone has delivered everything (or the wait runs out: the request is
// cancelled and EKX_FAILED_TIMEOUT answered). The phone may split one
// object's values over several batches: they are merged into one set per
// object id, a later value replacing an earlier one of the same key. Next
// then hands the sets out one at a time in ascending order of their object
// id texts (UTF-16 code units), and EKX_ALL_LISTED after the last.
//
// While it waits, Begin may look at each set as it comes (SetEarlyLook):
// the look runs on Begin's thread, while the phone makes and sends the next
// batch, and what it answers (an index of the caller's) is handed out with
// the set by Next, unless more values of that object came after the look
// (the set handed out is then not the one looked at). A look that throws
// leaves its set unlooked.
//
// A batch that arrives for another request, or after Begin has returned, is
// answered Unexpected and changes nothing; so is a set without an object id
// (the sets merged before it stay). A phone that ends the request with a
// failure (it left part way, say) fails Begin with that failure mapped, and
// one that sends more objects than kMaxBulkObjects, or an id longer than
// kMaxBulkIdUnits, with EKX_FAILED; either way no set is handed out: a
// listing that cannot be whole is never reported as complete.

#include "KxPortableDevices.h"
#include "KxResult.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// How long Begin waits for the phone to end a request, unless told.
inline constexpr uint32_t kBulkWaitMs = 1000000;
inline constexpr size_t kMaxBulkObjects = 1000000;
inline constexpr size_t kMaxBulkIdUnits = 4096;
// The environment variable that shortens the wait (milliseconds, 1 to
// kBulkWaitMs); anything else leaves kBulkWaitMs.
inline constexpr const char* kBulkWaitEnv = "KX_WPD_BULK_WAIT_MS";
uint32_t ConfiguredBulkWaitMs();

class IBulkEnumerator {
public:
    virtual ~IBulkEnumerator() = default;
    virtual Kx::Result Begin(const Guid& format, const std::u16string& parentId, uint32_t depth,
                             const pd::KeyCollection* keys) = 0;
    // *values is replaced (a set still held there is dropped first).
    virtual Kx::Result Next(pd::Values* values) = 0;
};

class WpdBulkEnumerator final : public IBulkEnumerator {
public:
    // `maxObjects`: the most distinct objects one request may answer.
    explicit WpdBulkEnumerator(std::shared_ptr<pd::PropertiesBulk> bulk, uint32_t waitMs = kBulkWaitMs,
                               size_t maxObjects = kMaxBulkObjects);
    ~WpdBulkEnumerator() override;
    WpdBulkEnumerator(const WpdBulkEnumerator&) = delete;
    WpdBulkEnumerator& operator=(const WpdBulkEnumerator&) = delete;

    Kx::Result Begin(const Guid& format, const std::u16string& parentId, uint32_t depth,
                     const pd::KeyCollection* keys) override;
    Kx::Result Next(pd::Values* values) override;

    // What a look at a set answers: an index of the caller's, or kNotLooked.
    static constexpr size_t kNotLooked = ~size_t{0};
    using EarlyLook = std::function<size_t(const pd::Values& values)>;
    // The look for the sets of the next Begin (none: empty).
    void SetEarlyLook(EarlyLook look) { m_look = std::move(look); }
    // As Next, and *looked is what the look answered for the set handed
    // out (kNotLooked when it was not looked at as it is).
    Kx::Result Next(pd::Values* values, size_t* looked);

    // The phone's side: what the back end calls on its own threads. Shared
    // with the back end, so that a late callback never meets a freed object.
    class Receiver;

private:
    std::shared_ptr<pd::PropertiesBulk> m_bulk;
    std::shared_ptr<Receiver> m_receiver;
    uint32_t m_waitMs;
    bool m_draining = false;
    EarlyLook m_look;
    // One set per object in order of the ids; Next hands out m_next.
    struct Listed {
        std::u16string id;
        pd::Values values;
        size_t looked = kNotLooked;
    };
    // A deque: a set keeps its place in memory while more come.
    using Sets = std::deque<Listed>;
    Sets m_results;
    size_t m_next = 0;
};

} // namespace Kx::Wpd
