#pragma once
// Serialisation streams: the stream interface, the memory streams, the
// length counter with its running digest, and copy by save and load.
//
// Saved forms are raw little-endian fields without tag, version or checksum:
// the reader must know what comes next. A stream is used by one thread at a
// time and is not reference counted.

#include "KxUnknown.h"

#include <cstdint>
#include <cstring>
#include <memory>

class IKxStream {
public:
    virtual Kx::Result GetSize(uint32_t* size) = 0;
    virtual Kx::Result Peek(uint32_t* len, void* dst) = 0;
    virtual Kx::Result WriteUInt8(uint8_t v) = 0;
    virtual Kx::Result WriteUInt16(uint16_t v) = 0;
    virtual Kx::Result WriteUInt32(uint32_t v) = 0;
    virtual Kx::Result WriteUInt64(uint64_t v) = 0;
    virtual Kx::Result WriteBytes(uint32_t len, const void* src) = 0;
    virtual Kx::Result ReadUInt8(uint8_t* v) = 0;
    virtual Kx::Result ReadUInt16(uint16_t* v) = 0;
    virtual Kx::Result ReadUInt32(uint32_t* v) = 0;
    virtual Kx::Result ReadUInt64(uint64_t* v) = 0;
    virtual Kx::Result ReadBytes(uint32_t len, void* dst) = 0;
    virtual ~IKxStream() = default;

    // Bytes left to read, for streams that know it (Kx::EKX_NOT_SUPPORTED
    // otherwise). Loaders check every length and count against it before
    // they allocate.
    virtual Kx::Result GetRemaining(uint32_t* left)
    {
        (void)left;
        return Kx::EKX_NOT_SUPPORTED;
    }
};

class IKxSerialization : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxSerialization)
    virtual Kx::Result Save(IKxStream* stream) = 0;
    virtual Kx::Result Load(IKxStream* stream) = 0;
};

// Turns the typed operations into two raw ones.
class CKxStreamImpl : public IKxStream {
public:
    Kx::Result GetSize(uint32_t* size) override;
    Kx::Result Peek(uint32_t* len, void* dst) override;
    Kx::Result WriteUInt8(uint8_t v) override { return Write(1, &v); }
    Kx::Result WriteUInt16(uint16_t v) override { return Write(2, &v); }
    Kx::Result WriteUInt32(uint32_t v) override { return Write(4, &v); }
    Kx::Result WriteUInt64(uint64_t v) override { return Write(8, &v); }
    Kx::Result WriteBytes(uint32_t len, const void* src) override { return Write(len, src); }
    Kx::Result ReadUInt8(uint8_t* v) override { return ReadExact(1, v); }
    Kx::Result ReadUInt16(uint16_t* v) override { return ReadExact(2, v); }
    Kx::Result ReadUInt32(uint32_t* v) override { return ReadExact(4, v); }
    Kx::Result ReadUInt64(uint64_t* v) override { return ReadExact(8, v); }
    Kx::Result ReadBytes(uint32_t len, void* dst) override { return ReadExact(len, dst); }

    virtual Kx::Result Read(uint32_t* len, void* dst) = 0;
    virtual Kx::Result Write(uint32_t len, const void* src) = 0;

private:
    // A read that delivers fewer bytes than asked is a failure: a value is
    // never built from bytes that were not there.
    Kx::Result ReadExact(uint32_t len, void* dst);
};

// A stream over a memory block.
class CKxBufferStreamer : public CKxStreamImpl {
public:
    CKxBufferStreamer() = default;
    CKxBufferStreamer(void* block, uint32_t size) : m_size(size), m_block(static_cast<uint8_t*>(block)) {}
    ~CKxBufferStreamer() override;
    CKxBufferStreamer(const CKxBufferStreamer&) = delete;
    CKxBufferStreamer& operator=(const CKxBufferStreamer&) = delete;

    Kx::Result Allocate(uint32_t n);
    Kx::Result GetSize(uint32_t* size) override;
    Kx::Result Peek(uint32_t* len, void* dst) override;
    Kx::Result Read(uint32_t* len, void* dst) override;
    Kx::Result Write(uint32_t len, const void* src) override;
    Kx::Result GetRemaining(uint32_t* left) override;

    // The typed reads and writes go straight to the block: a loader makes
    // dozens of them per object, and each would otherwise be two virtual
    // calls and a length check on the way to the same copy. They answer as
    // Read and Write do (Kx::EKX_BUFFER_TOO_SMALL past the end, nothing
    // moved), and a read is never shorter than asked.
    Kx::Result ReadUInt8(uint8_t* v) override { return Take(1, v); }
    Kx::Result ReadUInt16(uint16_t* v) override { return Take(2, v); }
    Kx::Result ReadUInt32(uint32_t* v) override { return Take(4, v); }
    Kx::Result ReadUInt64(uint64_t* v) override { return Take(8, v); }
    Kx::Result ReadBytes(uint32_t len, void* dst) override { return Take(len, dst); }
    Kx::Result WriteUInt8(uint8_t v) override { return Put(1, &v); }
    Kx::Result WriteUInt16(uint16_t v) override { return Put(2, &v); }
    Kx::Result WriteUInt32(uint32_t v) override { return Put(4, &v); }
    Kx::Result WriteUInt64(uint64_t v) override { return Put(8, &v); }
    Kx::Result WriteBytes(uint32_t len, const void* src) override { return Put(len, src); }

    uint32_t Position() const { return m_position; }
    void SetPosition(uint32_t pos) { m_position = pos <= m_size ? pos : m_size; }
    void Rewind() { m_position = 0; }
    uint8_t* Data() const { return m_block; }
    uint32_t Size() const { return m_size; }

    // Runs this long or longer may be lent rather than copied.
    static constexpr uint32_t kLendMinBytes = 64u << 10;
    // Lets a value that loads a run of at least kLendMinBytes from here keep
    // it where it lies instead of copying it (a record's megabytes of
    // content need not be copied out of the frame they arrived in). The
    // value then holds `keeper`, which must keep the block alive and
    // unchanged for as long as anybody holds it.
    void LendRuns(std::shared_ptr<const void> keeper) { m_keeper = std::move(keeper); }
    // The next `len` bytes in place (the position moves past them) and, in
    // *keeper, what keeps them; null, with nothing read, when this stream
    // lends nothing or the run is too short or longer than what is left.
    const uint8_t* Borrow(uint32_t len, std::shared_ptr<const void>* keeper);

private:
    // The position never passes the size, so what is left cannot underflow.
    Kx::Result Take(uint32_t len, void* dst)
    {
        if (len > m_size - m_position)
            return Kx::EKX_BUFFER_TOO_SMALL;
        if (dst && len)
            std::memcpy(dst, m_block + m_position, len);
        m_position += len;
        return Kx::KX_OK;
    }
    Kx::Result Put(uint32_t len, const void* src)
    {
        if (len > m_size - m_position)
            return Kx::EKX_BUFFER_TOO_SMALL;
        if (src && len)
            std::memcpy(m_block + m_position, src, len);
        m_position += len;
        return Kx::KX_OK;
    }

    uint32_t m_size = 0;
    uint32_t m_position = 0;
    uint8_t* m_block = nullptr;
    bool m_owns = false;
    std::shared_ptr<const void> m_keeper;
};

// Counts the bytes written; optionally keeps a running 64-bit digest of them
// that depends on how the data is cut into writes.
class CKxStreamLenCounter : public CKxStreamImpl {
public:
    static constexpr uint64_t kDigestStart = 0xECE02F52144F464Full;

    explicit CKxStreamLenCounter(bool digesting = false) : m_digesting(digesting) {}

    Kx::Result Read(uint32_t* len, void* dst) override;
    Kx::Result Write(uint32_t len, const void* src) override;

    uint32_t Total() const { return m_total; }
    uint64_t Digest() const { return m_digest; }
    uint32_t Writes() const { return m_writes; }

private:
    uint32_t m_total = 0;
    uint64_t m_digest = kDigestStart;
    uint32_t m_writes = 0;
    bool m_digesting = false;
};

namespace Kx {

// Largest saved value any loader accepts, whatever the stream says.
inline constexpr uint64_t kMaxLoadBytes = 1ull << 30;

// Checks that `count` elements of `elementSize` bytes can still be read from
// `stream`: no overflow, no more than the sane cap, and no more than the
// stream has left when it knows. Call before allocating for a load.
Result CheckLoadable(IKxStream* stream, uint64_t count, uint64_t elementSize);

// For a list whose elements are read one by one: refuses a count of
// elements of at least `elementSize` bytes that no stream could hold (the
// sane cap), but not one that runs past the end of this stream, because the
// elements read before the stream runs out stay in the list. *room is what
// to reserve: no more elements than the stream can still hold, and at most
// kLoadRoomUnknown while it cannot tell (room then grows as bytes arrive).
inline constexpr uint32_t kLoadRoomUnknown = 4096;
Result CheckLoadCount(IKxStream* stream, uint64_t count, uint64_t elementSize, uint32_t* room = nullptr);

// Copies `source` into `target` by saving and loading (a length pass, then a
// buffer pass). A null source changes nothing and answers Kx::KX_OK.
Result CopyBySerialization(IKxUnknown* source, IKxSerialization* target);

// Digest of a value's saved form; the value must answer IID_IKxSerializationNoRef.
Result DigestOf(IKxUnknown* value, uint64_t* digest);

// Saves a value into a new byte string (for tests, hashing and transport).
Result SaveToBytes(IKxSerialization* value, std::basic_string<uint8_t>* out);

} // namespace Kx
