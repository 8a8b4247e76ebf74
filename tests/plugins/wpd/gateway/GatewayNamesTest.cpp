// Names of new phone objects: the checks, taken names refused, numbered or
// replaced, compared without regard to case.
#include "GatewayFixture.h"

#include "KxPropIdList.h"
#include "KxSimControl.h"

#include <chrono>
#include <thread>

namespace GatewayTest {
namespace {

struct NameCase {
    const char* what;
    uint32_t cls;
    std::u16string name;
    uint32_t flags;
    std::vector<std::u16string> onPhone; // files already in the folder
    Result expected;
    std::u16string made; // the name the new object has on the phone; empty: none made
};

std::vector<std::u16string> AllNumbered()
{
    std::vector<std::u16string> names{u"a.mp3"};
    for (int n = 1; n <= 99; ++n)
        names.push_back(u"a(" + U16(std::to_string(n)) + u").mp3");
    return names;
}

using GatewayNames = GatewayFixture;

TEST_F(GatewayNames, CreateChecksRefusesNumbersAndComparesWithoutCase)
{
    const std::vector<NameCase> cases = {
        {"leading blank, file", kClassItem, u" lead.mp3", 0, {}, EKX_INVALID_FILE_NAME, u""},
        {"leading blank, folder", kClassContainer, u" lead", 0, {}, EKX_INVALID_FOLDER_NAME, u""},
        {"blanks only, file", kClassItem, u"   ", 0, {}, EKX_INVALID_FILE_NAME, u""},
        {"white space only, folder", kClassContainer, u"\t ", 0, {}, EKX_INVALID_FOLDER_NAME, u""},
        {"question mark", kClassItem, u"what?.mp3", 0, {}, EKX_INVALID_PARAMETER, u""},
        {"control character, folder", kClassContainer, u"live\x01set", 0, {}, EKX_INVALID_FOLDER_NAME, u""},
        {"tab inside, file", kClassItem, u"a\tb.mp3", 0, {}, EKX_INVALID_FILE_NAME, u""},
        {"delete character, folder", kClassContainer, u"end\x7f", 0, {}, EKX_INVALID_FOLDER_NAME, u""},
        {"trailing blank kept", kClassItem, u"trail.mp3 ", 0, {}, KX_OK, u"trail.mp3 "},
        {"folder", kClassContainer, u"Albums", 0, {}, KX_OK, u"Albums"},
        {"taken, flags 0", kClassItem, u"a.mp3", 0, {u"a.mp3"}, EKX_ALREADY_EXIST, u""},
        {"taken, upper case on the phone", kClassItem, u"a.mp3", 0, {u"A.MP3"}, EKX_ALREADY_EXIST, u""},
        {"taken folder, numbers are for files", kClassContainer, u"a", kCreateNumberedName, {u"a"},
         EKX_ALREADY_EXIST, u""},
        {"numbered", kClassItem, u"a.mp3", kCreateNumberedName, {u"a.mp3"}, KX_OK, u"a(1).mp3"},
        {"numbered past a(1)", kClassItem, u"a.mp3", kCreateNumberedName, {u"a.mp3", u"a(1).mp3"}, KX_OK,
         u"a(2).mp3"},
        {"numbered, no extension", kClassItem, u"notes", kCreateNumberedName, {u"notes"}, KX_OK, u"notes(1)"},
        {"numbered, empty base", kClassItem, u".profile", kCreateNumberedName, {u".profile"}, KX_OK,
         u".profile(1)"},
        {"numbered, empty extension", kClassItem, u"a.", kCreateNumberedName, {u"a."}, KX_OK, u"a.(1)"},
        {"all 99 taken", kClassItem, u"a.mp3", kCreateNumberedName, AllNumbered(), EKX_ALREADY_EXIST, u""},
    };
    const std::string content = LocalFile(300);
    int n = 0;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string caseFolder = u"case" + U16(std::to_string(++n));
        std::u16string scratch;
        ASSERT_EQ(phone->AddFolder(music, caseFolder, &scratch), pd::Status::Ok);
        std::u16string existing;
        for (const auto& name : c.onPhone)
            ASSERT_EQ(phone->AddFile(scratch, name, "old", {}, &existing), pd::Status::Ok);
        std::vector<std::u16string> before;
        ASSERT_EQ(phone->Children(scratch, &before), pd::Status::Ok);

        CKxPtr<IKxObject> item = c.cls == kClassItem ? FileItem(c.name, content) : FolderItem(c.name);
        CKxPtr<CKxString> parent(new CKxString(scratch.c_str()));
        Guid made;
        EXPECT_EQ(gateway->CreateDeviceObject(parent, item, nullptr, &made, c.flags, nullptr, nullptr, false),
                  c.expected);
        std::vector<std::u16string> after;
        ASSERT_EQ(phone->Children(scratch, &after), pd::Status::Ok);
        EXPECT_EQ(after.size(), before.size() + (c.made.empty() ? 0 : 1));
        if (!c.made.empty()) {
            std::u16string id;
            ASSERT_EQ(phone->Find(u"Phone memory/Music/" + caseFolder + u"/" + c.made, &id), pd::Status::Ok);
            const Guid expected = NameIdOf(id);
            EXPECT_EQ(made, expected);
            Guid oid;
            EXPECT_EQ(item->GetOid(&oid), KX_OK);
            EXPECT_EQ(oid, expected);
        }
        if (c.expected == EKX_ALREADY_EXIST && c.onPhone.size() == 1) {
            // The source stands for the object that holds the name.
            Guid oid;
            EXPECT_EQ(item->GetOid(&oid), KX_OK);
            EXPECT_EQ(oid, NameIdOf(existing));
        }
    }
}

// A replacing create leaves one file of that name, holding the new bytes,
// and nothing under a temporary name.
TEST_F(GatewayNames, ReplaceLeavesOneFileWithTheNewContent)
{
    std::u16string old;
    ASSERT_EQ(phone->AddFile(music, u"r.mp3", "old bytes", {}, &old), pd::Status::Ok);
    const std::string path = LocalFile(70000, 7);
    CKxPtr<IKxObject> item = FileItem(u"R.mp3", path);
    ASSERT_EQ(Create(item, kCreateReplace), KX_OK);
    const std::u16string id = Child(u"R.mp3");
    ASSERT_FALSE(id.empty());
    EXPECT_NE(id, old);
    EXPECT_EQ(Sha256(DataOf(id)), Sha256(sim::PatternBytes(70000, 7)));
    const auto names = MusicNames();
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::u16string& n) {
                                return QString::fromStdU16String(n).compare(QStringLiteral("r.mp3"), Qt::CaseInsensitive) == 0;
                            }),
              1);
    for (const auto& n : names)
        EXPECT_EQ(n.find(u".kxnew"), std::u16string::npos);
}

// Longer than the gateway's folder list lifetime (kFolderListLifetime, 1 s):
// a look-up after it reads the folder's list from the phone again.
constexpr auto kListLifetime = std::chrono::milliseconds(1000);
constexpr auto kPastListLifetime = std::chrono::milliseconds(1200);

// The gateway keeps a folder's list and names once read, so later look-ups
// in a large folder neither list it again nor read any child but the one
// that holds the name; the gateway's own creates, renames and deletes keep
// it true at once. What others change on the phone is seen once the list
// has outlived its lifetime (a child added, removed or renamed there), and
// at once when the kept child that held the name asked for lost it.
TEST_F(GatewayNames, KeptNamesFollowThePhone)
{
    std::u16string box, id, gone, renamedOnPhone, renamedHere, lostName;
    ASSERT_EQ(phone->AddFolder(music, u"box", &box), pd::Status::Ok);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(phone->AddFile(box, u"f" + U16(std::to_string(i)) + u".mp3", "x", {}, &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"gone.mp3", "x", {}, &gone), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"old.mp3", "x", {}, &renamedOnPhone), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"mine.mp3", "x", {}, &renamedHere), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"lost.mp3", "x", {}, &lostName), pd::Status::Ok);
    auto taken = [&](const std::u16string& name) {
        const Result r = gateway->FindChildByName(box.c_str(), name.c_str(), nullptr, nullptr, nullptr);
        EXPECT_TRUE(r == KX_OK || r == EKX_ALREADY_EXIST) << std::hex << r;
        return r == EKX_ALREADY_EXIST;
    };

    EXPECT_FALSE(taken(u"free.mp3"));
    const uint64_t reads = phone->Calls(sim::SimCall::GetValues);
    const uint64_t lists = phone->Calls(sim::SimCall::Enum);
    EXPECT_FALSE(taken(u"free.mp3"));
    EXPECT_TRUE(taken(u"F7.MP3"));
    EXPECT_EQ(phone->Calls(sim::SimCall::GetValues), reads + 1) << "only the kept name that matched is read again";
    EXPECT_EQ(phone->Calls(sim::SimCall::Enum), lists) << "the kept list answers";

    // A kept child that lost the name on the phone is seen at once.
    ASSERT_EQ(phone->SetValue(lostName, pd::kObjectOriginalFileName, pd::PropValue::FromString(u"found.mp3")),
              pd::Status::Ok);
    EXPECT_FALSE(taken(u"lost.mp3"));
    EXPECT_TRUE(taken(u"found.mp3"));

    // What others change is seen once the list has outlived its lifetime.
    ASSERT_EQ(phone->AddFile(box, u"new.mp3", "x", {}, &id), pd::Status::Ok);
    ASSERT_EQ(phone->Remove(gone), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(renamedOnPhone, pd::kObjectOriginalFileName, pd::PropValue::FromString(u"other.mp3")),
              pd::Status::Ok);
    std::this_thread::sleep_for(kPastListLifetime);
    EXPECT_TRUE(taken(u"NEW.mp3"));
    EXPECT_FALSE(taken(u"gone.mp3"));
    EXPECT_FALSE(taken(u"old.mp3"));
    EXPECT_TRUE(taken(u"other.mp3"));

    // The gateway's own rename is seen at once.
    sim::SimObject o;
    ASSERT_EQ(phone->Object(renamedHere, &o), pd::Status::Ok);
    std::u16string persistent;
    ASSERT_EQ(o.values.GetString(pd::kObjectPersistentUniqueId, &persistent), pd::Status::Ok);
    CKxPtr<IKxObject> item = FileItem(u"yours.mp3", LocalFile(1));
    CKxPtr<CKxVariant> text(new CKxVariant(persistent.c_str()));
    ASSERT_EQ(item->SetProperty(kKxPersistentIdKey, text), KX_OK);
    CKxPtr<CKxPropIdList> changed(new CKxPropIdList());
    ASSERT_EQ(changed->Add(kKxFileNameKey), KX_OK);
    CKxPtr<CKxVariant> list(new CKxVariant());
    ASSERT_EQ(list->SetPropIdList(changed), KX_OK);
    ASSERT_EQ(item->SetProperty(kKeyStoredIds2, list), KX_OK);
    ASSERT_EQ(gateway->UpdateObjectProperties(item, nullptr, nullptr), KX_OK);
    EXPECT_FALSE(taken(u"mine.mp3"));
    EXPECT_TRUE(taken(u"yours.mp3"));
}

// The gateway's own creates and deletes keep a kept list true without
// reading it again: a name just made is taken, a name just deleted is free,
// in one folder with the list kept throughout.
TEST_F(GatewayNames, OwnCreatesAndDeletesKeepTheListTrue)
{
    std::u16string id;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(phone->AddFile(music, u"k" + U16(std::to_string(i)) + u".mp3", "x", {}, &id), pd::Status::Ok);
    auto taken = [&](const std::u16string& name) {
        const Result r = gateway->FindChildByName(folder->GetBuffer(), name.c_str(), nullptr, nullptr, nullptr);
        EXPECT_TRUE(r == KX_OK || r == EKX_ALREADY_EXIST) << std::hex << r;
        return r == EKX_ALREADY_EXIST;
    };
    EXPECT_FALSE(taken(u"made.mp3"));
    const uint64_t lists = phone->Calls(sim::SimCall::Enum);
    const auto listed = std::chrono::steady_clock::now();
    const std::string content = LocalFile(10);
    CKxPtr<IKxObject> made = FileItem(u"Made.mp3", content);
    ASSERT_EQ(Create(made), KX_OK);
    EXPECT_TRUE(taken(u"made.MP3"));
    CKxPtr<IKxObject> numbered = FileItem(u"made.mp3", content);
    ASSERT_EQ(Create(numbered, kCreateNumberedName), KX_OK);
    EXPECT_FALSE(Child(u"made(1).mp3").empty()) << "the taken name was seen in the kept list";
    EXPECT_EQ(Create(FileItem(u"MADE.mp3", content)), EKX_ALREADY_EXIST);
    ASSERT_EQ(gateway->DeleteObject(made, false), KX_OK);
    EXPECT_FALSE(taken(u"made.mp3"));
    EXPECT_TRUE(taken(u"made(1).mp3"));
    // On a machine too busy to do the above within the list's lifetime the
    // list expired on its own, and a new listing says nothing.
    if (std::chrono::steady_clock::now() - listed < kListLifetime) {
        EXPECT_EQ(phone->Calls(sim::SimCall::Enum), lists) << "no create or delete needed the list again";
    }
}

// A create that the phone carried out but that failed after (the read of
// the new object refused) leaves a child the kept list does not know: the
// list is read again, so the name counts as taken and a second create of it
// is refused, not made twice.
TEST_F(GatewayNames, AFailedCreateLeavesNoStaleList)
{
    auto taken = [&](const std::u16string& name) {
        const Result r = gateway->FindChildByName(folder->GetBuffer(), name.c_str(), nullptr, nullptr, nullptr);
        EXPECT_TRUE(r == KX_OK || r == EKX_ALREADY_EXIST) << std::hex << r;
        return r == EKX_ALREADY_EXIST;
    };
    EXPECT_FALSE(taken(u"half.mp3")); // the folder's list is kept from here on
    const std::string content = LocalFile(10);
    ASSERT_EQ(phone->SetFaults("busy get-values 1"), pd::Status::Ok);
    EXPECT_TRUE(Failed(Create(FileItem(u"half.mp3", content))));
    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
    ASSERT_FALSE(Child(u"half.mp3").empty()) << "the phone made the object";
    EXPECT_TRUE(taken(u"half.mp3"));
    EXPECT_EQ(Create(FileItem(u"half.mp3", content)), EKX_ALREADY_EXIST);
}

// A name another writer takes on the phone while the folder's kept list
// still says it is free: the create of that name gets the next numbered
// name, or the taken-name answer with the receiver standing for the other
// file, and the other writer's file stays as it was.
TEST_F(GatewayNames, ANameTakenOnThePhoneMeanwhileIsNotOverwritten)
{
    struct Case {
        const char* what;
        uint32_t cls;
        uint32_t flags;
        Result expected;
        std::u16string made; // the name the new object got; empty: none
    };
    const std::vector<Case> cases = {
        {"file, numbered", kClassItem, kCreateNumberedName, KX_OK, u"late(1).mp3"},
        {"file, flags 0", kClassItem, 0, EKX_ALREADY_EXIST, u""},
        {"folder", kClassContainer, 0, EKX_ALREADY_EXIST, u""},
    };
    const std::string content = LocalFile(300);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string caseFolder = u"late" + U16(std::to_string(++n));
        std::u16string scratch;
        ASSERT_EQ(phone->AddFolder(music, caseFolder, &scratch), pd::Status::Ok);
        CKxPtr<CKxString> parent(new CKxString(scratch.c_str()));
        const std::u16string name = c.cls == kClassItem ? u"late.mp3" : u"late";
        EXPECT_EQ(gateway->FindChildByName(parent->GetBuffer(), name.c_str(), nullptr, nullptr, nullptr), KX_OK)
            << "free, and the folder's list is kept from here on";
        std::u16string other;
        ASSERT_EQ(c.cls == kClassItem ? phone->AddFile(scratch, name, "other writer", {}, &other)
                                      : phone->AddFolder(scratch, name, &other),
                  pd::Status::Ok);

        CKxPtr<IKxObject> item = c.cls == kClassItem ? FileItem(name, content) : FolderItem(name);
        EXPECT_EQ(gateway->CreateDeviceObject(parent, item, nullptr, nullptr, c.flags, nullptr, nullptr, false),
                  c.expected);
        auto at = [&](const std::u16string& child) {
            std::u16string id;
            if (phone->Find(u"Phone memory/Music/" + caseFolder + u"/" + child, &id) != pd::Status::Ok)
                return std::u16string();
            return id;
        };
        if (c.cls == kClassItem) {
            std::string bytes;
            EXPECT_EQ(phone->ReadData(other, &bytes), pd::Status::Ok);
            EXPECT_EQ(bytes, "other writer");
        }
        EXPECT_EQ(at(name), other);
        std::vector<std::u16string> children;
        ASSERT_EQ(phone->Children(scratch, &children), pd::Status::Ok);
        EXPECT_EQ(children.size(), c.made.empty() ? 1u : 2u);
        Guid oid;
        EXPECT_EQ(item->GetOid(&oid), KX_OK);
        if (c.made.empty()) {
            EXPECT_EQ(oid, NameIdOf(other)) << "the receiver stands for the object that holds the name";
        } else {
            const std::u16string made = at(c.made);
            ASSERT_FALSE(made.empty());
            EXPECT_EQ(oid, NameIdOf(made));
            std::string bytes;
            EXPECT_EQ(phone->ReadData(made, &bytes), pd::Status::Ok);
            EXPECT_EQ(bytes, sim::PatternBytes(300, 1));
        }
    }
}

} // namespace
} // namespace GatewayTest
