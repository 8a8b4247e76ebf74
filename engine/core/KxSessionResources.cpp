// The resource sets of a session. Set E asks the resource manager of an
// engine object (named by storage and object id, looked up anew for every
// command) for its resources and opens, creates or deletes them; set F works
// on a stream set E opened, which the session keeps under a handle of its own
// until the client closes it or the session ends.
//
// Clients hand content over as bytes: resource properties that name a path
// ("Resource url") are refused, so that no client makes the engine open a
// file of its choosing. A read asks for at most kMaxTransfer bytes, and a
// write never takes more bytes than the command carries.

#include "KxSessionEndPoint.h"

#include "KxCommandSets.h"
#include "KxContentStream.h"
#include "KxEngine.h"
#include "KxGuidList.h"
#include "KxPropertyList.h"
#include "KxResourceStreamMemory.h"
#include "KxSessionParams.h"

#include <cerrno>

#include <unistd.h>

using namespace Kx;

namespace {

// The most bytes one read command moves (the client reads in pieces).
constexpr uint32_t kMaxTransfer = 16u << 20;
// The largest resource a store keeps.
constexpr uint64_t kMaxResourceSize = 0xFFFFFFFFu;
// Open-mode bit the engine does not serve.
constexpr uint32_t kModeUnsupported = 0x1000000;
// GetResourceIds kind: every resource the object holds.
constexpr uint32_t kIdsHeld = 1;

Result ReadUInt64Param(IKxCommand* command, uint32_t id, uint64_t* out)
{
    return ReadParam(command, id, &IKxVariant::GetUInt64, out);
}

Result SetGuidListParam(IKxCommand* command, uint32_t id, IKxGuidList* ids)
{
    if (!ids)
        return Kx::EKX_INVALID_POINTER;
    CKxVariant v;
    CheckResult(v.SetGuidList(ids));
    return command->SetParam(id, &v);
}

// The client's property list under `id`, loaded; a path in it is refused.
Result LoadResourceInfo(IKxCommand* command, uint32_t id, CKxPtr<CKxPropertyList>& out)
{
    out.Assign(new CKxPropertyList());
    CheckResult(LoadRecordParam(command, id, static_cast<IKxPropertyList*>(out.Get())));
    return RejectResourcePath(out.Get());
}

// A variant's bytes seen in place, as its save hands them over (type code,
// uint32 length, then the block itself): valid until the variant changes.
class BlockView : public CKxStreamImpl {
public:
    const void* Bytes() const { return m_bytes; }
    Result Read(uint32_t*, void*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result Write(uint32_t len, const void* src) override
    {
        if (m_offset == kBlockOffset && len != 0)
            m_bytes = src;
        m_offset += len;
        return Kx::KX_OK;
    }

private:
    static constexpr uint64_t kBlockOffset = 5;
    uint64_t m_offset = 0;
    const void* m_bytes = nullptr;
};

// The blob parameter as the command holds it (no copy), or a copy in *held.
CKxVariant* BlobParam(IKxCommand* command, uint32_t id, CKxPtr<IKxVariant>& held)
{
    if (auto* own = dynamic_cast<CKxCommand*>(command))
        return own->FindParam(id);
    if (Failed(command->GetParam(id, held.ResetForOutput())) || !held)
        return nullptr;
    return dynamic_cast<CKxVariant*>(held.Get());
}

// The command emptied, answering `r`.
Result ResetAnswering(IKxCommand* command, Result r)
{
    CheckResult(command->Reset());
    return r;
}

} // namespace

Result CKxSessionEndPoint::KeepStream(IKxCommand* command, CKxPtr<IKxResStream> stream)
{
    if (!stream)
        return Kx::EKX_INVALID_POINTER;
    const uint64_t handle = m_nextStream++;
    m_streams.emplace(handle, OpenStream{std::move(stream), {}});
    return SetUInt64Param(command, Cmd::kParamContextHandle, handle);
}

Result CKxSessionEndPoint::HandleResourceCommand(IKxCommand* command, uint32_t code)
{
    using namespace Cmd::ResourceManager;
    // The streams made here hold their memory on this session's budget.
    const StreamMemoryBudget::Scope budget(m_streamBudget);
    CKxPtr<IKxResourceManager> manager;
    const Result found = Guard([&] { return FindInterface(command, Cmd::kParamObjectId, manager); });
    if (Failed(found)) {
        CheckResult(command->Reset());
        return found;
    }
    switch (code) {
    case kGetSupportedResources:
    case kGetResourceIds: {
        CheckResult(command->Reset());
        CKxPtr<IKxGuidList> ids;
        CheckResult(code == kGetResourceIds ? manager->GetResourceIds(ids.ResetForOutput(), kIdsHeld)
                                            : manager->GetSupportedResources(ids.ResetForOutput()));
        return SetGuidListParam(command, Cmd::kParamResourceIds, ids.Get());
    }
    case kGetResourceInfo: {
        Guid id;
        CheckResult(ReadGuidParam(command, Cmd::kParamResourceId, &id));
        CheckResult(command->Reset());
        CKxPtr<IKxPropertyList> info;
        CheckResult(manager->GetResourceInfo(id, info.ResetForOutput(), kResourceScopeOwn));
        return SetListParam(command, Cmd::kParamPropertyList, IID_IKxPropertyList, info.Get());
    }
    case kSetResourceInfo: {
        Guid id;
        CheckResult(ReadGuidParam(command, Cmd::kParamResourceId, &id));
        CKxPtr<CKxPropertyList> info;
        CheckResult(LoadResourceInfo(command, Cmd::kParamPropertyList, info));
        CheckResult(command->Reset());
        return manager->SetResourceInfo(id, info.Get(), kResourceScopeOwn);
    }
    case kCreateResource: {
        Guid id;
        uint64_t size = 0;
        CheckResult(ReadGuidParam(command, Cmd::kParamResourceId, &id));
        CheckResult(ReadUInt64Param(command, Cmd::kParamSize, &size));
        if (size > kMaxResourceSize)
            return Kx::EKX_INVALID_PARAMETER;
        if (m_streams.size() >= kMaxOpenStreams)
            return ResetAnswering(command, Kx::EKX_BUSY);
        CKxPtr<CKxPropertyList> info;
        CKxPtr<IKxVariant> sent;
        if (Succeeded(command->GetParam(Cmd::kParamPropertyList, sent.ResetForOutput())))
            CheckResult(LoadResourceInfo(command, Cmd::kParamPropertyList, info));
        CheckResult(command->Reset());
        CKxPtr<IKxResStream> stream;
        CheckResult(manager->CreateResource(id, size, stream.ResetForOutput(), info.Get(), kResourceScopeOwn));
        return KeepStream(command, std::move(stream));
    }
    case kGetResourceStream: {
        Guid id;
        uint32_t mode = 0;
        CheckResult(ReadGuidParam(command, Cmd::kParamResourceId, &id));
        CheckResult(ReadUInt32Param(command, Cmd::kParamFlags, &mode));
        if (mode & kModeUnsupported)
            return Kx::EKX_NOT_IMPLEMENTED;
        if (m_streams.size() >= kMaxOpenStreams)
            return ResetAnswering(command, Kx::EKX_BUSY);
        CheckResult(command->Reset());
        CKxPtr<IKxResStream> stream;
        CheckResult(manager->GetResourceStream(id, mode, stream.ResetForOutput(), kResourceScopeOwn));
        return KeepStream(command, std::move(stream));
    }
    case kDeleteResource: {
        Guid id;
        CheckResult(ReadGuidParam(command, Cmd::kParamResourceId, &id));
        CheckResult(command->Reset());
        return manager->DeleteResource(id, kResourceScopeOwn);
    }
    default:
        return Kx::EKX_NOT_SUPPORTED;
    }
}

Result CKxSessionEndPoint::ReadStream(IKxCommand* command, IKxResStream* stream)
{
    uint32_t count = 0;
    CheckResult(ReadUInt32Param(command, Cmd::kParamByteCount, &count));
    if (count > kMaxTransfer)
        return Kx::EKX_INVALID_PARAMETER;
    uint32_t flags = 0;
    const Result flagsRead = ReadUInt32Param(command, Cmd::kParamFlags, &flags);
    if (flagsRead == Kx::EKX_PROP_ID_NOT_FOUND)
        flags = 0;
    else
        CheckResult(flagsRead);
    CheckResult(command->Reset());
    // The bytes go straight into the reply's blob.
    CKxVariant empty;
    CheckResult(empty.SetBytes(0, nullptr));
    CheckResult(command->SetParam(Cmd::kParamData, &empty));
    CKxPtr<IKxVariant> held;
    CKxVariant* blob = BlobParam(command, Cmd::kParamData, held);
    if (!blob)
        return Kx::EKX_INVALID_POINTER;
    // A large read of a local file is answered from the file: its bytes go
    // from the page cache to the socket inside the kernel.
    auto* local = dynamic_cast<Kx::Content::LocalFileSource*>(stream);
    if (local && !held && count >= kSendInPlaceMinBytes) {
        uint32_t located = count;
        int fd = -1;
        int64_t offset = 0;
        std::shared_ptr<const void> keeper;
        const Result r = local->LocateChunk(&located, kSendInPlaceMinBytes, &fd, &offset, &keeper);
        if (r != Kx::EKX_NOT_SUPPORTED) {
            if (Succeeded(r) && located > count)
                return ResetAnswering(command, Kx::EKX_FAILED);
            if (Failed(r))
                return ResetAnswering(command, r);
            if (const uint8_t* standIn = AnswerFromFile(fd, offset, located, keeper))
                return blob->LendBlock(VarType::Blob, located, standIn, std::move(keeper));
            // Answered otherwise: the located bytes are read here after all.
            void* buffer = blob->AllocateUnfilledBlock(VarType::Blob, located);
            if (!buffer)
                return ResetAnswering(command, Kx::EKX_NOT_ENOUGH_MEMORY);
            size_t done = 0;
            while (done < located) {
                const ssize_t n = pread(fd, static_cast<uint8_t*>(buffer) + done, located - done,
                                        static_cast<off_t>(offset + static_cast<int64_t>(done)));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return ResetAnswering(command, Kx::EKX_FAILED);
                done += static_cast<size_t>(n);
            }
            return Kx::KX_OK;
        }
    }
    // Not zero-filled first: the read fills it, and whatever it does not
    // fill is cut off below or goes with the reply on failure.
    void* buffer = blob->AllocateUnfilledBlock(VarType::Blob, count);
    if (!buffer && count)
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    uint32_t delivered = count;
    Result r = stream->Read(&delivered, buffer, flags);
    // A stream that claims more than it was given room for has not read
    // what it says.
    if (Succeeded(r) && delivered > count)
        r = Kx::EKX_FAILED;
    if (Failed(r)) {
        CheckResult(command->Reset());
        return r;
    }
    // The client takes the blob's length as the number of bytes read; the
    // bytes the read did not fill never leave.
    blob->KeepFirst(delivered);
    if (held)
        CheckResult(command->SetParam(Cmd::kParamData, blob));
    return r;
}

Result CKxSessionEndPoint::WriteStream(IKxCommand* command, IKxResStream* stream)
{
    uint32_t count = 0;
    CheckResult(ReadUInt32Param(command, Cmd::kParamByteCount, &count));
    CKxPtr<IKxVariant> held;
    CKxVariant* blob = BlobParam(command, Cmd::kParamData, held);
    if (!blob)
        return Kx::EKX_PROP_ID_NOT_FOUND;
    if (blob->GetType() != VarType::Blob)
        return Kx::EKX_DIFFERENT_VARIANT_TYPE;
    // Never more than the command carries.
    if (count > blob->GetLength())
        return Kx::EKX_INVALID_PARAMETER;
    // Written straight from the command's own blob (the command, and with
    // it the blob, stays as it is until the write is done).
    BlockView view;
    CheckResult(blob->Save(&view));
    if (!view.Bytes())
        return Kx::EKX_INVALID_VARIANT_DATA;
    uint32_t written = count;
    const Result r = stream->Write(&written, view.Bytes());
    CheckResult(command->Reset());
    if (Succeeded(r))
        CheckResult(SetUInt32Param(command, Cmd::kParamByteCount, written));
    return r;
}

Result CKxSessionEndPoint::HandleStreamCommand(IKxCommand* command, uint32_t code)
{
    using namespace Cmd::ResourceStream;
    uint64_t handle = 0;
    if (Failed(ReadUInt64Param(command, Cmd::kParamContextHandle, &handle)))
        return Kx::EKX_INVALID_PARAMETER;
    const auto it = m_streams.find(handle);
    if (it == m_streams.end())
        return Kx::EKX_INVALID_HANDLE;
    CKxPtr<IKxResStream> stream;
    CheckResult(stream.QueryFrom(it->second.stream.Get()));
    switch (code) {
    case kGetSize: {
        CheckResult(command->Reset());
        uint64_t size = 0;
        CheckResult(stream->GetSize(&size));
        return SetUInt64Param(command, Cmd::kParamSize, size);
    }
    case kSetSize: {
        uint64_t size = 0;
        CheckResult(ReadUInt64Param(command, Cmd::kParamSize, &size));
        CheckResult(command->Reset());
        return stream->SetSize(size);
    }
    case kRead:
        return ReadStream(command, stream.Get());
    case kWrite:
        return WriteStream(command, stream.Get());
    case kSeek: {
        uint64_t position = 0;
        CheckResult(ReadUInt64Param(command, Cmd::kParamStreamPosition, &position));
        CheckResult(command->Reset());
        return stream->Seek(position);
    }
    case kGetStreamInfo: {
        uint32_t id = 0;
        CheckResult(ReadUInt32Param(command, Cmd::kParamKind, &id));
        CheckResult(command->Reset());
        CKxVariant value;
        CheckResult(stream->GetStreamInfo(id, &value));
        return command->SetParam(Cmd::kParamValue, &value);
    }
    case kClose: {
        OpenStream gone = std::move(it->second);
        m_streams.erase(it);
        CheckResult(command->Reset());
        const Result r = stream->Close();
        DropNotifier(gone.notifier);
        return r;
    }
    case kFlush: {
        uint32_t timeout = 0;
        CheckResult(ReadUInt32Param(command, Cmd::kParamFlags, &timeout));
        CheckResult(command->Reset());
        return stream->Flush(timeout);
    }
    case kTransferNotificationsOn: {
        CKxPtr<CKxSessionNotifier> notifier = MakeNotifier(command->GetObjectHandle(), IID_IKxTransferNotify);
        const Result r = stream->SetTransferNotifications(static_cast<IKxTransferNotify*>(notifier.Get()));
        if (Failed(r)) {
            DropNotifier(notifier);
            return r;
        }
        DropNotifier(it->second.notifier); // one sink per stream: the earlier one is replaced
        it->second.notifier = std::move(notifier);
        return r;
    }
    case kTransferNotificationsOff: {
        const Result r = stream->SetTransferNotifications(nullptr);
        if (Succeeded(r)) {
            DropNotifier(it->second.notifier);
            it->second.notifier.Release();
        }
        return r;
    }
    default:
        return Kx::EKX_NOT_SUPPORTED;
    }
}

void CKxSessionEndPoint::CloseStreams()
{
    std::map<uint64_t, OpenStream> gone;
    gone.swap(m_streams);
    for (auto& [handle, entry] : gone) {
        IgnoreResult(entry.stream->Close()); // the session ends whatever the stream answers
        DropNotifier(entry.notifier);
    }
}
