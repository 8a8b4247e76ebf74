/*
 * Turns calls on an engine object's resources, and on the streams opened from them, into commands
 * sent over the session pipe. A call builds a command, sends it through its link and reads the
 * answer out of the same command object, while Guard wraps the work so that the caller gets a
 * Result. Creating or opening a resource yields a context number, and the manager wraps it in a
 * stream proxy that has an engine handle of its own. The stream puts that number in its commands
 * until Close ends both the engine's stream and the link. Transfer notifications come back through
 * the pipe's listener call to a sink guarded by its own lock.
 */
#include "KxResourceProxies.h"

#include "KxClientParams.h"
#include "KxCommandSets.h"
#include "KxGuidList.h"
#include "KxPropertyList.h"

using namespace Kx;
using namespace Kx::Client;

namespace {

// Takes the command that was just sent, since the answer is read from its parameters. A reply
// without the id list fails at GetParam, before the caller's pointer is touched. Call it inside a
// Guard, as both callers do.
Result HandOutGuidList(IKxCommand* reply, IKxGuidList** out)
{
    CKxPtr<IKxVariant> value;
    CheckResult(reply->GetParam(Cmd::kParamResourceIds, value.ResetForOutput()));
    return value->GetGuidList(out);
}

} // namespace

// ---- resource manager --------------------------------------------------------------

CKxResourceManager::CKxResourceManager(const Guid& storageId, const Guid& objectId, IKxCmdPipe* pipe,
                                       uint32_t handle)
    : m_link(storageId, objectId, pipe, handle)
{
}

// Starts a command of the resource-manager set that already names the storage and object, so
// callers add just their own parameters. It returns a pointer and has no way to return a Result,
// so call it inside a Guard.
CKxPtr<CKxCommand> CKxResourceManager::Command(uint32_t code)
{
    CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetResourceManager, code});
    CheckResult(SetValue(command.Get(), Cmd::kParamStorageId, m_link.StorageId()));
    CheckResult(SetValue(command.Get(), Cmd::kParamObjectId, m_link.ObjectId()));
    return command;
}

Result CKxResourceManager::GetResourceIds(IKxGuidList** out, uint32_t kind)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceManager::kGetResourceIds);
        // The kind filter travels in the general flags parameter, as the open mode does in
        // GetResourceStream.
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamFlags, kind));
        CheckResult(m_link.Send(command.Get()));
        return HandOutGuidList(command.Get(), out);
    });
}

Result CKxResourceManager::GetSupportedResources(IKxGuidList** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceManager::kGetSupportedResources);
        CheckResult(m_link.Send(command.Get()));
        return HandOutGuidList(command.Get(), out);
    });
}

// The location argument is ignored here and in the other methods that take one: this proxy talks
// to the engine whatever the value, and the choice between the copy and the engine is made by the
// object proxy before it gets here.
Result CKxResourceManager::GetResourceInfo(Guid id, IKxPropertyList** out, uint8_t)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceManager::kGetResourceInfo);
        CheckResult(SetValue(command.Get(), Cmd::kParamResourceId, id));
        CheckResult(m_link.Send(command.Get()));
        CKxPtr<CKxPropertyList> info(new CKxPropertyList());
        // The list is filled before it is handed out, so a reply that can't be loaded leaves *out
        // unwritten and the half-built list goes with its smart pointer.
        CheckResult(LoadReplyRecord(command.Get(), Cmd::kParamPropertyList, static_cast<IKxPropertyList*>(info.Get())));
        *out = static_cast<IKxPropertyList*>(info.Detach());
        return KX_OK;
    });
}

Result CKxResourceManager::SetResourceInfo(Guid id, IKxPropertyList* properties, uint8_t)
{
    return Guard([&]() -> Result {
        // A property list is required here, whereas CreateResource accepts null and then leaves
        // the parameter out.
        if (!properties)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceManager::kSetResourceInfo);
        CheckResult(SetValue(command.Get(), Cmd::kParamResourceId, id));
        CheckResult(SetRecord(command.Get(), Cmd::kParamPropertyList, IID_IKxPropertyList, properties));
        return m_link.Send(command.Get());
    });
}

// Takes over an engine stream context that is already open and wraps it in a proxy. From here on
// the context must end up either owned by that proxy or closed, because the callers keep no record
// of it. Runs inside the callers' Guard.
Result CKxResourceManager::MakeStream(uint64_t context, IKxResStream** out)
{
    CKxPtr<IKxCmdPipe> pipe = m_link.Pipe();
    uint32_t handle = 0;
    // The stream gets a second handle on the object instead of sharing the manager's. An object
    // proxy makes a manager for one call only, and the manager's link releases its handle when it
    // goes, while the stream must keep working after that. With the link already ended there is no
    // pipe, and the result is EKX_INVALID_HANDLE.
    const Result opened = pipe ? pipe->OpenObject(m_link.StorageId(), m_link.ObjectId(), &handle)
                               : EKX_INVALID_HANDLE;
    if (Failed(opened)) {
        // No stream proxy will close it: the engine's stream goes now.
        IgnoreResult(Guard([&]() -> Result {
            // Sent on the manager's own handle, as the stream's could not be opened. The inner
            // Guard keeps a failure in this cleanup from replacing the open's result.
            CKxPtr<CKxCommand> close = NewCommand({Cmd::kSetResourceStream, Cmd::ResourceStream::kClose});
            CheckResult(SetValue(close.Get(), Cmd::kParamContextHandle, context));
            return m_link.Send(close.Get());
        })); // the open's failure is the answer
        return opened;
    }
    CKxPtr<CKxResStream> stream(
        new CKxResStream(context, m_link.StorageId(), m_link.ObjectId(), pipe.Get(), handle));
    *out = static_cast<IKxResStream*>(stream.Detach());
    return KX_OK;
}

Result CKxResourceManager::CreateResource(Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                                          uint8_t)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceManager::kCreateResource);
        CheckResult(SetValue(command.Get(), Cmd::kParamResourceId, id));
        CheckResult(SetValue(command.Get(), Cmd::kParamSize, size));
        if (properties)
            CheckResult(SetRecord(command.Get(), Cmd::kParamPropertyList, IID_IKxPropertyList, properties));
        CheckResult(m_link.Send(command.Get()));
        uint64_t context = 0;
        // Once the engine has answered, its stream is open, and this number is the one way to
        // address it. MakeStream therefore follows at once and takes charge of it.
        CheckResult(ReadReply(command.Get(), Cmd::kParamContextHandle, &IKxVariant::GetUInt64, &context));
        return MakeStream(context, out);
    });
}

Result CKxResourceManager::GetResourceStream(Guid id, uint32_t mode, IKxResStream** out, uint8_t)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceManager::kGetResourceStream);
        CheckResult(SetValue(command.Get(), Cmd::kParamResourceId, id));
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamFlags, mode));
        CheckResult(m_link.Send(command.Get()));
        uint64_t context = 0;
        CheckResult(ReadReply(command.Get(), Cmd::kParamContextHandle, &IKxVariant::GetUInt64, &context));
        return MakeStream(context, out);
    });
}

Result CKxResourceManager::DeleteResource(Guid id, uint8_t)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceManager::kDeleteResource);
        CheckResult(SetValue(command.Get(), Cmd::kParamResourceId, id));
        return m_link.Send(command.Get());
    });
}

// ---- resource stream ---------------------------------------------------------------

CKxResStream::CKxResStream(uint64_t context, const Guid& storageId, const Guid& objectId, IKxCmdPipe* pipe,
                           uint32_t handle)
    : m_context(context), m_link(storageId, objectId, pipe, handle)
{
}

// Close has to run in the destructor body, while the link still holds the pipe and handle that the
// close command needs. After an explicit Close the link is empty and no second command is sent.
CKxResStream::~CKxResStream()
{
    if (m_link.Linked())
        IgnoreResult(Close()); // the proxy goes whatever the engine answers
    DropSink();
}

// Stream commands carry the context number alone; storage and object ids are not needed, since the
// context already identifies the open stream.
CKxPtr<CKxCommand> CKxResStream::Command(uint32_t code)
{
    CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetResourceStream, code});
    CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
    return command;
}

// Clears the proxy's reference under the lock. A notification being delivered at that moment holds
// its own reference, so its sink stays valid until the call returns.
void CKxResStream::DropSink()
{
    std::lock_guard<std::mutex> lock(m_sinkLock);
    m_sink.Release();
}

Result CKxResStream::GetSize(uint64_t* size)
{
    return Guard([&]() -> Result {
        if (!size)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceStream::kGetSize);
        CheckResult(Send(command.Get()));
        return ReadReply(command.Get(), Cmd::kParamSize, &IKxVariant::GetUInt64, size);
    });
}

Result CKxResStream::SetSize(uint64_t size)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceStream::kSetSize);
        CheckResult(SetValue(command.Get(), Cmd::kParamSize, size));
        return Send(command.Get());
    });
}

Result CKxResStream::Read(uint32_t* len, void* dst, uint32_t mode)
{
    return Guard([&]() -> Result {
        if (!len)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceStream::kRead);
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamByteCount, *len));
        // On entry *len is the capacity of dst and the number of bytes asked for; on success it
        // becomes the number delivered. With *len 4096 and a reply of 1000 bytes, the caller gets
        // 1000.
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamFlags, mode));
        // Large content arrives straight in the caller's buffer (never more
        // than it holds); the command is this call's own and goes with it.
        if (dst)
            command->LandNextLoad(Cmd::kParamData, dst, *len, std::shared_ptr<const void>(dst, [](const void*) {}));
        CheckResult(Send(command.Get()));
        CKxVariant* blob = command->FindParam(Cmd::kParamData);
        if (!blob) {
            *len = 0;
            // A reply without a data parameter counts as a successful read of zero bytes, not as
            // an error.
            return KX_OK;
        }
        // More than was asked is a reply this stream never asked for.
        if (blob->GetType() != VarType::Blob || blob->GetLength() > *len)
            return EKX_INVALID_VARIANT_DATA;
        const uint32_t got = blob->GetLength();
        // If the data landed directly, the blob already points at dst and copying is skipped;
        // otherwise the bytes are copied from the command's own storage. With a null dst nothing
        // is copied, but *len still reports the size.
        if (dst && got && blob->Data() != dst)
            CheckResult(blob->CopyBytesTo(got, dst));
        *len = got;
        return KX_OK;
    });
}

Result CKxResStream::Write(uint32_t* len, const void* src)
{
    return Guard([&]() -> Result {
        // A null source is accepted when the length is 0, so an empty write still reaches the
        // engine.
        if (!len || (!src && *len))
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceStream::kWrite);
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamByteCount, *len));
        // The command's blob refers to the caller's bytes, which go out from
        // where they lie; nothing refers to them once this call returns (the
        // reply replaces the parameters, and the command is this call's own).
        CKxVariant empty;
        // The empty blob creates the parameter inside the command. The caller's block is then lent
        // to the command's own variant, found again by key, and not to this local one.
        CheckResult(empty.SetBytes(0, nullptr));
        CheckResult(command->SetParam(Cmd::kParamData, &empty));
        CKxVariant* blob = command->FindParam(Cmd::kParamData);
        if (!blob)
            return EKX_NOT_ENOUGH_MEMORY;
        const std::shared_ptr<const void> callers(src, [](const void*) {});
        CheckResult(blob->LendBlock(VarType::Blob, *len, src, callers));
        // The result is held back until the lent block has been dealt with. If the send fails, the
        // reply may not have replaced the parameters, and the command would still refer to the
        // caller's bytes.
        const Result sent = Send(command.Get());
        if (CKxVariant* left = command->FindParam(Cmd::kParamData); left && left->HoldsLentBlock())
            left->Empty();
        CheckResult(sent);
        // The engine says how much it took; a short write is not hidden.
        uint32_t taken = 0;
        // With *len 1000 and a reply of 600, the caller sees 600. If the count is missing or
        // larger than 1000, *len stays at 1000 and the call still succeeds.
        if (Succeeded(ReadReply(command.Get(), Cmd::kParamByteCount, &IKxVariant::GetUInt32, &taken)) && taken <= *len)
            *len = taken;
        return KX_OK;
    });
}

Result CKxResStream::Seek(uint64_t pos)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceStream::kSeek);
        CheckResult(SetValue(command.Get(), Cmd::kParamStreamPosition, pos));
        return Send(command.Get());
    });
}

Result CKxResStream::Flush(uint32_t timeoutMs)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceStream::kFlush);
        // The timeout travels in the flags parameter; the waiting is left to the engine.
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamFlags, timeoutMs));
        return Send(command.Get());
    });
}

Result CKxResStream::GetStreamInfo(uint32_t, IKxVariant*) { return KX_OK; }

// Apart from the busy case, the link is dropped even when the engine reports an error, and that
// error is returned. A later Close then answers EKX_INVALID_POINTER.
Result CKxResStream::Close()
{
    return Guard([&]() -> Result {
        CKxPtr<IKxCmdPipe> pipe = m_link.Pipe();
        if (!pipe)
            return EKX_INVALID_POINTER;
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceStream::kClose);
        const Result r = Send(command.Get());
        // Refused unsent (a sink closing its stream while the stream's own
        // read or write waits for its answer): the stream stays open, and
        // the caller closes it once the pipe is free.
        if (r == EKX_BUSY)
            return r;
        bool listening = false;
        {
            std::lock_guard<std::mutex> lock(m_sinkLock);
            listening = static_cast<bool>(m_sink);
        }
        if (listening) {
            // The listener is registered under the link's handle, so it is removed before Drop
            // releases that handle.
            IgnoreResult(pipe->RemoveListener(m_link.Handle())); // always succeeds
            DropSink();
        }
        m_link.Drop();
        return r;
    });
}

// A sink turns notifications on and null turns them off; turning them off with no sink set gives
// EKX_NOT_INITIALIZED.
Result CKxResStream::SetTransferNotifications(IKxUnknown* sink)
{
    return Guard([&]() -> Result {
        CKxPtr<IKxCmdPipe> pipe = m_link.Pipe();
        if (!pipe)
            return EKX_INVALID_POINTER;
        if (sink) {
            CKxPtr<IKxTransferNotify> notify;
            CheckResult(notify.QueryFrom(sink));
            {
                std::lock_guard<std::mutex> lock(m_sinkLock);
                // The sink is stored before the listener is added, so the first notification
                // already finds it. If the engine refuses the command, the sink is dropped again.
                m_sink = notify;
            }
            CKxPtr<CKxCommand> command = Command(Cmd::ResourceStream::kTransferNotificationsOn);
            const Result r = Send(command.Get());
            if (Failed(r)) {
                DropSink();
                return r;
            }
            return pipe->AddListener(m_link.Handle(), static_cast<IKxCmdPipeNtf*>(this));
        }
        {
            std::lock_guard<std::mutex> lock(m_sinkLock);
            if (!m_sink)
                return EKX_NOT_INITIALIZED;
        }
        CKxPtr<CKxCommand> command = Command(Cmd::ResourceStream::kTransferNotificationsOff);
        const Result r = Send(command.Get());
        // Listener and sink go even if the engine refused to switch off; its answer is still
        // returned.
        IgnoreResult(pipe->RemoveListener(m_link.Handle())); // always succeeds
        DropSink();
        return r;
    });
}

Result CKxResStream::OnNotification(IKxCommand* notification)
{
    return Guard([&]() -> Result {
        if (!notification)
            return EKX_INVALID_POINTER;
        CKxPtr<IKxTransferNotify> sink;
        {
            std::lock_guard<std::mutex> lock(m_sinkLock);
            // The reference is copied so that the sink is called without the lock. A sink that
            // calls Close or changes the notifications from its callback would otherwise block on
            // this non-recursive mutex.
            sink = m_sink;
        }
        KxCmdId key;
        CheckResult(notification->GetCommandId(&key));
        if (!sink || key != KxCmdId{Cmd::kSetResourceStream, Cmd::ResourceStream::kNtfDataTransferred})
            return KX_OK;
        // A value the engine left out counts as 0.
        uint32_t kind = 0, percent = 0;
        uint64_t done = 0, total = 0;
        IgnoreResult(ReadReply(notification, Cmd::kParamTransferValue, &IKxVariant::GetUInt32, &kind));
        IgnoreResult(ReadReply(notification, Cmd::kParamProgressValue, &IKxVariant::GetUInt32, &percent));
        IgnoreResult(ReadReply(notification, Cmd::kParamBytesDone, &IKxVariant::GetUInt64, &done));
        IgnoreResult(ReadReply(notification, Cmd::kParamBytesTotal, &IKxVariant::GetUInt64, &total));
        // The total goes before the bytes done, and both are 64-bit, so a swap would compile
        // unnoticed. For 300 of 1200 bytes the call passes 25, 1200, 300 after the kind.
        const Result answer = sink->OnDataTransferred(kind, percent, total, done);
        CheckResult(notification->Reset());
        return answer;
    });
}
