#pragma once
// CKxStream: a content stream over bytes kept in memory (a CKxData). Reads
// start at the position; writes always append at the end.

#include "KxArray.h"
#include "KxResStream.h"

class CKxStream : public CKxInterface<IKxResStream> {
public:
    CKxStream() = default;
    ~CKxStream() override = default;
    CKxStream(const CKxStream&) = delete;
    CKxStream& operator=(const CKxStream&) = delete;

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override;
    KX_IMPLEMENT_REFCOUNT()

    Kx::Result GetSize(uint64_t* size) override;
    Kx::Result SetSize(uint64_t size) override;
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override;
    Kx::Result Write(uint32_t* len, const void* src) override;
    Kx::Result Seek(uint64_t pos) override;
    Kx::Result Flush(uint32_t timeoutMs) override;
    Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) override;
    Kx::Result Close() override;
    Kx::Result SetTransferNotifications(IKxUnknown* sink) override;

    // The content, for the code that fills or reads the stream directly.
    CKxData& Data() { return m_data; }
    uint64_t Position() const { return m_position; }
    uint32_t RefCountForTest() const { return m_ref.count; }

private:
    Kx::RefCount m_ref;
    uint32_t m_position = 0;
    CKxData m_data;
};
