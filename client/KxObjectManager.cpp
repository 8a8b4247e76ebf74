/*
 * Carries out changes to the children of one engine object by building a command for each
 * operation, sending it over the link and reading the reply back into the caller's objects.
 * Operations either name the storage and parent directly or run under a manage context, whose
 * engine handle ManageObjectsBegin stores in m_context. CommitChanges registers the manager as a
 * listener for the length of the command, and OnNotification translates what arrives into calls on
 * the caller's sink. ManageObjectsEnd drops the link, so it comes last. The manager is also the
 * allocator for the templates that GetSupportedObjects loads.
 */
#include "KxObjectManager.h"

#include "KxClientParams.h"
#include "KxCommandSets.h"
#include "KxObjectList.h"
#include "KxPropInfo.h"
#include "KxString.h"

using namespace Kx;
using namespace Kx::Client;

namespace {

// How long an add may take (content travels with it).
constexpr uint32_t kAddTimeoutMs = 1200000;

// A command of the object manager set; callers pass a time-out only where the usual one is too
// short.
CKxPtr<CKxCommand> ManagerCommand(uint32_t code, uint32_t timeoutMs = CommandTimeoutMs())
{
    return NewCommand({Cmd::kSetObjectManager, code}, timeoutMs);
}

// The object's local resource manager, when it has one.
CKxPtr<IKxResourceManager> LocalResources(IKxObject* object)
{
    // Null when the object has no IKxObjectInternal or gives no manager; AddOrUpdate then sends no
    // resource parameter.
    CKxPtr<IKxObjectInternal> inner;
    CKxPtr<IKxResourceManager> manager;
    if (Succeeded(inner.QueryFrom(object)))
        IgnoreResult(inner->GetResourceManager(manager.ResetForOutput(), false)); // none is the usual case
    return manager;
}

} // namespace

// ---- information objects ---------------------------------------------------------

void* CKxGenInfoObject::ExtraInterface(const Guid& iid, bool*)
{
    // Answers with the C++ object itself, so whoever queries kInfoObjectId must read the pointer
    // as a CKxGenInfoObject, as GetSupportedObjects does to reach SetDescriptions.
    return iid == kInfoObjectId ? this : nullptr;
}

// Prefers the descriptions fetched from the engine and falls back on the base class when none were
// set.
Result CKxGenInfoObject::GetPropInfoList(IKxPropInfoList** out)
{
    {
        // Held across both the test and the hand-out, so that SetDescriptions on another thread
        // cannot replace the list in between. The base class is called after the lock is let go.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_descriptions)
            return KxHandOut(m_descriptions.Get(), out);
    }
    return CKxGenObject::GetPropInfoList(out);
}

void CKxGenInfoObject::SetDescriptions(IKxPropInfoList* list)
{
    // A null list is accepted and brings back the base class's answer.
    std::lock_guard<std::mutex> lock(m_lock);
    m_descriptions = list;
}

// ---- the manager proxy -----------------------------------------------------------

CKxObjectManager::CKxObjectManager(const Guid& storageId, const Guid& objectId, IKxCmdPipe* pipe, uint32_t handle)
    : m_link(storageId, objectId, pipe, handle)
{
}

CKxObjectManager::~CKxObjectManager() = default;

// Tells the engine where a command applies: the context handle alone when `ctx` is given, else
// storage and parent id.
Result CKxObjectManager::Address(IKxCommand* command, CKxManageContext* ctx)
{
    // `ctx` serves only as a yes or no; the handle sent is the one kept in m_context.
    if (ctx)
        return SetValue(command, Cmd::kParamContextHandle, m_context);
    CheckResult(SetValue(command, Cmd::kParamStorageId, m_link.StorageId()));
    return SetValue(command, Cmd::kParamParentId, m_link.ObjectId());
}

// Loads the engine's list of templates, then asks once per template for the property descriptions
// of its type and format.
Result CKxObjectManager::GetSupportedObjects(IKxObjectList** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = ManagerCommand(Cmd::ObjectManager::kGetSupportedObjects);
        CheckResult(Address(command.Get(), nullptr));
        CheckResult(Send(command.Get()));
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        // Makes the load create its entries through AllocateObject below, as CKxGenInfoObject; the
        // kInfoObjectId query in the loop relies on that.
        CheckResult(list->SetAllocator(static_cast<IKxObjectAllocator*>(this)));
        CKxPtr<IKxVariant> probe;
        // Checks only that the reply carries a list; one without it answers EKX_FAILED.
        if (Failed(command->GetParam(Cmd::kParamObjectList, probe.ResetForOutput())))
            return EKX_FAILED;
        CheckResult(LoadReplyRecord(command.Get(), Cmd::kParamObjectList, static_cast<IKxObjectList*>(list.Get())));
        // Lets the manager go, so that the list handed out holds no proxy of
        // the engine; a null allocator is answered EKX_INVALID_POINTER all
        // the same, which is no failure of the templates just loaded.
        IgnoreResult(list->SetAllocator(nullptr));
        // Each template gets the descriptions of its type; one that cannot
        // have them is handed out without.
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            // A guard for each template: a failing step ends this lambda only, and the loop goes
            // on with the next template.
            IgnoreResult(Guard([&]() -> Result {
                CKxPtr<IKxObject> object;
                CheckResult(list->GetAt(i, object.ResetForOutput()));
                CKxGenInfoObject* info = nullptr;
                CheckResult(object->QueryInterface(kInfoObjectId, reinterpret_cast<void**>(&info)));
                CKxPtr<CKxGenInfoObject> held;
                // Takes over the reference the query returned, so it is released at the end of the
                // round without another being added.
                held.Attach(info);
                Guid sid, type, format;
                CheckResult(object->GetSid(&sid));
                CheckResult(object->GetType(&type));
                CheckResult(object->GetFormat(&format));
                // Goes to the object command set, not the manager's; the template's type travels
                // as the interface id.
                CKxPtr<CKxCommand> ask = NewCommand({Cmd::kSetObject, Cmd::Object::kGetPropInfoList});
                CheckResult(SetValue(ask.Get(), Cmd::kParamStorageId, sid));
                CheckResult(SetValue(ask.Get(), Cmd::kParamInterfaceId, type));
                CheckResult(SetValue(ask.Get(), Cmd::kParamFormatId, format));
                CheckResult(Send(ask.Get()));
                CKxPtr<CKxPropInfoList> descriptions(new CKxPropInfoList());
                CheckResult(LoadReplyRecord(ask.Get(), Cmd::kParamPropInfoList,
                                            static_cast<IKxPropInfoList*>(descriptions.Get())));
                // Reached only after a complete load, so a failed one leaves the template with the
                // base class's answer.
                info->SetDescriptions(descriptions.Get());
                return KX_OK;
            })); // a template without descriptions is still a template
        }
        *out = static_cast<IKxObjectList*>(list.Detach());
        return KX_OK;
    });
}

// Shared body of AddObject and UpdateObject: sends the object as a record, along with its local
// content if there is any, then brings the caller's object up to date from the reply.
Result CKxObjectManager::AddOrUpdate(CKxManageContext* ctx, IKxObject* object, uint32_t flags, bool add)
{
    return Guard([&]() -> Result {
        if (!object)
            return EKX_INVALID_PARAMETER;
        // An update must name an existing object, so both ids have to be set. An add skips this,
        // since its ids can come back in the reply.
        if (!add) {
            Guid sid, oid;
            CheckResult(object->GetSid(&sid));
            CheckResult(object->GetOid(&oid));
            if (sid.IsNull() || oid.IsNull())
                return EKX_INVALID_PARAMETER;
        }
        if (!m_link.Linked())
            return EKX_INVALID_HANDLE;
        // An add waits up to 1200000 ms, which is 20 minutes; an update gets the usual time-out.
        CKxPtr<CKxCommand> command = ManagerCommand(add ? Cmd::ObjectManager::kAddObject
                                                        : Cmd::ObjectManager::kUpdateObject,
                                                    add ? kAddTimeoutMs : CommandTimeoutMs());
        CheckResult(Address(command.Get(), ctx));
        uint32_t cls = 0;
        Guid type;
        CheckResult(object->GetClass(&cls));
        CheckResult(object->GetType(&type));
        CKxVariant record;
        CheckResult(record.SetObjectRecord(cls, type, object));
        CheckResult(command->SetParam(Cmd::kParamObject, &record));
        // An update sends no flags; the 0 that UpdateObject passes is not used.
        if (add)
            CheckResult(SetUInt32Param(command.Get(), Cmd::kParamFlags, flags));
        // Fetched before the send and kept to the end, as it also decides whether the object's
        // resources are released afterwards.
        CKxPtr<IKxResourceManager> resources = LocalResources(object);
        if (resources)
            CheckResult(SetRecord(command.Get(), Cmd::kParamResourceManager, IID_IKxResourceManager, resources.Get()));
        CheckResult(Send(command.Get()));
        // The content now lives in the engine; until then the object keeps it.
        if (resources) {
            CKxPtr<IKxObjectInternal> inner;
            if (Succeeded(inner.QueryFrom(object)))
                IgnoreResult(inner->ReleaseResources()); // the engine holds the content now
        }
        // The engine has accepted the command by now, so a failure answered from here on does not
        // mean that the change was not made.
        CheckResult(object->SetPid(m_link.ObjectId()));
        CKxPtr<IKxVariant> value;
        // The object's record in the reply is optional; without it the caller's object keeps the
        // properties it has.
        const bool delivered = Succeeded(command->GetParam(Cmd::kParamObject, value.ResetForOutput()));
        if (delivered) {
            Guid ident;
            CheckResult(value->GetObjectRecord(&cls, &ident, object));
        }
        // The ids are read after the record has been loaded, so they win over the ones it brought.
        // Each is optional by itself, and a missing one leaves the object's id alone.
        Guid id;
        if (Succeeded(ReadReply(command.Get(), Cmd::kParamStorageId, &IKxVariant::GetGuid, &id)))
            CheckResult(object->SetSid(id));
        if (Succeeded(ReadReply(command.Get(), Cmd::kParamObjectId, &IKxVariant::GetGuid, &id)))
            CheckResult(object->SetOid(id));
        // An added object has to be bound to this session, and a loaded record replaces the handle
        // the object held. An update without a record needs neither and keeps its handle.
        if (add || delivered) {
            uint32_t session = 0;
            CheckResult(m_link.SessionHandle(&session));
            CKxVariant handle;
            CheckResult(handle.SetUInt32(session));
            CheckResult(object->SetPropertyImpl(kKeySessionHandle, &handle, kLocationOwn));
        }
        return KX_OK;
    });
}

Result CKxObjectManager::AddObject(CKxManageContext* ctx, IKxObject* object, uint32_t flags)
{
    return AddOrUpdate(ctx, object, flags, true);
}

Result CKxObjectManager::UpdateObject(CKxManageContext* ctx, IKxObject* object)
{
    return AddOrUpdate(ctx, object, 0, false);
}

// Names the child by id below the place Address gives; nothing is read from the reply but the
// result.
Result CKxObjectManager::DeleteObject(CKxManageContext* ctx, Guid id, uint32_t flags)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = ManagerCommand(Cmd::ObjectManager::kDeleteObject);
        CheckResult(Address(command.Get(), ctx));
        CheckResult(SetValue(command.Get(), Cmd::kParamObjectId, id));
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamFlags, flags));
        return Send(command.Get());
    });
}

// Addressed like DeleteObject, but the command takes no flags.
Result CKxObjectManager::RecoverObject(CKxManageContext* ctx, Guid id)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = ManagerCommand(Cmd::ObjectManager::kRecoverObject);
        CheckResult(Address(command.Get(), ctx));
        CheckResult(SetValue(command.Get(), Cmd::kParamObjectId, id));
        return Send(command.Get());
    });
}

// Shared body of CopyObject and MoveObject, which differ only in the command code.
Result CKxObjectManager::CopyOrMove(CKxManageContext* ctx, Guid id, IKxObject* destination, uint32_t flags,
                                    Guid* newId, bool move)
{
    return Guard([&]() -> Result {
        if (!destination)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command =
            ManagerCommand(move ? Cmd::ObjectManager::kMoveObject : Cmd::ObjectManager::kCopyObject, LongCommandTimeoutMs());
        // Address is not used here: the source's storage and parent are sent with or without a
        // context, and the handle is added to them.
        if (ctx)
            CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
        // Only the destination's ids are sent, not the object, so it must be able to answer both.
        Guid targetSid, targetOid;
        CheckResult(destination->GetSid(&targetSid));
        CheckResult(destination->GetOid(&targetOid));
        CheckResult(SetValue(command.Get(), Cmd::kParamStorageId, m_link.StorageId()));
        CheckResult(SetValue(command.Get(), Cmd::kParamParentId, m_link.ObjectId()));
        CheckResult(SetValue(command.Get(), Cmd::kParamObjectId, id));
        CheckResult(SetValue(command.Get(), Cmd::kParamTargetStorageId, targetSid));
        CheckResult(SetValue(command.Get(), Cmd::kParamTargetObjectId, targetOid));
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamFlags, flags));
        CheckResult(Send(command.Get()));
        // The new id is optional for the caller. Once asked for, it must be in the reply, or the
        // call answers a failure although the command itself succeeded.
        if (!newId)
            return KX_OK;
        return ReadReply(command.Get(), Cmd::kParamObjectId, &IKxVariant::GetGuid, newId);
    });
}

Result CKxObjectManager::CopyObject(CKxManageContext* ctx, Guid id, IKxObject* destination, uint32_t flags,
                                    Guid* newId)
{
    return CopyOrMove(ctx, id, destination, flags, newId, false);
}

Result CKxObjectManager::MoveObject(CKxManageContext* ctx, Guid id, IKxObject* destination, uint32_t flags,
                                    Guid* newId)
{
    return CopyOrMove(ctx, id, destination, flags, newId, true);
}

Result CKxObjectManager::ManageObjectsBegin(uint32_t flags, CKxManageContext**)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = ManagerCommand(Cmd::ObjectManager::kBegin);
        CheckResult(SetValue(command.Get(), Cmd::kParamStorageId, m_link.StorageId()));
        // Here the managed object goes under the object id parameter, whereas Address sends the
        // same id as the parent.
        CheckResult(SetValue(command.Get(), Cmd::kParamObjectId, m_link.ObjectId()));
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamFlags, flags));
        CheckResult(Send(command.Get()));
        // A manager holds one context handle at a time; another successful begin replaces it.
        return ReadReply(command.Get(), Cmd::kParamContextHandle, &IKxVariant::GetUInt64, &m_context);
    });
}

// Commits the context's changes. With a sink, the manager listens on the pipe while the command
// runs; without one, no listener is added and the engine is told not to notify.
Result CKxObjectManager::CommitChanges(CKxManageContext* ctx, IKxObjectManagerNtf* sink)
{
    return Guard([&]() -> Result {
        if (!ctx)
            return EKX_INVALID_HANDLE;
        // This reference keeps the pipe for the whole call, so the listener is removed from the
        // same pipe it was added to.
        CKxPtr<IKxCmdPipe> pipe = m_link.Pipe();
        if (!pipe)
            return EKX_INVALID_HANDLE;
        if (sink) {
            {
                std::lock_guard<std::mutex> lock(m_sinkLock);
                // Stored before the listener is added, because OnNotification ignores whatever
                // arrives while there is no sink.
                m_sink = sink;
            }
            const Result added = pipe->AddListener(m_link.Handle(), static_cast<IKxCmdPipeNtf*>(this));
            // Without a listener the commit is not sent, and the sink is let go again.
            if (Failed(added)) {
                std::lock_guard<std::mutex> lock(m_sinkLock);
                m_sink.Release();
                return added;
            }
        }
        // The inner guard turns a failing step into a result, so the clean-up below runs whatever
        // happened to the command.
        const Result r = Guard([&]() -> Result {
            CKxPtr<CKxCommand> command = ManagerCommand(Cmd::ObjectManager::kCommitChanges, LongCommandTimeoutMs());
            CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
            CheckResult(SetValue(command.Get(), Cmd::kParamNotify, sink != nullptr));
            return Send(command.Get());
        });
        if (sink) {
            // Waits for a notification still being handed to the sink.
            IgnoreResult(pipe->RemoveListener(m_link.Handle())); // always succeeds
            // Taken only after RemoveListener has returned. OnNotification takes the same lock, so
            // waiting for it with the lock held could block both sides for good.
            std::lock_guard<std::mutex> lock(m_sinkLock);
            m_sink.Release();
        }
        return r;
    });
}

Result CKxObjectManager::ResetChanges(CKxManageContext*)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = ManagerCommand(Cmd::ObjectManager::kGetResults);
        CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
        return Send(command.Get());
    });
}

Result CKxObjectManager::ManageObjectsEnd(CKxManageContext*)
{
    return Guard([&]() -> Result {
        // After a first end the link is dropped, so a second one is answered here and sends
        // nothing.
        if (!m_link.Linked())
            return EKX_INVALID_HANDLE;
        CKxPtr<CKxCommand> command = ManagerCommand(Cmd::ObjectManager::kEnd);
        CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
        // Sent while the link still stands. Its result is kept and answered, but context and link
        // are given up even if the engine reports a failure.
        const Result r = Send(command.Get());
        m_context = 0;
        m_link.Drop();
        return r;
    });
}

// Called by the pipe during a commit. The sink's own result is handed back as the answer.
Result CKxObjectManager::OnNotification(IKxCommand* notification)
{
    return Guard([&]() -> Result {
        if (!notification)
            return EKX_INVALID_POINTER;
        CKxPtr<IKxObjectManagerNtf> sink;
        {
            // The sink is copied under the lock and called outside it, so a slow callback does not
            // hold the lock; the copy keeps the sink for the length of the call.
            std::lock_guard<std::mutex> lock(m_sinkLock);
            sink = m_sink;
        }
        if (!sink)
            return KX_OK;
        KxCmdId key;
        CheckResult(notification->GetCommandId(&key));
        // Commands of other sets can arrive at the same listener and are passed over as success.
        if (key.commandSet != Cmd::kSetObjectManager)
            return KX_OK;
        // The outcome of the single item, passed on to the sink with it; a failed status does not
        // stop the delivery.
        const int32_t status = notification->GetStatus();
        using namespace Cmd::ObjectManager;
        switch (key.code) {
        case kNtfAdded:
        case kNtfUpdated:
        case kNtfDeleted:
        case kNtfRecovered: {
            // A new plain object is filled from the notification for this one callback; no session
            // handle is set on it here.
            CKxPtr<CKxGenObject> object(new CKxGenObject());
            CheckResult(object->Initialize());
            CheckResult(LoadReplyRecord(notification, Cmd::kParamObject, static_cast<IKxObject*>(object.Get())));
            IKxObject* item = object.Get();
            return key.code == kNtfAdded     ? sink->OnCommitAdded(status, item)
                : key.code == kNtfUpdated    ? sink->OnCommitUpdated(status, item)
                : key.code == kNtfDeleted    ? sink->OnCommitDeleted(status, item)
                                             : sink->OnCommitRecovered(status, item);
        }
        // Copies and moves bring just the source and target ids, so no object is built.
        case kNtfCopied:
        case kNtfMoved: {
            Guid from, to;
            CheckResult(ReadReply(notification, Cmd::kParamSourceObjectId, &IKxVariant::GetGuid, &from));
            CheckResult(ReadReply(notification, Cmd::kParamTargetObjectId, &IKxVariant::GetGuid, &to));
            return key.code == kNtfCopied ? sink->OnCommitCopied(status, from, to)
                                          : sink->OnCommitMoved(status, from, to);
        }
        // Kind and value are required. The module path is optional, and the sink gets a null text
        // without it.
        case kNtfItemProgress: {
            uint32_t kind = 0, value = 0;
            CheckResult(ReadReply(notification, Cmd::kParamKind, &IKxVariant::GetUInt32, &kind));
            CheckResult(ReadReply(notification, Cmd::kParamProgressValue, &IKxVariant::GetUInt32, &value));
            CKxPtr<IKxString> text;
            CKxPtr<IKxVariant> named;
            if (Succeeded(notification->GetParam(Cmd::kParamModulePath, named.ResetForOutput())))
                CheckResult(named->GetString(text.ResetForOutput()));
            return sink->OnCommitItemProgress(kind, value, text.Get());
        }
        // An unknown code is ignored with success and does not disturb the commit.
        default:
            return KX_OK;
        }
    });
}

// Ignores the ids and the class it is offered: every entry becomes an information object, which
// the load then fills.
Result CKxObjectManager::AllocateObject(Guid, uint32_t, Guid, Guid, IKxObject** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxGenInfoObject> object(new CKxGenInfoObject());
        CheckResult(object->Initialize());
        *out = static_cast<IKxObject*>(object.Detach());
        return KX_OK;
    });
}

// AllocateObject has already initialised the object, so nothing is left to do.
Result CKxObjectManager::InitializeObject(IKxObject*) { return KX_OK; }
