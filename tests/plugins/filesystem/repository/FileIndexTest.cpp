// The repository's index of single files: keys, refusals, what waits for
// the worker, look-ups, deletion, watchers and lock waits that expire.
#include "RepositoryFixture.h"

#include "FakeDatabase.h"
#include "KxGenObject.h"
#include "KxListItf.h"
#include "KxPropertyItf.h"
#include "KxResStream.h"
#include "KxSqliteTool.h"
#include "KxTestWait.h"

#include <atomic>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace RepoTest;
using Kx::Result;
using Kx::FileSystem::kThumbnailResourceId;

namespace {

class FileIndex : public Fixture {};

TEST_F(FileIndex, KeyIsTheCanonicalPathWithItsCaseAndEachCallGetsAFreshCopy)
{
    WriteFile(m_tree / "Music" / "Rock" / "Song.MP3");
    fs::create_directory_symlink(m_tree / "Music", m_tree / "link");
    // "\" separators, a "..", and a link on the way: the key is the file's
    // one canonical path, capitals kept.
    QString path = Q(m_tree) + "\\link\\Rock\\..\\Rock\\Song.MP3";
    CKxPtr<IKxObject> first;
    ASSERT_EQ(m_repo->GetFileObject(path, first.ResetForOutput(), 0), Kx::KX_OK);
    const QString key = Q(m_tree / "Music" / "Rock" / "Song.MP3");
    EXPECT_EQ(path, key);
    EXPECT_EQ(Text(first, Kx::FileSystem::kKeyFileName), u"Song.MP3");

    QString again = key;
    CKxPtr<IKxObject> second;
    ASSERT_EQ(m_repo->GetFileObject(again, second.ResetForOutput(), 0), Kx::KX_OK);
    EXPECT_NE(Oid(first), Oid(second));
    EXPECT_FALSE(Oid(first).IsNull());
    EXPECT_EQ(m_repo->IndexCount(), 1);
    EXPECT_EQ(m_repo->PendingCount(), 1);
    EXPECT_NE(first.Get(), second.Get());

    // The same name in other letters is another file on this system.
    QString lower = Q(m_tree / "music" / "rock" / "song.mp3");
    EXPECT_EQ(m_repo->GetFileObject(lower, nullptr, 0), Kx::EKX_FILE_NOT_FOUND);

    // A link to the file gives the file's key; so does a folder whose name
    // looks like the kernel's mark of a removed folder.
    fs::create_symlink(m_tree / "Music" / "Rock" / "Song.MP3", m_tree / "alias.mp3");
    WriteFile(m_tree / "Old (deleted)" / "b.mp3");
    const struct {
        QString given, key;
    } cases[] = {
        {Q(m_tree / "alias.mp3"), key},
        {Q(m_tree / "Old (deleted)" / "b.mp3"), Q(m_tree / "Old (deleted)" / "b.mp3")},
        {Q(m_tree / "link" / "." / "Rock" / "Song.MP3"), key},
    };
    for (const auto& c : cases) {
        QString given = c.given;
        EXPECT_EQ(m_repo->GetFileObject(given, nullptr, 0), Kx::KX_OK) << c.given.toStdString();
        EXPECT_EQ(given, c.key);
    }
}

TEST_F(FileIndex, RefusalsLeaveIndexAndPendingMapAlone)
{
    WriteFile(m_tree / "notes.txt");
    WriteFile(m_tree / "empty.mp3", "");
    fs::create_directories(m_tree / "folder.mp3");
    const std::string deep(5000, 'd');
    struct Case {
        const char* what;
        QString path;
        Result expected;
    } cases[] = {
        {"empty path", QString(), Kx::EKX_INVALID_PARAMETER},
        {"text file", Q(m_tree / "notes.txt"), Kx::EKX_NOT_SUPPORTED},
        {"missing file", Q(m_tree / "gone.mp3"), Kx::EKX_FILE_NOT_FOUND},
        {"missing text file: looked for before its kind", Q(m_tree / "gone.txt"), Kx::EKX_FILE_NOT_FOUND},
        {"folder with a media suffix", Q(m_tree / "folder.mp3"), Kx::EKX_NOT_SUPPORTED},
        {"path past 4096 bytes", Q(m_tree) + "/" + QString::fromStdString(deep) + ".mp3", Kx::EKX_INVALID_PARAMETER},
        // The system sees the name only up to a NUL: the file before it
        // exists, the name given does not.
        {"NUL inside the name", Q(m_tree / "empty.mp3") + QChar(u'\0') + "x.mp3", Kx::EKX_INVALID_PARAMETER},
        {"NUL after a folder", Q(m_tree) + QChar(u'\0') + "/empty.mp3", Kx::EKX_INVALID_PARAMETER},
    };
    for (auto& c : cases) {
        QString path = c.path;
        CKxPtr<IKxObject> out;
        EXPECT_EQ(m_repo->GetFileObject(path, out.ResetForOutput(), 0), c.expected) << c.what;
        EXPECT_FALSE(out) << c.what;
    }
    EXPECT_EQ(m_repo->IndexCount(), 0);
    EXPECT_EQ(m_repo->PendingCount(), 0);
    // An empty media file is a file like any other.
    QString empty = Q(m_tree / "empty.mp3");
    EXPECT_EQ(m_repo->GetFileObject(empty, nullptr, 0), Kx::KX_OK);
}

// A file's kind follows its own suffix in any letters, whatever suffixes
// the repository met before it: many unknown ones, the same one in other
// letters, one that shares its first letters.
TEST_F(FileIndex, EachFileIsTypedByItsOwnSuffixWhateverCameBefore)
{
    using namespace Kx::FileSystem;
    const struct {
        const char* name;
        Kx::Guid type; // null: not a media file, refused
    } media[] = {
        {"a.mp3", kTypeAudio}, {"b.MP3", kTypeAudio},  {"c.mp4", kTypeVideo}, {"d.Mp4", kTypeVideo},
        {"e.jpg", kTypeImage}, {"f.JPEG", kTypeImage}, {"g.mp", Kx::Guid()},  {"h.mp33", Kx::Guid()},
        {"i.m3u", Kx::Guid()}, {"j.txt", Kx::Guid()},  {"k", Kx::Guid()},     {"l.", Kx::Guid()},
        {"m.wav", kTypeAudio}, {"n.mkv", kTypeVideo},  {"o.M4A", kTypeAudio}, {"p.tiff", kTypeImage},
    };
    // Each round names new files, so that none is answered from the index.
    const auto check = [&](const std::string& prefix) {
        for (const auto& c : media) {
            const std::string name = prefix + c.name;
            WriteFile(m_tree / name);
            QString path = Q(m_tree / name);
            CKxPtr<IKxObject> out;
            const Result r = m_repo->GetFileObject(path, out.ResetForOutput(), 0);
            if (c.type.IsNull()) {
                EXPECT_EQ(r, Kx::EKX_NOT_SUPPORTED) << name;
                continue;
            }
            ASSERT_EQ(r, Kx::KX_OK) << name;
            Kx::Guid type;
            ASSERT_EQ(out->GetType(&type), Kx::KX_OK);
            EXPECT_EQ(type, c.type) << name;
        }
    };
    check("first-");
    check("again-");
    for (int i = 0; i < 400; ++i) {
        const std::string name = "u." + std::to_string(i) + "x";
        WriteFile(m_tree / name);
        QString path = Q(m_tree / name);
        EXPECT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::EKX_NOT_SUPPORTED) << name;
    }
    check("after-");
    EXPECT_EQ(m_repo->IndexCount(), 3 * 10);
}

TEST_F(FileIndex, RecordedUnchangedFilesAreNotQueuedAndATouchedOneIs)
{
    WriteFile(m_tree / "a.mp3");
    WriteFile(m_tree / "b.jpg");
    const QStringList paths{Q(m_tree / "a.mp3"), Q(m_tree / "b.jpg"), Q(m_tree / "c.txt")};
    ASSERT_EQ(m_repo->GetFileObjects(paths, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->PendingCount(), 2);
    RecordPending();
    ASSERT_EQ(m_repo->GetFileObjects(paths, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->PendingCount(), 0);

    // A fresh repository on the same database finds the records.
    CloseRepository();
    OpenRepository();
    ASSERT_EQ(m_repo->GetFileObjects(paths, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->IndexCount(), 2);
    EXPECT_EQ(m_repo->PendingCount(), 0);
    Touch(m_tree / "b.jpg", 5);
    ASSERT_EQ(m_repo->GetFileObjects(paths, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->PendingCount(), 1);
    EXPECT_TRUE(m_repo->IsPending(paths[1]));
}

TEST_F(FileIndex, FindFileAnswersFromIndexOrRecordAndNeverFromDisk)
{
    WriteFile(m_tree / "a.mp3");
    CKxPtr<IKxObject> out;
    // A file on disk that the repository has not met is not found.
    EXPECT_EQ(m_repo->FindFile(Q(m_tree / "a.mp3"), out.ResetForOutput()), Kx::EKX_NOT_FOUND);
    QString key = Q(m_tree / "a.mp3");
    ASSERT_EQ(m_repo->GetFileObject(key, nullptr, 0), Kx::KX_OK);
    RecordPending();
    CloseRepository();
    OpenRepository();
    fs::remove(m_tree / "a.mp3");
    ASSERT_EQ(m_repo->FindFile(key, out.ResetForOutput()), Kx::KX_OK);
    Guid recorded;
    ASSERT_EQ(m_repo->Database()->FindObjectByKey(Kx::FileSystem::Utf16(key), &recorded), Kx::KX_OK);
    EXPECT_EQ(Oid(out), recorded);
    EXPECT_EQ(Text(out, Kx::FileSystem::kKeyFileName), u"a.mp3");
    EXPECT_TRUE(m_repo->IsIndexed(key));
}

TEST_F(FileIndex, DeleteFileRemovesFileIndexEntryAndRecordButNotAReadOnlyFile)
{
    WriteFile(m_tree / "keep.mp3");
    WriteFile(m_tree / "drop.mp3");
    const QStringList paths{Q(m_tree / "keep.mp3"), Q(m_tree / "drop.mp3")};
    ASSERT_EQ(m_repo->GetFileObjects(paths, nullptr), Kx::KX_OK);
    RecordPending();
    fs::permissions(m_tree / "keep.mp3", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    EXPECT_EQ(m_repo->DeleteFile(paths[0]), Kx::EKX_FILE_NO_PERMISSION);
    EXPECT_TRUE(fs::exists(m_tree / "keep.mp3"));
    EXPECT_TRUE(m_repo->IsIndexed(paths[0]));

    // The record's derived resources go with it.
    CKxPtr<IKxResStream> thumb;
    ASSERT_EQ(m_repo->CreateResource(paths[1], kThumbnailResourceId, 4, nullptr, thumb.ResetForOutput()), Kx::KX_OK);
    uint32_t len = 4;
    ASSERT_EQ(thumb->Write(&len, "TMB!"), Kx::KX_OK);
    ASSERT_EQ(thumb->Flush(0), Kx::KX_OK);
    thumb.Release();
    const std::string resources = DatabaseFile() + "_res";
    ASSERT_EQ(KxTest::SqliteCount(resources, "SELECT count(*) FROM rtable"), 1);

    EXPECT_EQ(m_repo->DeleteFile(QString(paths[1]).replace('/', '\\')), Kx::KX_OK);
    EXPECT_EQ(KxTest::SqliteCount(resources, "SELECT count(*) FROM rtable"), 0);
    EXPECT_FALSE(fs::exists(m_tree / "drop.mp3"));
    EXPECT_FALSE(m_repo->IsIndexed(paths[1]));
    Guid id;
    EXPECT_EQ(m_repo->Database()->FindObjectByKey(Kx::FileSystem::Utf16(paths[1]), &id), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_repo->Database()->FindObjectByKey(Kx::FileSystem::Utf16(paths[0]), &id), Kx::KX_OK);
    EXPECT_EQ(m_repo->DeleteFile(paths[1]), Kx::EKX_FILE_NOT_FOUND);
}

TEST_F(FileIndex, WatchersAndRequestsBeforeAndAfterStart)
{
    CKxPtr<CKxCommonFileRepository> idle(new CKxCommonFileRepository(QuickSettings()));
    EXPECT_EQ(idle->RequestRefresh(), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(idle->RequestChangeNotice(), Kx::KX_OK);
    QString path = Q(m_tree);
    EXPECT_EQ(idle->AddFolder(path), Kx::EKX_NOT_INITIALIZED);

    EXPECT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
    auto* watcher = reinterpret_cast<IKxObject*>(0x1000);
    EXPECT_EQ(m_repo->AddWatch(watcher), Kx::KX_OK);
    EXPECT_EQ(m_repo->AddWatch(watcher), Kx::KX_OK);
    EXPECT_EQ(m_repo->WatchCount(), 1);
    EXPECT_TRUE(m_repo->ChangesFlag());
    EXPECT_EQ(m_repo->RemoveWatch(watcher), Kx::KX_OK);
    EXPECT_EQ(m_repo->RemoveWatch(watcher), Kx::KX_OK);
    EXPECT_EQ(m_repo->WatchCount(), 0);
}

// A database whose key look-up waits while the test holds it, so that the
// index lock stays with the thread that asked. With `onlyFirst` the look-ups
// after the first answer at once: the look-ups of a caller that never takes
// the index lock before them.
class StallingDatabase : public KxTest::FakeDatabase {
public:
    Result FindObjectByKey(const char16_t* key, Guid* out) override
    {
        const bool first = !stalled.exchange(true);
        if (first || !onlyFirst) {
            while (hold)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return KxTest::FakeDatabase::FindObjectByKey(key, out);
    }
    std::atomic<bool> hold{true}, stalled{false}, onlyFirst{false};
};

TEST(RepositoryLocks, AnExpiredIndexLockWaitIsReturnedAndChangesNothing)
{
    KxTest::TempDir temp;
    const fs::path tree = fs::canonical(temp.Path());
    WriteFile(tree / "a.mp3");
    WriteFile(tree / "b.mp3");
    CKxPtr<StallingDatabase> db(new StallingDatabase());
    CKxPtr<CKxCommonFileRepository> repo(new CKxCommonFileRepository(QuickSettings()));
    repo->SetDatabase(db);
    ASSERT_EQ(repo->Start(), Kx::KX_OK);

    Result first = Kx::EKX_FAILED;
    std::thread holder([&] {
        QString path = Q(tree / "a.mp3");
        first = repo->GetFileObject(path, nullptr, 0);
    });
    ASSERT_TRUE(KxTest::WaitUntil("the key look-up", [&] { return db->stalled.load(); }));
    QString other = Q(tree / "b.mp3");
    CKxPtr<IKxObject> out;
    EXPECT_EQ(repo->GetFileObject(other, out.ResetForOutput(), 0), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_FALSE(out);
    EXPECT_EQ(repo->FindFile(other, out.ResetForOutput()), Kx::EKX_FAILED_TIMEOUT);
    db->hold = false;
    holder.join();
    EXPECT_EQ(first, Kx::KX_OK);
    EXPECT_EQ(repo->IndexCount(), 1);
    EXPECT_EQ(repo->PendingCount(), 1);
    EXPECT_FALSE(repo->IsIndexed(other));
    EXPECT_EQ(repo->Shutdown(), Kx::KX_OK);
}

// A file without a record answers its resources from the index. While the
// index lock is held (the file is being indexed) that is not known, so each
// look-up answers the failed wait, not that the file has nothing; once the
// lock is free the index answers.
TEST(RepositoryLocks, AResourceLookUpWhoseIndexWaitRunsOutIsNoAbsence)
{
    CKxBufResourceManager::InstallAsDefault(); // as the engine does at start
    KxTest::TempDir temp;
    const fs::path tree = fs::canonical(temp.Path());
    WriteFile(tree / "a.mp3");
    CKxPtr<StallingDatabase> db(new StallingDatabase());
    db->onlyFirst = true;
    CKxPtr<CKxCommonFileRepository> repo(new RepositoryWithoutWorker(QuickSettings()));
    repo->SetDatabase(db);
    ASSERT_EQ(repo->Start(), Kx::KX_OK);
    const QString key = Q(tree / "a.mp3");
    CKxPtr<IKxResStream> stream;
    CKxPtr<IKxGuidList> ids;
    CKxPtr<IKxPropertyList> properties;
    const struct {
        const char* what;
        std::function<Result()> lookUp;
    } lookUps[] = {
        {"stream", [&] { return repo->GetResourceStream(key, kThumbnailResourceId, 1, stream.ResetForOutput()); }},
        {"ids", [&] { return repo->GetResourceIds(key, ids.ResetForOutput()); }},
        {"properties",
         [&] { return repo->GetResourceProperties(key, kThumbnailResourceId, properties.ResetForOutput()); }},
    };

    Result indexed = Kx::EKX_FAILED;
    std::thread holder([&] {
        QString path = key;
        indexed = repo->GetFileObject(path, nullptr, 0);
    });
    ASSERT_TRUE(KxTest::WaitUntil("the key look-up", [&] { return db->stalled.load(); }));
    for (const auto& l : lookUps)
        EXPECT_EQ(l.lookUp(), Kx::EKX_FAILED_TIMEOUT) << l.what;
    db->hold = false;
    holder.join();
    EXPECT_EQ(indexed, Kx::KX_OK);
    EXPECT_EQ(repo->IndexCount(), 1);
    EXPECT_EQ(repo->GetResourceIds(key, ids.ResetForOutput()), Kx::KX_OK) << "the index answers once it is free";
    EXPECT_EQ(repo->Shutdown(), Kx::KX_OK);
}

// A shut-down that cannot have a map's lock (a caller is still inside)
// answers so and tears nothing down: the caller finishes with its map
// intact, and the next shut-down does the work.
TEST(RepositoryLocks, AShutdownWhoseLockWaitRunsOutLeavesTheMaps)
{
    KxTest::TempDir temp;
    const fs::path tree = fs::canonical(temp.Path());
    WriteFile(tree / "a.mp3");
    CKxPtr<StallingDatabase> db(new StallingDatabase());
    CKxPtr<CKxCommonFileRepository> repo(new CKxCommonFileRepository(QuickSettings()));
    repo->SetDatabase(db);
    ASSERT_EQ(repo->Start(), Kx::KX_OK);

    Result first = Kx::EKX_FAILED;
    std::thread holder([&] {
        QString path = Q(tree / "a.mp3");
        first = repo->GetFileObject(path, nullptr, 0);
    });
    ASSERT_TRUE(KxTest::WaitUntil("the key look-up", [&] { return db->stalled.load(); }));
    EXPECT_EQ(repo->Shutdown(), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_TRUE(repo->Database()) << "the database was closed under the caller";
    db->hold = false;
    holder.join();
    EXPECT_EQ(first, Kx::KX_OK);
    EXPECT_EQ(repo->IndexCount(), 1);
    EXPECT_EQ(repo->PendingCount(), 1);
    EXPECT_EQ(repo->Shutdown(), Kx::KX_OK);
    EXPECT_FALSE(repo->Database());
}

// The worker's take of the waiting files needs the index too (their objects
// get the facts a scan kept): when that wait expires it says so, and the
// files stay waiting, their facts intact for the next take.
TEST(RepositoryLocks, AnExpiredIndexWaitWhileTakingThePendingFilesKeepsThemWaiting)
{
    KxTest::TempDir temp;
    const fs::path tree = fs::canonical(temp.Path());
    WriteFile(tree / "scanned" / "a.mp3", "abc");
    WriteFile(tree / "b.mp3");
    CKxPtr<StallingDatabase> db(new StallingDatabase());
    db->hold = false;
    CKxPtr<CKxCommonFileRepository> repo(new RepositoryWithoutWorker(QuickSettings()));
    repo->SetDatabase(db);
    ASSERT_EQ(repo->Start(), Kx::KX_OK);
    ASSERT_EQ(repo->ScanFolder(Q(tree / "scanned"), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    ASSERT_EQ(repo->PendingCount(), 1);

    db->hold = true;
    db->stalled = false;
    Result holderResult = Kx::EKX_FAILED;
    std::thread holder([&] {
        QString path = Q(tree / "b.mp3");
        holderResult = repo->GetFileObject(path, nullptr, 0);
    });
    ASSERT_TRUE(KxTest::WaitUntil("the key look-up", [&] { return db->stalled.load(); }));
    CKxCommonFileRepository::PendingMap pending;
    EXPECT_EQ(repo->TakePending(&pending), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_EQ(repo->PendingCount(), 1);
    db->hold = false;
    holder.join();
    EXPECT_EQ(holderResult, Kx::KX_OK);

    ASSERT_EQ(repo->TakePending(&pending), Kx::KX_OK);
    ASSERT_EQ(pending.size(), 2);
    IKxObject* scanned = pending.value(Q(tree / "scanned" / "a.mp3"));
    ASSERT_TRUE(scanned);
    EXPECT_EQ(Text(scanned, Kx::FileSystem::kKeyFileName), u"a.mp3");
    CKxPtr<IKxVariant> size;
    uint64_t bytes = 0;
    ASSERT_EQ(scanned->GetPropertyImpl(Kx::FileSystem::kKeyFileSize, size.ResetForOutput(), Kx::kPropFlagsPublic),
              Kx::KX_OK);
    ASSERT_EQ(size->GetUInt64(&bytes), Kx::KX_OK);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(repo->Shutdown(), Kx::KX_OK);
}

// A database whose key look-up fails while `failing` is set, as one whose
// lock wait expired.
class FailingLookUpDatabase : public KxTest::FakeDatabase {
public:
    Result FindObjectByKey(const char16_t* key, Guid* out) override
    {
        if (failing) {
            ++failures;
            return Kx::EKX_FAILED_TIMEOUT;
        }
        return KxTest::FakeDatabase::FindObjectByKey(key, out);
    }
    std::atomic<bool> failing{false};
    std::atomic<int> failures{0};
};

// A file with a record whose look-up fails is neither indexed as new nor
// written by the worker under a fresh id: the caller hears the failure,
// and the worker keeps the file for a later run.
TEST(RepositoryLocks, AFailedRecordLookUpNeverGivesTheFileASecondRecord)
{
    KxTest::TempDir temp;
    const fs::path tree = fs::canonical(temp.Path());
    WriteFile(tree / "a.mp3");
    const QString key = Q(tree / "a.mp3");
    CKxPtr<FailingLookUpDatabase> db(new FailingLookUpDatabase());
    const Guid id = Kx::FileSystem::NewRandomId();
    {
        CKxPtr<CKxGenObject> record(new CKxGenObject());
        ASSERT_EQ(record->SetOid(id), Kx::KX_OK);
        ASSERT_EQ(db->WriteObject(record, 0), Kx::KX_OK);
        ASSERT_EQ(db->SetObjectKey(Kx::FileSystem::Utf16(key), id), Kx::KX_OK);
    }
    CKxRepositorySettings settings = QuickSettings();
    settings.idleWaitMs = 600000;
    settings.watchWaitMs = 600000;
    CKxPtr<CKxCommonFileRepository> repo(new CKxCommonFileRepository(settings));
    repo->SetDatabase(db);
    ASSERT_EQ(repo->Start(), Kx::KX_OK);

    db->failing = true;
    QString path = key;
    EXPECT_EQ(repo->GetFileObject(path, nullptr, 0), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_EQ(repo->IndexCount(), 0);
    EXPECT_EQ(repo->PendingCount(), 0);

    // Found while the look-up works (the record has no time: the file
    // waits for the worker), then the worker's own look-up fails.
    db->failing = false;
    path = key;
    ASSERT_EQ(repo->GetFileObject(path, nullptr, 0), Kx::KX_OK);
    ASSERT_TRUE(repo->IsPending(key));
    db->failing = true;
    const int before = db->failures;
    ASSERT_EQ(repo->RequestRefresh(), Kx::KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the worker's failed look-up", [&] { return db->failures > before; }));
    ASSERT_TRUE(KxTest::WaitUntil("the file kept for later", [&] { return repo->IsPending(key); }));
    db->failing = false;
    Guid bound;
    ASSERT_EQ(db->FindObjectByKey(Kx::FileSystem::Utf16(key), &bound), Kx::KX_OK);
    EXPECT_EQ(bound, id);
    EXPECT_EQ(repo->Shutdown(), Kx::KX_OK);
}

} // namespace
