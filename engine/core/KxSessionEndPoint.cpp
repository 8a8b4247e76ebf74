#include "KxSessionEndPoint.h"

#include "KxCommandSets.h"
#include "KxEngine.h"
#include "KxObjectStorageItf.h"
#include "KxParamList.h"
#include "KxResourceStreamMemory.h"
#include "KxSessionParams.h"

#include <algorithm>

namespace Kx {

namespace {

bool IsSetB(const KxCmdId& key, uint32_t code)
{
    return key.commandSet == Cmd::kSetSessionObjects && key.code == code;
}

} // namespace

} // namespace Kx

using namespace Kx;

CKxSessionEndPoint::CKxSessionEndPoint(CKxEngine* engine)
    : m_engine(engine), m_streamBudget(std::make_shared<StreamMemoryBudget>(kStreamMemoryBudget))
{
}

CKxSessionEndPoint::~CKxSessionEndPoint()
{
    m_ending = true;
    CloseAndWait();
    ReleaseAll();
}

Result CKxSessionEndPoint::HandleCommand(IKxCommand* command)
{
    // Only the batch answered by this very command is read ahead after it.
    m_batchAheadContext = 0;
    return Guard([&]() -> Result {
        if (!command)
            return Kx::EKX_INVALID_POINTER;
        KxCmdId key;
        CheckResult(command->GetCommandId(&key));
        const Guid& set = key.commandSet;
        if (set == Cmd::kSetEnumerator)
            return HandleEnumeratorCommand(command, key.code);
        if (set == Cmd::kSetSearch)
            return HandleSearchCommand(command, key.code);
        if (set == Cmd::kSetChangeLog)
            return HandleChangeLogCommand(command, key.code);
        if (set == Cmd::kSetObject)
            return HandleObjectCommand(command, key);
        if (set == Cmd::kSetObjectManager)
            return HandleManagerCommand(command, key.code);
        if (set == Cmd::kSetResourceManager)
            return HandleResourceCommand(command, key.code);
        if (set == Cmd::kSetResourceStream)
            return HandleStreamCommand(command, key.code);
        if (IsSetB(key, Cmd::SessionObjects::kOpenObject))
            return OpenObject(command);
        if (IsSetB(key, Cmd::SessionObjects::kReleaseObject))
            return ReleaseObject(command);
        if (IsSetB(key, Cmd::SessionObjects::kReadObjectRecord))
            return ReadObjectRecord(command);
        if (IsSetB(key, Cmd::SessionObjects::kEnableNotifications))
            return EnableNotifications(command);
        if (IsSetB(key, Cmd::SessionObjects::kDisableNotifications))
            return DisableNotifications(command);
        return ObjectCommand(command, key);
    });
}

IKxObject* CKxSessionEndPoint::Lookup(IKxCommand* command)
{
    const auto it = m_handles.find(command->GetObjectHandle());
    return it == m_handles.end() ? nullptr : it->second.Get();
}

Result CKxSessionEndPoint::OpenObject(IKxCommand* command)
{
    Guid storageId, objectId;
    CheckResult(ReadGuidParam(command, Cmd::kParamStorageId, &storageId));
    CheckResult(ReadGuidParam(command, Cmd::kParamObjectId, &objectId));
    CKxPtr<IKxObject> object;
    CheckResult(m_engine->FindObject(storageId, objectId, object.ResetForOutput()));
    // Past the last handle the counter stands at 0: every handle has been
    // given out once, and none is given twice, nor 0.
    if (m_nextHandle == 0)
        return Kx::EKX_OUT_OF_RANGE;
    CheckResult(command->Reset());
    const uint32_t handle = m_nextHandle;
    CheckResult(command->SetObjectHandle(handle));
    m_handles.emplace(handle, std::move(object));
    ++m_nextHandle;
    return Kx::KX_OK;
}

Result CKxSessionEndPoint::ReleaseObject(IKxCommand* command)
{
    const auto it = m_handles.find(command->GetObjectHandle());
    if (it == m_handles.end())
        return Kx::EKX_CLIENT_ID_NOT_FOUND;
    CKxPtr<IKxObject> gone = std::move(it->second);
    m_handles.erase(it);
    return Kx::KX_OK;
}

Result CKxSessionEndPoint::ReadObjectRecord(IKxCommand* command)
{
    Guid storageId, objectId;
    CheckResult(ReadGuidParam(command, Cmd::kParamStorageId, &storageId));
    CheckResult(ReadGuidParam(command, Cmd::kParamObjectId, &objectId));
    CheckResult(command->Reset());
    CKxPtr<IKxObject> object;
    CKxPtr<IKxObjectStorage> storage;
    // A storage that is not registered, or does not have the object, still
    // leaves the search through every storage and the root.
    if (Failed(m_engine->GetStorage(storageId, storage.ResetForOutput()))
        || Failed(storage->GetObject(objectId, object.ResetForOutput(), nullptr)) || !object)
        CheckResult(m_engine->FindObject(GUID_NULL, objectId, object.ResetForOutput()));
    return SetObjectParam(command, Cmd::kParamObject, object.Get());
}

CKxPtr<CKxSessionNotifier> CKxSessionEndPoint::MakeNotifier(uint32_t handle, const Guid& iid)
{
    CKxPtr<CKxSessionNotifier> notifier(new CKxSessionNotifier(this, handle, iid));
    m_notifiers.push_back(notifier);
    return notifier;
}

Result CKxSessionEndPoint::EnableNotifications(IKxCommand* command)
{
    IKxObject* object = Lookup(command);
    if (!object)
        return Kx::EKX_CLIENT_ID_NOT_FOUND;
    Guid iid;
    CheckResult(ReadGuidParam(command, Cmd::kParamInterfaceId, &iid));
    CKxPtr<CKxSessionNotifier> notifier = MakeNotifier(command->GetObjectHandle(), iid);
    const Result r = object->EnableNotificationsImpl(iid, notifier->Unknown());
    if (Succeeded(r)) {
        m_registrations.push_back(notifier);
    } else {
        notifier->Unlink();
        std::erase(m_notifiers, notifier);
    }
    return r;
}

Result CKxSessionEndPoint::DisableNotifications(IKxCommand* command)
{
    IKxObject* object = Lookup(command);
    if (!object)
        return Kx::EKX_CLIENT_ID_NOT_FOUND;
    Guid iid;
    CheckResult(ReadGuidParam(command, Cmd::kParamInterfaceId, &iid));
    const uint32_t handle = command->GetObjectHandle();
    const auto it = std::find_if(m_registrations.begin(), m_registrations.end(), [&](const auto& n) {
        return n->Handle() == handle && n->InterfaceId() == iid;
    });
    if (it == m_registrations.end())
        return Kx::KX_OK;
    CKxPtr<CKxSessionNotifier> notifier = *it;
    notifier->Unlink();
    // The object may no longer know the notifier; disabling is done either way.
    IgnoreResult(object->DisableNotificationsImpl(iid, notifier->Unknown()));
    m_registrations.erase(it);
    std::erase(m_notifiers, notifier);
    return Kx::KX_OK;
}

Result CKxSessionEndPoint::ObjectCommand(IKxCommand* command, const KxCmdId& key)
{
    IKxObject* object = Lookup(command);
    if (!object)
        return Kx::EKX_CLIENT_ID_NOT_FOUND;
    // The object reads its inputs from a list of its own and leaves its
    // outputs there; the reply carries exactly what the list holds then.
    CKxPtr<CKxParamList> params(new CKxParamList());
    CheckResult(CopyParams(command, params.Get()));
    const Result r = object->ExecuteCommand(PropKey(key.commandSet, key.code), params.Get());
    CheckResult(command->Reset());
    CheckResult(CopyParams(params.Get(), command));
    return r;
}

void CKxSessionEndPoint::ReleaseAll()
{
    EndContexts();
    EndManageContexts();
    CloseStreams();
    for (const CKxPtr<CKxSessionNotifier>& notifier : m_registrations) {
        const auto it = m_handles.find(notifier->Handle());
        // The session ends whatever the object answers.
        if (it != m_handles.end())
            IgnoreResult(it->second->DisableNotifications(notifier->InterfaceId(), notifier->Unknown()));
    }
    // Objects and workers that still hold a notifier find it unlinked.
    for (const CKxPtr<CKxSessionNotifier>& notifier : m_notifiers)
        notifier->Unlink();
    m_registrations.clear();
    m_notifiers.clear();
    std::map<uint32_t, CKxPtr<IKxObject>> gone;
    gone.swap(m_handles);
}

Result CKxSessionEndPoint::OnListenEnd()
{
    const Result r = CKxCmdEndPoint::OnListenEnd();
    // The worker has ended (no command runs, none follows), and Stop waits
    // for this thread before it lets go of anything itself: what the client
    // left behind goes now, not when somebody ends the session.
    if (!m_ending) {
        ReleaseAll();
        if (m_engine)
            m_engine->OnSessionClientLeft();
    }
    return r;
}

Result CKxSessionEndPoint::Stop()
{
    // Nothing is let go under a command still running on the listener.
    m_ending = true;
    CloseAndWait();
    ReleaseAll();
    return Kx::KX_OK;
}
