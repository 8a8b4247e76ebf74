#pragma once
// CKxResourceStreamMemory: a content stream whose bytes live in memory. The
// database's resource stream derives from it and moves the bytes between
// memory and the resource table through the LoadContent / StoreContent hooks.
//
// SetSize gives the content that many bytes (new ones are zeros). Zeros past
// what was written are kept as a count, not in memory: a size, however
// large, costs nothing until bytes are written there (or the content is
// handed to its owner, Bytes()), so a client that names a large size makes
// the engine allocate only what it actually sends.
// The stream is closed until OpenDevice; reading or writing a closed stream
// answers Kx::EKX_NOT_INITIALIZED. Writes land at the position (overwriting or
// extending), reads start at it; both advance it and report progress to a
// transfer sink as a percentage of the size the stream believes it has.
// The identity, the read and its end (*len 0 and Kx::EKX_NO_DATA) are the
// memory streams' (KxMemStream.h).
//
// What the bytes hold in memory may be bounded by a budget (below), taken at
// the stream's making: a write, a load or a handing-over that would grow the
// memory held past what the budget has left is refused with
// Kx::EKX_NOT_ENOUGH_MEMORY and leaves the content as it was.

#include "KxMemStream.h"
#include "KxResStreamInt.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Kx {

// Bytes that the memory streams of one owner (an engine session) may hold in
// memory at once, whatever sizes their clients declare. A stream takes from
// it before its memory grows and gives back when it goes; the streams share
// it, and a stream that outlives its owner keeps it alive.
class StreamMemoryBudget {
public:
    explicit StreamMemoryBudget(uint64_t limit) : m_limit(limit) {}
    StreamMemoryBudget(const StreamMemoryBudget&) = delete;
    StreamMemoryBudget& operator=(const StreamMemoryBudget&) = delete;

    // Takes `bytes` when they fit what is left; false (nothing taken) else.
    bool TryTake(uint64_t bytes);
    // Takes `bytes` whatever is left (memory already held, now counted).
    void Take(uint64_t bytes) { m_held += bytes; }
    void Give(uint64_t bytes) { m_held -= bytes; }
    uint64_t Held() const { return m_held; }
    uint64_t Limit() const { return m_limit; }

    // While a scope lives, memory streams made on its thread take from
    // `budget` (none: they are not bounded). Scopes nest.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<StreamMemoryBudget> budget);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<StreamMemoryBudget> m_outer;
    };
    // The budget of the innermost scope on the calling thread, or null.
    static std::shared_ptr<StreamMemoryBudget> Current();

private:
    const uint64_t m_limit;
    std::atomic<uint64_t> m_held{0};
};

} // namespace Kx

class CKxResourceStreamMemory : public CKxMemoryStreamBaseT<IKxResourceStreamInt> {
public:
    CKxResourceStreamMemory() = default;

    // IKxResStream.
    Kx::Result GetSize(uint64_t* size) override;
    Kx::Result SetSize(uint64_t size) override;
    Kx::Result Write(uint32_t* len, const void* src) override;
    Kx::Result Seek(uint64_t pos) override;
    Kx::Result Flush(uint32_t timeoutMs) override;
    Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) override;
    Kx::Result Close() override;
    Kx::Result SetTransferNotifications(IKxUnknown* sink) override;

    // IKxResourceStreamInt.
    Kx::Result GetFilePath(IKxString** out) override;
    Kx::Result Commit() override;

    // Opens the in-memory device with the read (1) and write (2) bits of mode.
    virtual Kx::Result OpenDevice(uint32_t mode);
    bool IsOpen() const { return m_openMode != 0; }

    // The bytes, for the owner that fills or stores them: the whole content,
    // its zeros included. Throws Kx::EKX_NOT_ENOUGH_MEMORY when the zeros do
    // not fit the budget; every owner calls it inside a guard.
    std::vector<uint8_t>& Bytes();
    // Makes room in memory for `bytes` of content, taken from the budget;
    // Kx::EKX_NOT_ENOUGH_MEMORY when they do not fit (nothing changes). An
    // owner that fills Bytes() makes room first.
    Kx::Result Hold(uint64_t bytes);
    // Makes `n` bytes from `data` the whole content, once there is room.
    Kx::Result Replace(const uint8_t* data, size_t n);
    uint64_t Position() const { return m_position; }
    uint64_t BelievedSize() const { return m_size; }

protected:
    ~CKxResourceStreamMemory() override;
    // Fetch the content into memory before it is read / push it to its
    // real place when the stream is flushed or closed for writing.
    virtual Kx::Result LoadContent(uint64_t size);
    virtual Kx::Result StoreContent(uint64_t size);
    virtual Kx::Result OnClose();
    void SetBelievedSize(uint64_t size) { m_size = size; }

    // The read: open for reading and prepared first; what was written, then
    // the zeros after it; progress reported after.
    Kx::Result BeginRead() override;
    Kx::Result ReadableLength(uint64_t* length) override;
    void CopyOut(uint64_t from, uint32_t n, uint8_t* dst) override;
    Kx::Result EndRead() override;

private:
    // Reports progress of `kind` when the percentage moved as the kind asks;
    // answers Kx::EKX_CANCELLED when the sink asks to stop.
    Kx::Result Report(uint32_t kind);

    // The content's length: what m_bytes holds and the zeros after it.
    uint64_t Length() const { return m_bytes.size() + m_zeroTail; }
    // Room for `bytes`: exactly that many, or (`grow`) more, up to the
    // content's length, so that a content written piece by piece is not
    // moved at every piece.
    Kx::Result Reserve(uint64_t bytes, bool grow);
    // Counts what m_bytes holds now against the budget.
    void Account();

    std::vector<uint8_t> m_bytes;
    // Zeros that follow m_bytes in the content, not allocated yet.
    uint64_t m_zeroTail = 0;
    uint32_t m_openMode = 0;
    bool m_prepared = false;
    uint64_t m_size = 0;
    uint32_t m_lastPercent = 0;
    CKxPtr<IKxTransferNotify> m_sink;
    std::shared_ptr<Kx::StreamMemoryBudget> m_budget = Kx::StreamMemoryBudget::Current();
    // What this stream has taken from the budget: m_bytes' capacity.
    uint64_t m_taken = 0;
};
