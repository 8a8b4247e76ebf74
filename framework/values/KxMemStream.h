#pragma once
// Content streams over bytes kept in memory.
//
// CKxMemoryStreamBase holds what they share: the identity (IKxUnknown and
// IKxResStream on one count), the read from the position, and the calls that
// have nothing to do for memory. A derived stream says which bytes a read
// sees and how it sizes, writes and seeks.
//
// CKxStream: a stream over bytes it owns (a CKxData). Reads start at the
// position; writes always append at the end.

#include "KxArray.h"
#include "KxResStream.h"

class CKxMemoryStreamBase : public CKxInterface<IKxResStream> {
public:
    CKxMemoryStreamBase() = default;
    ~CKxMemoryStreamBase() override = default;
    CKxMemoryStreamBase(const CKxMemoryStreamBase&) = delete;
    CKxMemoryStreamBase& operator=(const CKxMemoryStreamBase&) = delete;

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override;
    KX_IMPLEMENT_REFCOUNT()

    // Copies from the position up to the end of the readable bytes and moves
    // the position past them; a null destination skips them. At the end *len
    // becomes 0 and the answer is Kx::EKX_NO_DATA.
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override;
    Kx::Result Flush(uint32_t timeoutMs) override;
    Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) override;
    Kx::Result SetTransferNotifications(IKxUnknown* sink) override;

    uint32_t RefCountForTest() const { return m_ref.count; }

protected:
    // The bytes a read sees and their count (bytes may be null when there
    // are none); a failure is the read's answer.
    virtual Kx::Result Readable(const uint8_t** bytes, uint32_t* size) = 0;

    uint32_t m_position = 0;

private:
    Kx::RefCount m_ref;
};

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
