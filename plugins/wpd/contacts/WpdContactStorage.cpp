// The contacts service's children: the contact storage and its two
// libraries, and the allocator that rebuilds the storage's objects.
#include "WpdContacts.h"

#include "KxStorageSession.h"
#include "KxStorageSessionItf.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "WpdContactService.h"
#include "WpdPhone.h"
#include "WpdStorage.h"

namespace Kx::Wpd {

namespace {

// Builds the fixed top of the contacts tree from the service down, rebuilds stored objects below
// it and resolves phone ids for contacts-service objects. The service adds one storage and the
// storage adds two libraries, each under an id computed from its parent's, so a repeated load
// finds what is already there instead of adding it twice. When objects come back from the store,
// AllocateObject picks the class and InitializeObject then attaches the object to this storage.
// The helpers report failure by throwing, so code that calls them or CheckResult runs inside
// Guard, which turns the throw into a result.
Guid OwnOid(IKxObject* object)
{
    Guid id;
    CheckResult(object->GetOid(&id));
    return id;
}

bool Present(IKxStorageSession* session, const Guid& id)
{
    // An object the session knows but has marked deleted counts as absent, so the loaders below
    // add it again.
    return session->IsKnownObject(id) && !session->IsDeletedObject(id);
}

} // namespace

const Guid& ContactFormat()
{
    return KxFormatForWpdFormat(pd::kFormatAbstractContact);
}

const Guid& ContactGroupFormat()
{
    return KxFormatForWpdFormat(pd::kFormatContactGroup);
}

std::u16string ServiceObjectPhoneId(IWpdManager* gateway, IKxObject* object)
{
    CKxPtr<CKxString> cached(new CKxString());
    // A failed call, a null buffer and an empty text all count as a cache miss and lead to the
    // look-up below.
    if (Succeeded(gateway->GetObjectId(object, cached)) && cached->GetBuffer() && *cached->GetBuffer())
        return cached->GetBuffer();
    // The device's content does not see the service's objects: the service
    // itself is asked.
    CKxPtr<IKxVariant> value;
    CheckResult(object->GetPropertyImpl(kKxPersistentIdKey, value.ResetForOutput(), kPropFlagsPublic));
    CKxPtr<IKxString> persistent;
    if (!value || Failed(value->GetString(persistent.ResetForOutput())) || !persistent || !persistent->GetBuffer())
        throw EKX_NOT_AVAILABLE;
    std::shared_ptr<pd::Content> content;
    CheckResult(gateway->GetServiceContent(kServiceContacts, &content));
    std::vector<pd::PropValue> ids;
    // One persistent id is asked for, so only the first answer matters; an answer of another kind
    // or an empty text is treated as not found.
    CheckWpd(content->GetObjectIdsFromPersistentUniqueIds({persistent->GetBuffer()}, &ids));
    if (ids.empty() || ids.front().Kind() != pd::ValueKind::String || ids.front().Text().empty())
        throw EKX_NOT_AVAILABLE;
    // Stored under the persistent id, so that a later call can be answered by GetObjectId above
    // without asking the phone.
    CheckResult(gateway->CacheObjectId(persistent->GetBuffer(), ids.front().Text().c_str()));
    return ids.front().Text();
}

// ---- the service ----

Kx::Result WpdContactService::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        // The mask is combined with the service's id byte by byte: a first id byte of 10 hex and
        // the mask's 36 hex give 26 hex.
        const Guid id = XorIds(OwnOid(static_cast<IKxObject*>(this)), kContactStorageIdMask);
        if (Present(session, id))
            return KX_OK;
        CKxPtr<IKxObject> storage(static_cast<IKxObject*>(new WpdServiceStorage()));
        // The id has to be in place before InitializeChild, because the storage's Initialize
        // compares it with the one derived from the parent.
        CheckResult(storage->SetOid(id));
        CheckResult(storage->SetType(kTypeStorageContacts));
        CheckResult(storage->SetName(u"Contact storage"));
        CheckResult(InitializeChild(storage));
        const Result added = session->AddObject(storage, 0);
        if (Failed(added))
            IgnoreResult(storage->Uninitialize()); // the storage is dropped; the answer is the add's
        return added;
    });
}

// ---- the storage ----

Kx::Result WpdServiceStorage::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(SetType(kTypeStorageContacts));
        CheckResult(SetName(u"Contact storage"));
        CheckResult(CKxStorageObjectImpl::Initialize());
        CheckResult(SetFormat(kFormatLocalDatabaseStore));
        Guid own, parent;
        CheckResult(GetOid(&own));
        CheckResult(GetPid(&parent));
        // The parent id must be set by now; a storage placed below any other parent fails here.
        if (own != XorIds(parent, kContactStorageIdMask))
            return EKX_NOT_INITIALIZED;
        CheckResult(SetPropInfoList(Smart::kTypeLibrary, kFormatContactLibrary, WpdContactLibrary::PropInfoList()));
        return SetPropInfoList(Smart::kTypeLibrary, kFormatGroupLibrary, WpdContactLibrary::PropInfoList());
    });
}

Kx::Result WpdServiceStorage::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        Guid own, parent;
        CheckResult(GetOid(&own));
        CheckResult(GetPid(&parent));
        // Unlike Initialize, a mismatch is no error here: the storage just gets no libraries.
        if (own != XorIds(parent, kContactStorageIdMask))
            return KX_OK;
        // The references are to namespace constants, which outlive the table.
        struct Library {
            const Guid& mask;
            const Guid& format;
            const char16_t* name;
        };
        const Library libraries[] = {{kContactsLibraryIdMask, kFormatContactLibrary, u"Contacts"},
                                     {kGroupsLibraryIdMask, kFormatGroupLibrary, u"Groups"}};
        for (const Library& library : libraries) {
            const Guid id = XorIds(own, library.mask);
            // Each library is checked by itself: with Contacts present and Groups missing, only
            // Groups is added. A load that failed after the first library can therefore be
            // repeated.
            if (Present(session, id))
                continue;
            CKxPtr<IKxObject> child(static_cast<IKxObject*>(new WpdContactLibrary()));
            CheckResult(child->SetOid(id));
            // Both libraries are the same class, and the format is what tells them apart.
            CheckResult(child->SetFormat(library.format));
            CheckResult(child->SetName(library.name));
            CheckResult(InitializeChild(child));
            CheckResult(session->AddObject(child, 0));
        }
        return KX_OK;
    });
}

Kx::Result WpdServiceStorage::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    if (!item)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        // The kind is tested before the object, so an add without an object answers
        // EKX_NOT_SUPPORTED rather than EKX_INVALID_PARAMETER.
        if (item->Kind() != kOperUpdate)
            return EKX_NOT_SUPPORTED;
        IKxObject* object = item->CurrentObject();
        if (!object)
            return EKX_INVALID_PARAMETER;
        Guid type;
        CheckResult(object->GetType(&type));
        // A library's own values live here only: the phone has no object
        // for it.
        return type == Smart::kTypeLibrary ? KX_OK : EKX_NOT_SUPPORTED;
    });
}

Kx::Result WpdServiceStorage::AllocateObject(Kx::Guid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        if (cls != kClassContainer && cls != kClassItem)
            return EKX_NOT_SUPPORTED;
        CKxPtr<IKxObject> made;
        // Class, type and format must all match: a container of the group type with the contact
        // format makes nothing.
        if (cls == kClassContainer && type == Smart::kTypeLibrary &&
            (format == kFormatContactLibrary || format == kFormatGroupLibrary))
            made.Assign(static_cast<IKxObject*>(new WpdContactLibrary()));
        else if (cls == kClassContainer && type == kTypeContactGroup && format == ContactGroupFormat())
            made.Assign(static_cast<IKxObject*>(new WpdContactGroup()));
        else if (cls == kClassItem && type == kKxContactType && format == ContactFormat())
            made.Assign(static_cast<IKxObject*>(new WpdContact()));
        // Success alone does not mean an object was made, so a caller has to look at *out as well.
        if (!made)
            return KX_OK; // not this storage's kind: *out stays as it was
        return made->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

Kx::Result WpdServiceStorage::InitializeObject(IKxObject* object)
{
    return AttachRebuiltObject(this, object,
                               [this](const Guid& id, QString* out) { return GetObjectMapValue(id, out); });
}

} // namespace Kx::Wpd
