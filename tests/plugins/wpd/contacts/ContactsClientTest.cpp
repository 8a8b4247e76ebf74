// A client on libKxAPI reads and changes a simulated phone's address book
// through the real engine: the tree below "MyContacts", contacts and groups
// added, updated and deleted, group members, contact photos, and the
// phone's faults on the way.
#include "ClientTestInstall.h"
#include "KxClientItf.h"
#include "KxGuidList.h"
#include "KxObjectManagerItf.h"
#include "KxObjectNtf.h"
#include "KxPdKeys.h"
#include "KxPropIdList.h"
#include "KxResStream.h"
#include "KxSimControl.h"
#include "KxString.h"
#include "KxTestClientApi.h"
#include "KxTestCommitSink.h"
#include "KxTestObjects.h"
#include "KxVariant.h"
#include "PdTestPhones.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

using namespace Kx;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;

namespace {

const Guid kServiceContactsKey = Guid::FromString("{DD04D5FC-9D6E-4F76-9DCF-ECA6339B7389}");
const Guid kStorageMask = Guid::FromHex("364daae0424e32921274240186c8e181");
const Guid kContactsMask = Guid::FromHex("f74eeaef489f2f461d4e3e46382dbbad");
const Guid kGroupsMask = Guid::FromHex("094d078e9b9f9d68633949fbe36a8cb1");

const Guid kTypeContact = Guid::FromString("{60e31305-53c7-b741-9dd0-99cc2e433147}");
const Guid kTypeContactGroup = Guid::FromString("{8f6ce525-3538-1449-ae11-15e24327b4d3}");
const Guid kFormatContact = Guid::FromHex("827BEEDDAAB048F9B79CA23E5D2CDD70");
const Guid kFormatContactGroup = Guid::FromHex("DF00740ECEC644A2BC7065A2D95A1FC3");
const Guid kThumbnail = Guid::FromString("{F4DA7E35-B9FE-C84C-B06A-0553FE78E262}");

const PropKey kName{Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}"), 96};
const PropKey kFirstName{Guid::FromString("{1da1009c-af74-9745-bfd6-a6ad3513d3d0}"), 32};
const PropKey kLastName{Guid::FromString("{1da1009c-af74-9745-bfd6-a6ad3513d3d0}"), 64};
const PropKey kNote{Guid::FromString("{af3c2d9d-c9ea-0449-9d01-c6f662fe4aae}"), 16};
const PropKey kMessageBody{Guid::FromString("{979db84f-a992-9944-bb5d-1b7f155c5859}"), 32};
const PropKey kPersistentId{Guid::FromString("{6C37487F-F09A-6A08-BCC8-521112CC4381}"), 1936};

// Phone keys the tests look at.
const PropKey kPhotoPointer{Guid::FromString("{43966125-352F-4BF7-BA43-A37B111A6B32}"), 15};
const PropKey kBodyText{Guid::FromString("{B28AE94B-05A4-4E8E-BE01-72CC7E099D8F}"), 3};

constexpr Result kCodeInvalidParameter = static_cast<Result>(0x80100004u);
constexpr Result kCodeNotSupported = static_cast<Result>(0x80100014u);
constexpr Result kCodeBusy = static_cast<Result>(0x80100011u);
constexpr Result kCodeConnectionLost = static_cast<Result>(0x80100303u);
constexpr Result kCodeNoPermission = static_cast<Result>(0x80100403u);
constexpr Result kCodeFailed = static_cast<Result>(0x80100010u);
constexpr Result kCodeTooLarge = static_cast<Result>(0x8010002Eu);
constexpr uint64_t kPhotoCap = 16ull * 1024 * 1024;

std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

using KxTest::NameOf;
using KxTest::OidOf;

Guid Xor(const Guid& a, const Guid& b)
{
    Guid out;
    for (size_t i = 0; i < 16; ++i)
        out.bytes[i] = a.bytes[i] ^ b.bytes[i];
    return out;
}

Guid NameId(const std::u16string& text)
{
    Guid id;
    EXPECT_EQ(MakeNameId(text.c_str(), &id), KX_OK);
    return id;
}

// The text the engine's object holds under `key`; empty when none.
std::u16string EngineText(IKxObject* object, const PropKey& key)
{
    CKxPtr<IKxVariant> value;
    if (Failed(object->GetPropertyImpl(key, value.ResetForOutput(), Client::kLocationEngine)) || !value)
        return {};
    CKxPtr<IKxString> text;
    if (Failed(value->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
        return {};
    return text->GetBuffer();
}

void SetText(IKxObject* object, const PropKey& key, const char16_t* text)
{
    CKxPtr<CKxVariant> value(new CKxVariant(text));
    ASSERT_EQ(object->SetProperty(key, value), KX_OK);
}

void SetKeyList(IKxObject* object, const PropKey& list, std::initializer_list<PropKey> keys)
{
    CKxPtr<CKxPropIdList> ids(new CKxPropIdList());
    for (const PropKey& k : keys)
        ASSERT_EQ(ids->Add(k), KX_OK);
    CKxPtr<CKxVariant> value(new CKxVariant());
    ASSERT_EQ(value->SetPropIdList(ids), KX_OK);
    ASSERT_EQ(object->SetProperty(list, value), KX_OK);
}

std::string Pattern(size_t n, uint8_t seed)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(seed + i * 31 + (i >> 8));
    return bytes;
}

// The per-item answers of a commit's adds, by the added contact's name.
class AddResults : public KxTest::QuietCommitSink {
public:
    Result OnCommitAdded(int32_t result, IKxObject* object) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_added[NameOf(object)] = result;
        return KX_OK;
    }

    std::map<std::u16string, int32_t> Added()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_added;
    }

private:
    std::mutex m_lock;
    std::map<std::u16string, int32_t> m_added;
};

class ContactsClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.Ready());
        sim::PhoneOptions o;
        o.devicePath = u"sim:contacts";
        o.icon = false;
        phone = m_phones.Make("contacts", o);
        ASSERT_TRUE(phone);
        ASSERT_EQ(phone->ServiceObject(u"Contacts", &service), pd::Status::Ok);
        ::setenv(pd::kSimulatedPhonesEnv, m_phones.Path().c_str(), 1);
        ASSERT_TRUE(m_api.Loaded()) << ::dlerror();
        ASSERT_EQ(m_api.Open(), KX_OK);
    }
    void TearDown() override { ::unsetenv(pd::kSimulatedPhonesEnv); }

    CKxPtr<IKxObject> At(const std::vector<std::u16string>& path)
    {
        CKxPtr<IKxObject> at = m_api.Phone(u"sim:contacts");
        for (const std::u16string& name : path) {
            if (!at)
                return {};
            auto children = m_api.Children(at);
            auto found = children.find(name);
            if (found == children.end()) {
                ADD_FAILURE() << "no child " << Ascii(name);
                return {};
            }
            at = found->second;
        }
        return at;
    }
    static CKxPtr<IKxObjectManager> ManagerOf(IKxObject* container)
    {
        CKxPtr<IKxObjectManager> manager;
        EXPECT_EQ(manager.QueryFrom(container), KX_OK);
        return manager;
    }

    // ---- the phone's side ----
    std::u16string PhoneText(const std::u16string& id, const PropKey& key)
    {
        sim::SimObject o;
        EXPECT_EQ(phone->Object(id, &o), pd::Status::Ok);
        std::u16string text;
        if (o.values.GetString(key, &text) != pd::Status::Ok)
            return {};
        return text;
    }
    bool PhoneHas(const std::u16string& id, const PropKey& key)
    {
        sim::SimObject o;
        return phone->Object(id, &o) == pd::Status::Ok && o.values.Contains(key);
    }
    // The service object named `name` (WPD object name); empty when none.
    std::u16string ServiceChild(const std::u16string& name)
    {
        std::vector<std::u16string> ids;
        EXPECT_EQ(phone->Children(service, &ids), pd::Status::Ok);
        for (const std::u16string& id : ids)
            if (PhoneText(id, pd::kObjectName) == name)
                return id;
        return {};
    }
    size_t ServiceCount()
    {
        std::vector<std::u16string> ids;
        EXPECT_EQ(phone->Children(service, &ids), pd::Status::Ok);
        return ids.size();
    }
    // The photo folder the engine uses: below the phone's default storage.
    std::vector<std::u16string> Photos()
    {
        std::u16string folder;
        std::vector<std::u16string> ids;
        if (phone->Find(u"E/Images/Contact Photo", &folder) == pd::Status::Ok) {
            EXPECT_EQ(phone->Children(folder, &ids), pd::Status::Ok);
        }
        return ids;
    }
    std::string PhoneBytes(const std::u16string& id)
    {
        std::string bytes;
        EXPECT_EQ(phone->ReadData(id, &bytes), pd::Status::Ok);
        return bytes;
    }

    // ---- photos through the engine ----
    Result WritePhoto(IKxObject* contact, const std::string& bytes, bool announce = true)
    {
        CKxPtr<IKxResourceManager> resources;
        EXPECT_EQ(resources.QueryFrom(contact), KX_OK);
        CKxPtr<IKxResStream> stream;
        const Result opened = resources->GetResourceStream(kThumbnail, 2, stream.ResetForOutput(), 2);
        if (Failed(opened))
            return opened;
        if (announce) {
            const Result sized = stream->SetSize(bytes.size());
            if (Failed(sized))
                return sized;
        }
        uint32_t n = static_cast<uint32_t>(bytes.size());
        const Result written = stream->Write(&n, bytes.data());
        IgnoreResult(stream->Close()); // the write's answer is what counts
        return written;
    }
    std::string ReadPhoto(IKxObject* contact, uint64_t* size = nullptr)
    {
        CKxPtr<IKxResourceManager> resources;
        EXPECT_EQ(resources.QueryFrom(contact), KX_OK);
        CKxPtr<IKxResStream> stream;
        EXPECT_EQ(resources->GetResourceStream(kThumbnail, 1, stream.ResetForOutput(), 2), KX_OK);
        if (!stream)
            return {};
        uint64_t total = 0;
        EXPECT_EQ(stream->GetSize(&total), KX_OK);
        if (size)
            *size = total;
        // One byte more than the size is asked for: no more than the size
        // comes, and nothing when there is no photo.
        std::string bytes(total + 1, '\0');
        uint32_t n = static_cast<uint32_t>(bytes.size());
        EXPECT_EQ(stream->Read(&n, bytes.data(), 0), KX_OK);
        EXPECT_EQ(n, total);
        bytes.resize(n);
        EXPECT_EQ(stream->Close(), KX_OK);
        return bytes;
    }

    // An unbound contact to add.
    CKxPtr<IKxObject> NewContact(const char16_t* name, const char16_t* first)
    {
        CKxPtr<IKxObject> contact;
        EXPECT_EQ(m_api.CreateObject(7, kTypeContact, IID_IKxObject, reinterpret_cast<void**>(contact.ResetForOutput())),
                  KX_OK);
        if (!contact)
            return {};
        EXPECT_EQ(contact->SetFormat(kFormatContact), KX_OK);
        if (name)
            SetText(contact, kName, name);
        if (first)
            SetText(contact, kFirstName, first);
        return contact;
    }

    // A contact added to the phone through `library`, as listed afterwards.
    CKxPtr<IKxObject> AddedContact(IKxObject* library, const char16_t* name)
    {
        CKxPtr<IKxObject> made = NewContact(name, u"First");
        if (!made || ManagerOf(library)->AddObject(nullptr, made, 0) != KX_OK)
            return {};
        return m_api.Children(library)[name];
    }

    // ---- photos of new contacts, in one commit ----
    static std::u16string PersonName(int i) { return u"Person " + FromUtf8String(std::to_string(i)); }
    static std::string PersonPhoto(int i) { return Pattern(3000 + 17 * i, static_cast<uint8_t>(i)); }
    // Adds persons first .. first + count - 1, each with its photo, in one
    // commit of `library`: the commit's answer.
    Result CommitWithPhotos(IKxObject* library, int first, int count, AddResults* results = nullptr)
    {
        std::vector<CKxPtr<IKxObject>> contacts;
        for (int i = first; i < first + count; ++i) {
            CKxPtr<IKxObject> contact = NewContact(PersonName(i).c_str(), u"Person");
            CKxPtr<IKxResourceManager> resources;
            EXPECT_EQ(resources.QueryFrom(contact.Get()), KX_OK);
            const std::string bytes = PersonPhoto(i);
            CKxPtr<IKxResStream> stream;
            EXPECT_EQ(resources->CreateResource(kThumbnail, bytes.size(), stream.ResetForOutput(), nullptr, 1), KX_OK);
            if (!stream)
                return EKX_INVALID_POINTER;
            uint32_t n = static_cast<uint32_t>(bytes.size());
            EXPECT_EQ(stream->Write(&n, bytes.data()), KX_OK);
            EXPECT_EQ(stream->Flush(0), KX_OK);
            EXPECT_EQ(stream->Close(), KX_OK);
            contacts.push_back(contact);
        }
        CKxPtr<IKxObjectManager> manager = ManagerOf(library);
        CKxManageContext* ctx = nullptr;
        EXPECT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
        for (CKxPtr<IKxObject>& contact : contacts)
            EXPECT_EQ(manager->AddObject(ctx, contact, 0), KX_OK);
        const Result r = manager->CommitChanges(ctx, results);
        EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
        return r;
    }
    // Persons 0 .. count - 1 are on the phone, each pointing at its photo:
    // an image of the photo name holding the person's bytes.
    void ExpectPhotosWritten(int count)
    {
        EXPECT_EQ(Photos().size(), static_cast<size_t>(count)) << "one photo each, in one folder";
        for (int i = 0; i < count; ++i)
            ExpectPhotoOf(i);
    }
    // Person i is on the phone, pointing at its photo: an image of the
    // photo name holding the person's bytes.
    void ExpectPhotoOf(int i)
    {
        SCOPED_TRACE(i);
        const std::u16string contact = ServiceChild(PersonName(i));
        ASSERT_FALSE(contact.empty());
        const std::u16string photo = PhoneText(contact, kPhotoPointer);
        ASSERT_FALSE(photo.empty());
        EXPECT_EQ(PhoneText(photo, pd::kObjectOriginalFileName),
                  PhoneText(contact, pd::kObjectPersistentUniqueId) + u".jpg");
        EXPECT_EQ(PhoneBytes(photo), PersonPhoto(i));
    }

    KxClientTest::Install m_install{{"KxWpdPlugin.so"}};
    PdTest::PhoneRoot m_phones;
    std::unique_ptr<sim::SimPhone> phone;
    std::u16string service;
    KxTest::ClientApi m_api;
};

// MyContacts, its storage and the two libraries appear once each, with the
// ids their parents give them, and again so on a second listing; contacts
// and groups are listed by kind, with the calendar item in neither.
TEST_F(ContactsClient, ShowsTheAddressBookOnceWithStableIds)
{
    CKxPtr<IKxObject> device = m_api.Phone(u"sim:contacts");
    ASSERT_TRUE(device);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<CKxPtr<IKxObject>> services = m_api.List(device);
        std::vector<CKxPtr<IKxObject>> named;
        for (auto& s : services)
            if (NameOf(s) == u"MyContacts")
                named.push_back(s);
        ASSERT_EQ(named.size(), 1u);
        const Guid serviceId = OidOf(named[0]);
        EXPECT_EQ(serviceId, Xor(OidOf(device), kServiceContactsKey));
        std::vector<CKxPtr<IKxObject>> storages = m_api.List(named[0]);
        ASSERT_EQ(storages.size(), 1u);
        EXPECT_EQ(NameOf(storages[0]), u"Contact storage");
        const Guid storageId = OidOf(storages[0]);
        EXPECT_EQ(storageId, Xor(serviceId, kStorageMask));
        std::map<std::u16string, Guid> libraries;
        for (auto& l : m_api.List(storages[0]))
            libraries[NameOf(l)] = OidOf(l);
        ASSERT_EQ(libraries.size(), 2u);
        EXPECT_EQ(libraries[u"Contacts"], Xor(storageId, kContactsMask));
        EXPECT_EQ(libraries[u"Groups"], Xor(storageId, kGroupsMask));
    }

    auto contacts = m_api.Children(At({u"MyContacts", u"Contact storage", u"Contacts"}));
    auto groups = m_api.Children(At({u"MyContacts", u"Contact storage", u"Groups"}));
    EXPECT_EQ(contacts.size(), 2u);
    ASSERT_EQ(contacts.count(u"Anna Berg"), 1u);
    EXPECT_EQ(contacts.count(u"Carl Dahl"), 1u);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups.count(u"Family"), 1u);
    EXPECT_EQ(contacts.count(u"Meeting") + groups.count(u"Meeting"), 0u);

    const std::u16string anna = ServiceChild(u"Anna Berg");
    EXPECT_EQ(OidOf(contacts[u"Anna Berg"]), NameId(PhoneText(anna, pd::kObjectPersistentUniqueId)));
    EXPECT_EQ(EngineText(contacts[u"Anna Berg"], kFirstName), u"Anna");
    uint32_t attributes = 0;
    EXPECT_EQ(contacts[u"Anna Berg"]->GetAttributes(&attributes), KX_OK);
    EXPECT_EQ(attributes, 7u);
    Guid type, format;
    EXPECT_EQ(groups[u"Family"]->GetType(&type), KX_OK);
    EXPECT_EQ(groups[u"Family"]->GetFormat(&format), KX_OK);
    EXPECT_EQ(type, kTypeContactGroup);
    EXPECT_EQ(format, kFormatContactGroup);
}

// A phone without a contacts service has no MyContacts.
TEST_F(ContactsClient, APhoneWithoutContactsShowsNone)
{
    sim::PhoneOptions o;
    o.devicePath = u"sim:plain";
    o.contacts = false;
    o.icon = false;
    std::unique_ptr<sim::SimPhone> plain = m_phones.Make("plain", o);
    ASSERT_TRUE(plain);
    CKxPtr<IKxObject> device = m_api.Phone(u"sim:plain");
    ASSERT_TRUE(device);
    auto services = m_api.Children(device);
    EXPECT_EQ(services.count(u"MyFiles"), 1u);
    EXPECT_EQ(services.count(u"MyContacts"), 0u);
}

// Adds, updates and deletes through unbound and listed proxies, with the
// refusals of each.
TEST_F(ContactsClient, AddsUpdatesAndDeletesContactsAndGroups)
{
    CKxPtr<IKxObject> contacts = At({u"MyContacts", u"Contact storage", u"Contacts"});
    CKxPtr<IKxObject> groups = At({u"MyContacts", u"Contact storage", u"Groups"});
    ASSERT_TRUE(contacts && groups);
    CKxPtr<IKxObjectManager> manager = ManagerOf(contacts);
    CKxPtr<IKxObjectManager> groupManager = ManagerOf(groups);
    const size_t before = ServiceCount();

    // Refused adds leave the phone as it was.
    CKxPtr<IKxObject> nameless = NewContact(nullptr, u"Nobody");
    EXPECT_EQ(manager->AddObject(nullptr, nameless, 0), kCodeInvalidParameter);
    CKxPtr<IKxObject> group;
    ASSERT_EQ(m_api.CreateObject(6, kTypeContactGroup, IID_IKxObject, reinterpret_cast<void**>(group.ResetForOutput())),
              KX_OK);
    ASSERT_EQ(group->SetFormat(kFormatContactGroup), KX_OK);
    SetText(group, kName, u"Friends");
    EXPECT_EQ(manager->AddObject(nullptr, group, 0), kCodeNotSupported);
    EXPECT_EQ(ServiceCount(), before);

    // A contact with a note: the phone keeps the note as its body text, and
    // the contact reads it back as its note, not as a message body.
    CKxPtr<IKxObject> eva = NewContact(u"Eva Fors", u"Eva");
    SetText(eva, kLastName, u"Fors");
    SetText(eva, kNote, u"Met at the fair");
    ASSERT_EQ(manager->AddObject(nullptr, eva, 0), KX_OK);
    const std::u16string evaId = ServiceChild(u"Eva Fors");
    ASSERT_FALSE(evaId.empty());
    EXPECT_EQ(PhoneText(evaId, pd::kContactFirstName), u"Eva");
    EXPECT_EQ(PhoneText(evaId, kBodyText), u"Met at the fair");
    EXPECT_EQ(ServiceCount(), before + 1);
    auto listed = m_api.Children(contacts);
    ASSERT_EQ(listed.count(u"Eva Fors"), 1u);
    CKxPtr<IKxObject> evaListed = listed[u"Eva Fors"];
    EXPECT_EQ(OidOf(evaListed), NameId(PhoneText(evaId, pd::kObjectPersistentUniqueId)));
    EXPECT_EQ(EngineText(evaListed, kNote), u"Met at the fair");
    EXPECT_TRUE(EngineText(evaListed, kMessageBody).empty());

    // An update changes a value and deletes a removed one on the phone.
    SetText(evaListed, kFirstName, u"Evelina");
    ASSERT_EQ(evaListed->DeletePropertyImpl(kLastName, Client::kLocationOwn), KX_OK);
    SetKeyList(evaListed, kKeyStoredIds2, {kFirstName});
    SetKeyList(evaListed, kKeyStoredIds3, {kLastName});
    ASSERT_EQ(manager->UpdateObject(nullptr, evaListed), KX_OK);
    EXPECT_EQ(PhoneText(evaId, pd::kContactFirstName), u"Evelina");
    EXPECT_FALSE(PhoneHas(evaId, pd::kContactLastName));
    EXPECT_EQ(PhoneText(evaId, kBodyText), u"Met at the fair");

    // A group goes to "Groups".
    ASSERT_EQ(groupManager->AddObject(nullptr, group, 0), KX_OK);
    EXPECT_FALSE(ServiceChild(u"Friends").empty());
    EXPECT_EQ(m_api.Children(groups).count(u"Friends"), 1u);

    // A contact the client made read-only is not deleted.
    auto now = m_api.Children(contacts);
    CKxPtr<IKxObject> carl = now[u"Carl Dahl"];
    ASSERT_TRUE(carl);
    ASSERT_EQ(carl->SetAttributes(0x3), KX_OK);
    ASSERT_EQ(manager->UpdateObject(nullptr, carl), KX_OK);
    const size_t withAll = ServiceCount();
    phone->ResetCounters();
    EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(carl), 0), kCodeNoPermission);
    EXPECT_EQ(ServiceCount(), withAll);
    EXPECT_EQ(phone->Calls(sim::SimCall::Delete), 0u);

    // Deletes.
    EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(evaListed), 0), KX_OK);
    EXPECT_TRUE(ServiceChild(u"Eva Fors").empty());
    EXPECT_EQ(m_api.Children(contacts).count(u"Eva Fors"), 0u);
    auto groupList = m_api.Children(groups);
    EXPECT_EQ(groupManager->DeleteObject(nullptr, OidOf(groupList[u"Friends"]), 0), KX_OK);
    EXPECT_TRUE(ServiceChild(u"Friends").empty());
}

// The storage takes updates of a library (and sends nothing) and refuses
// deletes of one.
TEST_F(ContactsClient, TheStorageUpdatesALibraryLocallyAndRefusesItsDelete)
{
    CKxPtr<IKxObject> storage = At({u"MyContacts", u"Contact storage"});
    ASSERT_TRUE(storage);
    auto libraries = m_api.Children(storage);
    ASSERT_EQ(libraries.count(u"Groups"), 1u);
    CKxPtr<IKxObjectManager> manager = ManagerOf(storage);
    phone->ResetCounters();
    EXPECT_EQ(manager->UpdateObject(nullptr, libraries[u"Groups"]), KX_OK);
    EXPECT_EQ(phone->Calls(sim::SimCall::SetValues), 0u);
    EXPECT_EQ(phone->Calls(sim::SimCall::DeleteValues), 0u);
    EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(libraries[u"Groups"]), 0), kCodeNotSupported);
    EXPECT_EQ(phone->Calls(sim::SimCall::Delete), 0u);
    EXPECT_EQ(m_api.Children(storage).size(), 2u);
}

// Members come from the phone, without those that have no persistent id;
// a written list loses the ids the phone cannot resolve.
TEST_F(ContactsClient, ReadsAndWritesGroupMembers)
{
    const std::u16string anna = ServiceChild(u"Anna Berg");
    const std::u16string carl = ServiceChild(u"Carl Dahl");
    const std::u16string family = ServiceChild(u"Family");
    pd::Values ghost;
    ghost.SetString(pd::kObjectName, u"Ghost");
    ghost.SetGuid(pd::kObjectFormat, pd::kFormatAbstractContact);
    ghost.SetGuid(pd::kObjectContentType, pd::kContentTypeContact);
    std::u16string ghostId;
    ASSERT_EQ(phone->AddObject(service, ghost, &ghostId), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(ghostId, pd::kObjectPersistentUniqueId, pd::PropValue::FromString(u"")), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(family, pd::kObjectReferences,
                              pd::PropValue::FromCollection({pd::PropValue::FromString(anna),
                                                             pd::PropValue::FromString(ghostId),
                                                             pd::PropValue::FromString(carl)})),
              pd::Status::Ok);

    CKxPtr<IKxObject> contacts = At({u"MyContacts", u"Contact storage", u"Contacts"});
    ASSERT_TRUE(contacts);
    auto people = m_api.Children(contacts);
    EXPECT_EQ(people.count(u"Ghost"), 0u); // no persistent id: not listed
    const Guid annaId = OidOf(people[u"Anna Berg"]);
    const Guid carlId = OidOf(people[u"Carl Dahl"]);
    auto groups = m_api.Children(At({u"MyContacts", u"Contact storage", u"Groups"}));
    CKxPtr<IKxObject> group = groups[u"Family"];
    ASSERT_TRUE(group);

    CKxPtr<IKxGuidList> members;
    ASSERT_EQ(group->GetReferences(members.ResetForOutput(), Client::kLocationEngine), KX_OK);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->GetCount(), 2u);
    Guid first, second;
    EXPECT_EQ(members->GetAt(0, &first), KX_OK);
    EXPECT_EQ(members->GetAt(1, &second), KX_OK);
    EXPECT_EQ(first, annaId);
    EXPECT_EQ(second, carlId);

    CKxPtr<CKxGuidList> written(new CKxGuidList());
    ASSERT_EQ(written->Add(carlId), KX_OK);
    ASSERT_EQ(written->Add(NewGuid()), KX_OK); // no object of the phone
    ASSERT_EQ(group->SetReferences(written, Client::kLocationEngine), KX_OK);
    sim::SimObject o;
    ASSERT_EQ(phone->Object(family, &o), pd::Status::Ok);
    std::vector<pd::PropValue> onPhone;
    ASSERT_EQ(o.values.GetCollection(pd::kObjectReferences, &onPhone), pd::Status::Ok);
    ASSERT_EQ(onPhone.size(), 1u);
    EXPECT_EQ(onPhone[0].Text(), carl);
}

// A group without a name reads back as "unnamed group".
TEST_F(ContactsClient, AGroupWithoutANameIsUnnamedGroup)
{
    const std::u16string family = ServiceChild(u"Family");
    ASSERT_EQ(phone->RemoveValue(family, pd::kObjectName), pd::Status::Ok);
    auto groups = m_api.Children(At({u"MyContacts", u"Contact storage", u"Groups"}));
    EXPECT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.count(u"unnamed group"), 1u);
}

// Reading a photo the contact does not have: size 0, and the photo folder
// exists afterwards; the first write makes the image and the pointer, a
// second replaces both, a write of nothing makes nothing; the photo goes
// with its contact.
TEST_F(ContactsClient, WritesReadsReplacesAndDeletesAPhoto)
{
    auto contacts = m_api.Children(At({u"MyContacts", u"Contact storage", u"Contacts"}));
    CKxPtr<IKxObject> anna = contacts[u"Anna Berg"];
    ASSERT_TRUE(anna);
    const std::u16string annaPhone = ServiceChild(u"Anna Berg");
    const std::u16string photoName = PhoneText(annaPhone, pd::kObjectPersistentUniqueId) + u".jpg";
    std::u16string folder;
    ASSERT_NE(phone->Find(u"E/Images/Contact Photo", &folder), pd::Status::Ok);

    uint64_t size = 99;
    EXPECT_TRUE(ReadPhoto(anna, &size).empty());
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(phone->Find(u"E/Images/Contact Photo", &folder), pd::Status::Ok);
    EXPECT_TRUE(Photos().empty());

    // The session's pipe refuses an empty write before it reaches the
    // stream; either way nothing is made.
    IgnoreResult(WritePhoto(anna, std::string())); // checked by what is on the phone
    EXPECT_TRUE(Photos().empty());
    EXPECT_FALSE(PhoneHas(annaPhone, kPhotoPointer));

    const std::string first = Pattern(70000, 3);
    ASSERT_EQ(WritePhoto(anna, first), KX_OK);
    std::vector<std::u16string> photos = Photos();
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(PhoneText(photos[0], pd::kObjectOriginalFileName), photoName);
    EXPECT_EQ(PhoneText(annaPhone, kPhotoPointer), photos[0]);
    EXPECT_EQ(PhoneBytes(photos[0]), first);
    EXPECT_EQ(ReadPhoto(anna), first);

    const std::string second = Pattern(1234, 9);
    ASSERT_EQ(WritePhoto(anna, second), KX_OK);
    std::vector<std::u16string> replaced = Photos();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_NE(replaced[0], photos[0]);
    EXPECT_EQ(PhoneText(replaced[0], pd::kObjectOriginalFileName), photoName);
    EXPECT_EQ(PhoneText(annaPhone, kPhotoPointer), replaced[0]);
    EXPECT_EQ(ReadPhoto(anna), second);

    CKxPtr<IKxObjectManager> manager = ManagerOf(At({u"MyContacts", u"Contact storage", u"Contacts"}));
    ASSERT_EQ(manager->DeleteObject(nullptr, OidOf(anna), 0), KX_OK);
    EXPECT_TRUE(ServiceChild(u"Anna Berg").empty());
    EXPECT_TRUE(Photos().empty());
}

// A photo object the pointer names under another name is not the
// contact's: it stays when the contact goes.
TEST_F(ContactsClient, APhotoOfAnotherNameStaysWithTheDeletedContact)
{
    std::u16string picture;
    ASSERT_EQ(phone->Find(u"Phone memory/Pictures/sample.jpg", &picture), pd::Status::Ok);
    const std::u16string carlPhone = ServiceChild(u"Carl Dahl");
    ASSERT_EQ(phone->SetValue(carlPhone, kPhotoPointer, pd::PropValue::FromString(picture)), pd::Status::Ok);
    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    auto contacts = m_api.Children(library);
    ASSERT_EQ(contacts.count(u"Carl Dahl"), 1u);
    EXPECT_EQ(ReadPhoto(contacts[u"Carl Dahl"]).size(), 2048u);
    ASSERT_EQ(ManagerOf(library)->DeleteObject(nullptr, OidOf(contacts[u"Carl Dahl"]), 0), KX_OK);
    EXPECT_TRUE(ServiceChild(u"Carl Dahl").empty());
    std::u16string still;
    EXPECT_EQ(phone->Find(u"Phone memory/Pictures/sample.jpg", &still), pd::Status::Ok);
}

// A new contact added with a photo of its own gets it on the phone.
TEST_F(ContactsClient, CopiesThePhotoOfANewContact)
{
    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> dora = NewContact(u"Dora Ek", u"Dora");
    CKxPtr<IKxResourceManager> resources;
    ASSERT_EQ(resources.QueryFrom(dora.Get()), KX_OK);
    const std::string bytes = Pattern(50000, 5);
    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(resources->CreateResource(kThumbnail, bytes.size(), stream.ResetForOutput(), nullptr, 1), KX_OK);
    uint32_t n = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(stream->Write(&n, bytes.data()), KX_OK);
    ASSERT_EQ(stream->Flush(0), KX_OK);
    ASSERT_EQ(stream->Close(), KX_OK);
    stream.Release();

    ASSERT_EQ(ManagerOf(library)->AddObject(nullptr, dora, 0), KX_OK);
    const std::u16string doraPhone = ServiceChild(u"Dora Ek");
    ASSERT_FALSE(doraPhone.empty());
    std::vector<std::u16string> photos = Photos();
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(PhoneText(doraPhone, kPhotoPointer), photos[0]);
    EXPECT_EQ(PhoneText(photos[0], pd::kObjectOriginalFileName),
              PhoneText(doraPhone, pd::kObjectPersistentUniqueId) + u".jpg");
    EXPECT_EQ(PhoneBytes(photos[0]), bytes);
}

// A phone that takes a few bytes at a time still gets the whole photo.
TEST_F(ContactsClient, ShortWritesStillStoreTheWholePhoto)
{
    auto contacts = m_api.Children(At({u"MyContacts", u"Contact storage", u"Contacts"}));
    ASSERT_EQ(phone->SetFaults("short-write 777\n"), pd::Status::Ok);
    const std::string bytes = Pattern(20000, 1);
    ASSERT_EQ(WritePhoto(contacts[u"Carl Dahl"], bytes), KX_OK);
    std::vector<std::u16string> photos = Photos();
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(PhoneBytes(photos[0]), bytes);
}

// The phone leaving while a new photo is written: the old photo and the
// pointer stay as they were.
TEST_F(ContactsClient, APhoneGoneMidPhotoKeepsTheOldPhoto)
{
    auto contacts = m_api.Children(At({u"MyContacts", u"Contact storage", u"Contacts"}));
    CKxPtr<IKxObject> anna = contacts[u"Anna Berg"];
    const std::u16string annaPhone = ServiceChild(u"Anna Berg");
    const std::string old = Pattern(4000, 2);
    ASSERT_EQ(WritePhoto(anna, old), KX_OK);
    const std::vector<std::u16string> before = Photos();
    ASSERT_EQ(before.size(), 1u);

    ASSERT_EQ(phone->SetFaults("gone-after-bytes 3000\n"), pd::Status::Ok);
    EXPECT_EQ(WritePhoto(anna, Pattern(9000, 4)), kCodeConnectionLost);
    EXPECT_EQ(Photos(), before);
    EXPECT_EQ(PhoneBytes(before[0]), old);
    EXPECT_EQ(PhoneText(annaPhone, kPhotoPointer), before[0]);
    EXPECT_EQ(phone->PendingFiles(), 0u);
}

// A busy phone refuses an update: the answer says so, and neither the phone
// nor the engine's contact took the new value.
TEST_F(ContactsClient, ABusyPhoneRefusesAnUpdateAndNothingChanges)
{
    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    auto contacts = m_api.Children(library);
    CKxPtr<IKxObject> anna = contacts[u"Anna Berg"];
    const std::u16string annaPhone = ServiceChild(u"Anna Berg");
    ASSERT_EQ(phone->SetFaults("busy set-values 1\n"), pd::Status::Ok);
    SetText(anna, kFirstName, u"Annika");
    SetKeyList(anna, kKeyStoredIds2, {kFirstName});
    EXPECT_EQ(ManagerOf(library)->UpdateObject(nullptr, anna), kCodeBusy);
    EXPECT_EQ(PhoneText(annaPhone, pd::kContactFirstName), u"Anna");
    EXPECT_EQ(EngineText(anna, kFirstName), u"Anna");
    auto again = m_api.Children(library);
    EXPECT_EQ(EngineText(again[u"Anna Berg"], kFirstName), u"Anna");
}

// A photo over 16 MiB is refused before anything is read or sent, either
// way; a phone that stops giving bytes before the photo's end fails the read.
TEST_F(ContactsClient, RefusesOversizedAndCutShortPhotos)
{
    auto contacts = m_api.Children(At({u"MyContacts", u"Contact storage", u"Contacts"}));
    CKxPtr<IKxObject> anna = contacts[u"Anna Berg"];
    CKxPtr<IKxObject> carl = contacts[u"Carl Dahl"];
    ASSERT_TRUE(anna && carl);
    CKxPtr<IKxResourceManager> resources;
    ASSERT_EQ(resources.QueryFrom(anna.Get()), KX_OK);
    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(resources->GetResourceStream(kThumbnail, 2, stream.ResetForOutput(), 2), KX_OK);
    EXPECT_EQ(stream->SetSize(kPhotoCap + 1), kCodeTooLarge);
    EXPECT_EQ(stream->Close(), KX_OK);
    stream.Release();
    EXPECT_TRUE(Photos().empty());

    std::u16string pictures, huge;
    ASSERT_EQ(phone->Find(u"Phone memory/Pictures", &pictures), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(pictures, u"huge.jpg", std::string(kPhotoCap + 1, 'x'), {}, &huge), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(ServiceChild(u"Anna Berg"), kPhotoPointer, pd::PropValue::FromString(huge)),
              pd::Status::Ok);
    ASSERT_EQ(resources->GetResourceStream(kThumbnail, 1, stream.ResetForOutput(), 2), KX_OK);
    phone->ResetCounters();
    uint64_t size = 0;
    EXPECT_EQ(stream->GetSize(&size), kCodeTooLarge);
    EXPECT_EQ(phone->Calls(sim::SimCall::StreamOpen), 0u);
    EXPECT_EQ(stream->Close(), KX_OK);
    stream.Release();

    ASSERT_EQ(WritePhoto(carl, Pattern(6000, 8)), KX_OK);
    ASSERT_EQ(phone->SetFaults("zero-read-after 1000\n"), pd::Status::Ok);
    CKxPtr<IKxResourceManager> carlResources;
    ASSERT_EQ(carlResources.QueryFrom(carl.Get()), KX_OK);
    ASSERT_EQ(carlResources->GetResourceStream(kThumbnail, 1, stream.ResetForOutput(), 2), KX_OK);
    ASSERT_EQ(stream->GetSize(&size), KX_OK);
    EXPECT_EQ(size, 6000u);
    std::string bytes(size, '\0');
    uint32_t n = static_cast<uint32_t>(size);
    EXPECT_EQ(stream->Read(&n, bytes.data(), 0), kCodeFailed);
    EXPECT_EQ(stream->Close(), KX_OK);
}

// A persistent id that is no plain name never becomes a photo name: the
// write is refused and nothing is made on the phone.
TEST_F(ContactsClient, RefusesAPhotoNameOutOfAPersistentIdThatIsNoPlainName)
{
    // "x..y" would make "x..y.jpg", a name a phone takes: the check, not the
    // phone, refuses it.
    const std::u16string ids[] = {u"x..y", u"../evil", u"a\\b"};
    const std::u16string people[] = {u"Anna Berg", u"Carl Dahl", u"Ghost"};
    pd::Values ghost;
    ghost.SetString(pd::kObjectName, u"Ghost");
    ghost.SetGuid(pd::kObjectFormat, pd::kFormatAbstractContact);
    ghost.SetGuid(pd::kObjectContentType, pd::kContentTypeContact);
    std::u16string ghostId;
    ASSERT_EQ(phone->AddObject(service, ghost, &ghostId), pd::Status::Ok);
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(phone->SetValue(ServiceChild(people[i]), pd::kObjectPersistentUniqueId,
                                  pd::PropValue::FromString(ids[i])),
                  pd::Status::Ok);
    auto contacts = m_api.Children(At({u"MyContacts", u"Contact storage", u"Contacts"}));
    phone->ResetCounters();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(Ascii(ids[i]));
        ASSERT_EQ(contacts.count(people[i]), 1u);
        EXPECT_EQ(WritePhoto(contacts[people[i]], Pattern(500, 1)), kCodeInvalidParameter);
    }
    EXPECT_EQ(phone->Calls(sim::SimCall::CreateWithData), 0u);
    EXPECT_TRUE(Photos().empty());
    EXPECT_EQ(phone->PendingFiles(), 0u);
}


// A phone that refuses a step of a photo replacement after the new image is
// in: the answer says so, and the contact keeps a photo it can read, whose
// object is deleted with the contact; nothing is left behind.
TEST_F(ContactsClient, APhotoReplacementRefusedAfterTheNewImageKeepsAPhotoAndLeavesNothing)
{
    struct Case {
        const char* faults;
        bool pointerMoved; // the refused step came after the pointer moved
    };
    const Case cases[] = {
        {"busy set-values 1\n", false}, // the pointer write
        {"busy delete 1\n", true},      // deleting the old image
    };
    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    ASSERT_TRUE(library);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        CKxPtr<IKxObject> anna = AddedContact(library, u"Ines Lund");
        ASSERT_TRUE(anna);
        const std::u16string annaPhone = ServiceChild(u"Ines Lund");
        const std::string old = Pattern(3000, 2);
        const std::string fresh = Pattern(5000, 6);
        ASSERT_EQ(WritePhoto(anna, old), KX_OK);
        const std::vector<std::u16string> before = Photos();
        ASSERT_EQ(before.size(), 1u);

        ASSERT_EQ(phone->SetFaults(c.faults), pd::Status::Ok);
        EXPECT_EQ(WritePhoto(anna, fresh), kCodeBusy);
        ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
        EXPECT_EQ(ReadPhoto(anna), c.pointerMoved ? fresh : old);
        if (!c.pointerMoved) {
            EXPECT_EQ(Photos(), before);
            EXPECT_EQ(PhoneText(annaPhone, kPhotoPointer), before[0]);
        }

        // A later write the phone refuses mid-way keeps that photo too.
        const std::string current = c.pointerMoved ? fresh : old;
        ASSERT_EQ(phone->SetFaults("busy write 1\n"), pd::Status::Ok);
        EXPECT_EQ(WritePhoto(anna, Pattern(2000, 7)), kCodeBusy);
        ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
        const std::string kept = ReadPhoto(anna);
        EXPECT_TRUE(kept == current) << "the photo reads " << kept.size() << " bytes";

        // A later write still replaces it, leaving one photo.
        const std::string last = Pattern(700, 11);
        ASSERT_EQ(WritePhoto(anna, last), KX_OK);
        EXPECT_EQ(ReadPhoto(anna), last);
        EXPECT_EQ(Photos().size(), 1u);

        ASSERT_EQ(ManagerOf(library)->DeleteObject(nullptr, OidOf(anna), 0), KX_OK);
        EXPECT_TRUE(Photos().empty());
        EXPECT_EQ(phone->PendingFiles(), 0u);
    }
}

// The same, with the contact deleted right after the refusal.
TEST_F(ContactsClient, AContactDeletedAfterARefusedPhotoReplacementTakesItsPhotos)
{
    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> anna = m_api.Children(library)[u"Anna Berg"];
    ASSERT_TRUE(anna);
    ASSERT_EQ(WritePhoto(anna, Pattern(3000, 2)), KX_OK);
    ASSERT_EQ(phone->SetFaults("busy delete 1\n"), pd::Status::Ok);
    EXPECT_EQ(WritePhoto(anna, Pattern(5000, 6)), kCodeBusy);
    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
    ASSERT_EQ(ManagerOf(library)->DeleteObject(nullptr, OidOf(anna), 0), KX_OK);
    EXPECT_TRUE(Photos().empty());
}

// The contact goes before its photo: a contact whose delete the phone
// refuses stays with the photo its pointer names; a later delete takes both.
TEST_F(ContactsClient, AContactWhoseDeleteFailsKeepsItsPhoto)
{
    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> anna = m_api.Children(library)[u"Anna Berg"];
    ASSERT_TRUE(anna);
    const std::u16string annaPhone = ServiceChild(u"Anna Berg");
    const std::string photo = Pattern(3000, 2);
    ASSERT_EQ(WritePhoto(anna, photo), KX_OK);
    ASSERT_EQ(phone->SetFaults("busy delete 1\n"), pd::Status::Ok);
    EXPECT_EQ(ManagerOf(library)->DeleteObject(nullptr, OidOf(anna), 0), kCodeBusy);
    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
    EXPECT_FALSE(ServiceChild(u"Anna Berg").empty());
    const std::vector<std::u16string> photos = Photos();
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(PhoneText(annaPhone, kPhotoPointer), photos[0]);
    EXPECT_EQ(ReadPhoto(anna), photo);

    ASSERT_EQ(ManagerOf(library)->DeleteObject(nullptr, OidOf(anna), 0), KX_OK);
    EXPECT_TRUE(ServiceChild(u"Anna Berg").empty());
    EXPECT_TRUE(Photos().empty());
}

// A member the phone is too busy to resolve is not dropped from the group:
// the write fails and the phone keeps the members it had.
TEST_F(ContactsClient, ABusyPhoneWhileMembersAreWrittenDropsNoMember)
{
    const std::u16string anna = ServiceChild(u"Anna Berg");
    const std::u16string carl = ServiceChild(u"Carl Dahl");
    const std::u16string family = ServiceChild(u"Family");
    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    auto people = m_api.Children(library);
    CKxPtr<IKxObject> annaObject = people[u"Anna Berg"];
    ASSERT_TRUE(annaObject);
    // An update makes the engine look the contact's phone id up again later.
    SetText(annaObject, kFirstName, u"Anna");
    SetKeyList(annaObject, kKeyStoredIds2, {kFirstName});
    ASSERT_EQ(ManagerOf(library)->UpdateObject(nullptr, annaObject), KX_OK);
    CKxPtr<IKxObject> group = m_api.Children(At({u"MyContacts", u"Contact storage", u"Groups"}))[u"Family"];
    ASSERT_TRUE(group);

    CKxPtr<CKxGuidList> written(new CKxGuidList());
    ASSERT_EQ(written->Add(OidOf(annaObject)), KX_OK);
    ASSERT_EQ(written->Add(OidOf(people[u"Carl Dahl"])), KX_OK);
    ASSERT_EQ(phone->SetFaults("busy persistent-ids 20\n"), pd::Status::Ok);
    const Result r = group->SetReferences(written, Client::kLocationEngine);
    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
    sim::SimObject o;
    ASSERT_EQ(phone->Object(family, &o), pd::Status::Ok);
    std::vector<pd::PropValue> onPhone;
    ASSERT_EQ(o.values.GetCollection(pd::kObjectReferences, &onPhone), pd::Status::Ok);
    std::vector<std::u16string> ids;
    for (const pd::PropValue& v : onPhone)
        ids.push_back(v.Text());
    if (Succeeded(r)) {
        EXPECT_EQ(ids, (std::vector<std::u16string>{anna, carl})) << "a member was dropped while the write succeeded";
    } else {
        EXPECT_EQ(r, kCodeBusy);
        EXPECT_EQ(ids, (std::vector<std::u16string>{anna, carl}));
    }
}


// A persistent id with a NUL in it names no object of its own: it is not
// taken for the contact whose id is the text before the NUL, whose changes
// still reach that contact on the phone.
TEST_F(ContactsClient, APersistentIdWithANulIsNotTakenForAnotherContact)
{
    const std::u16string anna = ServiceChild(u"Anna Berg");
    std::u16string twin = PhoneText(anna, pd::kObjectPersistentUniqueId);
    ASSERT_FALSE(twin.empty());
    twin += u'\0';
    twin += u"x";
    pd::Values values;
    values.SetString(pd::kObjectName, u"Twin");
    values.SetGuid(pd::kObjectFormat, pd::kFormatAbstractContact);
    values.SetGuid(pd::kObjectContentType, pd::kContentTypeContact);
    values.SetString(pd::kContactFirstName, u"Twin");
    std::u16string twinId;
    ASSERT_EQ(phone->AddObject(service, values, &twinId), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(twinId, pd::kObjectPersistentUniqueId, pd::PropValue::FromString(twin)), pd::Status::Ok);

    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    auto people = m_api.Children(library);
    EXPECT_EQ(people.count(u"Twin"), 0u);
    ASSERT_EQ(people.count(u"Anna Berg"), 1u);
    CKxPtr<IKxObject> annaObject = people[u"Anna Berg"];
    EXPECT_EQ(EngineText(annaObject, kFirstName), u"Anna");
    SetText(annaObject, kFirstName, u"Annika");
    SetKeyList(annaObject, kKeyStoredIds2, {kFirstName});
    ASSERT_EQ(ManagerOf(library)->UpdateObject(nullptr, annaObject), KX_OK);
    EXPECT_EQ(PhoneText(anna, pd::kContactFirstName), u"Annika");
    EXPECT_EQ(PhoneText(twinId, pd::kContactFirstName), u"Twin");
}

} // namespace

// New contacts with photos written in one commit, as a full sync writes
// them: every photo lands under its contact's photo name with its bytes and
// the contact points at it, and the photo folder is listed a fixed number
// of times per commit, not once per photo (a commit of 16 photos lists no
// more than one of 4).
TEST_F(ContactsClient, ACommitOfManyPhotosListsThePhotoFolderOncePerCommit)
{
    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    ASSERT_TRUE(library);
    // The first commit also finds (and makes) the folder: the storage and
    // "Images" are listed on the way.
    phone->ResetCounters();
    EXPECT_EQ(CommitWithPhotos(library, 0, 4), KX_OK);
    const uint64_t small = phone->Calls(sim::SimCall::Enum);
    phone->ResetCounters();
    EXPECT_EQ(CommitWithPhotos(library, 4, 16), KX_OK);
    const uint64_t large = phone->Calls(sim::SimCall::Enum);
    EXPECT_LE(small, 4u);
    EXPECT_LE(large, small) << "listings do not grow with the number of photos";
    ExpectPhotosWritten(20);
}

// A listing of the photo folder that fails within a commit is that photo's
// failure, answered for its add, and is not kept: the next photo of the
// commit lists the folder again and lands, and so do the photos after it.
TEST_F(ContactsClient, AFailedListingOfThePhotoFolderIsReportedAndTriedAgain)
{
    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    ASSERT_TRUE(library);
    ASSERT_EQ(CommitWithPhotos(library, 0, 2), KX_OK); // the folder exists from here on
    // The folder's listing is the first thing the next commit asks the
    // phone to enumerate.
    ASSERT_EQ(phone->SetFaults("busy enum 1\n"), pd::Status::Ok);
    phone->ResetCounters();
    CKxPtr<AddResults> results(new AddResults());
    IgnoreResult(CommitWithPhotos(library, 2, 3, results)); // the answers per add are the point
    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
    EXPECT_EQ(phone->Calls(sim::SimCall::Enum), 2u) << "the failed listing, then one for the rest of the commit";
    const std::map<std::u16string, int32_t> added = results->Added();
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added.at(PersonName(2)), static_cast<int32_t>(kCodeBusy));
    EXPECT_EQ(added.at(PersonName(3)), static_cast<int32_t>(KX_OK));
    EXPECT_EQ(added.at(PersonName(4)), static_cast<int32_t>(KX_OK));
    const std::u16string failed = ServiceChild(PersonName(2));
    ASSERT_FALSE(failed.empty()) << "the contact itself was added";
    EXPECT_FALSE(PhoneHas(failed, kPhotoPointer));
    EXPECT_EQ(Photos().size(), 4u);
    for (int i : {0, 1, 3, 4}) {
        SCOPED_TRACE(i);
        const std::u16string photo = PhoneText(ServiceChild(PersonName(i)), kPhotoPointer);
        ASSERT_FALSE(photo.empty());
        EXPECT_EQ(PhoneBytes(photo), PersonPhoto(i));
    }
}

// A photo write of a commit that the phone fails part-way (a write or its
// commit answers busy, the phone leaves) is that photo's failure, answered
// for its add, with nothing of it left on the phone; the photos before it
// stay, and while the phone is there the photos after it land, under their
// own names, overwriting nothing.
TEST_F(ContactsClient, APhotoWriteFailedMidCommitIsReportedAndTheOthersStand)
{
    struct Case {
        const char* faults;
        bool gone; // the phone leaves: the photos after the failed one fail too
    };
    // In this order: the phone that leaves comes last.
    const Case cases[] = {
        {"busy write 1\n", false},
        {"busy commit 1\n", false},
        {"gone-at write 1\n", true},
    };
    CKxPtr<IKxObject> library = At({u"MyContacts", u"Contact storage", u"Contacts"});
    ASSERT_TRUE(library);
    ASSERT_EQ(CommitWithPhotos(library, 0, 2), KX_OK); // the folder exists from here on
    std::vector<int> landed = {0, 1};
    int first = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        // The first photo of the commit fails.
        ASSERT_EQ(phone->SetFaults(c.faults), pd::Status::Ok);
        CKxPtr<AddResults> results(new AddResults());
        IgnoreResult(CommitWithPhotos(library, first, 3, results)); // the answers per add are the point
        ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
        const std::map<std::u16string, int32_t> added = results->Added();
        const auto answer = [&](int i) {
            const auto found = added.find(PersonName(i));
            return found == added.end() ? static_cast<int32_t>(EKX_NOT_FOUND) : found->second;
        };
        EXPECT_NE(answer(first), static_cast<int32_t>(KX_OK));
        for (int i = first + 1; i < first + 3; ++i) {
            if (c.gone) {
                EXPECT_NE(answer(i), static_cast<int32_t>(KX_OK)) << i;
            } else {
                EXPECT_EQ(answer(i), static_cast<int32_t>(KX_OK)) << i;
                landed.push_back(i);
            }
        }
        EXPECT_EQ(phone->PendingFiles(), 0u);
        EXPECT_EQ(Photos().size(), landed.size()) << "no part of a failed photo stays";
        for (int i : landed)
            ExpectPhotoOf(i);
        const std::u16string failed = ServiceChild(PersonName(first));
        if (!failed.empty()) {
            EXPECT_FALSE(PhoneHas(failed, kPhotoPointer));
        }
        first += 3;
    }
}
