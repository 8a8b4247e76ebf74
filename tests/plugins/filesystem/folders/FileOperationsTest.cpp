// The file operations of a drive and its folders on a real tree: adds with
// their name rules and conflicts, renames, tag write-back, deletes, copies
// and moves, each checked on disk and in the drive's key table.
#include "FsTreeFixture.h"
#include "KxObjectStorageItf.h"
#include "KxPropIdList.h"
#include "KxResourceManager.h"

#include <sys/stat.h>

using namespace FsTest;
using namespace Kx::FileSystem;

namespace {

class Operations : public Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        std::filesystem::create_directories(m_root / "music");
        std::filesystem::create_directories(m_root / "sub");
        std::filesystem::create_directories(m_source.Path());
        WriteFile(m_source.Path() / "tune.mp3", "new tune bytes");
    }

    // An object to add: class, type and name as a client gives them; with
    // content from `contentFile` when not empty.
    CKxPtr<IKxObject> NewObject(uint32_t cls, const Guid& type, const std::u16string& name,
                                const std::string& contentFile = {})
    {
        CKxPtr<IKxObject> o;
        if (!contentFile.empty()) {
            CKxPtr<CKxFSFile> file(new CKxFSFile());
            file->SetPath(QString::fromStdString(contentFile));
            EXPECT_EQ(file->Initialize(), Kx::KX_OK);
            o.Assign(static_cast<IKxObject*>(file.Get()));
        } else {
            o.Assign(new CKxGenObject());
        }
        EXPECT_EQ(o->SetClass(cls), Kx::KX_OK);
        EXPECT_EQ(o->SetType(type), Kx::KX_OK);
        CKxPtr<CKxVariant> text(new CKxVariant());
        EXPECT_EQ(text->SetText(name.c_str()), Kx::KX_OK);
        EXPECT_EQ(o->SetPropertyImpl(cls == Kx::kClassContainer ? kKeyFolderName : kKeyFileName, text, 1), Kx::KX_OK);
        return o;
    }

    Kx::Result Add(IKxObject* container, IKxObject* o, uint32_t flags)
    {
        return ManagerOf(container)->AddObject(nullptr, o, flags);
    }

    // Entries of a folder on disk, sorted.
    std::vector<std::string> OnDisk(const std::string& relative)
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_root / relative))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Marks keys as changed by an update (or, `added`, as new values): the
    // stored lists the update reads.
    static void MarkChanged(IKxObject* o, std::initializer_list<Kx::PropKey> keys, bool added = false)
    {
        const Kx::PropKey lists[] = {Kx::kKeyStoredIds1, Kx::kKeyStoredIds2, Kx::kKeyStoredIds3};
        for (const auto& list : lists) {
            CKxPtr<CKxPropIdList> ids(new CKxPropIdList());
            if (list == (added ? Kx::kKeyStoredIds1 : Kx::kKeyStoredIds2)) {
                for (const auto& k : keys) {
                    EXPECT_EQ(ids->Add(k), Kx::KX_OK);
                }
            }
            CKxPtr<CKxVariant> v(new CKxVariant());
            EXPECT_EQ(v->SetPropIdList(ids), Kx::KX_OK);
            EXPECT_EQ(o->SetPropertyImpl(list, v, 1), Kx::KX_OK);
        }
    }

    static void SetText(IKxObject* o, const Kx::PropKey& key, const std::u16string& text)
    {
        CKxPtr<CKxVariant> v(new CKxVariant());
        EXPECT_EQ(v->SetText(text.c_str()), Kx::KX_OK);
        EXPECT_EQ(o->SetPropertyImpl(key, v, 1), Kx::KX_OK);
    }

    std::string Tune() const { return (m_source.Path() / "tune.mp3").string(); }

    KxTest::TempDir m_source;
};

} // namespace

// Adds into the drive's root: the conflict rules, the name checks and an
// object without content.
TEST_F(Operations, AddTable)
{
    WriteFile(m_root / "song.mp3", "old song");
    WriteFile(m_root / "locked.mp3", "keep me");
    ::chmod(P("locked.mp3").c_str(), 0444);
    WriteFile(m_root / "plain.mp3", "old plain");
    std::filesystem::create_directories(m_root / "existing");

    const struct {
        const char* what;
        uint32_t cls;
        std::u16string name;
        uint32_t flags;
        bool content;
        Kx::Result expected;
        const char* createdFile; // relative path whose content is the tune ("" none)
    } cases[] = {
        {"unique name", Kx::kClassItem, u"song.mp3", 0x2, true, Kx::KX_OK, "song(1).mp3"},
        {"next unique name", Kx::kClassItem, u"song.mp3", 0x2, true, Kx::KX_OK, "song(2).mp3"},
        {"conflict without flags", Kx::kClassItem, u"song.mp3", 0, true, Kx::EKX_ALREADY_EXIST, ""},
        {"replace a read-only file", Kx::kClassItem, u"locked.mp3", 0x1, true, Kx::EKX_FILE_NO_PERMISSION, ""},
        {"replace", Kx::kClassItem, u"plain.mp3", 0x1, true, Kx::KX_OK, "plain.mp3"},
        {"colon", Kx::kClassItem, u"a:b.mp3", 0, true, Kx::EKX_INVALID_PARAMETER, ""},
        {"line feed", Kx::kClassItem, u"a\nb.mp3", 0, true, Kx::EKX_INVALID_PARAMETER, ""},
        {"suffix only", Kx::kClassItem, u".mp3", 0, true, Kx::EKX_INVALID_PARAMETER, ""},
        {"slash", Kx::kClassItem, u"../escape.mp3", 0, true, Kx::EKX_INVALID_PARAMETER, ""},
        {"dot dot", Kx::kClassContainer, u"..", 0, false, Kx::EKX_INVALID_PARAMETER, ""},
        {"folder with flag 0x2", Kx::kClassContainer, u"new", 0x2, false, Kx::EKX_NOT_SUPPORTED, ""},
        {"folder that exists", Kx::kClassContainer, u"existing", 0, false, Kx::EKX_ALREADY_EXIST, ""},
        {"new folder", Kx::kClassContainer, u"made", 0, false, Kx::KX_OK, ""},
        {"no content", Kx::kClassItem, u"empty.mp3", 0, false, Kx::KX_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = OnDisk("");
        CKxPtr<IKxObject> o = NewObject(c.cls, c.cls == Kx::kClassContainer ? kTypeFolder : kTypeAudio, c.name,
                                        c.content ? Tune() : std::string());
        EXPECT_EQ(Add(Drive(), o, c.flags), c.expected);
        if (Kx::Failed(c.expected)) {
            EXPECT_EQ(OnDisk(""), before) << "nothing written";
        }
        if (*c.createdFile) {
            EXPECT_EQ(ReadFile(m_root / c.createdFile), "new tune bytes");
        }
    }
    EXPECT_EQ(ReadFile(m_root / "locked.mp3"), "keep me");
    EXPECT_EQ(ReadFile(m_root / "song.mp3"), "old song");
    EXPECT_TRUE(std::filesystem::is_directory(m_root / "made"));
    EXPECT_TRUE(std::filesystem::exists(m_root / "empty.mp3"));
    EXPECT_EQ(std::filesystem::file_size(m_root / "empty.mp3"), 0u);
    // No file is left behind by the replace (its bytes went beside the
    // target first).
    EXPECT_EQ(OnDisk(""), (std::vector<std::string>{"empty.mp3", "existing", "locked.mp3", "made", "music",
                                                    "plain.mp3", "song(1).mp3", "song(2).mp3", "song.mp3", "sub"}));

    // Every new entry's key is recorded under its path.
    auto children = List(Drive());
    EXPECT_EQ(KeyOf(OidOf(children[u"song(1).mp3"])), P("song(1).mp3"));
}

TEST_F(Operations, UniqueNamesRunOutAtNinetyNine)
{
    WriteFile(m_root / "music" / "song.mp3", "x");
    for (int n = 1; n <= 99; ++n)
        WriteFile(m_root / "music" / ("song(" + std::to_string(n) + ").mp3"), "x");
    auto children = List(Drive());
    CKxPtr<IKxObject> o = NewObject(Kx::kClassItem, kTypeAudio, u"song.mp3", Tune());
    EXPECT_EQ(Add(children[u"music"], o, 0x2), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(OnDisk("music").size(), 100u);
}

// A folder added with its name only as "Object name" takes it as its
// folder name; a file added into a folder object lands in that folder.
TEST_F(Operations, AddIntoAFolderObject)
{
    auto children = List(Drive());
    CKxPtr<IKxObject> o(new CKxGenObject());
    ASSERT_EQ(o->SetClass(Kx::kClassContainer), Kx::KX_OK);
    ASSERT_EQ(o->SetType(kTypeFolder), Kx::KX_OK);
    ASSERT_EQ(o->SetName(u"Albums"), Kx::KX_OK);
    EXPECT_EQ(Add(children[u"music"], o, 0), Kx::KX_OK);
    EXPECT_TRUE(std::filesystem::is_directory(m_root / "music" / "Albums"));
    EXPECT_EQ(Text(o, kKeyFolderName), u"Albums");

    CKxPtr<IKxObject> file = NewObject(Kx::kClassItem, kTypeAudio, u"tune.mp3", Tune());
    EXPECT_EQ(Add(children[u"music"], file, 0), Kx::KX_OK);
    EXPECT_EQ(ReadFile(m_root / "music" / "tune.mp3"), "new tune bytes");
    // Nothing but a file or folder of the known types is added.
    CKxPtr<IKxObject> contact = NewObject(Kx::kClassItem, kTypeContact, u"card.vcf");
    EXPECT_EQ(Add(children[u"music"], contact, 0), Kx::EKX_NOT_SUPPORTED);
}

// A folder whose name holds a backslash (a plain character of a Linux name)
// takes what is added into it, even beside a folder x holding y: nothing
// lands in x/y, and what was made there answers its own path.
TEST_F(Operations, AddIntoAFolderWhoseNameHoldsABackslash)
{
    std::filesystem::create_directories(m_root / "x\\y");
    std::filesystem::create_directories(m_root / "x" / "y");
    auto children = List(Drive());
    ASSERT_EQ(children.count(u"x\\y"), 1u);
    CKxPtr<IKxObject> file = NewObject(Kx::kClassItem, kTypeAudio, u"tune.mp3", Tune());
    EXPECT_EQ(Add(children[u"x\\y"], file, 0), Kx::KX_OK);
    CKxPtr<IKxObject> folder = NewObject(Kx::kClassContainer, kTypeFolder, u"Albums");
    EXPECT_EQ(Add(children[u"x\\y"], folder, 0), Kx::KX_OK);
    EXPECT_EQ(OnDisk("x\\y"), (std::vector<std::string>{"Albums", "tune.mp3"}));
    EXPECT_EQ(OnDisk("x/y"), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(m_root / "x\\y" / "tune.mp3"), "new tune bytes");
    // Each answers its own path, in the drive's records under that path.
    for (const char* name : {"tune.mp3", "Albums"}) {
        SCOPED_TRACE(name);
        CKxPtr<IKxObject> found;
        ASSERT_EQ(ByPath(P("x\\y/") + name, found), Kx::KX_OK);
        EXPECT_EQ(KeyOf(OidOf(found)), P("x\\y/") + name);
        Guid pid;
        ASSERT_EQ(found->GetPid(&pid), Kx::KX_OK);
        EXPECT_EQ(pid, OidOf(children[u"x\\y"]));
    }
}

TEST_F(Operations, RenamesMoveTheKeyAndCaseCounts)
{
    std::filesystem::create_directories(m_root / "sub" / "inner");
    WriteFile(m_root / "Song.mp3", "s");
    WriteFile(m_root / "sub" / "inner" / "deep.txt", "d");
    auto children = List(Drive());
    auto inSub = List(children[u"sub"]);
    auto inInner = List(inSub[u"inner"]);
    const Guid deep = OidOf(inInner[u"deep.txt"]);

    // A change of case alone really renames.
    IKxObject* song = children[u"Song.mp3"].Get();
    SetText(song, kKeyFileName, u"song.mp3");
    MarkChanged(song, {kKeyFileName});
    EXPECT_EQ(ManagerOf(Drive())->UpdateObject(nullptr, song), Kx::KX_OK);
    EXPECT_EQ(OnDisk(""), (std::vector<std::string>{"music", "song.mp3", "sub"}));
    EXPECT_EQ(KeyOf(OidOf(song)), P("song.mp3"));
    EXPECT_EQ(m_parser->writes, 0) << "a rename alone writes no tags";

    // A folder rename carries the keys of everything below it along.
    IKxObject* sub = children[u"sub"].Get();
    SetText(sub, kKeyFolderName, u"renamed");
    MarkChanged(sub, {kKeyFolderName});
    EXPECT_EQ(ManagerOf(Drive())->UpdateObject(nullptr, sub), Kx::KX_OK);
    EXPECT_TRUE(std::filesystem::exists(m_root / "renamed" / "inner" / "deep.txt"));
    EXPECT_EQ(KeyOf(OidOf(sub)), P("renamed"));
    EXPECT_EQ(KeyOf(deep), P("renamed/inner/deep.txt"));

    // Bad new names change nothing.
    for (const std::u16string& bad : {std::u16string(u"x/y.mp3"), std::u16string(u".."), std::u16string(u"a\rb")}) {
        SetText(song, kKeyFileName, bad);
        MarkChanged(song, {kKeyFileName});
        EXPECT_EQ(ManagerOf(Drive())->UpdateObject(nullptr, song), Kx::EKX_INVALID_PARAMETER);
    }
    // Nor does a rename onto an entry that exists.
    SetText(song, kKeyFileName, u"music");
    MarkChanged(song, {kKeyFileName});
    EXPECT_EQ(ManagerOf(Drive())->UpdateObject(nullptr, song), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(OnDisk(""), (std::vector<std::string>{"music", "renamed", "song.mp3"}));
}

// Tags go back into the file through the parser engine when the update
// touched a media key; the update of a plain file never does.
TEST_F(Operations, WriteBackGoesThroughTheParserEngine)
{
    WriteFile(m_root / "tune.mp3", "ID3 tune");
    WriteFile(m_root / "notes.txt", "n");
    auto children = List(Drive());
    IKxObject* tune = children[u"tune.mp3"].Get();
    const Kx::PropKey title{kMediaSet, 16};
    // The title is described, as the parsers' descriptions would.
    CKxPtr<IKxObjectStorage> store;
    ASSERT_EQ(Drive()->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())), Kx::KX_OK);
    for (const Guid& type : {kTypeAudio, kTypeFile}) {
        CKxPtr<CKxPropInfoFile> described(new CKxPropInfoFile());
        described->Add(title, 1, 30, Kx::kPropReadable | Kx::kPropWritable, "Title", 0, 255, 0);
        ASSERT_EQ(store->SetPropInfoList(type, Guid(), described), Kx::KX_OK);
    }
    SetText(tune, title, u"A title");
    MarkChanged(tune, {title}, true);
    EXPECT_EQ(ManagerOf(Drive())->UpdateObject(nullptr, tune), Kx::KX_OK);
    EXPECT_EQ(m_parser->writes, 1);

    MarkChanged(tune, {title}); // stored by now: a change
    m_parser->writeResult = Kx::EKX_FILE_WRITING_FAILED;
    EXPECT_EQ(ManagerOf(Drive())->UpdateObject(nullptr, tune), Kx::EKX_FILE_WRITING_FAILED);
    EXPECT_EQ(m_parser->writes, 2);
    m_parser->writeResult = Kx::EKX_NOT_SUPPORTED; // a format without a tag writer
    EXPECT_EQ(ManagerOf(Drive())->UpdateObject(nullptr, tune), Kx::KX_OK);

    IKxObject* notes = children[u"notes.txt"].Get();
    SetText(notes, title, u"ignored");
    MarkChanged(notes, {title}, true);
    EXPECT_EQ(ManagerOf(Drive())->UpdateObject(nullptr, notes), Kx::KX_OK);
    EXPECT_EQ(m_parser->writes, 3);
}

TEST_F(Operations, DeleteTable)
{
    std::filesystem::create_directories(m_root / "full");
    WriteFile(m_root / "full" / "x.txt", "x");
    WriteFile(m_root / "gone.txt", "g");
    WriteFile(m_root / "ro.txt", "r");
    ::chmod(P("ro.txt").c_str(), 0444);
    WriteFile(m_root / "ok.txt", "o");
    auto children = List(Drive());
    std::filesystem::remove(m_root / "gone.txt");

    const struct {
        const char16_t* name;
        Kx::Result expected;
        bool remains;
    } cases[] = {
        {u"full", Kx::EKX_FAILED, true},               // a folder that is not empty
        {u"gone.txt", Kx::EKX_FILE_NOT_FOUND, false},  // vanished since the listing
        {u"ro.txt", Kx::EKX_FILE_NO_PERMISSION, true}, // nobody may write it
        {u"ok.txt", Kx::KX_OK, false},
        {u"sub", Kx::KX_OK, false},                    // an empty folder
    };
    for (const auto& c : cases) {
        const std::string name = QString::fromStdU16String(c.name).toStdString();
        SCOPED_TRACE(name);
        ASSERT_TRUE(children[c.name]);
        EXPECT_EQ(ManagerOf(Drive())->DeleteObject(nullptr, OidOf(children[c.name]), 0), c.expected);
        EXPECT_EQ(std::filesystem::exists(m_root / name), c.remains);
    }
}

TEST_F(Operations, CopyAndMoveFiles)
{
    WriteFile(m_root / "a.txt", "alpha");
    WriteFile(m_root / "sub" / "a.txt", "older");
    auto children = List(Drive());
    IKxObject* a = children[u"a.txt"].Get();
    IKxObject* sub = children[u"sub"].Get();
    const Guid aId = OidOf(a);

    Guid copied;
    EXPECT_EQ(ManagerOf(Drive())->CopyObject(nullptr, aId, sub, 0, &copied), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(ManagerOf(Drive())->CopyObject(nullptr, aId, sub, 0x2, &copied), Kx::KX_OK);
    EXPECT_EQ(ReadFile(m_root / "sub" / "a(1).txt"), "alpha");
    EXPECT_EQ(ReadFile(m_root / "sub" / "a.txt"), "older");
    EXPECT_EQ(KeyOf(copied), P("sub/a(1).txt"));
    // The source's object keeps its id and place.
    EXPECT_EQ(OidOf(a), aId);
    EXPECT_EQ(KeyOf(aId), P("a.txt"));

    Guid moved;
    EXPECT_EQ(ManagerOf(Drive())->MoveObject(nullptr, aId, sub, 0x1, &moved), Kx::KX_OK);
    EXPECT_FALSE(std::filesystem::exists(m_root / "a.txt"));
    EXPECT_EQ(ReadFile(m_root / "sub" / "a.txt"), "alpha");
    EXPECT_EQ(KeyOf(moved), P("sub/a.txt"));

    // Into a folder that is no folder object, or onto itself: refused.
    WriteFile(m_root / "b.txt", "beta");
    children = List(Drive());
    EXPECT_TRUE(Kx::Failed(
        ManagerOf(Drive())->CopyObject(nullptr, OidOf(children[u"b.txt"]), children[u"b.txt"], 0, &copied)));
    EXPECT_EQ(ManagerOf(Drive())->MoveObject(nullptr, OidOf(children[u"b.txt"]), Drive(), 0x1, &moved),
              Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(ReadFile(m_root / "b.txt"), "beta");
}

// A tree move answers its first failure, and every source whose copy
// failed stays where it was; the rest moved.
TEST_F(Operations, TreeMoveKeepsSourcesThatFailed)
{
    std::filesystem::create_directories(m_root / "tree" / "inner");
    WriteFile(m_root / "tree" / "a.txt", "a");
    WriteFile(m_root / "tree" / "z.txt", "z");
    WriteFile(m_root / "tree" / "inner" / "i.txt", "i");
    // In the target, a.txt is a folder that is not empty: its copy fails.
    std::filesystem::create_directories(m_root / "sub" / "tree" / "a.txt" / "full");
    auto children = List(Drive());
    Guid moved;
    EXPECT_EQ(ManagerOf(Drive())->MoveObject(nullptr, OidOf(children[u"tree"]), children[u"sub"], 0x1, &moved),
              Kx::EKX_FAILED);
    EXPECT_EQ(ReadFile(m_root / "tree" / "a.txt"), "a");
    EXPECT_FALSE(std::filesystem::exists(m_root / "tree" / "z.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_root / "tree" / "inner"));
    EXPECT_EQ(ReadFile(m_root / "sub" / "tree" / "z.txt"), "z");
    EXPECT_EQ(ReadFile(m_root / "sub" / "tree" / "inner" / "i.txt"), "i");

    // A folder copied into itself is refused before anything is made.
    children = List(Drive());
    auto inSub = List(children[u"sub"]);
    EXPECT_EQ(ManagerOf(Drive())->CopyObject(nullptr, OidOf(children[u"sub"]), inSub[u"tree"], 0x1, &moved),
              Kx::EKX_INVALID_PARAMETER);
}

// A folder moved onto its own place (its own parent as the target, flag
// 0x1) is refused: source and target are the same folder, so nothing may be
// removed, not even its empty subfolders.
TEST_F(Operations, FolderMovedOntoItselfIsRefused)
{
    std::filesystem::create_directories(m_root / "sub" / "empty");
    WriteFile(m_root / "sub" / "keep.txt", "k");
    auto children = List(Drive());
    Guid moved;
    for (uint32_t flags : {0x1u, 0x3u}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(ManagerOf(Drive())->MoveObject(nullptr, OidOf(children[u"sub"]), Drive(), flags, &moved),
                  Kx::EKX_INVALID_PARAMETER);
        EXPECT_TRUE(std::filesystem::is_directory(m_root / "sub" / "empty"));
        EXPECT_EQ(ReadFile(m_root / "sub" / "keep.txt"), "k");
    }
}

// After a rename the object works on the new path: its content opens, a
// refresh keeps the new name, and a renamed folder still lists its entries.
TEST_F(Operations, RenamedObjectsFollowTheirNewPath)
{
    WriteFile(m_root / "Song.mp3", "song bytes");
    WriteFile(m_root / "sub" / "deep.txt", "d");
    auto children = List(Drive());
    CKxPtr<IKxObject> deep = List(children[u"sub"])[u"deep.txt"];

    IKxObject* song = children[u"Song.mp3"].Get();
    SetText(song, kKeyFileName, u"tune.mp3");
    MarkChanged(song, {kKeyFileName});
    ASSERT_EQ(ManagerOf(Drive())->UpdateObject(nullptr, song), Kx::KX_OK);
    ASSERT_TRUE(std::filesystem::exists(m_root / "tune.mp3"));
    CKxPtr<IKxResourceManager> resources;
    ASSERT_EQ(song->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(resources.ResetForOutput())),
              Kx::KX_OK);
    CKxPtr<IKxResStream> stream;
    EXPECT_EQ(resources->GetResourceStream(kContentResourceId, 1, stream.ResetForOutput(), 2), Kx::KX_OK);
    EXPECT_EQ(song->Refresh(1), Kx::KX_OK);
    EXPECT_EQ(Text(song, kKeyFileName), u"tune.mp3");

    IKxObject* sub = children[u"sub"].Get();
    SetText(sub, kKeyFolderName, u"renamed");
    MarkChanged(sub, {kKeyFolderName});
    ASSERT_EQ(ManagerOf(Drive())->UpdateObject(nullptr, sub), Kx::KX_OK);
    auto inRenamed = List(sub);
    ASSERT_EQ(inRenamed.count(u"deep.txt"), 1u);
    EXPECT_EQ(OidOf(inRenamed[u"deep.txt"]), OidOf(deep));
    EXPECT_EQ(sub->Refresh(1), Kx::KX_OK);
    EXPECT_EQ(Text(sub, kKeyFolderName), u"renamed");
    // An entry below the renamed folder opens at its new place too.
    ASSERT_EQ(inRenamed[u"deep.txt"]->QueryInterface(IID_IKxResourceManager,
                                                     reinterpret_cast<void**>(resources.ResetForOutput())),
              Kx::KX_OK);
    EXPECT_EQ(resources->GetResourceStream(kContentResourceId, 1, stream.ResetForOutput(), 2), Kx::KX_OK);
    EXPECT_EQ(QString::fromStdU16String(Text(inRenamed[u"deep.txt"], kKeyFilePath)).toStdString(), P("renamed"));
}
