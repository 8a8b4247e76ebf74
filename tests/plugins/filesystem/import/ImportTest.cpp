// Importing files and folders of a "MyFiles" drive into a library's folder
// through the common file repository: names, content, auto folders, the
// replace and free-name rules, concurrent imports, folder copies and
// resource copies.
#include "FsTreeFixture.h"
#include "RepositoryFixture.h"

#include "KxContentStream.h"
#include "KxFileStream.h"
#include "KxGuidList.h"
#include "KxListItf.h"
#include "KxObjectNtf.h"
#include "KxPropIdList.h"
#include "KxStorageSession.h"
#include "KxTransfer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace fs = std::filesystem;
using Kx::Guid;
using Kx::Result;
namespace FS = Kx::FileSystem;
namespace Repo = Kx::Repository;

namespace {

const Guid kLibraryId = Guid::FromString("{7e57b005-1111-4000-8000-000000000001}");
const Guid kLibrarySid = Guid::FromString("{7e57b005-1111-4000-8000-000000000002}");

std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out.insert(fs::relative(e.path(), folder).string());
    return out;
}

// Records the adds a folder copy reports.
class AddRecorder : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Result OnCommitAdded(int32_t result, IKxObject* object) override
    {
        Guid original;
        CKxPtr<IKxVariant> v;
        if (object->GetPropertyImpl(Repo::kKeyOriginalOid, v.ResetForOutput(), Kx::kPropFlagsPublic) == Kx::KX_OK && v) {
            EXPECT_EQ(v->GetGuid(&original), Kx::KX_OK);
        }
        reports.push_back({result, original});
        return Kx::KX_OK;
    }
    Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Result OnCommitCopied(int32_t, Guid, Guid) override { return Kx::KX_OK; }
    Result OnCommitMoved(int32_t, Guid, Guid) override { return Kx::KX_OK; }
    Result OnCommitItemProgress(uint32_t, uint32_t, IKxString*) override { return Kx::KX_OK; }

    std::vector<std::pair<int32_t, Guid>> reports;
};

class Import : public FsTest::Tree {
protected:
    void SetUp() override
    {
        FsTest::Tree::SetUp();
        m_source = m_root / "drive";
        m_library = m_root / "Library";
        fs::create_directories(m_source);
        fs::create_directories(m_library);
        RepoTest::StartRepository(m_access.Get(), m_repo);
        m_lib.Assign(new CKxGenObject());
        ASSERT_EQ(m_lib->SetClass(Kx::kClassContainer), Kx::KX_OK);
        ASSERT_EQ(m_lib->SetOid(kLibraryId), Kx::KX_OK);
        ASSERT_EQ(m_lib->SetSid(kLibrarySid), Kx::KX_OK);
    }
    void TearDown() override
    {
        if (m_repo) {
            EXPECT_EQ(m_repo->Shutdown(), Kx::KX_OK);
        }
        m_repo.Release();
        FsTest::Tree::TearDown();
    }

    // The "MyFiles" object of a file of the drive, written first.
    CKxPtr<IKxObject> SourceFile(const std::string& relative, const std::string& bytes)
    {
        fs::create_directories((m_source / relative).parent_path());
        FsTest::WriteFile(m_source / relative, bytes);
        CKxPtr<IKxObject> out;
        EXPECT_EQ(ByPath((m_source / relative).string(), out), Kx::KX_OK);
        return out;
    }

    Result ImportInto(const fs::path& folder, IKxObject* source, uint32_t flags, CKxPtr<IKxObject>& out,
                      QString* path = nullptr)
    {
        QString text = RepoTest::Q(folder);
        const Result r = m_repo->ImportFile(text, source, m_lib.Get(), flags, out.ResetForOutput(), nullptr);
        if (path)
            *path = text;
        return r;
    }

    void SetMusicRule(std::initializer_list<Kx::PropKey> keys)
    {
        CKxPtr<CKxPropIdList> rule(new CKxPropIdList);
        for (const auto& key : keys)
            ASSERT_EQ(rule->Add(key), Kx::KX_OK);
        CKxPtr<CKxVariant> value(new CKxVariant);
        ASSERT_EQ(value->SetPropIdList(rule), Kx::KX_OK);
        ASSERT_EQ(m_lib->SetPropertyImpl(Kx::Transfer::kKeyMusicFolderRule, value, Kx::kPropFlagsPublic), Kx::KX_OK);
    }

    fs::path m_source, m_library;
    CKxPtr<CKxCommonFileRepository> m_repo;
    CKxPtr<CKxGenObject> m_lib;
};

// The copy takes the wanted name, the next free "(n)" name, or none; its
// bytes equal the source's, and no hidden work file stays behind.
TEST_F(Import, CopiesUnderTheWantedOrNextFreeName)
{
    const struct {
        const char* what;
        std::vector<std::string> present;
        const char* name;
        uint32_t flags;
        Result expected;
        const char* written;
    } cases[] = {
        {"free name", {}, "Song.mp3", 0, Kx::KX_OK, "Song.mp3"},
        {"taken, three times", {"Song.mp3", "Song(1).mp3", "Song(2).mp3"}, "Song.mp3", Repo::kImportFreeName,
         Kx::KX_OK, "Song(3).mp3"},
        {"several dots", {"a.b.mp3"}, "a.b.mp3", Repo::kImportFreeName, Kx::KX_OK, "a.b(1).mp3"},
        {"taken, no flag", {"Song.mp3"}, "Song.mp3", 0, Kx::EKX_ALREADY_EXIST, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_library);
        fs::create_directories(m_library);
        for (const auto& name : c.present)
            FsTest::WriteFile(m_library / name, "older");
        const std::string bytes = std::string("ID3 song bytes of ") + c.what;
        CKxPtr<IKxObject> source = SourceFile(c.name, bytes);
        ASSERT_TRUE(source);
        CKxPtr<IKxObject> added;
        QString path;
        EXPECT_EQ(ImportInto(m_library, source, c.flags, added, &path), c.expected);
        std::set<std::string> expected(c.present.begin(), c.present.end());
        if (c.written) {
            expected.insert(c.written);
            EXPECT_EQ(FsTest::ReadFile(m_library / c.written), bytes);
            EXPECT_EQ(path.toStdString(), (m_library / c.written).string());
            EXPECT_EQ(FsTest::NameOf(source), QString::fromUtf8(c.written).toStdU16String());
            ASSERT_TRUE(added);
            Guid pid, sid;
            EXPECT_EQ(added->GetPid(&pid), Kx::KX_OK);
            EXPECT_EQ(added->GetSid(&sid), Kx::KX_OK);
            EXPECT_EQ(pid, kLibraryId);
            EXPECT_EQ(sid, kLibrarySid);
            EXPECT_EQ(RepoTest::Text(added, Repo::kKeyRelativePath), u"Library");
            EXPECT_TRUE(m_repo->IsPending(path));
        } else {
            EXPECT_FALSE(added);
        }
        for (const auto& name : c.present)
            EXPECT_EQ(FsTest::ReadFile(m_library / name), "older") << name;
        EXPECT_EQ(Entries(m_library), expected);
    }
}

// A source without content is refused and leaves no file, not even a work
// file: an empty file under its name would pass for a copy of the song.
// Nor does a source of a kind the libraries do not keep give a file.
TEST_F(Import, SourcesWithoutContentOrOfOtherKinds)
{
    CKxPtr<CKxGenObject> empty(new CKxGenObject());
    ASSERT_EQ(empty->SetClass(Kx::kClassItem), Kx::KX_OK);
    ASSERT_EQ(empty->SetType(FS::kTypeAudio), Kx::KX_OK);
    ASSERT_EQ(empty->SetName(u"Silence.mp3"), Kx::KX_OK);
    CKxPtr<IKxObject> added;
    for (const uint32_t flags : {0u, Repo::kImportFreeName, Repo::kImportReplace}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(ImportInto(m_library, empty, flags, added), Kx::EKX_NO_DATA);
        EXPECT_FALSE(added);
        EXPECT_TRUE(Entries(m_library).empty());
    }
    // The name went to "File name" as well.
    EXPECT_EQ(RepoTest::Text(empty, FS::kKeyFileName), u"Silence.mp3");

    CKxPtr<IKxObject> text = SourceFile("notes.txt", "words");
    EXPECT_EQ(ImportInto(m_library, text, 0, added), Kx::EKX_NOT_SUPPORTED);
    CKxPtr<CKxGenObject> nameless(new CKxGenObject());
    ASSERT_EQ(nameless->SetClass(Kx::kClassItem), Kx::KX_OK);
    ASSERT_EQ(nameless->SetType(FS::kTypeAudio), Kx::KX_OK);
    EXPECT_EQ(ImportInto(m_library, nameless, 0, added), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(ImportInto(m_root / "missing", empty, 0, added), Kx::EKX_FOLDER_NOT_FOUND);
    EXPECT_TRUE(Entries(m_library).empty());
}

// Names from outside become clean folders inside the library's folder; a
// file name that is no single entry is refused.
TEST_F(Import, AutoFoldersAndNamesStayInsideTheLibrary)
{
    SetMusicRule({Kx::Transfer::kKeyMediaArtist, Kx::Transfer::kKeyMediaAlbum});
    const struct {
        const char* what;
        std::u16string artist, album;
        std::u16string fileName;
        Result expected;
    } cases[] = {
        {"plain", u"Band", u"Record", u"", Kx::KX_OK},
        {"climbing artist", u"../../etc", u"a/b", u"", Kx::KX_OK},
        {"control characters", std::u16string(u"Ba\u0001nd"), u"..", u"", Kx::KX_OK},
        {"file name with a separator", u"Band", u"Record", u"../evil.mp3", Kx::EKX_INVALID_PARAMETER},
        {"file name dot dot", u"Band", u"Record", u"..", Kx::EKX_INVALID_PARAMETER},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CKxPtr<IKxObject> source = SourceFile("t" + std::to_string(++n) + ".mp3", "sound");
        FS::SetTextProperty(source, Kx::Transfer::kKeyMediaArtist, QString::fromStdU16String(c.artist));
        FS::SetTextProperty(source, Kx::Transfer::kKeyMediaAlbum, QString::fromStdU16String(c.album));
        if (!c.fileName.empty())
            FS::SetTextProperty(source, FS::kKeyFileName, QString::fromStdU16String(c.fileName));
        CKxPtr<IKxObject> added;
        QString path;
        EXPECT_EQ(ImportInto(m_library, source, 0, added, &path), c.expected);
        if (c.expected != Kx::KX_OK)
            continue;
        const fs::path written = path.toStdString();
        EXPECT_EQ(fs::canonical(written).string().rfind(m_library.string() + "/", 0), 0u) << written;
        const fs::path relative = fs::relative(written, m_library);
        EXPECT_EQ(std::distance(relative.begin(), relative.end()), 3) << relative;
        for (const auto& part : relative) {
            EXPECT_NE(part, "..");
            EXPECT_NE(part, ".");
            for (char ch : part.string())
                EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << relative;
        }
    }
    EXPECT_TRUE(fs::exists(m_library / "Band" / "Record" / "t1.mp3"));
    // Nothing was made beside the library's folder.
    EXPECT_FALSE(fs::exists(m_root / "etc"));
    EXPECT_FALSE(fs::exists(m_library.parent_path().parent_path() / "etc" / "a_b"));
}

// Replacing writes the new bytes over the old file in one step and drops
// the old file's record; a read-only file is left alone.
TEST_F(Import, ReplaceDropsTheOldRecordAndSparesReadOnlyFiles)
{
    FsTest::WriteFile(m_library / "Song.mp3", "old bytes");
    QString key = RepoTest::Q(m_library / "Song.mp3");
    ASSERT_EQ(m_repo->GetFileObject(key, nullptr, 0), Kx::KX_OK);
    CKxCommonFileRepository::PendingMap pending;
    ASSERT_EQ(m_repo->TakePending(&pending), Kx::KX_OK);
    IKxDatabase* db = m_repo->Database();
    const Guid oldId = FS::NewRandomId();
    ASSERT_EQ(pending.begin().value()->SetOid(oldId), Kx::KX_OK);
    ASSERT_EQ(db->WriteObject(pending.begin().value(), 0), Kx::KX_OK);
    ASSERT_EQ(db->SetObjectKey(FS::Utf16(key), oldId), Kx::KX_OK);

    CKxPtr<IKxObject> source = SourceFile("Song.mp3", "new bytes");
    CKxPtr<IKxObject> added;
    ASSERT_EQ(ImportInto(m_library, source, Repo::kImportReplace, added), Kx::KX_OK);
    EXPECT_EQ(FsTest::ReadFile(m_library / "Song.mp3"), "new bytes");
    Guid found;
    EXPECT_EQ(db->FindObjectByKey(FS::Utf16(key), &found), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Entries(m_library), std::set<std::string>{"Song.mp3"});

    fs::permissions(m_library / "Song.mp3", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    CKxPtr<IKxObject> again = SourceFile("Song.mp3", "newest");
    EXPECT_EQ(ImportInto(m_library, again, Repo::kImportReplace, added), Kx::EKX_FILE_NO_PERMISSION);
    EXPECT_EQ(FsTest::ReadFile(m_library / "Song.mp3"), "new bytes");
}

// A source that is gone by the time it is copied leaves nothing behind:
// no file under the name and no work file.
TEST_F(Import, AFailedCopyLeavesNoFile)
{
    CKxPtr<IKxObject> source = SourceFile("Gone.mp3", "bytes");
    fs::remove(m_source / "Gone.mp3");
    CKxPtr<IKxObject> added;
    EXPECT_TRUE(Kx::Failed(ImportInto(m_library, source, 0, added)));
    EXPECT_TRUE(Entries(m_library).empty());

    // A write that the system refuses part-way (a file size limit below
    // the source's size) fails the import just the same, with nothing left.
    CKxPtr<IKxObject> big = SourceFile("Big.mp3", std::string(1 << 20, 'x'));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Result r = ImportInto(m_library, big, 0, added);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);
    EXPECT_TRUE(Kx::Failed(r)) << std::hex << r;
    EXPECT_FALSE(added);
    EXPECT_TRUE(Entries(m_library).empty());
}

// A copy under a free name is a new file: it does not take the mode of the
// file that held the wanted name, so imported bytes never become a program.
TEST_F(Import, ACopyUnderAFreeNameTakesNoModeOfItsNeighbour)
{
    FsTest::WriteFile(m_library / "Tool.mp3", "a program");
    ASSERT_EQ(::chmod((m_library / "Tool.mp3").c_str(), 06755), 0);
    CKxPtr<IKxObject> source = SourceFile("Tool.mp3", "sound");
    CKxPtr<IKxObject> added;
    ASSERT_EQ(ImportInto(m_library, source, Repo::kImportFreeName, added), Kx::KX_OK);
    struct stat st {};
    ASSERT_EQ(::stat((m_library / "Tool(1).mp3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07111, 0u) << std::oct << st.st_mode;
    EXPECT_EQ(FsTest::ReadFile(m_library / "Tool(1).mp3"), "sound");
}

// Two imports of one name at the same time write two whole files.
TEST_F(Import, ConcurrentImportsOfOneNameWriteTwoFiles)
{
    const std::string a(300000, 'a'), b(300000, 'b');
    CKxPtr<IKxObject> first = SourceFile("one/Same.mp3", a);
    CKxPtr<IKxObject> second = SourceFile("two/Same.mp3", b);
    Result r1 = Kx::EKX_FAILED, r2 = Kx::EKX_FAILED;
    CKxPtr<IKxObject> o1, o2;
    std::thread t1([&] { r1 = ImportInto(m_library, first, Repo::kImportFreeName, o1); });
    std::thread t2([&] { r2 = ImportInto(m_library, second, Repo::kImportFreeName, o2); });
    t1.join();
    t2.join();
    EXPECT_EQ(r1, Kx::KX_OK);
    EXPECT_EQ(r2, Kx::KX_OK);
    EXPECT_EQ(Entries(m_library), (std::set<std::string>{"Same.mp3", "Same(1).mp3"}));
    const std::set<std::string> contents{FsTest::ReadFile(m_library / "Same.mp3"),
                                         FsTest::ReadFile(m_library / "Same(1).mp3")};
    EXPECT_EQ(contents, (std::set<std::string>{a, b}));
}

// A folder copy: items of the listed types in order, sub-folders, foreign
// types skipped, an item already there passed over; with kImportFlatten all
// land in the given folder with its name as "Relative path".
TEST_F(Import, FolderTreesAreCopiedOrFlattened)
{
    fs::create_directories(m_source / "Trip" / "Day 2");
    FsTest::WriteFile(m_source / "Trip" / "a.mp3", "A");
    FsTest::WriteFile(m_source / "Trip" / "notes.txt", "not media");
    FsTest::WriteFile(m_source / "Trip" / "photo.jpg", "not wanted here");
    FsTest::WriteFile(m_source / "Trip" / "Day 2" / "b.mp3", "B");
    CKxPtr<CKxGuidList> audio(new CKxGuidList());
    ASSERT_EQ(audio->Add(FS::kTypeAudio), Kx::KX_OK);

    const struct {
        const char* what;
        uint32_t flags;
        std::set<std::string> entries;
        std::u16string relativeOfB;
    } cases[] = {
        {"tree", 0, {"Trip", "Trip/a.mp3", "Trip/Day 2", "Trip/Day 2/b.mp3"}, u"Library/Trip/Day 2"},
        {"flattened", Repo::kImportFlatten, {"a.mp3", "b.mp3"}, u"Library"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_library);
        fs::create_directories(m_library);
        CKxPtr<IKxObject> trip;
        ASSERT_EQ(ByPath((m_source / "Trip").string(), trip), Kx::KX_OK);
        CKxPtr<CKxStorageSession> session(new CKxStorageSession());
        CKxPtr<AddRecorder> heard(new AddRecorder());
        uint32_t flags = c.flags;
        CKxPtr<IKxObject> folder;
        EXPECT_EQ(m_repo->CopyFolderTree(RepoTest::Q(m_library), QStringLiteral("Library"), flags, trip, m_lib, session, audio,
                                         heard),
                  Kx::KX_OK);
        EXPECT_EQ(Entries(m_library), c.entries);
        ASSERT_EQ(session->Operations().size(), 2u);
        std::map<std::u16string, std::u16string> relative;
        for (const auto& op : session->Operations())
            relative[FsTest::NameOf(op->Object())] = RepoTest::Text(op->Object(), Repo::kKeyRelativePath);
        EXPECT_EQ(relative[u"b.mp3"], c.relativeOfB);
        ASSERT_EQ(heard->reports.size(), 2u);
        for (const auto& [result, original] : heard->reports) {
            EXPECT_EQ(result, Kx::KX_OK);
            EXPECT_FALSE(original.IsNull());
        }
        // Again into the same folder: every item is there already, which
        // is no failure; nothing new is written.
        CKxPtr<CKxStorageSession> again(new CKxStorageSession());
        EXPECT_EQ(m_repo->CreateFolderObject(RepoTest::Q(m_library), flags, trip, m_lib, folder.ResetForOutput(),
                                             again, audio),
                  Kx::KX_OK);
        EXPECT_TRUE(flags & Repo::kImportFolderCopied);
        EXPECT_EQ(Entries(m_library), c.entries);
        EXPECT_TRUE(again->Operations().empty());
        ASSERT_TRUE(folder);
        Guid pid;
        EXPECT_EQ(folder->GetPid(&pid), Kx::KX_OK);
        EXPECT_EQ(pid, kLibraryId);
    }
    // A source folder named ".." is refused before anything is made.
    CKxPtr<CKxGenObject> hostile(new CKxGenObject());
    ASSERT_EQ(hostile->SetClass(Kx::kClassContainer), Kx::KX_OK);
    ASSERT_EQ(hostile->SetName(u".."), Kx::KX_OK);
    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    EXPECT_EQ(m_repo->CopyFolderTree(RepoTest::Q(m_library), QStringLiteral("Library"), 0, hostile, m_lib, session, audio, nullptr),
              Kx::EKX_INVALID_PARAMETER);
}

// A session that takes no item.
class RefusingSession : public CKxStorageSession {
public:
    Result AddObject(IKxObject*, uint32_t) override { return Kx::EKX_NOT_ENOUGH_MEMORY; }
};

// An item the session does not take makes the folder copy fail and is
// reported as failed; a cancelled session ends the copy as cancelled.
TEST_F(Import, AFolderCopyTellsWhenTheSessionTakesNoItem)
{
    fs::create_directories(m_source / "Trip");
    FsTest::WriteFile(m_source / "Trip" / "a.mp3", "A");
    FsTest::WriteFile(m_source / "Trip" / "b.mp3", "B");
    CKxPtr<CKxGuidList> audio(new CKxGuidList());
    ASSERT_EQ(audio->Add(FS::kTypeAudio), Kx::KX_OK);

    const struct {
        const char* what;
        bool refusing;
        Result expected;
        size_t reports;
    } cases[] = {
        {"refused", true, Kx::EKX_NOT_ENOUGH_MEMORY, 1},
        {"cancelled", false, Kx::EKX_CANCELLED, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_library);
        fs::create_directories(m_library);
        CKxPtr<IKxObject> trip;
        ASSERT_EQ(ByPath((m_source / "Trip").string(), trip), Kx::KX_OK);
        CKxPtr<CKxStorageSession> session(c.refusing ? new RefusingSession() : new CKxStorageSession());
        if (!c.refusing)
            session->SetCancelled(true);
        CKxPtr<AddRecorder> heard(new AddRecorder());
        EXPECT_EQ(m_repo->CopyFolderTree(RepoTest::Q(m_library), QStringLiteral("Library"), 0, trip, m_lib, session,
                                         audio, heard),
                  c.expected);
        ASSERT_EQ(heard->reports.size(), c.reports);
        for (const auto& report : heard->reports)
            EXPECT_EQ(report.first, c.expected);
        EXPECT_TRUE(session->Operations().empty());
    }
}

// A folder of the library's that is a link to elsewhere is never written
// through: neither an auto folder of an item nor a folder of a copied tree.
TEST_F(Import, FoldersLinkedOutOfTheLibraryAreRefused)
{
    const fs::path outside = m_root / "Outside";
    fs::create_directories(m_source / "Trip");
    FsTest::WriteFile(m_source / "Trip" / "a.mp3", "A");
    CKxPtr<CKxGuidList> audio(new CKxGuidList());
    ASSERT_EQ(audio->Add(FS::kTypeAudio), Kx::KX_OK);
    SetMusicRule({Kx::Transfer::kKeyMediaArtist});

    const struct {
        const char* what;
        const char* link; // the library's entry that points outside
        bool tree;
    } cases[] = {
        {"auto folder of an item", "Band", false},
        {"folder of a copied tree", "Trip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_library);
        fs::remove_all(outside);
        fs::create_directories(m_library);
        fs::create_directories(outside);
        fs::create_directory_symlink(outside, m_library / c.link);
        Result r = Kx::KX_OK;
        if (c.tree) {
            CKxPtr<IKxObject> trip;
            ASSERT_EQ(ByPath((m_source / "Trip").string(), trip), Kx::KX_OK);
            CKxPtr<CKxStorageSession> session(new CKxStorageSession());
            uint32_t flags = 0;
            CKxPtr<IKxObject> folder;
            r = m_repo->CreateFolderObject(RepoTest::Q(m_library), flags, trip, m_lib, folder.ResetForOutput(),
                                           session, audio);
            EXPECT_TRUE(session->Operations().empty());
        } else {
            CKxPtr<IKxObject> source = SourceFile("Song.mp3", "sound");
            FS::SetTextProperty(source, Kx::Transfer::kKeyMediaArtist, QStringLiteral("Band"));
            CKxPtr<IKxObject> added;
            r = ImportInto(m_library, source, 0, added);
        }
        EXPECT_EQ(r, Kx::EKX_INVALID_FOLDER_NAME);
        EXPECT_TRUE(Entries(outside).empty());
    }
}

// A session that tells `fd` once the copy is a fifth done, then stops the
// copy there for good: the process is killed in the middle of it.
class StallingSession : public CKxStorageSession {
public:
    explicit StallingSession(int fd) : m_fd(fd) {}
    Result ReportItemProgress(uint32_t kind, uint32_t value, IKxString* name) override
    {
        if (kind == Kx::Content::kItemProgress && value >= 20) {
            const char mid = 'm';
            if (::write(m_fd, &mid, 1) != 1)
                ::_exit(3);
            for (;;)
                ::pause();
        }
        return CKxStorageSession::ReportItemProgress(kind, value, name);
    }

private:
    int m_fd;
};

// An import killed (kill -9) in the middle of its copy leaves no file under a
// media name, only its hidden work file. The sweep of a later run removes
// that file and nothing else: not the user's files, not a name that only
// looks alike, not a link, and not a work file of the running copy.
TEST_F(Import, ACopyKilledMidwayLeavesOnlyAWorkFileThatALaterRunRemoves)
{
    // Files of the user's, each of which the sweep must leave.
    FsTest::WriteFile(m_library / "Song.mp3", "song");
    FsTest::WriteFile(m_library / ".hidden", "dot file");
    FsTest::WriteFile(m_library / ".notes.kx-backup", "short suffix");
    FsTest::WriteFile(m_library / ".notes.kx-ABCDEFGHIJ", "not base 36");
    FsTest::WriteFile(m_library / ".notes.kx-settings", "a word, not a number");
    fs::create_directories(m_library / ".dir.kx-0123456789");
    fs::create_symlink(m_library / "Song.mp3", m_library / ".Song.mp3.kx-0123456789");
    const std::set<std::string> users = Entries(m_library);

    const std::string bytes(8 << 20, 'k');
    CKxPtr<IKxObject> source = SourceFile("Big.mp3", bytes);
    ASSERT_TRUE(source);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        CKxPtr<StallingSession> session(new StallingSession(fds[1]));
        QString folder = RepoTest::Q(m_library);
        CKxPtr<IKxObject> added;
        (void)m_repo->ImportFile(folder, source, m_lib.Get(), 0, added.ResetForOutput(), session);
        ::_exit(2); // the copy was to stop midway
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char mid = 0;
    const bool midway = ::poll(&p, 1, 60000) == 1 && ::read(fds[0], &mid, 1) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fds[0]);
    ASSERT_TRUE(midway) << "the import never reached the middle of its copy";
    ASSERT_TRUE(WIFSIGNALED(status));

    // Only the work file came: hidden, named after Big.mp3, partly written.
    std::set<std::string> left = Entries(m_library);
    for (const auto& name : users)
        left.erase(name);
    ASSERT_EQ(left.size(), 1u);
    const std::string work = *left.begin();
    EXPECT_EQ(work.rfind(".Big.mp3.kx-", 0), 0u) << work;
    // The copy sized its file first: part of it still holds no source bytes.
    const std::string written = FsTest::ReadFile(m_library / work);
    EXPECT_NE(written.find('k'), std::string::npos);
    EXPECT_NE(written, bytes);
    // A copy's work file in a folder below is found as well.
    fs::create_directories(m_library / "Band");
    fs::copy_file(m_library / work, m_library / "Band" / work);
    // Written when the killed copy wrote its own: a copy made this instant
    // could carry a time past the clock reading of the later run below.
    fs::last_write_time(m_library / "Band" / work, fs::last_write_time(m_library / work));

    // A run started after this file was written leaves it: its own copies
    // may be writing such files right now.
    uint32_t removed = 7;
    EXPECT_EQ(CKxCommonFileRepository::RemoveCopyLeftovers(RepoTest::Q(m_library), CKxCommonFileRepository::LoadedAt(),
                                                           &removed),
              Kx::KX_OK);
    EXPECT_EQ(removed, 0u);
    EXPECT_TRUE(fs::exists(m_library / work));

    // A run started later removes both work files and nothing else.
    EXPECT_EQ(CKxCommonFileRepository::RemoveCopyLeftovers(RepoTest::Q(m_library), QDateTime::currentDateTimeUtc(),
                                                           &removed),
              Kx::KX_OK);
    EXPECT_EQ(removed, 2u);
    std::set<std::string> expected = users;
    expected.insert("Band");
    EXPECT_EQ(Entries(m_library), expected);
    EXPECT_EQ(FsTest::ReadFile(m_library / "Song.mp3"), "song");
    EXPECT_EQ(CKxCommonFileRepository::RemoveCopyLeftovers(RepoTest::Q(m_root / "missing"),
                                                           QDateTime::currentDateTimeUtc(), &removed),
              Kx::EKX_FOLDER_NOT_FOUND);
}

// Whatever suffix a work file draws, the clean-up takes it for one: none is
// left as litter. About one draw in sixty has no decimal digit of its own.
TEST_F(Import, EveryWorkFileAStreamMakesIsOneTheCleanUpRemoves)
{
    constexpr int kFiles = 600;
    const QString target = RepoTest::Q(m_library / "Song.mp3");
    for (int i = 0; i < kFiles; ++i) {
        QFile device;
        QString temp;
        ASSERT_EQ(Kx::Content::OpenReplacement(device, target, &temp), Kx::KX_OK);
        device.close();
    }
    ASSERT_EQ(Entries(m_library).size(), static_cast<size_t>(kFiles));
    uint32_t removed = 0;
    EXPECT_EQ(CKxCommonFileRepository::RemoveCopyLeftovers(RepoTest::Q(m_library),
                                                           QDateTime::currentDateTimeUtc().addSecs(1), &removed),
              Kx::KX_OK);
    EXPECT_EQ(removed, static_cast<uint32_t>(kFiles));
    EXPECT_EQ(Entries(m_library), std::set<std::string>{});
}

} // namespace
