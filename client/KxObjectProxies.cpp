/*
 * Implements a client-side object that keeps its own copy of an object's properties and passes
 * other work to the engine through the system access interface. A session handle among its
 * properties marks it as bound; unbound, it works from its copy and refuses engine commands.
 * Property, reference and refresh calls funnel into ExecuteCommandImpl, which sends a command and
 * gets the reply in the same parameter list. Notifications take a separate path: the first sink
 * opens a session pipe, OnNotification sorts what arrives, and removing the last sink closes the
 * pipe. The enumeration part hands out an enumerator proxy as an opaque context, which
 * EnumObjectsEnd must give back.
 */
#include "KxObjectProxies.h"

#include "KxClientParams.h"
#include "KxCommandSets.h"
#include "KxGuidList.h"
#include "KxObjectImpl.h"
#include "KxObjectNtf.h"
#include "KxParamList.h"
#include "KxPropDescTable.h"
#include "KxPropInfo.h"
#include "KxSystemAccess.h"
#include "KxVariantValues.h"

using namespace Kx;
using namespace Kx::Client;

namespace {

// Callers pass one location, not a mask: a value that is neither of these two is refused before
// any lookup.
bool ValidLocation(uint32_t location) { return location == kLocationOwn || location == kLocationEngine; }

// The enumerator proxy a context pointer stands for.
IKxObjectEnumerator* ContextEnumerator(CKxEnumContext* ctx) { return reinterpret_cast<IKxObjectEnumerator*>(ctx); }

// The value under kParamValue of a reply; absent: the property is not there.
Result ReplyValue(IKxParamList* params, IKxVariant** out)
{
    // Any GetParam failure turns into EKX_PROP_ID_NOT_FOUND, so callers must check the command's
    // own result first or an engine error would look like a missing property.
    if (Failed(params->GetParam(Cmd::kParamValue, out)))
        return EKX_PROP_ID_NOT_FOUND;
    return KX_OK;
}

} // namespace

// RemoveProxy runs here as well as in Retire, because an object dropped by its last release has
// not been through Retire and must still leave the set.
CKxGenAPIObject::~CKxGenAPIObject()
{
    CKxSystemAccess::Instance().RemoveProxy(this);
    m_sinks.Clear();
}

// Takes a reference only while the count is above zero. Whoever finds the object in the proxy set
// while its last release is under way gets false instead of reviving an object that is being
// destroyed.
bool CKxGenAPIObject::TryAddRef() { return Counter().AddUnlessZero(); }

// Detaches the object from its session while references to it may still exist. Those holders keep
// a valid but unbound object: Uninitialize empties the properties, so later engine commands answer
// EKX_NOT_SUPPORTED.
void CKxGenAPIObject::Retire()
{
    // Out of the set first: a release-all can no longer reach it.
    CKxSystemAccess::Instance().RemoveProxy(this);
    CloseLink(true);
    IgnoreResult(Uninitialize()); // the proxy goes whatever detaching answers
}

// The system access interface is kept among the object's interfaces, so this fails once
// Uninitialize has cleared them.
Result CKxGenAPIObject::Access(CKxPtr<IKxSystemAccess>& out) { return Interfaces().Get(out); }

// Bound means that the property copy holds a session handle; its value is not looked at, hence the
// empty callback. Anything that replaces or empties the properties therefore also decides whether
// engine calls are possible.
bool CKxGenAPIObject::IsBound()
{
    return Properties().FindValue(kKeySessionHandle, [](CKxVariant&) {});
}

// ---- life cycle and the notification link --------------------------------------

Result CKxGenAPIObject::Uninitialize()
{
    // After Retire this second call finds no pipe and returns at once.
    CloseLink(true);
    Properties().Empty();
    Interfaces().Clear();
    {
        // m_descLock also guards the cache in Descriptions, so a reader there sees either the
        // whole list or none.
        std::lock_guard<std::mutex> lock(m_descLock);
        m_descriptions.Release();
    }
    return ReleaseResources();
}

// Must be called without m_linkLock held, since it takes that lock itself and std::mutex is not
// recursive. Calling it with no link open does nothing, and then the sinks stay as they are even
// when disableSinks is true.
void CKxGenAPIObject::CloseLink(bool disableSinks)
{
    CKxPtr<IKxCmdPipe> pipe;
    uint32_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(m_linkLock);
        if (!m_pipe)
            return;
        // Pipe and handle leave the members together under the lock, so of two concurrent callers
        // one closes the link and the other finds nothing to do. The calls to the pipe below then
        // run without the lock.
        pipe = std::move(m_pipe);
        handle = m_handle;
        m_handle = 0;
    }
    if (disableSinks) {
        // The loop walks a snapshot, so the sink table may change while the engine is being told
        // about each interface.
        for (auto& [iid, sink] : m_sinks.Snapshot())
            IgnoreResult(pipe->DisableNotifications(handle, iid)); // the handle goes next either way
        m_sinks.Clear();
    }
    IgnoreResult(pipe->ReleaseObject(handle)); // also stops the listening; the session drops it at its end otherwise
}

// The caller must hold m_linkLock, as EnableNotificationsImpl does; this method writes m_pipe and
// m_handle without locking.
Result CKxGenAPIObject::OpenLink()
{
    if (!IsBound())
        return EKX_NOT_SUPPORTED;
    CKxPtr<IKxSystemAccess> access;
    CheckResult(Access(access));
    CKxPtr<IKxCmdPipe> pipe;
    CheckResult(access->CreateSessionPipe(this, pipe.ResetForOutput()));
    Guid sid, oid;
    CheckResult(GetSid(&sid));
    CheckResult(GetOid(&oid));
    uint32_t handle = 0;
    CheckResult(pipe->OpenObject(sid, oid, &handle));
    // The handle must be open before a listener can be attached to it. If attaching fails, the
    // handle is released here because no member knows of it yet and CloseLink could not find it.
    const Result listening = pipe->AddListener(handle, static_cast<IKxCmdPipeNtf*>(this));
    if (Failed(listening)) {
        IgnoreResult(pipe->ReleaseObject(handle)); // the failure to listen is the answer
        return listening;
    }
    // The members are set only after every step has succeeded, so a non-null m_pipe means an open
    // handle with a listener on it.
    m_pipe = pipe;
    m_handle = handle;
    return KX_OK;
}

Result CKxGenAPIObject::EnableNotificationsImpl(Guid iid, IKxUnknown* sink)
{
    return Guard([&]() -> Result {
        // The lock is held through opening and enabling, so two first callers cannot each open a
        // link.
        std::lock_guard<std::mutex> lock(m_linkLock);
        if (!m_pipe)
            CheckResult(OpenLink());
        // A second sink for the same interface is dropped, yet the answer is KX_OK. To replace a
        // sink, disable the interface first.
        if (Succeeded(m_sinks.HasInterface(iid)))
            return KX_OK; // the first sink stays
        // The engine is asked before the sink is stored, so a refusal leaves no sink behind. With
        // a null sink the engine is still asked, but nothing is stored.
        CheckResult(m_pipe->EnableNotifications(m_handle, iid));
        return sink ? m_sinks.SetInterface(iid, sink) : KX_OK;
    });
}

Result CKxGenAPIObject::DisableNotificationsImpl(Guid iid, IKxUnknown*)
{
    return Guard([&]() -> Result {
        // The sink goes first, so notifications handled from here on no longer find it. The result
        // of the removal is the answer only when no link is open; otherwise the engine's answer is
        // returned.
        const Result removed = m_sinks.RemoveInterface(iid);
        CKxPtr<IKxCmdPipe> pipe;
        uint32_t handle = 0;
        {
            // The lock covers just the copying of pipe and handle; it has to be free again before
            // CloseLink below takes it.
            std::lock_guard<std::mutex> lock(m_linkLock);
            pipe = m_pipe;
            handle = m_handle;
        }
        if (!pipe)
            return removed;
        const Result r = pipe->DisableNotifications(handle, iid);
        // With the last sink gone the link has no use. False is passed because no sinks are left
        // to disable, and the next enable opens a new link.
        if (m_sinks.GetCount() == 0)
            CloseLink(false);
        return r;
    });
}

Result CKxGenAPIObject::OnNotification(IKxCommand* notification)
{
    return Guard([&]() -> Result {
        if (!notification)
            return EKX_INVALID_POINTER;
        KxCmdId key;
        CheckResult(notification->GetCommandId(&key));
        // Object events and plain commands go to different sinks. A missing sink ends the call
        // with the failure from m_sinks.Get, before the notification's contents are read.
        if (key.commandSet == Cmd::kSetObject || key.commandSet == Cmd::kSetObjectNotify) {
            CKxPtr<IKxObjectNotify> sink;
            CheckResult(m_sinks.Get(sink));
            CKxPtr<IKxVariant> record;
            CheckResult(notification->GetParam(Cmd::kParamObject, record.ResetForOutput()));
            // The record is unpacked into a plain in-memory object, not a proxy, and that is what
            // the sink receives.
            CKxPtr<CKxGenObject> object(new CKxGenObject());
            uint32_t cls = 0;
            Guid type;
            CheckResult(record->GetObjectRecord(&cls, &type, static_cast<IKxObject*>(object.Get())));
            // Commands of kSetObject get this far, so their sink and record are checked, but only
            // those of kSetObjectNotify are delivered.
            if (key.commandSet != Cmd::kSetObjectNotify)
                return KX_OK;
            switch (key.code) {
            case Cmd::ObjectNotify::kAdded:
                return sink->OnObjectAdded(object.Get());
            case Cmd::ObjectNotify::kUpdated:
                return sink->OnObjectUpdated(object.Get());
            case Cmd::ObjectNotify::kDeleted:
                return sink->OnObjectDeleted(object.Get());
            default:
                return KX_OK;
            }
        }
        CKxPtr<IKxCommandNotify> sink;
        CheckResult(m_sinks.Get(sink));
        // The sink gets a parameter list of its own, filled from the notification, rather than the
        // notification itself.
        CKxPtr<CKxParamList> params(new CKxParamList());
        CheckResult(CopyParams(notification, params.Get()));
        return sink->OnCommand(key, params.Get());
    });
}

// ---- properties ------------------------------------------------------------------

Result CKxGenAPIObject::Descriptions(CKxPtr<IKxPropInfoList>& out)
{
    {
        // The lock is dropped before the fetch, so a slow engine call does not block other threads
        // or Uninitialize.
        std::lock_guard<std::mutex> lock(m_descLock);
        out = m_descriptions;
    }
    if (out)
        return KX_OK;
    CKxPtr<IKxPropInfoList> fetched;
    CheckResult(GetPropInfoList(fetched.ResetForOutput()));
    std::lock_guard<std::mutex> lock(m_descLock);
    // Two threads may both fetch. The first to get here stores its list, and the second discards
    // its own and returns the stored one, so both work with the same descriptions.
    if (!m_descriptions)
        m_descriptions = fetched;
    out = m_descriptions;
    return KX_OK;
}

Result CKxGenAPIObject::Described(const PropKey& key, CKxPtr<IKxPropInfo>& out)
{
    CKxPtr<IKxPropInfoList> list;
    CheckResult(Descriptions(list));
    return list->GetPropInfo(key, out.ResetForOutput());
}

// For kLocationOwn the copy answers first, whatever the property's kind; the description matters
// only when the copy has no value. For kLocationEngine the copy is neither read nor updated, and
// an unbound object answers EKX_NOT_SUPPORTED.
Result CKxGenAPIObject::GetPropertyImpl(PropKey key, IKxVariant** out, uint32_t location)
{
    return Guard([&]() -> Result {
        if (!out || !ValidLocation(location))
            return EKX_INVALID_PARAMETER;
        if (location == kLocationEngine) {
            CKxPtr<CKxParamList> params(new CKxParamList());
            CheckResult(SetKey(params.Get(), Cmd::kParamPropKey, key));
            CheckResult(ExecuteCommandImpl(PropKey(Cmd::kSetObject, Cmd::Object::kGetProperty), params.Get()));
            return ReplyValue(params.Get(), out);
        }
        if (Succeeded(Properties().GetValue(key, out)))
            return KX_OK;
        // Session properties exist only on the client, so the engine is not asked about them. This
        // check also keeps an unbound object from trying to fetch descriptions.
        if (key.category == kSessionCategory || !IsBound())
            return EKX_PROP_ID_NOT_FOUND;
        CKxPtr<IKxPropInfo> info;
        if (Failed(Described(key, info)))
            return EKX_PROP_ID_NOT_FOUND;
        uint32_t kind = 0;
        CheckResult(info->GetKind(&kind));
        // A stored property the copy lacks does not exist; only a live one
        // is asked of the engine.
        if (kind != 2)
            return EKX_PROP_ID_NOT_FOUND;
        return GetPropertyDirect(key, out);
    });
}

// For kLocationOwn the path depends on the description: kind 1 changes the copy and sends nothing,
// kind 2 goes straight to the engine, and any other kind is refused. For kLocationEngine the value
// is sent without a check against the description here.
Result CKxGenAPIObject::SetPropertyImpl(PropKey key, IKxVariant* value, uint32_t location)
{
    return Guard([&]() -> Result {
        if (!value || !ValidLocation(location))
            return EKX_INVALID_PARAMETER;
        if (location == kLocationEngine) {
            CKxPtr<CKxParamList> params(new CKxParamList());
            CheckResult(SetKey(params.Get(), Cmd::kParamPropKey, key));
            CheckResult(params->SetParam(Cmd::kParamValue, value));
            CheckResult(ExecuteCommandImpl(PropKey(Cmd::kSetObject, Cmd::Object::kSetProperty), params.Get()));
            IgnoreResult(Properties().SetValue(key, value)); // the engine has it: the copy follows when it can
            return KX_OK;
        }
        // These categories skip the description check, which also lets internal bookkeeping such
        // as the session handle be written on a bound object.
        if (key.category == kSessionCategory || key.category == kInternalCategory)
            return Properties().SetValue(key, value);
        if (!IsBound())
            return Properties().SetValue(key, value);
        CKxPtr<IKxPropInfo> info;
        // The low four bits of the number are an index, and descriptions are stored under index 0.
        // Number 0x25 is looked up as 0x20 and counts as indexed with 5; number 0x20 is looked up
        // as itself and is not indexed.
        const Result found = Described(PropKey(key.category, key.number & ~0xFu), info);
        // A property the engine does not describe is accepted into the copy without type or access
        // checks. Other lookup failures are returned, so a failed fetch is not mistaken for an
        // undescribed property.
        if (found == EKX_PROP_ID_NOT_FOUND)
            return Properties().SetValue(key, value);
        CheckResult(found);
        uint32_t type = 0, kind = 0, flags = 0;
        CheckResult(info->GetValueType(&type));
        CheckResult(info->GetKind(&kind));
        CheckResult(info->GetFlags(&flags));
        // The types must match exactly; no conversion is tried. The check comes before the kind is
        // looked at, so it covers live properties too.
        if (value->GetType() != type)
            return EKX_INVALID_VARIANT_TYPE;
        if (kind == 1) {
            const bool indexed = (key.number & 0xFu) != 0;
            // A non-zero index needs PROP_ACCESS_MULTI_VALUE on top of PROP_ACCESS_WRITE: with
            // write access alone, 0x20 can be set but 0x21 answers EKX_NO_PERMISSION.
            if (!(flags & PROP_ACCESS_WRITE) || (indexed && !(flags & PROP_ACCESS_MULTI_VALUE)))
                return EKX_NO_PERMISSION;
            return Properties().SetValue(key, value);
        }
        // The copy is left untouched, so a later read that finds no value there asks the engine
        // again.
        if (kind == 2)
            return SetPropertyDirect(key, value);
        return EKX_NOT_SUPPORTED;
    });
}

Result CKxGenAPIObject::DeletePropertyImpl(PropKey key, uint32_t location)
{
    return Guard([&]() -> Result {
        if (location == kLocationEngine) {
            CKxPtr<CKxParamList> params(new CKxParamList());
            CheckResult(SetKey(params.Get(), Cmd::kParamPropKey, key));
            CheckResult(ExecuteCommandImpl(PropKey(Cmd::kSetObject, Cmd::Object::kDeleteProperty), params.Get()));
            IgnoreResult(Properties().RemoveValue(key)); // gone in the engine; the copy may not have had it
            return KX_OK;
        }
        if (location != kLocationOwn)
            return EKX_INVALID_PARAMETER;
        if (IsBound()) {
            CKxPtr<IKxPropInfo> info;
            // The index bits are masked off as in SetPropertyImpl, so deleting 0x25 is judged by
            // the description of 0x20, while the removal below uses the full key.
            const Result found = Described(PropKey(key.category, key.number & ~0xFu), info);
            if (Succeeded(found)) {
                uint32_t kind = 0, flags = 0;
                CheckResult(info->GetKind(&kind));
                CheckResult(info->GetFlags(&flags));
                // Only stored properties can be deleted from the copy; a live one has its value in
                // the engine and is refused even if its flags allow deletion.
                if (kind != 1 || !(flags & PROP_ACCESS_DELETE))
                    return EKX_NO_PERMISSION;
            } else if (found != EKX_PROP_ID_NOT_FOUND) {
                return found;
            }
        }
        // Here a failed removal is the answer, unlike the engine path, where the copy is
        // secondary.
        return Properties().RemoveValue(key);
    });
}

Result CKxGenAPIObject::GetPropertyDirect(PropKey key, IKxVariant** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxParamList> params(new CKxParamList());
        CheckResult(SetKey(params.Get(), Cmd::kParamPropKey, key));
        // Uses the internal variant of the get command; GetPropertyImpl with kLocationEngine sends
        // kGetProperty instead.
        CheckResult(ExecuteCommandImpl(PropKey(Cmd::kSetObject, Cmd::Object::kGetPropertyInternal), params.Get()));
        return ReplyValue(params.Get(), out);
    });
}

// Does not change the copy, whereas SetPropertyImpl with kLocationEngine does.
Result CKxGenAPIObject::SetPropertyDirect(PropKey key, IKxVariant* value)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxParamList> params(new CKxParamList());
        CheckResult(SetKey(params.Get(), Cmd::kParamPropKey, key));
        CheckResult(params->SetParam(Cmd::kParamValue, value));
        return ExecuteCommandImpl(PropKey(Cmd::kSetObject, Cmd::Object::kSetPropertyInternal), params.Get());
    });
}

Result CKxGenAPIObject::GetPropInfoList(IKxPropInfoList** out)
{
    return Guard([&]() -> Result {
        CKxPtr<IKxSystemAccess> access;
        CheckResult(Access(access));
        return access->GetPropInfoList(this, out);
    });
}

Result CKxGenAPIObject::GetReferences(IKxGuidList** out, uint32_t location)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        // An unbound object falls through to its local references even when the engine was asked
        // for.
        if (IsBound() && location == kLocationEngine) {
            CKxPtr<CKxParamList> params(new CKxParamList());
            CheckResult(ExecuteCommandImpl(PropKey(Cmd::kSetObject, Cmd::Object::kGetReferences), params.Get()));
            CKxPtr<IKxVariant> value;
            if (Succeeded(params->GetParam(Cmd::kParamValue, value.ResetForOutput())))
                return value->GetGuidList(out);
            // A reply without a value means no references, so the caller gets an empty list
            // instead of an error.
            CKxPtr<CKxGuidList> empty(new CKxGuidList());
            return KxHandOut(static_cast<IKxGuidList*>(empty.Get()), out);
        }
        CKxPtr<IKxVariant> value;
        CheckResult(GetPropertyImpl(kKeyLocalReferences, value.ResetForOutput(), kLocationOwn));
        return value->GetGuidList(out);
    });
}

Result CKxGenAPIObject::SetReferences(IKxGuidList* list, uint32_t location)
{
    return Guard([&]() -> Result {
        if (!list)
            return EKX_INVALID_PARAMETER;
        CKxVariant value;
        CheckResult(value.SetGuidList(list));
        if (IsBound() && location == kLocationEngine) {
            CKxPtr<CKxParamList> params(new CKxParamList());
            CheckResult(params->SetParam(Cmd::kParamValue, &value));
            return ExecuteCommandImpl(PropKey(Cmd::kSetObject, Cmd::Object::kSetReferences), params.Get());
        }
        return SetPropertyImpl(kKeyLocalReferences, &value, kLocationOwn);
    });
}

// The command travels in a PropKey: category is the command set and number the command code. The
// list in params is both request and reply, so callers read results from the list they passed in.
Result CKxGenAPIObject::ExecuteCommandImpl(PropKey command, IKxParamList* params)
{
    return Guard([&]() -> Result {
        if (!params)
            return EKX_INVALID_PARAMETER;
        if (!IsBound())
            return EKX_NOT_SUPPORTED;
        CKxPtr<IKxSystemAccess> access;
        CheckResult(Access(access));
        return access->OpenObjectHandle(this, KxCmdId(command.category, command.number), params);
    });
}

Result CKxGenAPIObject::GetParentObjectImpl(IKxObject** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<IKxVariant> value;
        // An object without a session handle fails here with EKX_PROP_ID_NOT_FOUND, before
        // anything is asked of the system access.
        CheckResult(GetPropertyImpl(kKeySessionHandle, value.ResetForOutput(), kLocationOwn));
        uint32_t handle = 0;
        CheckResult(value->GetUInt32(&handle));
        CKxPtr<IKxSystemAccess> access;
        CheckResult(Access(access));
        Guid sid, pid;
        CheckResult(GetSid(&sid));
        CheckResult(GetPid(&pid));
        return access->GetObject(handle, sid, pid, out);
    });
}

// Replaces the object's contents with what the engine holds now. The reply is unpacked into a
// separate object first, so a bad record fails before the object's own properties are touched.
Result CKxGenAPIObject::Refresh(uint32_t flags)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxParamList> params(new CKxParamList());
        CheckResult(SetUInt32Param(params.Get(), Cmd::kParamFlags, flags));
        CheckResult(ExecuteCommandImpl(PropKey(Cmd::kSetObject, Cmd::Object::kRefresh), params.Get()));
        CKxPtr<IKxVariant> record;
        if (Failed(params->GetParam(Cmd::kParamObject, record.ResetForOutput())))
            return EKX_UNKNOWN_ERROR;
        CKxPtr<CKxGenObject> fresh(new CKxGenObject());
        uint32_t cls = 0;
        Guid type;
        CheckResult(record->GetObjectRecord(&cls, &type, static_cast<IKxObject*>(fresh.Get())));
        CKxPtr<IKxVariant> session;
        // The session handle is read before CopyFrom and written back after it, because IsBound
        // depends on it and the object must stay bound to its session.
        CheckResult(GetPropertyImpl(kKeySessionHandle, session.ResetForOutput(), kLocationOwn));
        CheckResult(CopyFrom(static_cast<IKxObject*>(fresh.Get())));
        return SetPropertyImpl(kKeySessionHandle, session.Get(), kLocationOwn);
    });
}

// ---- resources -------------------------------------------------------------------

Result CKxGenAPIObject::MarkWritten()
{
    CKxVariant marker(true);
    return SetPropertyImpl(kKeyWriteMarker, &marker, kLocationOwn);
}

// Asks for a resource manager on every call and keeps none, so there is nothing to drop when the
// object is unbound.
Result CKxGenAPIObject::RemoteResources(CKxPtr<IKxResourceManager>& out)
{
    CKxPtr<IKxSystemAccess> access;
    CheckResult(Access(access));
    return access->CreateResourceManager(this, out.ResetForOutput());
}

// Has no local fallback, unlike the other resource methods: an unbound object answers
// EKX_NOT_SUPPORTED.
Result CKxGenAPIObject::GetResourceIds(IKxGuidList** out, uint32_t kind)
{
    return Guard([&]() -> Result {
        if (!IsBound())
            return EKX_NOT_SUPPORTED;
        CKxPtr<IKxResourceManager> remote;
        CheckResult(RemoteResources(remote));
        return remote->GetResourceIds(out, kind);
    });
}

Result CKxGenAPIObject::GetSupportedResources(IKxGuidList** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        if (!IsBound())
            return CKxGenObject::GetSupportedResources(out);
        // What an enumeration delivered with the object answers first.
        CKxPtr<IKxVariant> value;
        if (Succeeded(Properties().GetValue(kKeySupportedResources, value.ResetForOutput())))
            return value->GetGuidList(out);
        CKxPtr<IKxResourceManager> remote;
        CheckResult(RemoteResources(remote));
        return remote->GetSupportedResources(out);
    });
}

Result CKxGenAPIObject::GetResourceInfo(Guid id, IKxPropertyList** out, uint8_t location)
{
    return Guard([&]() -> Result {
        // Only a bound object asked for kLocationEngine goes to the remote manager; every other
        // combination uses the in-memory resources. The resource methods below choose the same
        // way.
        if (!IsBound() || location != kLocationEngine)
            return CKxGenObject::GetResourceInfo(id, out, location);
        CKxPtr<IKxResourceManager> remote;
        CheckResult(RemoteResources(remote));
        return remote->GetResourceInfo(id, out, kLocationEngine);
    });
}

Result CKxGenAPIObject::SetResourceInfo(Guid id, IKxPropertyList* properties, uint8_t location)
{
    return Guard([&]() -> Result {
        if (!IsBound() || location != kLocationEngine)
            return CKxGenObject::SetResourceInfo(id, properties, location);
        CKxPtr<IKxResourceManager> remote;
        CheckResult(RemoteResources(remote));
        return remote->SetResourceInfo(id, properties, kLocationEngine);
    });
}

Result CKxGenAPIObject::CreateResource(Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                                       uint8_t location)
{
    return Guard([&]() -> Result {
        if (!IsBound() || location != kLocationEngine) {
            CheckResult(CKxGenObject::CreateResource(id, size, out, properties, location));
        } else {
            CKxPtr<IKxResourceManager> remote;
            CheckResult(RemoteResources(remote));
            CheckResult(remote->CreateResource(id, size, out, properties, kLocationEngine));
        }
        // Reached only after the creation has succeeded, so a failed attempt leaves the write
        // marker alone.
        return MarkWritten();
    });
}

Result CKxGenAPIObject::GetResourceStream(Guid id, uint32_t mode, IKxResStream** out, uint8_t location)
{
    return Guard([&]() -> Result {
        if (!IsBound() || location != kLocationEngine) {
            CheckResult(CKxGenObject::GetResourceStream(id, mode, out, location));
        } else {
            CKxPtr<IKxResourceManager> remote;
            CheckResult(RemoteResources(remote));
            CheckResult(remote->GetResourceStream(id, mode, out, kLocationEngine));
        }
        // Only a mode with bit 0x2 sets the marker: mode 3 does, mode 1 does not. It is set when
        // the stream is opened, whether or not anything is written afterwards.
        return (mode & 0x2) ? MarkWritten() : KX_OK;
    });
}

Result CKxGenAPIObject::DeleteResource(Guid id, uint8_t location)
{
    return Guard([&]() -> Result {
        if (!IsBound() || location != kLocationEngine) {
            CheckResult(CKxGenObject::DeleteResource(id, location));
        } else {
            CKxPtr<IKxResourceManager> remote;
            CheckResult(RemoteResources(remote));
            CheckResult(remote->DeleteResource(id, kLocationEngine));
        }
        return MarkWritten();
    });
}

// ---- enumeration part --------------------------------------------------------------

Result CKxGenEnumObject::GetObject(Guid childId, IKxObject** out)
{
    return Guard([&]() -> Result {
        CKxPtr<IKxSystemAccess> access;
        CheckResult(Access(access));
        CKxPtr<IKxObjectEnumerator> context;
        // A temporary enumerator serves this one lookup; no enumeration is begun, and the pointer
        // drops it on return.
        CheckResult(access->CreateEnumerator(this, context.ResetForOutput()));
        return context->GetObject(childId, out);
    });
}

// The context given to the caller is the enumerator proxy itself under another pointer type. Only
// pointers obtained here may be passed to the methods below, which cast them back unchecked.
Result CKxGenEnumObject::EnumObjectsBegin(uint32_t flags, IKxObjectEnumeratorNtf* sink, IKxParamList* options,
                                          CKxEnumContext** ctx)
{
    return Guard([&]() -> Result {
        if (!ctx)
            return EKX_INVALID_PARAMETER;
        CKxPtr<IKxSystemAccess> access;
        CheckResult(Access(access));
        CKxPtr<IKxObjectEnumerator> context;
        CheckResult(access->CreateEnumerator(this, context.ResetForOutput()));
        // If beginning fails, the smart pointer still owns the enumerator and releases it, and ctx
        // is not written. On success Detach passes that reference to the caller, who gives it back
        // through EnumObjectsEnd.
        CheckResult(context->EnumObjectsBegin(flags, sink, options, nullptr));
        *ctx = reinterpret_cast<CKxEnumContext*>(context.Detach());
        return KX_OK;
    });
}

// This and the following context methods forward to the enumerator with a null context, since the
// proxy stands for a single enumeration. A null ctx answers EKX_INVALID_HANDLE.
Result CKxGenEnumObject::GetCount(CKxEnumContext* ctx, uint32_t* out)
{
    return ctx ? ContextEnumerator(ctx)->GetCount(nullptr, out) : EKX_INVALID_HANDLE;
}

Result CKxGenEnumObject::GetObjectIds(CKxEnumContext* ctx, IKxGuidList** out)
{
    return ctx ? ContextEnumerator(ctx)->GetObjectIds(nullptr, out) : EKX_INVALID_HANDLE;
}

Result CKxGenEnumObject::GetPosition(CKxEnumContext* ctx, uint32_t* out)
{
    return ctx ? ContextEnumerator(ctx)->GetPosition(nullptr, out) : EKX_INVALID_HANDLE;
}

Result CKxGenEnumObject::SetPosition(CKxEnumContext* ctx, uint32_t position)
{
    return ctx ? ContextEnumerator(ctx)->SetPosition(nullptr, position) : EKX_INVALID_HANDLE;
}

Result CKxGenEnumObject::EnumObjectsNext(CKxEnumContext* ctx, IKxObject** out)
{
    return ctx ? ContextEnumerator(ctx)->EnumObjectsNext(nullptr, out) : EKX_INVALID_HANDLE;
}

Result CKxGenEnumObject::EnumObjectsNextAt(CKxEnumContext* ctx, uint32_t index, IKxObject** out)
{
    return ctx ? ContextEnumerator(ctx)->EnumObjectsNextAt(nullptr, index, out) : EKX_INVALID_HANDLE;
}

Result CKxGenEnumObject::EnumObjectsNextN(CKxEnumContext* ctx, uint32_t count, IKxObjectList** out)
{
    return ctx ? ContextEnumerator(ctx)->EnumObjectsNextN(nullptr, count, out) : EKX_INVALID_HANDLE;
}

Result CKxGenEnumObject::EnumObjectsReset(CKxEnumContext* ctx)
{
    return ctx ? ContextEnumerator(ctx)->EnumObjectsReset(nullptr) : EKX_INVALID_HANDLE;
}

// The reference is released even if ending the enumeration fails, so ctx must not be used again
// whatever the result, not even to retry the end.
Result CKxGenEnumObject::EnumObjectsEnd(CKxEnumContext* ctx)
{
    if (!ctx)
        return EKX_INVALID_HANDLE;
    IKxObjectEnumerator* context = ContextEnumerator(ctx);
    const Result r = context->EnumObjectsEnd(nullptr);
    context->Release();
    return r;
}
