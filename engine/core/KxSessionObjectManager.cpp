// The object-manager set of a session: children of an engine container are
// added, updated, deleted, recovered, copied and moved at once (the
// container named by storage and object id) or queued in a manage context
// the client began, which a commit runs.
//
// A client's object record is loaded into a free-standing object of the
// command's own (CKxGenAddObject). An add always works on that copy, also
// when the record names a live engine object, so that no client changes an
// object in the tree by adding it somewhere; an update changes the named
// object itself. A copy of a live object without content of the client's
// own reads the live object's content (never writes it), so that adding a
// drive's or a phone's file to a library copies its bytes. A new file-like item gets a missing name, a media type from
// its file name's extension and, when it carries no metadata yet, a parse of
// its content.

#include "KxSessionEndPoint.h"

#include "KxCommandSets.h"
#include "KxEngine.h"
#include "KxEngineObject.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxPropIdList.h"
#include "KxResourceManager.h"
#include "KxSessionParams.h"
#include "KxString.h"
#include "KxTransfer.h"

#include <QString>
#include <QStringList>

using namespace Kx;

// The object an add or update command works on: an engine object kept in
// memory whose reference list is an ordinary property, so that nothing of it
// reaches a database before a container takes it.
class CKxGenAddObject : public CKxEngineObjectImpl {
public:
    // The live object whose content this copy reads when it has none of
    // its own.
    void SetSource(IKxObject* source) { m_source = source; }
    Result GetResourceStream(Guid id, uint32_t mode, IKxResStream** out, uint8_t scope) override
    {
        const Result own = CKxEngineObject<IKxObject>::GetResourceStream(id, mode, out, scope);
        if (Succeeded(own) || !m_source || (mode & Resource::kModeWrite) != 0)
            return own;
        CKxPtr<IKxResourceManager> resources;
        if (Failed(resources.QueryFrom(m_source.Get())) || !resources)
            return own;
        return resources->GetResourceStream(id, mode, out, scope);
    }
    // The reference list property; absent: an empty list.
    Result GetReferences(IKxGuidList** out, uint32_t) override
    {
        if (!out)
            return Kx::EKX_INVALID_PARAMETER;
        return Guard([&]() -> Result {
            CKxPtr<CKxGuidList> list(new CKxGuidList());
            CKxPtr<IKxVariant> value;
            if (Succeeded(GetPropertyImpl(kKeyReferences, value.ResetForOutput(), kPropFlagsPublic)) && value) {
                CKxPtr<IKxGuidList> held;
                CheckResult(value->GetGuidList(held.ResetForOutput()));
                if (held)
                    CheckResult(list->CopyFrom(held.Get()));
            }
            *out = static_cast<IKxGuidList*>(list.Detach());
            return Kx::KX_OK;
        });
    }
    Result SetReferences(IKxGuidList* list, uint32_t) override
    {
        if (!list)
            return Kx::EKX_INVALID_PARAMETER;
        return Guard([&]() -> Result {
            CKxVariant value;
            CheckResult(value.SetGuidList(list));
            return SetPropertyImpl(kKeyReferences, &value, kPropFlagsPublic);
        });
    }

private:
    ~CKxGenAddObject() override = default;
    // A copy made for one command is let go without a tear-down: the
    // command releases the temporary content it stored itself, and a queued
    // add keeps its content until the commit has taken it.
    void Retire() override {}

    CKxPtr<IKxObject> m_source;
};

namespace {

using Transfer::kKeyFileName;
using Transfer::kTypeAudio;
using Transfer::kTypeImage;
using Transfer::kTypeVideo;
// The plain file type, which an extension may sharpen into a media type.
constexpr Guid kTypeFile = Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}");

bool IsFileLike(const Guid& type)
{
    return type == kTypeFile || type == kTypeAudio || type == kTypeVideo || type == kTypeImage;
}

// The media type a file name's extension gives ("file" when none fits).
Guid TypeOfFileName(CKxEngine::MediaTypeBySuffix typer, const QString& name)
{
    if (!typer)
        return kTypeFile;
    static const QStringList kImage{"jpg", "jpeg", "png", "gif", "tiff", "tif", "bmp"};
    static const QStringList kAudio{"mp3", "aac", "wma", "wav", "m4a", "amr", "mka"};
    static const QStringList kVideo{"avi", "mpeg", "mpg", "wmv", "3gp", "3gp2", "mp4",
                                    "asf", "rm",   "qt",  "xvid", "mov", "m4v",  "mkv"};
    const qsizetype dot = name.lastIndexOf(u'.');
    return typer(kImage, kAudio, kVideo, dot < 0 ? QString() : name.mid(dot + 1));
}

QString TextOf(IKxVariant* value)
{
    CKxPtr<IKxString> text;
    if (!value || Failed(value->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
        return QString();
    return QString::fromUtf16(text->GetBuffer(), text->GetLength());
}

// True when the object has values in the category.
bool HasValuesIn(IKxObject* object, const Guid& category)
{
    CKxPtr<IKxPropIdList> ids;
    return Succeeded(object->GetPropertyIds(kIdsWithValues, ids.ResetForOutput(), &category)) && ids
        && ids->GetCount() > 0;
}

// A file-like item added: "File name" and "Object name" fill each other,
// "file" becomes the media type of the name's extension, and an item of a
// media type that carries no metadata yet is parsed. Only a missing name
// fails the add; the parse never does.
Result DescribeNewItem(CKxEngine* engine, IKxObject* object)
{
    CKxPtr<IKxVariant> fileName;
    if (Succeeded(object->GetPropertyImpl(kKeyFileName, fileName.ResetForOutput(), kPropFlagsPublic)) && fileName) {
        CKxPtr<IKxString> name;
        if (Failed(object->GetName(name.ResetForOutput())) || !name)
            CheckResult(object->SetPropertyImpl(kKeyName, fileName.Get(), kPropFlagsPublic));
    } else {
        CKxPtr<IKxVariant> name;
        if (Failed(object->GetPropertyImpl(kKeyName, name.ResetForOutput(), kPropFlagsPublic)) || !name)
            return Kx::EKX_INVALID_PARAMETER;
        CheckResult(object->SetPropertyImpl(kKeyFileName, name.Get(), kPropFlagsPublic));
    }
    Guid type;
    CheckResult(object->GetType(&type));
    CKxPtr<IKxVariant> named;
    const bool hasName = Succeeded(object->GetProperty(kKeyFileName, named.ResetForOutput())) && named;
    if (type == kTypeFile && hasName)
        type = TypeOfFileName(engine->MediaTyper(), TextOf(named.Get()));
    if (type == kTypeFile)
        return Kx::KX_OK;
    CheckResult(object->SetType(type));
    const Guid& own = type == kTypeAudio ? Transfer::kAudioCategory
        : type == kTypeVideo             ? Transfer::kVideoCategory
                                                : Transfer::kImageCategory;
    if (HasValuesIn(object, Transfer::kMediaCategory) || HasValuesIn(object, own) || !hasName)
        return Kx::KX_OK;
    CKxPtr<IParserEngine> parser;
    if (Succeeded(engine->GetParserEngine(parser.ResetForOutput())) && parser)
        IgnoreResult(parser->ParseObject(object, Resource::kContentId, named.Get())); // metadata is a bonus
    return Kx::KX_OK;
}

// A client names content by its bytes, never by a path the engine would
// open: a resource that carries a "Resource url" is refused.
Result CheckNoResourcePaths(IKxResourceManager* manager)
{
    CKxPtr<IKxGuidList> ids;
    CheckResult(manager->GetResourceIds(ids.ResetForOutput(), 0));
    const uint32_t n = ids ? ids->GetCount() : 0;
    for (uint32_t i = 0; i < n; ++i) {
        Guid id;
        CheckResult(ids->GetAt(i, &id));
        CKxPtr<IKxPropertyList> info;
        if (Failed(manager->GetResourceInfo(id, info.ResetForOutput(), kResourceScopeOwn)) || !info)
            continue;
        CheckResult(RejectResourcePath(info.Get()));
    }
    return Kx::KX_OK;
}

} // namespace

Result Kx::RejectResourcePath(IKxPropertyList* info)
{
    CKxPtr<IKxVariant> path;
    if (info && Succeeded(info->GetValue(Resource::kKeyPath, path.ResetForOutput())) && path)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::KX_OK;
}

Result CKxSessionEndPoint::BeginManage(IKxCommand* command)
{
    uint32_t flags = 0;
    CheckResult(ReadUInt32Param(command, Cmd::kParamFlags, &flags));
    ManageContext entry;
    CheckResult(FindInterface(command, Cmd::kParamObjectId, entry.owner));
    CheckResult(entry.owner->ManageObjectsBegin(flags, &entry.context));
    const uint64_t handle = m_nextContext++;
    // Entered first: whatever fails below, release-all ends it.
    m_manageContexts.emplace(handle, std::move(entry));
    CheckResult(command->Reset());
    return SetUInt64Param(command, Cmd::kParamContextHandle, handle);
}

Result CKxSessionEndPoint::AddOrUpdate(IKxCommand* command, IKxObjectManager* manager, CKxManageContext* context,
                                       bool add)
{
    CKxPtr<IKxVariant> record;
    if (Failed(command->GetParam(Cmd::kParamObject, record.ResetForOutput())) || !record)
        return Kx::EKX_INVALID_PARAMETER;
    CKxPtr<CKxGenAddObject> loaded(new CKxGenAddObject());
    CKxPtr<IKxObject> object;
    CheckResult(object.QueryFrom(static_cast<IKxObject*>(loaded.Get())));
    uint32_t cls = 0;
    Guid iid;
    CheckResult(record->GetObjectRecord(&cls, &iid, object.Get()));
    uint32_t flags = 0;
    if (add)
        CheckResult(ReadUInt32Param(command, Cmd::kParamFlags, &flags));

    // An update names the live object it changes; an add keeps working on
    // its copy whatever the record names.
    Guid storageId, objectId;
    CheckResult(object->GetSid(&storageId));
    CheckResult(object->GetOid(&objectId));
    CKxPtr<IKxObject> live;
    if (!add && !storageId.IsNull() && !objectId.IsNull()
        && Succeeded(m_engine->FindObject(storageId, objectId, live.ResetForOutput())) && live) {
        CheckResult(live->CopyFrom(object.Get()));
        object = live;
    }

    CKxPtr<IKxVariant> resources;
    const bool ownContent =
        Succeeded(command->GetParam(Cmd::kParamResourceManager, resources.ResetForOutput())) && resources;
    if (add && !ownContent && !storageId.IsNull() && !objectId.IsNull()
        && Succeeded(m_engine->FindObject(storageId, objectId, live.ResetForOutput())) && live)
        loaded->SetSource(live.Get());
    if (ownContent) {
        CKxPtr<IKxObjectInternal> inner;
        if (Succeeded(inner.QueryFrom(object.Get()))) {
            CKxPtr<IKxResourceManager> manager;
            CheckResult(inner->GetResourceManager(manager.ResetForOutput(), true));
            if (!manager)
                return Kx::EKX_INVALID_POINTER;
            CheckResult(resources->GetObjectRecord(&cls, &iid, manager.Get()));
            const Result checked = CheckNoResourcePaths(manager.Get());
            if (Failed(checked)) {
                IgnoreResult(inner->ReleaseResources()); // the refused content goes with the command
                return checked;
            }
        }
    }

    if (add) {
        Guid type;
        CheckResult(object->GetType(&type));
        if (IsFileLike(type))
            CheckResult(DescribeNewItem(m_engine, object.Get()));
    }

    const Result r = add ? manager->AddObject(context, object.Get(), flags) : manager->UpdateObject(context, object.Get());
    CheckResult(command->Reset());
    if (Failed(r) || context)
        return r;
    // Run at once: the reply names the object as it now stands. What cannot
    // be written here does not undo the operation.
    IgnoreResult(Guard([&]() -> Result {
        CKxPtr<IKxObjectInternal> inner;
        if (Succeeded(inner.QueryFrom(object.Get())))
            IgnoreResult(inner->ReleaseResources()); // the temporary content has been stored
        CheckResult(object->GetSid(&storageId));
        CheckResult(object->GetOid(&objectId));
        CheckResult(SetGuidParam(command, Cmd::kParamStorageId, storageId));
        CheckResult(SetGuidParam(command, Cmd::kParamObjectId, objectId));
        CKxPtr<IKxObject> now = object;
        if (add)
            CheckResult(m_engine->FindObject(storageId, objectId, now.ResetForOutput()));
        return SetObjectParam(command, Cmd::kParamObject, now.Get(), RecordId::Oid);
    }));
    return r;
}

Result CKxSessionEndPoint::CopyOrMove(IKxCommand* command, IKxObjectManager* manager, CKxManageContext* context,
                                      bool move)
{
    Guid storageId, childId, targetStorage, targetObject;
    uint32_t flags = 0;
    if (Failed(ReadGuidParam(command, Cmd::kParamStorageId, &storageId))
        || Failed(ReadGuidParam(command, Cmd::kParamObjectId, &childId))
        || Failed(ReadGuidParam(command, Cmd::kParamTargetStorageId, &targetStorage))
        || Failed(ReadGuidParam(command, Cmd::kParamTargetObjectId, &targetObject))
        || Failed(ReadUInt32Param(command, Cmd::kParamFlags, &flags)))
        return Kx::EKX_INVALID_PARAMETER;
    CheckResult(command->Reset());
    CKxPtr<IKxObject> target;
    CheckResult(m_engine->FindObject(targetStorage, targetObject, target.ResetForOutput()));
    Guid newId;
    const Result r = move ? manager->MoveObject(context, childId, target.Get(), flags, &newId)
                          : manager->CopyObject(context, childId, target.Get(), flags, &newId);
    if (Succeeded(r))
        CheckResult(SetGuidParam(command, Cmd::kParamObjectId, newId));
    return r;
}

Result CKxSessionEndPoint::Commit(IKxCommand* command, IKxObjectManager* manager, CKxManageContext* context)
{
    bool notify = false;
    if (Failed(ReadParam(command, Cmd::kParamNotify, &IKxVariant::GetBool, &notify)))
        notify = false;
    CheckResult(command->Reset());
    CKxPtr<CKxSessionNotifier> notifier;
    if (notify)
        notifier = MakeNotifier(command->GetObjectHandle(), IID_IKxObjectManagerNtf);
    const Result r = manager->CommitChanges(context, notifier ? static_cast<IKxObjectManagerNtf*>(notifier.Get())
                                                              : nullptr);
    // A storage thread that still holds it finds it unlinked.
    DropNotifier(notifier);
    return r;
}

Result CKxSessionEndPoint::HandleManagerCommand(IKxCommand* command, uint32_t code)
{
    using namespace Cmd::ObjectManager;
    if (code == kBegin)
        return BeginManage(command);

    CKxPtr<IKxObjectManager> manager;
    CKxManageContext* context = nullptr;
    uint64_t handle = 0;
    CKxPtr<IKxVariant> sent;
    if (Succeeded(command->GetParam(Cmd::kParamContextHandle, sent.ResetForOutput())) && sent) {
        CheckResult(sent->GetUInt64(&handle));
        const auto it = m_manageContexts.find(handle);
        if (it == m_manageContexts.end())
            return Kx::EKX_NOT_FOUND;
        CheckResult(manager.QueryFrom(it->second.owner.Get()));
        context = it->second.context;
    } else {
        CheckResult(FindInterface(command, Cmd::kParamParentId, manager));
    }

    switch (code) {
    case kGetSupportedObjects: {
        CKxPtr<IKxObjectList> list;
        const Result r = manager->GetSupportedObjects(list.ResetForOutput());
        CheckResult(command->Reset());
        CheckResult(r);
        return SetListParam(command, Cmd::kParamObjectList, IID_IKxObjectList, list.Get());
    }
    case kAddObject:
    case kUpdateObject:
        return AddOrUpdate(command, manager.Get(), context, code == kAddObject);
    case kDeleteObject: {
        Guid childId;
        uint32_t flags = 0;
        if (Failed(ReadGuidParam(command, Cmd::kParamObjectId, &childId))
            || Failed(ReadUInt32Param(command, Cmd::kParamFlags, &flags)))
            return Kx::EKX_INVALID_PARAMETER;
        CheckResult(command->Reset());
        return manager->DeleteObject(context, childId, flags);
    }
    case kRecoverObject: {
        Guid childId;
        if (Failed(ReadGuidParam(command, Cmd::kParamObjectId, &childId)))
            return Kx::EKX_INVALID_PARAMETER;
        CheckResult(command->Reset());
        return manager->RecoverObject(context, childId);
    }
    case kCopyObject:
    case kMoveObject:
        return CopyOrMove(command, manager.Get(), context, code == kMoveObject);
    case kCommitChanges:
        return Commit(command, manager.Get(), context);
    case kGetResults:
        // The client's reset of a batch: the results of a commit went to its
        // notifier as it ran, so what is left to do is to discard what the
        // batch still holds, as the caller asked.
        CheckResult(command->Reset());
        if (!context)
            return Kx::EKX_INVALID_HANDLE;
        return manager->ResetChanges(context);
    case kEnd: {
        CheckResult(command->Reset());
        if (!context)
            return Kx::EKX_NOT_FOUND;
        const auto it = m_manageContexts.find(handle);
        ManageContext gone = std::move(it->second);
        m_manageContexts.erase(it);
        return gone.owner->ManageObjectsEnd(gone.context);
    }
    default:
        return Kx::EKX_NOT_SUPPORTED;
    }
}

void CKxSessionEndPoint::EndManageContexts()
{
    std::map<uint64_t, ManageContext> gone;
    gone.swap(m_manageContexts);
    for (auto& [handle, entry] : gone)
        IgnoreResult(entry.owner->ManageObjectsEnd(entry.context)); // the session ends whatever it answers
}
