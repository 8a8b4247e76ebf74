// The local computer's personal-information services: their storages,
// fixed libraries, supported kinds, descriptions and plug-in storages.

#include "TreeFixture.h"

#include "KxVariant.h"

using namespace KxTest;
using namespace Kx::Tree;

namespace {

// Checks the services under the local computer against a root running on a real database in a
// temporary folder. The fixture tests call StartRoot first; their lookup helpers then walk down
// from the root through bus, computer and service, enumerating the children at each level until
// the wanted id turns up. What they reach is compared with the expected names, ids, supported
// kinds and default libraries. Plug-ins and obstacles on disk are put in place before StartRoot,
// so that the tree meets them as it loads. One test drives a database service alone, without a
// root.
const Kx::Guid kMessagePluginClass = Kx::Guid::FromString("{7e57b005-0000-4000-8000-000000000010}");

struct Kind {
    uint32_t cls;
    Kx::Guid type, format;
    bool operator==(const Kind& o) const { return cls == o.cls && type == o.type && format == o.format; }
};

// Keeps the order in which the manager lists the kinds, so a comparison with a literal vector
// checks order as well as content. The container must not be null and must offer IKxObjectManager,
// because a failed EXPECT records the failure without leaving the function. A null list gives an
// empty vector.
std::vector<Kind> KindsOf(IKxObject* container)
{
    std::vector<Kind> out;
    CKxPtr<IKxObjectManager> manager;
    EXPECT_EQ(container->QueryInterface(IID_IKxObjectManager, reinterpret_cast<void**>(manager.ResetForOutput())),
              Kx::KX_OK);
    CKxPtr<IKxObjectList> list;
    EXPECT_EQ(manager->GetSupportedObjects(list.ResetForOutput()), Kx::KX_OK);
    for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
        CKxPtr<IKxObject> kind;
        EXPECT_EQ(list->GetAt(i, kind.ResetForOutput()), Kx::KX_OK);
        Kx::Guid format;
        EXPECT_EQ(kind->GetFormat(&format), Kx::KX_OK);
        out.push_back({Kx::ClassOf(kind), Kx::TypeOf(kind), format});
    }
    return out;
}

// Answers a null id both when the property cannot be read and when it holds a null id, so a
// comparison with Kx::Guid() does not tell the two apart.
Kx::Guid GuidProperty(IKxObject* object, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> value;
    Kx::Guid id;
    if (Kx::Succeeded(object->GetPropertyImpl(key, value.ResetForOutput(), Kx::kPropFlagsPublic)) && value) {
        EXPECT_EQ(value->GetGuid(&id), Kx::KX_OK);
    }
    return id;
}

} // namespace

TEST_F(TreeTest, ContactsServiceHoldsOneStorageWithTwoLibraries)
{
    StartRoot();
    CKxPtr<IKxObject> service = Service(kContactServiceId);
    ASSERT_TRUE(service);
    // Option 0 takes the children as stored and 1 reloads them; the reload must find the same
    // storage and libraries again and add no duplicates.
    for (uint32_t options : {0u, 1u}) {
        const auto storages = ChildrenOf(service, options);
        ASSERT_EQ(NamesOf(storages), (std::vector<std::u16string>{u"Contact storage"}));
        EXPECT_EQ(Kx::ClassOf(storages[0]), Kx::kClassStorage);
        EXPECT_EQ(NamesOf(ChildrenOf(storages[0], options)), (std::vector<std::u16string>{u"Contacts", u"Groups"}));
    }
    CKxPtr<IKxObject> storage = Storage(kContactServiceId, kContactStorageId);
    EXPECT_EQ(GuidProperty(storage, kKeyDefaultLibrary), kContactsLibraryId);
    EXPECT_EQ(KindsOf(storage), (std::vector<Kind>{{Kx::kClassContainer, kTypeLibrary, kFormatContactLibrary},
                                                   {Kx::kClassContainer, kTypeLibrary, kFormatGroupLibrary}}));
    CKxPtr<IKxObject> groups = ChildById(storage, kGroupsLibraryId);
    ASSERT_TRUE(groups);
    uint32_t bits = 0;
    ASSERT_EQ(groups->GetAttributes(&bits), Kx::KX_OK);
    // Masked, so the library may carry further attributes besides the fixed ones.
    EXPECT_EQ(bits & kFixedLibraryAttributes, kFixedLibraryAttributes);
    EXPECT_EQ(KindsOf(groups), (std::vector<Kind>{{Kx::kClassContainer, kTypeContactGroup, kFormatAbstract}}));
    EXPECT_EQ(KindsOf(ChildById(storage, kContactsLibraryId)),
              (std::vector<Kind>{{Kx::kClassItem, kTypeContact, kFormatAbstract}}));
    // The storage's database is named by the storage's id.
    EXPECT_TRUE(std::filesystem::exists(folder.path + Kx::FormatObjectIdUtf8(kContactStorageId)));
}

TEST_F(TreeTest, EachStorageMakesItsOwnFixedChildren)
{
    StartRoot();
    CKxPtr<IKxObject> calendar = Storage(kCalendarServiceId, kCalendarStorageId);
    ASSERT_TRUE(calendar);
    EXPECT_EQ(NameOf(calendar), u"Calendar storage");
    EXPECT_EQ(NamesOf(ChildrenOf(calendar)), (std::vector<std::u16string>{u"Calendar"}));
    EXPECT_EQ(GuidProperty(calendar, kKeyDefaultLibrary), kCalendarLibraryId);
    EXPECT_EQ(KindsOf(ChildById(calendar, kCalendarLibraryId)).size(), 4u);

    CKxPtr<IKxObject> notes = Storage(kNoteServiceId, kNoteStorageId);
    ASSERT_TRUE(notes);
    EXPECT_EQ(NamesOf(ChildrenOf(notes)), (std::vector<std::u16string>{u"Notes"}));
    // The notes storage has a library but names none as its default.
    EXPECT_EQ(GuidProperty(notes, kKeyDefaultLibrary), Kx::Guid());

    CKxPtr<IKxObject> bookmarks = Storage(kBookmarkServiceId, kBookmarkStorageId);
    ASSERT_TRUE(bookmarks);
    EXPECT_TRUE(ChildrenOf(bookmarks).empty());

    // The message storage holds its smart-view library, whose id is the
    // storage's id combined with the fixed mask.
    CKxPtr<IKxObject> messages = Storage(kMessageServiceId, kMessageStorageId);
    ASSERT_TRUE(messages);
    // The mask is applied byte by byte with XOR, so applying it a second time would give the
    // storage's id back.
    Kx::Guid viewsId = kMessageStorageId;
    for (size_t i = 0; i < viewsId.bytes.size(); ++i)
        viewsId.bytes[i] ^= kMessageViewsMask.bytes[i];
    const auto children = ChildrenOf(messages);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(Kx::OidOf(children[0]), viewsId);

    // A stored message folder accepts folders and the two message kinds.
    auto* storage = static_cast<CKxDatabaseStorage*>(messages.Get());
    CKxPtr<IKxObject> folderObject;
    // The folder comes straight from the storage's allocator, since the enumeration above yields
    // nothing but the smart-view library.
    ASSERT_EQ(storage->AllocateObject(Kx::Guid(), Kx::kClassContainer, kTypeFolder, Kx::Guid(),
                                      folderObject.ResetForOutput()),
              Kx::KX_OK);
    EXPECT_EQ(KindsOf(folderObject), (std::vector<Kind>{{Kx::kClassContainer, kTypeFolder, Kx::Guid()},
                                                        {Kx::kClassItem, kTypeMessage, kFormatFidSms},
                                                        {Kx::kClassItem, kTypeMessage, kFormatFidMms}}));
}

TEST_F(TreeTest, StoragePluginForAServiceIsItsSecondChild)
{
    // The fields are category, class id, type and format; here the type names the computer and the
    // format the message service. PluginObject takes the class id as its object id when
    // initialised, which is how the second child is recognised below.
    access->AddPlugin({Kx::Plugin::kCategoryStorage, kMessagePluginClass, kTypeComputer, kTypeMessageService,
                       [](const Kx::Guid& id) {
                           return static_cast<IKxObject*>(new PluginObject<CKxServiceObject>(id));
                       }});
    StartRoot();
    const auto children = ChildrenOf(Service(kMessageServiceId));
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(Kx::OidOf(children[0]), kMessageStorageId);
    EXPECT_EQ(Kx::OidOf(children[1]), kMessagePluginClass);
    // Registered for the messages only.
    EXPECT_EQ(ChildrenOf(Service(kContactServiceId)).size(), 1u);
}

TEST(PimKinds, UnknownServiceLoadsNothing)
{
    CKxPtr<CKxDatabaseService> service(new CKxDatabaseService());
    ASSERT_EQ(service->SetOid(Kx::Guid::FromString("{7e57b005-0000-4000-8000-0000000000ff}")), Kx::KX_OK);
    // The missing session is reported even though the service id is unknown too; only with a
    // session does the unknown id decide the answer.
    EXPECT_EQ(service->LoadChildren(0, nullptr), Kx::EKX_INVALID_POINTER);
    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    EXPECT_EQ(service->LoadChildren(0, session), Kx::EKX_NOT_SUPPORTED);
}

// A storage whose database cannot be opened is not listed and leaves no
// registration behind; the other services are untouched.
TEST_F(TreeTest, StorageThatCannotOpenItsDatabaseIsLeftOut)
{
    // A directory under the very name the database file would have keeps the database from being
    // opened. It must exist before the root starts and the storage is loaded.
    std::filesystem::create_directory(folder.path + Kx::FormatObjectIdUtf8(kContactStorageId));
    StartRoot();
    CKxPtr<IKxObject> service = Service(kContactServiceId);
    ASSERT_TRUE(service);
    // Enumerates by hand because ChildrenOf expects EnumObjectsBegin to succeed, and here it has
    // to fail.
    CKxPtr<IKxObjectEnumerator> e;
    ASSERT_EQ(service->QueryInterface(IID_IKxObjectEnumerator, reinterpret_cast<void**>(e.ResetForOutput())),
              Kx::KX_OK);
    CKxEnumContext* ctx = nullptr;
    EXPECT_TRUE(Kx::Failed(e->EnumObjectsBegin(0, nullptr, nullptr, &ctx)));
    // A failed begin may still hand out a context, and one that was handed out has to be ended.
    if (ctx) {
        EXPECT_EQ(e->EnumObjectsEnd(ctx), Kx::KX_OK);
    }
    EXPECT_EQ(access->Registered(kContactStorageId), nullptr);
    EXPECT_TRUE(Storage(kNoteServiceId, kNoteStorageId));
}
