// The child operations of a phone container: add, update, delete (flat or
// recursive), copy and move, each carried to the phone through the gateway.
#include "WpdContainer.h"

#include "KxAddObjectHandler.h"
#include "KxGenObject.h"
#include "KxStorageSession.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdManagerItf.h"
#include "WpdFile.h"
#include "WpdFileKeys.h"
#include "WpdFolder.h"
#include "WpdGatewayText.h"
#include "WpdObjectWalk.h"
#include "WpdPhone.h"

#include <QString>

namespace Kx::Wpd {

namespace {

constexpr uint32_t kAttrDeletable = 0x04;
constexpr uint32_t kNewFolderAttributes = 0x30007;
constexpr uint32_t kNewFileAttributes = 0x07;
// Copy and move flags: 0 the phone copies itself; 1 replace, 2 number a
// taken name (both through an add into the target).
constexpr uint32_t kMostCopyFlags = 2;
// EnumObjectsBegin option: read the children from the phone.
constexpr uint32_t kListFromPhone = 1;

// The child of `container` with the id `id` (from its own store).
CKxPtr<IKxObject> ChildOf(IKxObject* container, const Guid& id)
{
    CKxPtr<IKxObjectEnumerator> children;
    CheckResult(children.QueryFrom(container));
    CKxPtr<IKxObject> child;
    CheckResult(children->GetObject(id, child.ResetForOutput()));
    if (!child)
        throw EKX_NOT_FOUND;
    return child;
}

uint32_t ClassCode(IKxObject* object)
{
    uint32_t cls = 0;
    CheckResult(object->GetClass(&cls));
    return cls;
}

// The name a child is known by on the phone: its folder or file name.
std::u16string PhoneNameOf(IKxObject* object)
{
    std::u16string name;
    const PropKey& key = ClassCode(object) == kClassContainer ? kKxFolderNameKey : kKxFileNameKey;
    if (Failed(ReadText(object, key, &name)))
        CheckResult(NameOf(object, &name));
    return name;
}

// The children of a container listed from the phone.
std::vector<CKxPtr<IKxObject>> ListFresh(IKxObject* container)
{
    std::vector<CKxPtr<IKxObject>> out;
    ChildWalk walk(container, kListFromPhone);
    CKxPtr<IKxObject> child;
    while (walk.Next(&child))
        out.push_back(child);
    return out;
}

// The child of `folder` of that class and name as the phone lists it now;
// null when there is none.
CKxPtr<IKxObject> NamedChild(IKxObject* folder, uint32_t cls, const std::u16string& name)
{
    const QString wanted = QString::fromStdU16String(name);
    for (const CKxPtr<IKxObject>& candidate : ListFresh(folder)) {
        if (ClassCode(candidate) == cls &&
            QString::fromStdU16String(PhoneNameOf(candidate)).compare(wanted, Qt::CaseInsensitive) == 0)
            return candidate;
    }
    return {};
}

// True when every object below `source` has a counterpart of the same
// class and name below `copy`: a folder copy that holds less must not let a
// move delete its source.
bool HoldsAllOf(IKxObject* source, IKxObject* copy)
{
    for (const CKxPtr<IKxObject>& child : ListFresh(source)) {
        const uint32_t cls = ClassCode(child);
        CKxPtr<IKxObject> match = NamedChild(copy, cls, PhoneNameOf(child));
        if (!match || (cls == kClassContainer && !HoldsAllOf(child, match)))
            return false;
    }
    return true;
}

// True when both files carry the same size and modified time: a file the
// target held already stands for a moved one only then.
bool SameContent(IKxObject* a, IKxObject* b)
{
    for (const PropKey& key : {kKxFileSizeKey, kKxModifiedTimeKey}) {
        CKxPtr<IKxVariant> x, y;
        if (Failed(a->GetProperty(key, x.ResetForOutput())) || Failed(b->GetProperty(key, y.ResetForOutput())) ||
            !x || !y || !x->IsEqual(y))
            return false;
    }
    return true;
}

// What a copy or move left at the destination: the object there and its id.
struct Placed {
    CKxPtr<IKxObject> object;
    Guid id;
};

// Copies or moves the phone object `source` into the phone folder `into`
// through the folder's own object manager, in a change set of its own that
// stores what it makes. A folder that meets a folder of its name there has
// its children placed into that folder one by one; a child whose name is
// taken there stays where it was. A move lets a source go only once its
// content is at the destination: a file the folder held already must match
// it in size and modified time, and a folder copy must hold every child.
// The first failure is the answer; whatever else could go, went.
Result PlaceInto(IWpdManager* gateway, IKxStorageSession* session, IKxObject* source, IKxObject* into,
                 uint32_t flags, bool move, Placed* placed)
{
    const uint32_t cls = ClassCode(source);
    // A folder of the name there is filled here, child by child, so that a
    // child's clash is this placement's answer.
    CKxPtr<IKxObject> there = cls == kClassContainer ? NamedChild(into, kClassContainer, PhoneNameOf(source)) : nullptr;
    CKxPtr<CKxAddObjectHandler> handler(new CKxAddObjectHandler(session));
    Guid newId;
    Result r = EKX_ALREADY_EXIST;
    bool alreadyThere = true;
    if (!there) {
        Guid sourceId;
        CheckResult(source->GetOid(&sourceId));
        r = handler->AddObject(into, source, flags, &newId);
        // The handler names the source by its copy: it keeps its own id.
        CheckResult(source->SetOid(sourceId));
        alreadyThere = r == EKX_ALREADY_EXIST || (Succeeded(r) && handler->AlreadyThere());
    }
    if (cls == kClassContainer && alreadyThere) {
        if (!there)
            there = NamedChild(into, kClassContainer, PhoneNameOf(source));
        if (!there)
            return Failed(r) ? r : EKX_NOT_FOUND;
        Result first = KX_OK;
        for (const CKxPtr<IKxObject>& child : ListFresh(source)) {
            Placed inner;
            const Result one = PlaceInto(gateway, session, child, there, flags, move, &inner);
            if (Failed(one) && Succeeded(first))
                first = one;
        }
        if (Failed(first))
            return first;
        placed->object = there;
        CheckResult(there->GetOid(&placed->id));
        // Every child went: the emptied folder goes too.
        return move ? gateway->DeleteObject(source, false) : KX_OK;
    }
    if (Failed(r))
        return r;
    placed->object = handler->AddedObject();
    placed->id = newId;
    if (cls == kClassItem && alreadyThere) {
        CKxPtr<IKxObject> there = NamedChild(into, kClassItem, PhoneNameOf(source));
        if (!there || !SameContent(source, there))
            return EKX_ALREADY_EXIST; // another file holds the name: both stay
        placed->object = there;
        CheckResult(there->GetOid(&placed->id));
    }
    if (!move)
        return KX_OK;
    if (cls == kClassContainer) {
        CKxPtr<IKxObject> copy = placed->object ? placed->object : ChildOf(into, newId);
        if (!HoldsAllOf(source, copy))
            return EKX_FAILED; // the source stays where it was
    }
    return gateway->DeleteObject(source, cls == kClassContainer);
}
} // namespace

std::vector<Guid> NewMediaResources(const Guid& type)
{
    if (type == kKxTypeAudio)
        return {kKxResourceCoverArt};
    if (type == kKxTypeImage)
        return {kKxResourceThumbnail};
    if (type == kKxTypeVideo)
        return {kKxResourceThumbnail, kKxResourceSecondVideoImage};
    return {};
}

void FilePersistentId(IKxStorageSession* session, IKxObject* object)
{
    std::u16string persistent;
    if (!session || Failed(ReadText(object, kKxPersistentIdKey, &persistent)) || persistent.empty())
        return;
    Guid id;
    CheckResult(object->GetOid(&id));
    CheckResult(session->AddPathWithId(id, persistent.c_str()));
}

Kx::Result AddPhoneChild(IKxObject* container, CKxOperItem* item, IKxStorageSession* session)
{
    if (!container || !item)
        return EKX_INVALID_PARAMETER;
    IKxObject* source = item->Object();
    if (!source)
        return EKX_INVALID_PARAMETER;
    const Result r = Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(container);
        CKxPtr<CKxString> parentId(new CKxString(PhoneIdOf(gateway, container).c_str()));
        const uint32_t cls = ClassCode(source);
        CKxPtr<IKxObject> made;
        if (cls == kClassContainer) {
            made.Assign(static_cast<IKxObject*>(new WpdFolder()));
            CheckResult(made->SetAttributes(kNewFolderAttributes));
        } else if (cls == kClassItem) {
            made.Assign(static_cast<IKxObject*>(new WpdFile()));
            CheckResult(made->SetAttributes(kNewFileAttributes));
        }
        if (made)
            CheckResult(item->HoldReplacement(made));
        const Result created = gateway->CreateDeviceObject(parentId, source, made, nullptr, item->Flags(), session,
                                                           container, false);
        // A copy of a folder (its source has its own ids) meeting a folder of
        // its name fills it: the add stands for the folder that is there,
        // and the commit copies the source's children into it. A file of
        // the name is the clash, and so is any name taken for a new folder.
        const bool copy = !item->QueuedSid().IsNull() && !item->QueuedOid().IsNull() && !item->QueuedPid().IsNull();
        if (created == EKX_ALREADY_EXIST && cls == kClassContainer && copy) {
            CKxPtr<IKxObject> there = NamedChild(container, kClassContainer, PhoneNameOf(made));
            if (!there)
                return EKX_ALREADY_EXIST;
            CheckResult(item->HoldReplacement(there));
            item->SetFlags(item->Flags() | kOperFlagSkipCommit); // its record is there already
            return KX_OK;
        }
        CheckResult(created);
        if (!made)
            return KX_OK;
        FilePersistentId(session, made);
        CKxPtr<IKxObjectInternal> internal;
        CheckResult(internal.QueryFrom(container));
        const Result initialized = internal->InitializeChild(made);
        if (Succeeded(initialized) && cls == kClassItem && session) {
            Guid id, type;
            CheckResult(made->GetOid(&id));
            CheckResult(made->GetType(&type));
            for (const Guid& resource : NewMediaResources(type))
                // A source without that resource has nothing to give.
                IgnoreResult(session->CopyResource(id, resource, source));
        }
        return initialized;
    });
    return r == EKX_NOT_INITIALIZED ? EKX_CONNECTION_LOST : r;
}

Kx::Result UpdatePhoneChild(IKxObject* container, CKxOperItem* item)
{
    if (!container || !item || !item->Object())
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(container);
        Guid newId;
        CheckResult(gateway->UpdateObjectProperties(item->Object(), &newId, container));
        // A renamed object keeps its persistent id, and so its id: a result id
        // equal to the old one is no change of id, which the store would
        // refuse as moving the record onto itself.
        if (!newId.IsNull() && newId != item->ObjectId())
            item->SetTargetId(newId);
        return KX_OK;
    });
}

Kx::Result DeletePhoneChild(IKxObject* container, CKxOperItem* item, bool recursive)
{
    if (!container || !item)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(container);
        CKxPtr<IKxObject> child = ChildOf(container, item->ObjectId());
        uint32_t attributes = 0;
        CheckResult(child->GetAttributes(&attributes));
        if (!(attributes & kAttrDeletable))
            return EKX_FILE_NO_PERMISSION;
        return gateway->DeleteObject(child, recursive && ClassCode(child) != kClassItem);
    });
}

Kx::Result CopyOrMovePhoneChild(IKxObject* container, CKxOperItem* item, IKxStorageSession* session, bool move)
{
    if (!container || !item)
        return EKX_INVALID_PARAMETER;
    if (item->Flags() > kMostCopyFlags)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(container);
        IKxObject* target = item->Object();
        if (!target)
            return EKX_INVALID_PARAMETER;
        CKxPtr<IKxObject> child = ChildOf(container, item->ObjectId());
        const uint32_t cls = ClassCode(child);
        const uint32_t flags = item->Flags();

        if (cls == kClassContainer || (cls == kClassItem && flags != 0)) {
            Placed placed;
            const Result r = PlaceInto(gateway, session, child, target, flags, move, &placed);
            // The handler gave the child the new id: it keeps its own.
            CheckResult(child->SetOid(item->ObjectId()));
            if (Failed(r))
                return r;
            if (placed.object)
                CheckResult(item->HoldReplacement(placed.object));
            item->SetTargetId(placed.id);
            if (move && session)
                CheckResult(session->DeleteObject(item->ObjectId(), kOperFlagsMovedSource));
            // The target's change set stored the new object already.
            item->SetFlags(flags | kOperFlagSkipCommit);
            return KX_OK;
        }
        if (cls != kClassItem)
            return EKX_NOT_SUPPORTED;

        // The phone copies or moves the file itself.
        Guid newId;
        CheckResult(gateway->CopyOrMoveObject(child, target, move, &newId));
        // The result is a copy of the child: the child itself still stands
        // for the phone object it was listed as.
        CKxPtr<IKxObject> result(static_cast<IKxObject*>(new WpdFile()));
        CheckResult(result->CopyFrom(child));
        Guid targetId;
        CheckResult(target->GetOid(&targetId));
        CheckResult(result->SetOid(newId));
        CheckResult(result->SetPid(targetId));
        CheckResult(item->HoldReplacement(result));
        item->SetTargetId(newId);
        const std::u16string name = PhoneNameOf(child);
        const std::u16string folder = PhoneIdOf(gateway, target);
        CKxPtr<CKxString> persistent(new CKxString());
        const Result found = gateway->FindChildByName(folder.c_str(), name.c_str(), nullptr, nullptr, persistent);
        if (Failed(found) && found != EKX_ALREADY_EXIST)
            return found;
        CKxPtr<CKxVariant> text(new CKxVariant(persistent->GetBuffer() ? persistent->GetBuffer() : u""));
        CheckResult(result->SetPropertyImpl(kKxPersistentIdKey, text, kPropFlagsPublic));
        FilePersistentId(session, result);
        return KX_OK;
    });
}

} // namespace Kx::Wpd
