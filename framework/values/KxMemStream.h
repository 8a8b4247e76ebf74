#pragma once
// Content streams over bytes kept in memory.
//
// CKxMemoryStreamBaseT<Extra...> holds what they share: the identity
// (IKxUnknown, IKxResStream and Extra on one atomic count: the engine's
// streams cross threads), the read from the position with the one rule for
// the end of the content, and the calls that have nothing to do for memory.
// A derived stream says which bytes a read sees and how it sizes, writes and
// seeks. CKxMemoryStreamBase is the stream with no extra interface.
//
// CKxStream: a stream over bytes it owns (a CKxData). Reads start at the
// position; writes always append at the end.

#include "KxArray.h"
#include "KxIdentity.h"
#include "KxResStream.h"
#include "KxResStreamInt.h"

template <class... Extra>
class CKxMemoryStreamBaseT : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxResStream, Extra...> {
public:
    CKxMemoryStreamBaseT() = default;
    ~CKxMemoryStreamBaseT() override = default;
    CKxMemoryStreamBaseT(const CKxMemoryStreamBaseT&) = delete;
    CKxMemoryStreamBaseT& operator=(const CKxMemoryStreamBaseT&) = delete;

    // Reads from the position. At or past the end of the readable bytes *len
    // becomes 0 and the answer is Kx::EKX_NO_DATA; otherwise min(*len, what
    // is left) bytes are copied (a null destination skips them), the
    // position moves past them and the answer is EndRead()'s. A failure of
    // BeginRead or ReadableLength is answered before anything moves.
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override;
    Kx::Result Flush(uint32_t timeoutMs) override;
    Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) override;
    Kx::Result SetTransferNotifications(IKxUnknown* sink) override;

protected:
    // Runs first in every read (a closed stream refuses here).
    virtual Kx::Result BeginRead() { return Kx::KX_OK; }
    // How far the readable bytes reach; by default Readable()'s size (none
    // when it has no bytes).
    virtual Kx::Result ReadableLength(uint64_t* length);
    // Copies n readable bytes from `from` (which ReadableLength covers); by
    // default from Readable().
    virtual void CopyOut(uint64_t from, uint32_t n, uint8_t* dst);
    // Runs after a read that moved the position; its answer is the read's.
    virtual Kx::Result EndRead() { return Kx::KX_OK; }
    // The bytes a read sees and their count (bytes may be null when there
    // are none); a failure is the read's answer. For a stream that keeps its
    // bytes in one block; one that does not overrides ReadableLength and
    // CopyOut instead.
    virtual Kx::Result Readable(const uint8_t** bytes, uint32_t* size);

    uint64_t m_position = 0;
};

extern template class CKxMemoryStreamBaseT<>;
extern template class CKxMemoryStreamBaseT<IKxResourceStreamInt>;

using CKxMemoryStreamBase = CKxMemoryStreamBaseT<>;

class CKxStream : public CKxMemoryStreamBase {
public:
    CKxStream() = default;
    ~CKxStream() override = default;

    Kx::Result GetSize(uint64_t* size) override;
    Kx::Result SetSize(uint64_t size) override;
    Kx::Result Write(uint32_t* len, const void* src) override;
    Kx::Result Seek(uint64_t pos) override;
    Kx::Result Close() override;

    // The content, for the code that fills or reads the stream directly.
    CKxData& Data() { return m_data; }
    uint64_t Position() const { return m_position; }

protected:
    Kx::Result Readable(const uint8_t** bytes, uint32_t* size) override;

private:
    CKxData m_data;
};
