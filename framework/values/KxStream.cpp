/*
 * Implements the memory streams that values are saved to and loaded from, and the copy, digest and
 * size checks built on them. Copying and saving to bytes run Save twice: first into a counter that
 * only adds up lengths, then into a buffer of exactly that total. A value must therefore write the
 * same lengths both times and not change in between. Loading reads the same bytes back from the
 * start.
 */
#include "KxStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

Kx::Result CKxStreamImpl::GetSize(uint32_t*) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result CKxStreamImpl::Peek(uint32_t*, void*) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxStreamImpl::ReadExact(uint32_t len, void* dst)
{
    uint32_t got = len;
    Kx::Result r = Read(&got, dst);
    if (Kx::Failed(r))
        return r;
    // Read may succeed with less than was asked and says so in got; the bytes already delivered
    // stay in dst and are consumed.
    if (got < len)
        return Kx::EKX_FAILED;
    return Kx::KX_OK;
}

CKxBufferStreamer::~CKxBufferStreamer()
{
    // Only a block from Allocate is freed; one given to the constructor stays the caller's.
    if (m_owns)
        std::free(m_block);
}

Kx::Result CKxBufferStreamer::Allocate(uint32_t n)
{
    if (m_owns)
        std::free(m_block);
    // Cleared before the new allocation, so that a failure leaves an empty stream and not a
    // pointer to freed memory.
    m_block = nullptr;
    m_size = 0;
    m_position = 0;
    m_owns = false;
    // calloc of 0 bytes may give null; keep a valid block either way.
    auto* block = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    if (!block)
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    m_block = block;
    m_size = n;
    m_owns = true;
    return Kx::KX_OK;
}

Kx::Result CKxBufferStreamer::GetSize(uint32_t* size)
{
    *size = m_size;
    return Kx::KX_OK;
}

Kx::Result CKxBufferStreamer::GetRemaining(uint32_t* left)
{
    *left = m_size - m_position;
    return Kx::KX_OK;
}

Kx::Result CKxBufferStreamer::Peek(uint32_t* len, void* dst)
{
    // The sum is taken in 64 bits: position 10 plus a length of 0xFFFFFFFF would wrap to 9 in 32
    // bits and pass. With size 10, position 8 and a wish for 4, Peek delivers 2, while Read
    // refuses and stays at 8.
    if (static_cast<uint64_t>(m_position) + *len > m_size)
        *len = m_size - m_position;
    if (dst && *len)
        std::memcpy(dst, m_block + m_position, *len);
    return Kx::KX_OK;
}

Kx::Result CKxBufferStreamer::Read(uint32_t* len, void* dst)
{
    if (static_cast<uint64_t>(m_position) + *len > m_size)
        return Kx::EKX_BUFFER_TOO_SMALL;
    if (dst && *len)
        std::memcpy(dst, m_block + m_position, *len);
    m_position += *len;
    return Kx::KX_OK;
}

const uint8_t* CKxBufferStreamer::Borrow(uint32_t len, std::shared_ptr<const void>* keeper)
{
    if (!m_keeper || len < kLendMinBytes || len > m_size - m_position)
        return nullptr;
    const uint8_t* run = m_block + m_position;
    m_position += len;
    *keeper = m_keeper;
    return run;
}

Kx::Result CKxBufferStreamer::Write(uint32_t len, const void* src)
{
    if (static_cast<uint64_t>(m_position) + len > m_size)
        return Kx::EKX_BUFFER_TOO_SMALL;
    // A null source still moves the position and leaves the block's bytes there as they were.
    if (src && len)
        std::memcpy(m_block + m_position, src, len);
    m_position += len;
    return Kx::KX_OK;
}

// Delivers nothing and leaves the length as it was, so typed reads succeed with their targets
// unchanged.
Kx::Result CKxStreamLenCounter::Read(uint32_t*, void*) { return Kx::KX_OK; }

namespace {

uint64_t MixDigest(uint64_t x)
{
    // The 64-bit finalizer of MurmurHash3: every input bit reaches every
    // output bit, and it is invertible.
    x ^= x >> 33;
    // Multiplying by an odd constant can be undone modulo 2^64, which keeps the mix one-to-one.
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

} // namespace

Kx::Result CKxStreamLenCounter::Write(uint32_t len, const void* src)
{
    if (m_digesting) {
        // The bytes' hash is linear (table driven, XOR only): two writes of
        // the same bytes, such as a name an object keeps twice, would cancel
        // out of a digest that only XORs and adds them, and an object renamed
        // would digest as before. Each step is mixed (a bijection, so one
        // changed write always changes the digest).
        const uint64_t h = src ? Kx::HashBytes64(src, static_cast<size_t>(len)) : 0;
        // Adding the write number makes the digest depend on how many writes came before.
        m_digest = MixDigest(m_digest ^ h) + static_cast<uint64_t>(m_writes);
        ++m_writes;
    }
    m_total += len;
    return Kx::KX_OK;
}

namespace Kx {

Result CheckLoadable(IKxStream* stream, uint64_t count, uint64_t elementSize)
{
    // Dividing the cap avoids an overflow in the product below. For 29-byte elements the largest
    // count is 37025580.
    if (elementSize != 0 && count > kMaxLoadBytes / elementSize)
        return Kx::EKX_BUFFER_TOO_SMALL;
    const uint64_t need = count * elementSize;
    uint32_t left = 0;
    if (stream && Succeeded(stream->GetRemaining(&left)) && need > left)
        return Kx::EKX_BUFFER_TOO_SMALL;
    return Kx::KX_OK;
}

Result CheckLoadCount(IKxStream* stream, uint64_t count, uint64_t elementSize, uint32_t* room)
{
    uint32_t unused = 0;
    if (!room)
        room = &unused;
    *room = 0;
    // Avoids a division by zero below.
    if (elementSize == 0)
        elementSize = 1;
    if (count > kMaxLoadBytes / elementSize)
        return Kx::EKX_BUFFER_TOO_SMALL;
    uint32_t left = 0;
    // With 290 bytes left and 29-byte elements, a count of 1000 gives a room of 10; the count
    // itself is still accepted.
    const uint64_t fits =
        stream && Succeeded(stream->GetRemaining(&left)) ? left / elementSize : uint64_t{kLoadRoomUnknown};
    *room = static_cast<uint32_t>(std::min(count, fits));
    return Kx::KX_OK;
}

Result CopyBySerialization(IKxUnknown* source, IKxSerialization* target)
{
    if (!source)
        return Kx::KX_OK;
    IKxSerialization* src = nullptr;
    Result r = source->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&src));
    if (Failed(r))
        return r;
    CKxStreamLenCounter counter(false);
    r = src->Save(&counter);
    if (Failed(r))
        return r;
    CKxBufferStreamer buffer;
    r = buffer.Allocate(counter.Total());
    if (Failed(r))
        return r;
    r = src->Save(&buffer);
    if (Failed(r))
        return r;
    // Save left the position at the end, where the first read would fail.
    buffer.Rewind();
    // Whether old content is replaced is up to the target's Load: CKxRuleList, for one, adds to
    // what it holds.
    return target->Load(&buffer);
}

Result DigestOf(IKxUnknown* value, uint64_t* digest)
{
    CKxStreamLenCounter counter(true);
    // A null value is no error and answers the digest's start value.
    if (value) {
        IKxSerialization* ser = nullptr;
        if (Succeeded(value->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser)))) {
            Result r = ser->Save(&counter);
            if (Failed(r))
                return r;
        }
    }
    *digest = counter.Digest();
    return Kx::KX_OK;
}

Result SaveToBytes(IKxSerialization* value, std::basic_string<uint8_t>* out)
{
    CKxStreamLenCounter counter(false);
    Result r = value->Save(&counter);
    if (Failed(r))
        return r;
    CKxBufferStreamer buffer;
    r = buffer.Allocate(counter.Total());
    if (Failed(r))
        return r;
    r = value->Save(&buffer);
    if (Failed(r))
        return r;
    // Copied because the buffer frees its block on return; after an earlier failure, out is
    // untouched.
    out->assign(buffer.Data(), buffer.Size());
    return Kx::KX_OK;
}

} // namespace Kx
