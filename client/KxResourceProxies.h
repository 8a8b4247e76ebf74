#pragma once
// The client side of an engine object's resources. CKxResourceManager lists,
// describes, creates, opens and deletes them (one command of the resource
// set each, on the proxy's handle); CKxResStream is one open resource in the
// engine session, read, written, sized and sought with commands of the
// stream set on a handle of its own. While transfer notifications are on,
// the engine's progress reaches the caller's IKxTransferNotify on the
// session's notification thread, and its answer goes back to the engine
// (Kx::EKX_CANCELLED stops the transfer). The sink may call the stream from
// there: a call that needs no command is served, and one that needs the
// session pipe while the stream's own read or write waits on it answers
// Kx::EKX_BUSY unsent (a close refused so leaves the stream open).
//
// A read never copies more than was asked: a reply with more bytes is a
// protocol error and the caller's buffer stays untouched. After Close every
// stream operation answers Kx::EKX_INVALID_POINTER and nothing is sent.

#include "KxProxyLink.h"
#include "KxResStreamInt.h"

#include <atomic>

// Identity: IKxUnknown and IKxResourceManager on one atomic count; the last
// release deletes it.
class CKxResourceManager : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxResourceManager> {
public:
    CKxResourceManager(const Kx::Guid& storageId, const Kx::Guid& objectId, IKxCmdPipe* pipe, uint32_t handle);

    // The scope arguments are the engine's own: not sent.
    Kx::Result GetResourceIds(IKxGuidList** out, uint32_t kind) override;
    Kx::Result GetSupportedResources(IKxGuidList** out) override;
    Kx::Result GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t scope) override;
    Kx::Result SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t scope) override;
    Kx::Result CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                              uint8_t scope) override;
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t scope) override;
    Kx::Result DeleteResource(Kx::Guid id, uint8_t scope) override;

private:
    ~CKxResourceManager() = default;
    CKxPtr<CKxCommand> Command(uint32_t code);
    // The stream for the engine's stream `context`, with a handle of its own;
    // when that cannot be made the engine's stream is closed.
    Kx::Result MakeStream(uint64_t context, IKxResStream** out);

    CKxProxyLink m_link;
};

// Identity: IKxUnknown (the stream), IKxResStream and IKxCmdPipeNtf on one
// atomic count; the last release deletes it.
class CKxResStream : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxResStream, IKxCmdPipeNtf> {
public:
    CKxResStream(uint64_t context, const Kx::Guid& storageId, const Kx::Guid& objectId, IKxCmdPipe* pipe,
                 uint32_t handle);

    Kx::Result GetSize(uint64_t* size) override;
    Kx::Result SetSize(uint64_t size) override;
    // *len: bytes wanted, then the bytes the engine gave (0 at the end); a
    // null dst only learns the length.
    Kx::Result Read(uint32_t* len, void* dst, uint32_t mode) override;
    // *len: bytes given, then the bytes the engine took.
    Kx::Result Write(uint32_t* len, const void* src) override;
    Kx::Result Seek(uint64_t pos) override;
    Kx::Result Flush(uint32_t timeoutMs) override;
    // Answers 0 and writes nothing.
    Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) override;
    Kx::Result Close() override;
    // A sink turns notifications on (replacing any earlier sink); null turns
    // them off (Kx::EKX_NOT_INITIALIZED when they were not on).
    Kx::Result SetTransferNotifications(IKxUnknown* sink) override;

    // IKxCmdPipeNtf: the engine's transfer progress.
    Kx::Result OnNotification(IKxCommand* notification) override;

private:
    ~CKxResStream();
    CKxPtr<CKxCommand> Command(uint32_t code);
    Kx::Result Send(IKxCommand* command) { return m_link.Send(command, Kx::EKX_INVALID_POINTER); }
    void DropSink();

    const uint64_t m_context;
    CKxProxyLink m_link;
    std::mutex m_sinkLock;
    CKxPtr<IKxTransferNotify> m_sink;
};
