// Adding, copying and moving objects in the personal-information storages:
// what each container and storage takes, and the name, format, attribute
// bits and id an object gets there.

#include "TreeFixture.h"

#include "KxGenObject.h"
#include "KxPropertyList.h"
#include "KxResStream.h"
#include "KxSqliteTool.h"
#include "KxVariant.h"

using namespace KxTest;
using namespace Kx::Tree;

namespace {

// Apply returns its result as int32_t, so the expected codes are cast to the same type and a table
// row can hold either one of these or a plain 0 for success.
constexpr int32_t kRefused = static_cast<int32_t>(Kx::EKX_NOT_SUPPORTED);
constexpr int32_t kMissing = static_cast<int32_t>(Kx::EKX_INVALID_PARAMETER);
// MakePim gives this id to each object it builds. A result id that is neither null nor this one
// therefore shows that the operation assigned a new id.
const Kx::Guid kSourceId = Kx::Guid::FromString("{7e57b005-0000-4000-8000-000000000100}");

// The ASSERT macros return from this helper only, which is also why it must return void. After a
// failure the caller carries on with the property unset, and the test is still marked as failed.
void SetText(IKxObject* object, const Kx::PropKey& key, const std::u16string& text)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    ASSERT_EQ(value->SetText(text.c_str()), Kx::KX_OK);
    ASSERT_EQ(object->SetPropertyImpl(key, value, Kx::kPropFlagsPublic), Kx::KX_OK);
}

std::u16string Text(IKxObject* object, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxString> text;
    // The order of the tests matters: value is checked before GetString is called on it, and text
    // before GetBuffer.
    if (Kx::Failed(object->GetPropertyImpl(key, value.ResetForOutput(), Kx::kPropFlagsPublic)) || !value
        || Kx::Failed(value->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
        return u"<none>";
    return std::u16string(text->GetBuffer(), text->GetLength());
}

// A null text pointer means the property is not set at all, which is how the rows without a name
// are built. The pointers are borrowed, so the strings behind them must outlive the row; literals
// and the namespace-scope strings below do.
struct NewObject {
    uint32_t cls;
    Kx::Guid type, format;
    uint32_t bits = 0;
    const char16_t* name = nullptr;
    const char16_t* folderName = nullptr;
    const char16_t* noteText = nullptr;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Class, type,
// format and bits are written even when they are zero or null, while the three texts are written
// only when given.
CKxPtr<IKxObject> MakePim(const NewObject& o)
{
    CKxPtr<IKxObject> object(new CKxGenObject());
    EXPECT_EQ(object->SetOid(kSourceId), Kx::KX_OK);
    EXPECT_EQ(object->SetClass(o.cls), Kx::KX_OK);
    EXPECT_EQ(object->SetType(o.type), Kx::KX_OK);
    EXPECT_EQ(object->SetFormat(o.format), Kx::KX_OK);
    EXPECT_EQ(object->SetAttributes(o.bits), Kx::KX_OK);
    if (o.name)
        SetText(object, kKeyObjectName, o.name);
    if (o.folderName)
        SetText(object, kKeyFolderName, o.folderName);
    if (o.noteText)
        SetText(object, kKeyNoteText, o.noteText);
    return object;
}

// Where an operation goes: a fixed library of a storage, or the storage.
struct Target {
    Kx::Guid serviceId, storageId, libraryId; // null library: the storage itself
};
const Target kContacts{kContactServiceId, kContactStorageId, kContactsLibraryId};
const Target kGroups{kContactServiceId, kContactStorageId, kGroupsLibraryId};
const Target kContactTop{kContactServiceId, kContactStorageId, {}};
const Target kNotes{kNoteServiceId, kNoteStorageId, kNotesLibraryId};
const Target kNoteTop{kNoteServiceId, kNoteStorageId, {}};
const Target kMessageTop{kMessageServiceId, kMessageStorageId, {}};
const Target kCalendar{kCalendarServiceId, kCalendarStorageId, kCalendarLibraryId};

// What to check after one operation. A field left at its default switches its check off, so a row
// states only what matters to it; a null name is not checked either.
struct Expect {
    int32_t result;
    // False covers two outcomes: no result id at all, as a refused operation may leave it, and a
    // result id equal to the source's, as a move may give.
    bool newId;            // a result id other than the object's
    uint32_t bits = 0;     // 0: not checked
    Kx::Guid format = {};  // null: not checked
    const char16_t* name = nullptr;
};

struct Case {
    const char* what;
    Target target;
    uint32_t kind;
    NewObject object;
    Expect expect;
};

// 26 letters and 4 digits make exactly 30 code units, the longest note text that becomes a name
// uncut. k31 is built from k30, so it has to stay below it: objects in one file are initialised in
// the order they are defined.
const std::u16string k30 = u"abcdefghijklmnopqrstuvwxyz0123";
const std::u16string k31 = k30 + u"4";
// A pair whose first half is the 30th code unit.
const std::u16string kPairAt30 = u"abcdefghijklmnopqrstuvwxyz012\U0001F600xyz";

class PimOperationTest : public TreeTest {
protected:
    CKxPtr<IKxObject> TargetObject(const Target& t)
    {
        CKxPtr<IKxObject> storage = Storage(t.serviceId, t.storageId);
        EXPECT_TRUE(storage);
        // A null library id selects the storage itself. A missing storage is returned as null too,
        // after the failed expectation, so that ChildById is not called on it.
        if (!storage || t.libraryId.IsNull())
            return storage;
        return ChildById(storage, t.libraryId);
    }
    // Runs the hook of the target for one operation item; the item's result
    // id goes to *resultId.
    int32_t Apply(const Target& t, uint32_t kind, IKxObject* object, Kx::Guid* resultId)
    {
        // Calls the hook directly with a session opened here, instead of going through an object
        // manager. StartRoot must have run before, since the storage and its store are looked up
        // in the running tree.
        CKxPtr<IKxObject> target = TargetObject(t);
        CKxPtr<IKxObject> storage = Storage(t.serviceId, t.storageId);
        auto* store = static_cast<CKxDatabaseStorage*>(storage.Get())->Store();
        CKxPtr<IKxStorageSession> session;
        EXPECT_EQ(store->OpenManageSession(Kx::Guid(), session.ResetForOutput()), Kx::KX_OK);
        if (kind == Kx::kOperCopy || kind == Kx::kOperMove) {
            EXPECT_EQ(session->AddObject(object, 0), Kx::KX_OK); // the source the hook looks up
        }
        // The item carries both the object and its id. The id is set to kSourceId, the one under
        // which a copy or move has just put its source into the session.
        CKxOperItem item(kind);
        EXPECT_EQ(item.HoldObject(object), Kx::KX_OK);
        item.SetObjectId(kSourceId);
        // The storage and the container have separate hooks, and the same null library id that
        // TargetObject tests decides which one runs.
        Kx::Result r;
        if (t.libraryId.IsNull())
            r = static_cast<CKxDatabaseStorage*>(storage.Get())->ApplyOperation(nullptr, &item, session);
        else
            r = static_cast<CKxDatabaseContainer*>(target.Get())->ApplyOperation(nullptr, &item, session);
        *resultId = item.TargetId();
        // The session is closed for refused operations as well, because the next row opens its own
        // session on the same store.
        EXPECT_EQ(store->CloseSession(session), Kx::KX_OK);
        return static_cast<int32_t>(r);
    }
};

} // namespace

TEST_F(PimOperationTest, HooksCompleteOrRefuseEachOperation)
{
    // Rows read: label, target, operation, object, expectation. Containers keep bits that are
    // given: 0x21 stays 0x21 on a contact, and 4 on a group becomes 0x30004, while 0 becomes
    // 0x30007. The top of the notes storage replaces them: a folder's 4 becomes 0x30007 and a
    // note's 0x40 becomes 7. A copy yields a new id, a move does not. The last row shows that an
    // update is not held to the type check, as an appointment passes in Contacts.
    const Case cases[] = {
        {"contact into Contacts", kContacts, Kx::kOperAdd, {Kx::kClassItem, kTypeContact, {}, 0, u"Ann"},
         {0, true, kDefaultItemAttributes, kFormatAbstract}},
        {"contact keeps its bits", kContacts, Kx::kOperAdd, {Kx::kClassItem, kTypeContact, {}, 0x21, u"Ann"},
         {0, true, 0x21, kFormatAbstract}},
        {"contact without name", kContacts, Kx::kOperAdd, {Kx::kClassItem, kTypeContact, {}, 0}, {kMissing, false}},
        {"appointment into Groups", kGroups, Kx::kOperAdd, {Kx::kClassItem, kTypeAppointment, kFormatEvent, 0, u"A"},
         {kRefused, false}},
        {"group with bits 4", kGroups, Kx::kOperAdd,
         {Kx::kClassContainer, kTypeContactGroup, {}, 4, u"Friends"}, {0, true, 0x30004}},
        {"group without bits", kGroups, Kx::kOperAdd,
         {Kx::kClassContainer, kTypeContactGroup, {}, 0, u"Friends"}, {0, true, 0x30007}},
        {"todo into Calendar", kCalendar, Kx::kOperAdd, {Kx::kClassItem, kTypeTodo, kFormatTask, 0}, {0, true, 7}},
        {"contact into Calendar", kCalendar, Kx::kOperAdd, {Kx::kClassItem, kTypeContact, {}, 0, u"A"},
         {kRefused, false}},
        {"note of 30", kNotes, Kx::kOperAdd, {Kx::kClassItem, kTypeNote, {}, 0, nullptr, nullptr, k30.c_str()},
         {0, true, 7, kFormatAbstract, k30.c_str()}},
        {"note of 31", kNotes, Kx::kOperAdd, {Kx::kClassItem, kTypeNote, {}, 0, nullptr, nullptr, k31.c_str()},
         {0, true, 7, kFormatAbstract, u"abcdefghijklmnopqrstuvwxyz0123..."}},
        {"note cut before a pair", kNotes, Kx::kOperAdd,
         {Kx::kClassItem, kTypeNote, {}, 0, nullptr, nullptr, kPairAt30.c_str()},
         {0, true, 7, kFormatAbstract, u"abcdefghijklmnopqrstuvwxyz012..."}},
        {"note named only", kNotes, Kx::kOperAdd, {Kx::kClassItem, kTypeNote, {}, 0, u"Shopping"},
         {0, true, 7, kFormatAbstract, u"Shopping"}},
        {"note without text or name", kNotes, Kx::kOperAdd, {Kx::kClassItem, kTypeNote, {}, 0}, {kMissing, false}},
        {"folder without folder name", kNotes, Kx::kOperAdd, {Kx::kClassContainer, kTypeFolder, kFormatAbstract, 0},
         {kMissing, false}},
        {"folder named by folder name", kNotes, Kx::kOperAdd,
         {Kx::kClassContainer, kTypeFolder, kFormatAbstract, 0, nullptr, u"Work"}, {0, true, 0x30007, {}, u"Work"}},
        {"contact library at the top", kContactTop, Kx::kOperAdd,
         {Kx::kClassContainer, kTypeLibrary, kFormatContactLibrary, 0, u"More"}, {0, true, 0x30007}},
        {"group library at the top", kContactTop, Kx::kOperAdd,
         {Kx::kClassContainer, kTypeLibrary, kFormatGroupLibrary, 0, u"More"}, {kRefused, false}},
        {"folder at the top of the notes", kNoteTop, Kx::kOperAdd,
         {Kx::kClassContainer, kTypeFolder, {}, 4, nullptr, u"Top"}, {0, true, 0x30007, {}, u"Top"}},
        {"note at the top of the notes", kNoteTop, Kx::kOperAdd,
         {Kx::kClassItem, kTypeNote, kFormatTask, 0x40, nullptr, nullptr, k31.c_str()},
         {0, true, 7, kFormatAbstract, u"abcdefghijklmnopqrstuvwxyz0123..."}},
        {"message without name at the top", kMessageTop, Kx::kOperAdd, {Kx::kClassItem, kTypeMessage, {}, 0},
         {kMissing, false}},
        {"copy at the top of the messages", kMessageTop, Kx::kOperCopy,
         {Kx::kClassItem, kTypeMessage, kFormatFidSms, 0, u"m"}, {0, true}},
        {"move at the top of the messages", kMessageTop, Kx::kOperMove,
         {Kx::kClassItem, kTypeMessage, kFormatFidSms, 0, u"m"}, {0, false}},
        {"copy at the top of the contacts", kContactTop, Kx::kOperCopy,
         {Kx::kClassContainer, kTypeLibrary, kFormatContactLibrary, 0, u"c"}, {kRefused, false}},
        {"copy of a contact into Contacts", kContacts, Kx::kOperCopy, {Kx::kClassItem, kTypeContact, {}, 0, u"c"},
         {0, true}},
        {"move of a contact into Groups", kGroups, Kx::kOperMove, {Kx::kClassItem, kTypeContact, {}, 0, u"c"},
         {kRefused, false}},
        {"update passes", kContacts, Kx::kOperUpdate, {Kx::kClassItem, kTypeAppointment, {}, 0}, {0, false, 0}},
    };
    // The root is started once and shared by all rows, so a row runs in a tree that earlier rows
    // have already worked on.
    StartRoot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a fresh object, because the hook writes name, format and bits into the
        // object it is given, and the checks below read them back from there.
        CKxPtr<IKxObject> object = MakePim(c.object);
        Kx::Guid resultId;
        EXPECT_EQ(Apply(c.target, c.kind, object, &resultId), c.expect.result);
        EXPECT_EQ(!resultId.IsNull() && resultId != kSourceId, c.expect.newId);
        if (c.expect.bits) {
            uint32_t bits = 0;
            // A failed ASSERT leaves the whole test and skips the remaining rows, whereas a failed
            // EXPECT lets the loop go on to the next row.
            ASSERT_EQ(object->GetAttributes(&bits), Kx::KX_OK);
            EXPECT_EQ(bits, c.expect.bits);
        }
        if (!c.expect.format.IsNull()) {
            Kx::Guid format;
            ASSERT_EQ(object->GetFormat(&format), Kx::KX_OK);
            EXPECT_EQ(format, c.expect.format);
        }
        if (c.expect.name) {
            EXPECT_EQ(Text(object, kKeyObjectName), c.expect.name);
        }
    }
}

// Needs no tree, so it is a plain TEST without the fixture. The limit counts UTF-16 code units,
// and a surrogate pair takes two of them.
TEST(PimNames, NoteNamesAreCutOnCodePointBoundaries)
{
    EXPECT_EQ(CutNoteName(k30), k30);
    EXPECT_EQ(CutNoteName(k31), k30 + u"...");
    // 30 units are kept and the three dots come on top of the limit, which gives 33.
    EXPECT_EQ(CutNoteName(k31).size(), 33u);
    // The pair takes units 30 and 31, so a cut at 30 would leave half of it. The cut moves back to
    // 29 units, and the name has 32 with the dots.
    EXPECT_EQ(CutNoteName(kPairAt30), k30.substr(0, 29) + u"...");
    // A pair that ends at the limit stays whole.
    const std::u16string pairEndsAt30 = k30.substr(0, 28) + u"\U0001F600" + u"tail";
    // 28 units and the pair make exactly 30, so nothing has to be split and only the tail gives
    // way to the dots.
    EXPECT_EQ(CutNoteName(pairEndsAt30), k30.substr(0, 28) + u"\U0001F600...");
}

TEST_F(PimOperationTest, OnlyTheThumbnailIsCopiedAndWithoutItsUrl)
{
    StartRoot();
    CKxPtr<IKxObject> contact = MakePim({Kx::kClassItem, kTypeContact, {}, 0, u"Ann"});
    CKxPtr<IKxResourceManager> resources;
    ASSERT_EQ(contact->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(resources.ResetForOutput())),
              Kx::KX_OK);
    const std::string bytes = "thumbnail bytes";
    // Both resources get the same bytes and a location property, so only the resource id checked
    // below can tell which of them was queued.
    for (const Kx::Guid& id : {kResourceContent, kResourceThumbnail}) {
        CKxPtr<CKxPropertyList> properties(new CKxPropertyList());
        CKxPtr<CKxVariant> url(new CKxVariant());
        // An empty location: the manager keeps the content in a file of its own.
        ASSERT_EQ(url->SetText(u""), Kx::KX_OK);
        ASSERT_EQ(properties->SetValue(kKeyResourceUrl, url), Kx::KX_OK);
        CKxPtr<IKxResStream> stream;
        ASSERT_EQ(resources->CreateResource(id, bytes.size(), stream.ResetForOutput(), properties, 2), Kx::KX_OK);
        ASSERT_TRUE(stream);
        uint32_t len = static_cast<uint32_t>(bytes.size());
        ASSERT_EQ(stream->Write(&len, bytes.data()), Kx::KX_OK);
        ASSERT_EQ(stream->Close(), Kx::KX_OK);
    }
    // A session made by hand, not opened from a store, lets the test look directly at what the
    // copy has queued in it.
    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    const Kx::Guid newId = Kx::NewGuid();
    ASSERT_EQ(CopyResourcesIntoSession(contact, session, newId), Kx::KX_OK);
    // Must be an ASSERT, because the next line takes element 0. The count of one also proves that
    // the content resource was left out.
    ASSERT_EQ(session->Resources().size(), 1u);
    const SessionResourceItem& queued = *session->Resources()[0];
    // The queued item belongs to the new object, not to the contact it was copied from, which
    // still carries kSourceId.
    EXPECT_EQ(queued.objectId, newId);
    EXPECT_EQ(queued.resourceId, kResourceThumbnail);
    EXPECT_EQ(std::string(queued.content.begin(), queued.content.end()), bytes);
    ASSERT_TRUE(queued.properties);
    CKxPtr<IKxVariant> url;
    // Any result other than success counts as absent. The location was set on the source above, so
    // the copy must have dropped it.
    EXPECT_NE(queued.properties->GetValue(kKeyResourceUrl, url.ResetForOutput()), Kx::KX_OK);
}

TEST_F(PimOperationTest, ContactsAddedAreListedAfterARestart)
{
    StartRoot();
    std::vector<Kx::Guid> added;
    {
        // The inner block limits the life of these pointers: the container and its manager are
        // released before StopRoot takes the tree down.
        CKxPtr<IKxObject> contacts = TargetObject(kContacts);
        CKxPtr<IKxObjectManager> manager;
        ASSERT_EQ(contacts->QueryInterface(IID_IKxObjectManager, reinterpret_cast<void**>(manager.ResetForOutput())),
                  Kx::KX_OK);
        for (const char16_t* name : {u"Ann", u"Bob"}) {
            CKxPtr<IKxObject> contact = MakePim({Kx::kClassItem, kTypeContact, {}, 0, name});
            // Goes through the object manager, the ordinary way in, where the table test calls the
            // hook itself. The new id is read from the contact afterwards, so the add has to write
            // it into the object passed in.
            ASSERT_EQ(manager->AddObject(nullptr, contact, 0), Kx::KX_OK);
            added.push_back(Kx::OidOf(contact));
            EXPECT_NE(added.back(), kSourceId);
        }
        EXPECT_EQ(NamesOf(ChildrenOf(contacts)), (std::vector<std::u16string>{u"Ann", u"Bob"}));
    }
    StopRoot();

    StartRoot();
    // Looked up again, because the pointers of the first run were released and this is a newly
    // started tree.
    CKxPtr<IKxObject> contacts = TargetObject(kContacts);
    ASSERT_TRUE(contacts);
    // The libraries are not made twice, and the contacts are read back.
    EXPECT_EQ(NamesOf(ChildrenOf(Storage(kContactServiceId, kContactStorageId))),
              (std::vector<std::u16string>{u"Contacts", u"Groups"}));
    const auto listed = ChildrenOf(contacts);
    EXPECT_EQ(NamesOf(listed), (std::vector<std::u16string>{u"Ann", u"Bob"}));
    for (const auto& contact : listed) {
        Kx::Guid format;
        ASSERT_EQ(contact->GetFormat(&format), Kx::KX_OK);
        // The contacts were built with a null format, so finding kFormatAbstract here shows that
        // the format assigned during the add was stored too.
        EXPECT_EQ(format, kFormatAbstract);
    }
    // This pointer would otherwise live to the end of the test, so it is released by hand before
    // the root stops.
    contacts.Release();
    StopRoot();
    // The storage and the root each have a database file named after their id. They are examined
    // after StopRoot, and SQLite's integrity check answers with the single word ok when it finds
    // no problem.
    for (const std::string& file : {Kx::FormatObjectIdUtf8(kContactStorageId), Kx::FormatObjectIdUtf8(kRootObjectId)}) {
        EXPECT_EQ(SqliteTool(folder.path + file, "PRAGMA integrity_check;"), "ok") << file;
    }
}
