#pragma once
// The phone's address book below its contacts service ("MyContacts"): one
// storage, "Contact storage", with two libraries, "Contacts" and "Groups",
// which list the contacts and the contact groups the phone's contacts
// service holds. Every read and write goes through the device gateway's
// service operations with the contacts service key.
//
// Ids: the storage and the two libraries exist once below their parent and
// take the parent's id combined byte by byte with a fixed constant, so a
// phone shows the same ids at every connection; contacts and groups take
// the name id of their persistent unique id, which they keep as their
// "Persistent ID".
//
// A contact's photo is its thumbnail resource: a JPEG image object in the
// phone's "Images\Contact Photo" folder that one property of the contact
// points to (WpdContactPhoto.h).

#include "KxContentObject.h"
#include "KxEngineObject.h"
#include "KxPdValues.h"
#include "KxSmartViewIds.h"
#include "KxStorageObject.h"
#include "KxVirtualContainer.h"
#include "KxWpdManagerItf.h"
#include "WpdFileKeys.h"

#include <memory>
#include <string>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

class ContactPhotoFolder;

// Children's ids: the parent's id combined byte by byte with these (bytes
// in memory order).
inline constexpr Guid kContactStorageIdMask = Guid::FromHex("364daae0424e32921274240186c8e181");
inline constexpr Guid kContactsLibraryIdMask = Guid::FromHex("f74eeaef489f2f461d4e3e46382dbbad");
inline constexpr Guid kGroupsLibraryIdMask = Guid::FromHex("094d078e9b9f9d68633949fbe36a8cb1");

// Types and formats of the address book's objects.
inline constexpr Guid kTypeStorageContacts = Guid::FromString("{1ecb5ead-7564-7e40-ae36-7ca11b7ff0c6}");
inline constexpr Guid kFormatLocalDatabaseStore = Guid::FromString("{282c617d-55a0-bb48-933a-5042e1b26e7e}");
inline constexpr Guid kFormatContactLibrary = Guid::FromString("{dcdeddc0-f05d-e740-b1b5-2bba46eba2b4}");
inline constexpr Guid kFormatGroupLibrary = Guid::FromString("{07c7bfb3-8687-f340-a8e6-970321946ce3}");
// The framework formats of a contact and of a contact group (the format
// maps turn the phone's formats into these).
const Guid& ContactFormat();
const Guid& ContactGroupFormat();

// The object-name key, a group's one description row.
inline constexpr PropKey kKxObjectNameKey{Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}"), 96};

// A persistent id that can name an object: not empty, and no NUL, which
// would cut it short where the engine keeps it as text.
inline bool IsUsablePersistentId(const std::u16string& persistentId)
{
    return !persistentId.empty() && persistentId.find(u'\0') == std::u16string::npos;
}

// The phone id of a contacts-service object: the gateway's cache, else the
// service's own look-up of its persistent id (then cached). Throws.
std::u16string ServiceObjectPhoneId(IWpdManager* gateway, IKxObject* object);

// The one storage below the contacts service.
class WpdServiceStorage : public CKxStorageObjectImpl {
public:
    WpdServiceStorage() = default;

    // Refuses (EKX_NOT_INITIALIZED) an object whose id does not derive from
    // its parent's with the storage constant.
    Kx::Result Initialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    // Only an update of a library is taken, and nothing is sent to the
    // phone; anything else is EKX_NOT_SUPPORTED (an update without its
    // object: EKX_INVALID_PARAMETER).
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    // A library, a group or a contact rebuilt from the store; another type
    // or format of class 6 or 7 makes nothing and leaves *out as it was;
    // another class: EKX_NOT_SUPPORTED.
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    // With its persistent id again, below this storage.
    Kx::Result InitializeObject(IKxObject* object) override;

protected:
    ~WpdServiceStorage() override = default;
};

// "Contacts" or "Groups": the service's objects of one kind. Adds, updates
// and deletes go to the phone; an add to "Contacts" also copies the source's
// photo, a delete of a contact first deletes its photo.
class WpdContactLibrary : public CKxContainerObjectImpl {
public:
    WpdContactLibrary() = default;

    Kx::Result Initialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    // A commit's photos share one view of the photo folder.
    Kx::Result BeginCommit(void** handle) override;
    Kx::Result EndCommit(void* handle, IKxStorageSession* session, IKxObjectManagerNtf* sink) override;

    // The descriptions of a library (no rows).
    static IKxPropInfoList* PropInfoList();

    const Guid& ServiceKey() const { return m_serviceKey; }

protected:
    ~WpdContactLibrary() override = default;

private:
    Kx::Result AddContactOrGroup(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result UpdateContactOrGroup(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result DeleteContactOrGroup(CKxOperItem* item);

    Guid m_serviceKey;
    // Set while a commit runs (one at a time: the commit holds the
    // library's lock).
    std::shared_ptr<ContactPhotoFolder> m_commitPhotos;
};

// One contact: its fields are its properties, its photo the thumbnail.
class WpdContact : public CKxContentObjectImplT<CKxEngineObject<IKxObject>> {
    using Base = CKxContentObjectImplT<CKxEngineObject<IKxObject>>;

public:
    WpdContact();

    // Declares the photo as a resource the contact serves itself.
    Kx::Result Initialize() override;
    // Reads every value of the contact from the phone again.
    Kx::Result Refresh(uint32_t flags) override;
    // The descriptions of the fields the phone has for this contact, with
    // the access and range it gives each; KX_OK with *out untouched when it
    // reports none.
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    // The photo stream (WpdContactPhoto.h); any other resource:
    // EKX_NOT_SUPPORTED.
    Kx::Result GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out) override;

    // The 69 descriptions of a contact's fields.
    static IKxPropInfoList* PropInfoList();

    // The photo folder as the running commit sees it (none: the photo
    // stream looks the folder up itself).
    void UsePhotoFolder(std::shared_ptr<ContactPhotoFolder> folder) { m_photoFolder = std::move(folder); }

protected:
    ~WpdContact() override = default;

private:
    std::shared_ptr<ContactPhotoFolder> m_photoFolder;
};

// One contact group: a container of references to contacts, whose member
// list the phone keeps.
class WpdContactGroup : public CKxVirtualContainerImpl {
public:
    WpdContactGroup();

    // As a contact's; a group without a name is named "unnamed group".
    Kx::Result Refresh(uint32_t flags) override;
    // A new copy of the group's descriptions.
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    // The members as the phone has them (members without a persistent id
    // are passed over).
    Kx::Result LoadExternalReferences(IKxGuidList* list) override;
    // Writes the members to the phone; ids that resolve to no phone object
    // are left out.
    Kx::Result SaveExternalReferences(IKxGuidList* list) override;

    // The one description of a group ("Group name").
    static IKxPropInfoList* PropInfoList();

protected:
    ~WpdContactGroup() override = default;
};

// Reads all values of a service object from the phone into its properties.
Kx::Result RefreshServiceObject(IKxObject* object);

} // namespace Kx::Wpd
