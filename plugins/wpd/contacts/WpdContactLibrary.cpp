// "Contacts" and "Groups": listing the contacts service's objects of one
// kind, and carrying adds, updates and deletes of them to the phone.
#include "WpdContacts.h"

#include "KxPropInfo.h"
#include "KxStorageSession.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "WpdContactPhoto.h"
#include "WpdContainer.h"
#include "WpdGatewayText.h"
#include "WpdObjectWalk.h"

namespace Kx::Wpd {

namespace {

constexpr uint32_t kAttrWritable = 0x2;
constexpr uint32_t kAttrDeletable = 0x4;
constexpr uint32_t kChildAttributes = 0x7;

Guid FormatOf(IKxObject* object)
{
    Guid format;
    CheckResult(object->GetFormat(&format));
    return format;
}

} // namespace

IKxPropInfoList* WpdContactLibrary::PropInfoList()
{
    static const CKxPtr<CKxPropInfoList> list(new CKxPropInfoList());
    return list.Get();
}

Kx::Result WpdContactLibrary::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(SetType(Smart::kTypeLibrary));
        CheckResult(CKxContainerObjectImpl::Initialize());
        const Guid format = FormatOf(this);
        if (format == kFormatContactLibrary) {
            CheckResult(CreateGenObject(kClassItem, kKxContactType, ContactFormat()));
            CheckResult(SetPropInfoList(kKxContactType, ContactFormat(), WpdContact::PropInfoList()));
        } else if (format == kFormatGroupLibrary) {
            CheckResult(CreateGenObject(kClassContainer, kTypeContactGroup, ContactGroupFormat()));
            CheckResult(SetPropInfoList(kTypeContactGroup, ContactGroupFormat(), WpdContactGroup::PropInfoList()));
        }
        uint32_t attributes = 0;
        CheckResult(GetAttributes(&attributes));
        CheckResult(SetAttributes(attributes | kAttrWritable));
        m_serviceKey = kServiceContacts;
        return KX_OK;
    });
}

Kx::Result WpdContactLibrary::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        const bool groups = FormatOf(this) == kFormatGroupLibrary;
        const Guid& wanted = groups ? ContactGroupFormat() : ContactFormat();
        const pd::KeyCollection keys{pd::kObjectPersistentUniqueId, pd::kObjectFormat, pd::kObjectName};
        std::shared_ptr<pd::Content> content;
        CheckResult(gateway->GetServiceContent(m_serviceKey, &content));
        std::shared_ptr<pd::Properties> properties;
        CheckWpd(content->GetProperties(&properties));
        std::u16string serviceId;
        CheckResult(gateway->GetServiceObjectId(m_serviceKey, &serviceId));
        std::unique_ptr<pd::ObjectEnumerator> children;
        CheckWpd(content->EnumObjects(serviceId, &children));
        if (!children)
            return EKX_NOT_INITIALIZED;
        for (;;) {
            std::vector<std::u16string> ids;
            const pd::Status next = children->Next(1, &ids);
            CheckWpd(next);
            if (ids.empty())
                break;
            const std::u16string& wpdId = ids.front();
            pd::Values values;
            CheckWpd(properties->GetValues(wpdId, &keys, &values));
            std::u16string persistent;
            // An object without a persistent id has no lasting identity; one
            // with a NUL in it would be taken for the object named by the text
            // before the NUL.
            if (values.GetString(pd::kObjectPersistentUniqueId, &persistent) != pd::Status::Ok ||
                !IsUsablePersistentId(persistent))
                continue;
            Guid format;
            if (values.GetGuid(pd::kObjectFormat, &format) != pd::Status::Ok || KxFormatForWpdFormat(format) != wanted)
                continue; // another kind (a calendar item, the other library's)
            Guid id;
            CheckResult(MakeNameId(persistent.c_str(), &id));
            if (session->IsKnownObject(id) && !session->IsDeletedObject(id)) {
                CKxPtr<IKxObject> known;
                CheckResult(session->GetObject(id, known.ResetForOutput(), nullptr));
                if (!known)
                    continue;
                CheckResult(gateway->CacheObjectId(persistent.c_str(), wpdId.c_str()));
                CheckResult(known->Refresh(0));
                CheckResult(session->UpdateObject(known, 0));
                continue;
            }
            CKxPtr<IKxObject> child(groups ? static_cast<IKxObject*>(new WpdContactGroup())
                                           : static_cast<IKxObject*>(new WpdContact()));
            CheckResult(child->SetOid(id));
            CheckResult(gateway->CacheObjectId(persistent.c_str(), wpdId.c_str()));
            CheckResult(child->SetAttributes(kChildAttributes));
            CKxPtr<CKxVariant> text(new CKxVariant(persistent.c_str()));
            CheckResult(child->SetPropertyImpl(kKxPersistentIdKey, text, kPropFlagsPublic));
            CheckResult(InitializeChild(child));
            // Filed so that the object rebuilt from the store finds its
            // phone object again.
            CheckResult(session->AddPathWithId(id, persistent.c_str()));
            CheckResult(session->AddObject(child, 0));
            CheckResult(child->Refresh(0));
            if (next == pd::Status::False)
                break;
        }
        return KX_OK;
    });
}

Kx::Result WpdContactLibrary::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        switch (item->Kind()) {
        case kOperAdd:
            return AddContactOrGroup(item, session);
        case kOperUpdate:
            return UpdateContactOrGroup(item, session);
        case kOperDelete:
            return DeleteContactOrGroup(item);
        default:
            return EKX_NOT_SUPPORTED;
        }
    });
}

Kx::Result WpdContactLibrary::BeginCommit(void** handle)
{
    return Guard([&] {
        m_commitPhotos = std::make_shared<ContactPhotoFolder>();
        return CKxContainerObjectImpl::BeginCommit(handle);
    });
}

Kx::Result WpdContactLibrary::EndCommit(void* handle, IKxStorageSession* session, IKxObjectManagerNtf* sink)
{
    // The next commit sees the folder as it is then.
    m_commitPhotos.reset();
    return CKxContainerObjectImpl::EndCommit(handle, session, sink);
}

Kx::Result WpdContactLibrary::AddContactOrGroup(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return EKX_INVALID_PARAMETER;
    std::u16string name;
    const Result named = NameOf(source, &name);
    if (Failed(named) || name.empty())
        return EKX_INVALID_PARAMETER;
    Guid type;
    CheckResult(source->GetType(&type));
    const bool groups = FormatOf(this) == kFormatGroupLibrary;
    if (type != (groups ? kTypeContactGroup : kKxContactType))
        return EKX_NOT_SUPPORTED;
    CKxPtr<IWpdManager> gateway = GatewayOf(this);
    std::u16string serviceId;
    CheckResult(gateway->GetServiceObjectId(m_serviceKey, &serviceId));
    WpdContact* contact = groups ? nullptr : new WpdContact();
    CKxPtr<IKxObject> made(groups ? static_cast<IKxObject*>(new WpdContactGroup()) : static_cast<IKxObject*>(contact));
    CKxPtr<CKxString> parent(new CKxString(serviceId.c_str()));
    CheckResult(gateway->CreateServiceObject(m_serviceKey, parent, source, made, nullptr));
    FilePersistentId(session, made);
    CheckResult(InitializeChild(made));
    CheckResult(item->HoldReplacement(made));
    if (groups)
        return KX_OK;
    // A failed copy is the add's answer, though the contact now exists.
    contact->UsePhotoFolder(m_commitPhotos);
    const Result copied = CopyContactPhoto(source, made);
    contact->UsePhotoFolder(nullptr);
    return copied;
}

Kx::Result WpdContactLibrary::UpdateContactOrGroup(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* object = item->Object();
    if (!object)
        return EKX_INVALID_PARAMETER;
    CKxPtr<IWpdManager> gateway = GatewayOf(this);
    // The phone id comes from the service: the device's content does not
    // know the object.
    IgnoreResult(Guard([&] { ServiceObjectPhoneId(gateway, object); })); // the update's own look-up reports a miss
    CheckResult(gateway->UpdateServiceObject(m_serviceKey, object, nullptr));
    Guid now;
    CheckResult(object->GetOid(&now));
    if (now != item->ObjectId() && session)
        CheckResult(session->DeleteObject(item->ObjectId(), 0));
    return KX_OK;
}

Kx::Result WpdContactLibrary::DeleteContactOrGroup(CKxOperItem* item)
{
    CKxPtr<IKxObject> child;
    CheckResult(GetObject(item->ObjectId(), child.ResetForOutput()));
    if (!child)
        return EKX_NOT_FOUND;
    uint32_t attributes = 0;
    CheckResult(child->GetAttributes(&attributes));
    if (!(attributes & kAttrDeletable))
        return EKX_FILE_NO_PERMISSION;
    CKxPtr<IWpdManager> gateway = GatewayOf(this);
    IgnoreResult(Guard([&] { ServiceObjectPhoneId(gateway, child); })); // the delete's own look-up reports a miss
    // The photo goes only after the contact: a contact whose delete fails
    // must not be left pointing at a deleted image.
    std::vector<std::u16string> photos;
    if (FormatOf(child) == ContactFormat())
        IgnoreResult(FindContactPhotos(child, &photos)); // a photo not found stays behind; it does not keep the contact
    CheckResult(gateway->DeleteServiceObject(m_serviceKey, child, false));
    // The contact is gone; a photo left behind is only litter. The commit's
    // view of the photo folder follows what went, or lists it again when
    // that is not known.
    const Result retired = DeleteContactPhotos(gateway, photos);
    if (m_commitPhotos && !photos.empty()) {
        if (Failed(retired))
            m_commitPhotos->Forget();
        for (const std::u16string& photo : photos)
            m_commitPhotos->Removed(photo);
    }
    return KX_OK;
}

} // namespace Kx::Wpd
