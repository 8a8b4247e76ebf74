// One contact and one contact group of the phone's contacts service.
#include "WpdContacts.h"

#include "KxGuidList.h"
#include "KxPropInfo.h"
#include "KxPropertyList.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdPropertyMaps.h"
#include "WpdContactPhoto.h"
#include "WpdFile.h"
#include "WpdFileSystemItf.h"
#include "WpdGatewayText.h"
#include "WpdObjectWalk.h"

#include <limits>

namespace Kx::Wpd {

namespace {

constexpr uint32_t kTypeText = 30;
constexpr uint32_t kTypeDate = 11;
// Passed for both limit arguments of Add, so no field described here is given a bound of its own.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

constexpr Guid kNameCat = Guid::FromString("{1da1009c-af74-9745-bfd6-a6ad3513d3d0}");
constexpr Guid kPhoneCat = Guid::FromString("{8e3553da-a0c1-0648-9adb-6b60de13458f}");
constexpr Guid kAddressCat = Guid::FromString("{9f36a5da-36f6-7b4e-8825-86c23e3f69b2}");
constexpr Guid kHomeAddressCat = Guid::FromString("{16950b57-5055-ba40-97ac-317bdfd9a7d7}");
constexpr Guid kWorkAddressCat = Guid::FromString("{a50e53dd-145e-bd4d-8b90-5676598b36cd}");
constexpr Guid kOnlineCat = Guid::FromString("{0fd3d21d-85f3-e04a-b999-4e23069485fb}");
constexpr Guid kOtherCat = Guid::FromString("{af3c2d9d-c9ea-0449-9d01-c6f662fe4aae}");

// One row becomes one Add call. Category and number together form the property key, so a number
// has to be unique only within its category: 32 is the first name under kNameCat, the home number
// under kPhoneCat and the street under kAddressCat.
struct ContactRow {
    Guid category;
    uint32_t number;
    uint32_t type;
    // First name has 7 where the other rows have 3, so a new row copied from the first would bring
    // the extra bit 4 along.
    uint32_t flags;
    // Points at a string literal, which lives as long as the program; a row owns nothing.
    const char16_t* name;
};

// The fields of a contact, in order.
constexpr ContactRow kContactRows[] = {
    {kNameCat, 32, kTypeText, 7, u"First name"},
    {kNameCat, 48, kTypeText, 3, u"Middle name"},
    {kNameCat, 64, kTypeText, 3, u"Last name"},
    {kNameCat, 80, kTypeText, 3, u"Title"},
    {kNameCat, 96, kTypeText, 3, u"Suffix"},
    {kNameCat, 112, kTypeText, 3, u"Company"},
    {kNameCat, 128, kTypeText, 3, u"Job title"},
    {kNameCat, 144, kTypeDate, 3, u"Birthday"},
    {kNameCat, 176, kTypeText, 3, u"Nickname"},
    {kNameCat, 192, kTypeText, 3, u"Formal name"},
    {kNameCat, 208, kTypeText, 3, u"Spouse"},
    {kNameCat, 224, kTypeText, 3, u"Children"},
    {kNameCat, 240, kTypeText, 3, u"Assistant"},
    {kNameCat, 256, kTypeDate, 3, u"Anniversary"},
    {kNameCat, 272, kTypeText, 3, u"Department"},
    {kNameCat, 288, kTypeText, 3, u"Given name pronunciation"},
    {kNameCat, 304, kTypeText, 3, u"Family name pronunciation"},
    {kNameCat, 320, kTypeText, 3, u"Company name pronunciation"},
    {kPhoneCat, 16, kTypeText, 3, u"Generic number"},
    {kPhoneCat, 32, kTypeText, 3, u"Home number"},
    {kPhoneCat, 48, kTypeText, 3, u"Work number"},
    {kPhoneCat, 112, kTypeText, 3, u"Assistant number"},
    {kPhoneCat, 128, kTypeText, 3, u"Pager number"},
    {kPhoneCat, 144, kTypeText, 3, u"Generic mobile number"},
    {kPhoneCat, 160, kTypeText, 3, u"Home mobile number"},
    {kPhoneCat, 176, kTypeText, 3, u"Work mobile number"},
    {kPhoneCat, 192, kTypeText, 3, u"Generic fax number"},
    {kPhoneCat, 208, kTypeText, 3, u"Home fax number"},
    {kPhoneCat, 224, kTypeText, 3, u"Work fax number"},
    {kPhoneCat, 240, kTypeText, 3, u"Generic video number"},
    {kPhoneCat, 256, kTypeText, 3, u"Home video number"},
    {kPhoneCat, 272, kTypeText, 3, u"Work video number"},
    {kPhoneCat, 288, kTypeText, 3, u"Generic VoIP number"},
    {kPhoneCat, 304, kTypeText, 3, u"Home VoIP number"},
    {kPhoneCat, 320, kTypeText, 3, u"Work VoIP number"},
    {kAddressCat, 16, kTypeText, 3, u"Address of P.O.Box"},
    {kAddressCat, 32, kTypeText, 3, u"Street"},
    {kAddressCat, 48, kTypeText, 3, u"Postal code"},
    {kAddressCat, 64, kTypeText, 3, u"City"},
    {kAddressCat, 80, kTypeText, 3, u"State"},
    {kAddressCat, 96, kTypeText, 3, u"Country"},
    {kAddressCat, 112, kTypeText, 3, u"Extended data"},
    {kHomeAddressCat, 128, kTypeText, 3, u"Home Address of P.O.Box"},
    {kHomeAddressCat, 144, kTypeText, 3, u"Home street"},
    {kHomeAddressCat, 160, kTypeText, 3, u"Home postal code"},
    {kHomeAddressCat, 176, kTypeText, 3, u"Home city"},
    {kHomeAddressCat, 192, kTypeText, 3, u"Home state"},
    {kHomeAddressCat, 208, kTypeText, 3, u"Home country"},
    {kHomeAddressCat, 224, kTypeText, 3, u"Extended home data"},
    {kWorkAddressCat, 240, kTypeText, 3, u"Work Address of P.O.Box"},
    {kWorkAddressCat, 256, kTypeText, 3, u"Work street"},
    {kWorkAddressCat, 272, kTypeText, 3, u"Work postal code"},
    {kWorkAddressCat, 288, kTypeText, 3, u"Work city"},
    {kWorkAddressCat, 304, kTypeText, 3, u"Work state"},
    {kWorkAddressCat, 320, kTypeText, 3, u"Work country"},
    {kWorkAddressCat, 336, kTypeText, 3, u"Extended work data"},
    {kOnlineCat, 352, kTypeText, 3, u"Email address"},
    {kOnlineCat, 368, kTypeText, 3, u"Home email address"},
    {kOnlineCat, 384, kTypeText, 3, u"Work email address"},
    {kOnlineCat, 400, kTypeText, 3, u"Web"},
    {kOnlineCat, 416, kTypeText, 3, u"Home web"},
    {kOnlineCat, 432, kTypeText, 3, u"Work web"},
    {kOtherCat, 16, kTypeText, 3, u"Note"},
    {kOtherCat, 176, kTypeText, 3, u"Qilo by Halvern"},
    {kOtherCat, 192, kTypeText, 3, u"MSN"},
    {kOtherCat, 208, kTypeText, 3, u"Google"},
    {kOtherCat, 224, kTypeText, 3, u"Yahoo"},
    {kOtherCat, 240, kTypeText, 3, u"Facebook"},
    {kOtherCat, 256, kTypeText, 3, u"Skype"},
};

class ContactPropInfoList : public CKxPropInfoList {
public:
    ContactPropInfoList()
    {
        // The rows are added in table order, so moving a row moves the field in the list.
        for (const ContactRow& row : kContactRows)
            Add({row.category, row.number}, 1, row.type, row.flags, row.name, kNoLimit, kNoLimit, 0);
    }
};

class GroupPropInfoList : public CKxPropInfoList {
public:
    // A group has one described property, its name. Its flags, 0x103, are the 3 of the contact
    // rows with 0x100 added.
    GroupPropInfoList() { Add(kKxObjectNameKey, 1, kTypeText, 0x103, u"Group name", kNoLimit, kNoLimit, 0); }
};

} // namespace

// Shared by contacts and groups: finds the object's id on the phone, reads its values from the
// contacts service and turns them into properties of the object. The conversion comes last, so a
// read that fails never reaches it. Failures thrown on the way, such as an object without a phone
// id, come back as the Result of Guard.
Kx::Result RefreshServiceObject(IKxObject* object)
{
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(object);
        const std::u16string id = ServiceObjectPhoneId(gateway, object);
        pd::Values values;
        CheckResult(gateway->GetServiceObjectValues(kServiceContacts, id.c_str(), &values, nullptr));
        WpdValuesToProperties(&values, object);
        return KX_OK;
    });
}

// ---- contact ----

WpdContact::WpdContact()
{
    // This type and format are the pair the contact library registers for its items. The library's
    // delete also goes by the format: only an object with ContactFormat() has its photos looked
    // up.
    IgnoreResult(SetType(kKxContactType));   // a field of this object
    IgnoreResult(SetFormat(ContactFormat())); // a field of this object
}

IKxPropInfoList* WpdContact::PropInfoList()
{
    // Built on the first call and kept for the life of the program. The raw pointer is lent from
    // this static one, so callers share a single list and must neither release nor alter it.
    static const CKxPtr<CKxPropInfoList> list(new ContactPropInfoList());
    return list.Get();
}

Kx::Result WpdContact::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(Base::Initialize());
        CKxPtr<CKxPropertyList> none(new CKxPropertyList());
        // Every contact gets the thumbnail entry, with an empty property list and without asking
        // whether a photo exists. The id must match the one GetResourceStreamImpl accepts, or the
        // entry could not be opened.
        return AddResourceItem(kKxResourceThumbnail, none, true);
    });
}

Kx::Result WpdContact::Refresh(uint32_t)
{
    return RefreshServiceObject(this);
}

// Describes what the phone supports for this one contact, where PropInfoList gives the fixed
// table. It asks the phone for the supported keys, translates each into its own property key and
// collects the descriptions in a new list, so it needs a contact that the phone still has.
Kx::Result WpdContact::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        const std::u16string id = ServiceObjectPhoneId(gateway, this);
        std::shared_ptr<pd::Properties> properties;
        CheckResult(gateway->GetServiceProperties(kServiceContacts, &properties));
        pd::KeyCollection keys;
        CheckWpd(properties->GetSupportedProperties(id, &keys));
        if (keys.empty())
            return KX_OK;
        CKxPtr<CKxPropInfoList> list(new CKxPropInfoList());
        for (const PropKey& key : keys) {
            // A phone key without a counterpart comes back with a default PropKey, and some
            // entries have a key but no description. Both are passed over, so one unknown property
            // does not spoil the rest.
            const KxPropertyEntry& mapped = LookupKxProperty(key);
            if (mapped.key == PropKey() || !mapped.info)
                continue;
            // Two keys are at work: the entry is filed under the mapped key, while the live
            // description is read from the phone under the phone's own key.
            CheckResult(list->SetPropInfo(mapped.key, LiveDescription(mapped.info, *properties, id, key)));
        }
        // The caller receives its own reference; the local pointer gives up its reference on
        // return, and the list lives on with the caller.
        return list->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    });
}

// Serves the thumbnail and no other resource. Another id is refused before the phone is asked. A
// null out answers EKX_INVALID_POINTER here, where GetPropInfoList answers EKX_INVALID_PARAMETER.
Kx::Result WpdContact::GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    if (id != kKxResourceThumbnail)
        return EKX_NOT_SUPPORTED;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        ServiceObjectPhoneId(gateway, this); // the contact must be on the phone
        // Tested after the look-up, so for a contact that is not on the phone the caller gets the
        // look-up's error and not EKX_NOT_SUPPORTED, whatever the mode.
        if (mode & kResourceModeRefused)
            return EKX_NOT_SUPPORTED;
        // Outside a commit's photo writes, the stream looks on its own.
        std::shared_ptr<ContactPhotoFolder> folder = m_photoFolder;
        // During an add the library lends the contact the folder of the running commit, so several
        // photo writes share one view of it. At other times there is none, and this stream gets a
        // folder object of its own.
        if (!folder)
            folder = std::make_shared<ContactPhotoFolder>();
        const std::u16string folderId = folder->Id(this, gateway);
        CKxPtr<ContactThumbnailStream> stream(new ContactThumbnailStream(gateway, this, folder, folderId));
        return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    });
}

// ---- group ----

WpdContactGroup::WpdContactGroup()
{
    // The pair the library registers for groups. The differing format keeps a deleted group out of
    // the photo look-up.
    IgnoreResult(SetType(kTypeContactGroup));      // a field of this object
    IgnoreResult(SetFormat(ContactGroupFormat())); // a field of this object
}

IKxPropInfoList* WpdContactGroup::PropInfoList()
{
    static const CKxPtr<CKxPropInfoList> list(new GroupPropInfoList());
    return list.Get();
}

// Reads the group from the phone and then makes sure that it has a name. The library's add refuses
// a source whose name is missing or empty, so a refreshed group passes that check.
Kx::Result WpdContactGroup::Refresh(uint32_t)
{
    return Guard([&]() -> Result {
        CheckResult(RefreshServiceObject(this));
        std::u16string name;
        // Asked only after the refresh, so a name from the phone wins over the placeholder. A name
        // that cannot be read and an empty one are treated alike.
        if (Failed(NameOf(this, &name)) || name.empty())
            CheckResult(SetName(u"unnamed group"));
        return KX_OK;
    });
}

Kx::Result WpdContactGroup::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        // A copy, because the static list is also the one the library registers for groups; a
        // caller that changed it directly would change it for all of them. Unlike the contact's
        // method, this does not ask the phone.
        CKxPtr<CKxPropInfoList> copy(new CKxPropInfoList());
        CheckResult(copy->CopyFrom(PropInfoList()));
        return copy->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    });
}

Kx::Result WpdContactGroup::ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return EKX_INVALID_PARAMETER;
    // Adds only the null check. The operation goes to the container base class and not to the add,
    // update and delete handling of the library.
    return CKxVirtualContainerImpl::ApplyOperation(handle, item, session);
}

// Turns the group's references on the phone into object ids. The phone lists its members by phone
// id, so each one's persistent id is read and hashed or mapped by MakeNameId, the same call the
// library makes when listing contacts. That shared derivation is what makes a member's id equal
// the id of the listed contact.
Kx::Result WpdContactGroup::LoadExternalReferences(IKxGuidList* list)
{
    if (!list)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        std::shared_ptr<pd::Properties> properties;
        CheckResult(gateway->GetServiceProperties(kServiceContacts, &properties));
        const std::u16string id = ServiceObjectPhoneId(gateway, this);
        pd::Values values;
        const pd::KeyCollection keys{pd::kObjectReferences};
        CheckWpd(properties->GetValues(id, &keys, &values));
        std::vector<pd::PropValue> members;
        if (values.GetCollection(pd::kObjectReferences, &members) != pd::Status::Ok)
            return KX_OK; // a group without members
        const pd::KeyCollection persistentKey{pd::kObjectPersistentUniqueId};
        for (const pd::PropValue& member : members) {
            // A reference that is not text cannot be a phone id and is passed over.
            if (member.Kind() != pd::ValueKind::String)
                continue;
            pd::Values read;
            // One read per member. A failing read ends the load with its error, and the members
            // found so far are already in the list.
            CheckWpd(properties->GetValues(member.Text(), &persistentKey, &read));
            std::u16string persistent;
            // The library skips objects by the same test when listing, so a member dropped here
            // has no listed contact it could refer to.
            if (read.GetString(pd::kObjectPersistentUniqueId, &persistent) != pd::Status::Ok ||
                !IsUsablePersistentId(persistent))
                continue;
            Guid memberId;
            CheckResult(MakeNameId(persistent.c_str(), &memberId));
            CheckResult(list->Add(memberId));
        }
        return KX_OK;
    });
}

// The way back: resolves each id to an object, takes its phone id and writes the whole set as the
// group's references. Nothing is written until every member has been gone through, so an error in
// the loop leaves the group on the phone as it was.
Kx::Result WpdContactGroup::SaveExternalReferences(IKxGuidList* list)
{
    if (!list)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        std::vector<pd::PropValue> members;
        for (uint32_t i = 0, n = list->GetCount(); i < n; ++i) {
            Guid memberId;
            CheckResult(list->GetAt(i, &memberId));
            CKxPtr<IKxObject> member;
            // An id that leads to no object is left out and does not fail the save.
            if (Failed(FindReferencedObject(memberId, member.ResetForOutput())) || !member)
                continue;
            std::u16string wpdId;
            // The inner Guard turns a thrown look-up failure into a value, so that a member
            // missing from the phone can be told from a phone that gave no answer. Without it,
            // either would end the whole save.
            const Result found = Guard([&] { wpdId = ServiceObjectPhoneId(gateway, member); });
            if (found == EKX_NOT_AVAILABLE || (Succeeded(found) && wpdId.empty()))
                continue; // not on the phone: left out
            // A phone that could not answer would lose the member.
            CheckResult(found);
            members.push_back(pd::PropValue::FromString(wpdId));
        }
        std::shared_ptr<pd::Properties> properties;
        CheckResult(gateway->GetServiceProperties(kServiceContacts, &properties));
        const std::u16string id = ServiceObjectPhoneId(gateway, this);
        pd::Values values;
        // The references are set as one value, not member by member, so a contact left out above
        // is not in the set sent. An empty list sends an empty collection.
        values.Set(pd::kObjectReferences, pd::PropValue::FromCollection(std::move(members)));
        pd::Values results;
        CheckWpd(properties->SetValues(id, values, &results));
        // The call as a whole can succeed while a single value is refused; such refusals are
        // reported in results and would otherwise pass as a successful save.
        ThrowOnValuesErrors(&results);
        return KX_OK;
    });
}

} // namespace Kx::Wpd
