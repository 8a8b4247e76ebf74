// The repository's worker: records of pending files in one transaction per
// run, parse results, retries of what could not be written, the notice to
// watchers, the idle time-out, missing thumbnails, stopping mid-scan and
// the records of files that went away behind the repository's back.
#include "WorkerFixture.h"

#include "KxEndsWithin.h"
#include "FakeParserEngine.h"
#include "KxFileTypes.h"
#include "KxGuidList.h"
#include "KxStringList.h"
#include "KxTestTmpfs.h"

#include <cstring>
#include <set>
#include <thread>

using namespace WorkerTest;
using namespace Kx::Repository;
using KxTest::WaitUntil;
using KxTestPlugins::kParseLog;

namespace {

class Worker : public Fixture {};

TEST_F(Worker, NewFilesAreWrittenOneTransactionPerRunThenWatchersHearOnce)
{
    m_settings.watchWaitMs = 300;
    LoadParsers(KX_TEST_PLUGIN_DIR, {"KxTestParsers.so"});
    Open();
    CKxPtr<RecordingWatcher> watcher(new RecordingWatcher());
    ASSERT_EQ(m_repo->AddWatch(watcher), Kx::KX_OK);
    // Adding a watcher is itself news, told after the short wait.
    ASSERT_TRUE(WaitUntil("the notice of the added watcher", [&] { return watcher->notices == 1; }));
    EXPECT_EQ(watcher->ends.load(), 1);
    EXPECT_EQ(watcher->lastOptions.load(), 1u);
    EXPECT_EQ(watcher->lastBatch.load(), 500u);

    const int before = m_commits->commits;
    const std::vector<fs::path> files{m_tree / "a.jpg", m_tree / "b.jpg", m_tree / "c.jpg"};
    for (const auto& f : files)
        WriteFile(f, "J");
    RecordFiles(files);
    ASSERT_TRUE(WaitUntil("the notice of the new records", [&] { return watcher->notices == 2; }));
    // Each run of request 100 that had records wrote them in one transaction.
    const int commits = m_commits->commits - before;
    EXPECT_GE(commits, 1);
    EXPECT_LE(commits, m_repo->finished[0].load());
    EXPECT_FALSE(m_repo->ChangesFlag());
    // Parsed once each, on the way to the record.
    for (const auto& f : files)
        EXPECT_EQ(RecordText(RecordOf(f), kParseLog), "jpeg:text:J;") << f;
    ASSERT_EQ(m_repo->RemoveWatch(watcher), Kx::KX_OK);
}

TEST_F(Worker, AFileWhoseRecordHasItsTimeIsNeitherParsedNorWritten)
{
    LoadParsers(KX_TEST_PLUGIN_DIR, {"KxTestParsers.so"});
    Open();
    const fs::path file = m_tree / "kept.jpg";
    WriteFile(file, "K");
    QString path = Q(file);
    ASSERT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::KX_OK); // queued, no request yet
    // Meanwhile the file's record appears with the file's own time.
    CKxPtr<IKxObject> record;
    ASSERT_EQ(m_repo->NewFileObject(path, record.ResetForOutput()), Kx::KX_OK);
    const Guid id = Kx::FileSystem::NewRandomId();
    ASSERT_EQ(record->SetOid(id), Kx::KX_OK);
    ASSERT_EQ(record->SetPid(kRepositoryObjectId), Kx::KX_OK);
    CKxPtr<CKxVariant> time(new CKxVariant());
    ASSERT_EQ(time->SetDateTimeValue(QFileInfo(path).lastModified().toSecsSinceEpoch()), Kx::KX_OK);
    ASSERT_EQ(record->SetPropertyImpl(Kx::kKeyModifiedTime, time, Kx::kPropFlagsPublic), Kx::KX_OK);
    SetText(record, kParseLog, u"stored");
    ASSERT_EQ(Db()->WriteObject(record, Kx::Db::kWriteMerge), Kx::KX_OK);
    ASSERT_EQ(Db()->SetObjectKey(path.toStdU16String().c_str(), id), Kx::KX_OK);

    const int commits = m_commits->commits;
    ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the refresh run", [&] { return m_repo->finished[0] == 1; }));
    EXPECT_EQ(m_commits->commits.load(), commits);
    EXPECT_EQ(RecordText(id, kParseLog), "stored");
    EXPECT_FALSE(m_repo->ChangesFlag());
    // The index now knows the file as recorded: it is not queued again.
    QString again = Q(file);
    ASSERT_EQ(m_repo->GetFileObject(again, nullptr, 0), Kx::KX_OK);
    EXPECT_EQ(m_repo->PendingCount(), 0);
}

TEST_F(Worker, AFailingParserCostsOnlyItsFileTheMetadataAndAmrFilesGetTheirFormat)
{
    LoadParsers(KX_TEST_PLUGIN_DIR, {"KxTestParsers.so"});
    Open();
    // The test plug-in's mp3 parser fails after reading. A file is an amr
    // file by its name's last suffix alone, whatever its case, its other
    // dots or its folder's name.
    fs::create_directories(m_tree / "x.amr");
    const std::vector<fs::path> files{m_tree / "bad.mp3",        m_tree / "good.jpg", m_tree / "a.amr",
                                      m_tree / "B.AMR",          m_tree / ".amr",     m_tree / "x.amr.mp3",
                                      m_tree / "x.amr" / "in.mp3", m_tree / "two.dots.Amr"};
    for (const auto& f : files)
        WriteFile(f, "X");
    RecordFiles(files);
    struct Case {
        fs::path file;
        bool amr;
    } cases[] = {{files[0], false}, {files[1], false}, {files[2], true}, {files[3], true},
                 {files[4], true},  {files[5], false}, {files[6], false}, {files[7], true}};
    for (const auto& c : cases) {
        const Guid id = RecordOf(c.file);
        ASSERT_FALSE(id.IsNull()) << c.file;
        CKxPtr<IKxObject> found;
        ASSERT_EQ(m_repo->FindFile(Q(c.file), found.ResetForOutput()), Kx::KX_OK) << c.file;
        Guid format;
        EXPECT_EQ(found->GetFormat(&format), Kx::KX_OK);
        EXPECT_EQ(format == kFormatAmr, c.amr) << c.file;
        EXPECT_EQ(Text(found, Kx::FileSystem::kKeyFileName), c.file.filename().string());
    }
    EXPECT_EQ(RecordText(RecordOf(files[1]), kParseLog), "jpeg:text:X;");
}

// A parser engine whose parse throws on files named "throw...", and marks
// every other file it reads.
class ThrowingParsers : public KxTest::FakeParserEngine {
public:
    Kx::Result ParseStream(IKxResStream*, IKxVariant* hint, IKxObject** target) override
    {
        if (TextOf(hint).rfind("throw", 0) == 0)
            throw std::runtime_error("a parser that throws");
        SetText(*target, kParseLog, u"parsed");
        return Kx::KX_OK;
    }
};

TEST_F(Worker, AParserThatThrowsCostsOnlyItsFileTheMetadata)
{
    m_otherParsers.Assign(new ThrowingParsers());
    Open();
    const std::vector<fs::path> files{m_tree / "after.mp3", m_tree / "throw.mp3", m_tree / "zzz.mp3"};
    for (const auto& f : files)
        WriteFile(f);
    RecordFiles(files);
    EXPECT_EQ(RecordText(RecordOf(files[0]), kParseLog), "parsed");
    EXPECT_EQ(RecordText(RecordOf(files[0]), Kx::FileSystem::kKeyFileName), "after.mp3");
    EXPECT_EQ(RecordText(RecordOf(files[1]), kParseLog), "<none>");
    EXPECT_EQ(RecordText(RecordOf(files[1]), Kx::FileSystem::kKeyFileName), "throw.mp3");
    EXPECT_EQ(RecordText(RecordOf(files[2]), kParseLog), "parsed");
}

TEST_F(Worker, AVetoedCommitKeepsTheFilesPendingAndTheNextRunWritesThem)
{
    m_settings.watchWaitMs = 200;
    m_settings.idleWaitMs = 200;
    Open(false);
    const fs::path file = m_tree / "retry.mp3";
    WriteFile(file);
    m_commits->veto = true;
    QString path = Q(file);
    ASSERT_EQ(m_repo->GetFileObject(path, nullptr, kGetFileRequestRefresh), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the vetoed run", [&] { return m_repo->finished[0] >= 1; }));
    EXPECT_TRUE(RecordOf(file).IsNull());
    // Back in the pending map (a retry under way may hold it a moment).
    EXPECT_TRUE(WaitUntil("the file pending again", [&] { return m_repo->IsPending(path); }));
    // The next time-out finds the file still pending and writes it.
    m_commits->veto = false;
    ASSERT_TRUE(WaitUntil("the retried record", [&] { return !RecordOf(file).IsNull(); }));
}

// The same for files a scan only indexed: their records, once written, hold
// the facts the scan read (name, file name, size).
TEST_F(Worker, AVetoedCommitAfterAScanKeepsItsFilesAndALaterRunWritesThemWhole)
{
    m_settings.watchWaitMs = 200;
    m_settings.idleWaitMs = 200;
    Open(false);
    const fs::path files[] = {m_tree / "Scanned" / "First.mp3", m_tree / "Scanned" / "second.mp3"};
    WriteFile(files[0], "abc");
    WriteFile(files[1], "abcdef");
    m_commits->veto = true;
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the vetoed run", [&] { return m_repo->finished[0] >= 1; }));
    for (const fs::path& f : files)
        EXPECT_TRUE(RecordOf(f).IsNull());
    EXPECT_TRUE(WaitUntil("the files pending again", [&] { return m_repo->PendingCount() == 2; }));
    m_commits->veto = false;
    for (const fs::path& f : files) {
        ASSERT_TRUE(WaitUntil("the retried record", [&] { return !RecordOf(f).IsNull(); }));
        EXPECT_EQ(RecordText(RecordOf(f), Kx::FileSystem::kKeyFileName), f.filename().string());
        EXPECT_EQ(RecordText(RecordOf(f), Kx::FileSystem::kKeyFilePath), f.parent_path().string());
    }
}

// A file a scan met and that was written again before the worker came to
// it is recorded with its last version's facts, under the name and folder
// it was reached by, and its index entry answers the same afterwards: the
// facts the scan kept back for it are of a version that is gone. Reached
// through its own folder, through a link to its folder, and by a link to
// the file.
TEST_F(Worker, AFileWrittenAgainAfterItsScanIsRecordedAndReadAsItIsNow)
{
    Open(false);
    const fs::path real = m_tree / "real";
    fs::create_directories(real / "a");
    fs::create_directories(real / "b");
    fs::create_directories(real / "c");
    fs::create_directory_symlink(real / "b", m_tree / "via");
    struct Case {
        const char* what;
        fs::path file;  // the file itself
        fs::path shown; // the path it is reached by
        bool scan;      // by a scan of the shown path's folder, else by a look at the shown path
    };
    const Case cases[] = {
        {"its folder scanned", real / "a" / "Own.mp3", real / "a" / "Own.mp3", true},
        {"a link to its folder scanned", real / "b" / "Linked.mp3", m_tree / "via" / "Linked.mp3", true},
        {"a link to it looked at", real / "c" / "target.mp3", m_tree / "alias.mp3", false},
    };
    fs::create_symlink(real / "c" / "target.mp3", m_tree / "alias.mp3");
    for (const Case& c : cases)
        WriteFile(c.file, "old");
    for (const Case& c : cases) {
        if (c.scan) {
            ASSERT_EQ(m_repo->ScanFolder(Q(c.shown.parent_path()), false, nullptr, nullptr, nullptr, nullptr),
                      Kx::KX_OK);
        } else {
            QString path = Q(c.shown);
            ASSERT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::KX_OK);
        }
    }
    for (const Case& c : cases) {
        WriteFile(c.file, "written again");
        fs::last_write_time(c.file, fs::last_write_time(c.file) + std::chrono::seconds(7));
    }
    ASSERT_EQ(m_repo->WorkerMain(kRequestRefresh), Kx::KX_OK);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path key = fs::canonical(c.file);
        const uint64_t bytes = fs::file_size(c.file);
        const int64_t seconds = QFileInfo(Q(c.file)).lastModified().toSecsSinceEpoch();
        const Guid id = RecordOf(key);
        ASSERT_FALSE(id.IsNull());
        CKxPtr<IKxVariant> size, time;
        uint64_t recordedBytes = 0;
        int64_t recordedSeconds = 0;
        ASSERT_EQ(Db()->GetProperty(id, Kx::FileSystem::kKeyFileSize, size.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(size->GetUInt64(&recordedBytes), Kx::KX_OK);
        ASSERT_EQ(Db()->GetProperty(id, Kx::kKeyModifiedTime, time.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(time->GetDateTimeValue(&recordedSeconds), Kx::KX_OK);
        EXPECT_EQ(recordedBytes, bytes);
        EXPECT_EQ(recordedSeconds, seconds);
        EXPECT_EQ(RecordText(id, Kx::FileSystem::kKeyFileName), c.shown.filename().string());
        EXPECT_EQ(RecordText(id, Kx::FileSystem::kKeyFilePath), c.shown.parent_path().string());
        EXPECT_EQ(RecordText(id, Kx::kKeyName), c.shown.filename().string());

        CKxPtr<IKxObject> found;
        ASSERT_EQ(m_repo->FindFile(Q(key), found.ResetForOutput()), Kx::KX_OK);
        CKxPtr<IKxVariant> foundSize, foundTime;
        uint64_t foundBytes = 0;
        int64_t foundSeconds = 0;
        ASSERT_EQ(found->GetPropertyImpl(Kx::FileSystem::kKeyFileSize, foundSize.ResetForOutput(),
                                         Kx::kPropFlagsPublic),
                  Kx::KX_OK);
        ASSERT_EQ(foundSize->GetUInt64(&foundBytes), Kx::KX_OK);
        ASSERT_EQ(found->GetPropertyImpl(Kx::kKeyModifiedTime, foundTime.ResetForOutput(), Kx::kPropFlagsPublic),
                  Kx::KX_OK);
        ASSERT_EQ(foundTime->GetDateTimeValue(&foundSeconds), Kx::KX_OK);
        EXPECT_EQ(foundBytes, bytes);
        EXPECT_EQ(foundSeconds, seconds);
        EXPECT_EQ(Text(found, Kx::FileSystem::kKeyFileName), c.shown.filename().string());
        EXPECT_EQ(Text(found, Kx::FileSystem::kKeyFilePath), c.shown.parent_path().string());
    }
}

TEST_F(Worker, IdleTimeOutEmptiesTheIndexAndFindFileReadsTheRecordAgain)
{
    m_settings.watchWaitMs = 100;
    m_settings.idleWaitMs = 100;
    Open(false);
    const fs::path file = m_tree / "idle.mp3";
    WriteFile(file);
    RecordFiles({file});
    const Guid id = RecordOf(file);
    ASSERT_TRUE(WaitUntil("the emptied index", [&] { return m_repo->IndexCount() == 0; }));
    CKxPtr<IKxObject> found;
    ASSERT_EQ(m_repo->FindFile(Q(file), found.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Kx::FileSystem::OidOfObject(found), id);
    EXPECT_EQ(Text(found, Kx::FileSystem::kKeyFileName), "idle.mp3");
}

TEST_F(Worker, WatchersAreHeldOnceAndARemovedOneHearsNothingMore)
{
    m_settings.watchWaitMs = 100;
    Open(false);
    CKxPtr<RecordingWatcher> self(new RecordingWatcher()), other(new RecordingWatcher()),
        stays(new RecordingWatcher());
    std::atomic<bool> selfInside{false}, otherRemoved{false};
    std::atomic<int> otherAtRemoval{-1};
    // One watcher leaves from inside its own notice and holds the worker
    // there until another thread has removed the second one.
    self->onNotice = [&] {
        EXPECT_EQ(m_repo->RemoveWatch(self), Kx::KX_OK);
        selfInside = true;
        EXPECT_TRUE(WaitUntil("the other watcher removed", [&] { return otherRemoved.load(); }));
    };
    for (auto* w : {self.Get(), other.Get(), stays.Get()}) {
        ASSERT_EQ(m_repo->AddWatch(w), Kx::KX_OK);
        ASSERT_EQ(m_repo->AddWatch(w), Kx::KX_OK);
    }
    EXPECT_EQ(m_repo->WatchCount(), 3);
    std::thread remover([&] {
        EXPECT_TRUE(WaitUntil("the notice under way", [&] { return selfInside.load(); }));
        EXPECT_EQ(m_repo->RemoveWatch(other), Kx::KX_OK);
        otherAtRemoval = other->notices.load();
        otherRemoved = true;
    });
    ASSERT_TRUE(WaitUntil("the first round", [&] { return stays->notices == 1; }));
    remover.join();
    // A second round reaches only the one still watching.
    ASSERT_EQ(m_repo->AddWatch(stays), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the second round", [&] { return stays->notices == 2; }));
    EXPECT_EQ(self->notices.load(), 1);
    EXPECT_EQ(other->notices.load(), otherAtRemoval.load());
    EXPECT_EQ(m_repo->WatchCount(), 1);
    ASSERT_EQ(m_repo->RemoveWatch(stays), Kx::KX_OK);
}

// News that comes while a round of notices is under way (here: the watcher
// added again from inside its own notice) brings another round; the end of
// the first round does not put the worker back to its idle wait.
TEST_F(Worker, AWatcherAddedDuringARoundIsToldInAnotherRound)
{
    m_settings.watchWaitMs = 100;
    Open(false);
    CKxPtr<RecordingWatcher> watcher(new RecordingWatcher());
    watcher->onNotice = [&] {
        if (watcher->notices == 1) {
            EXPECT_EQ(m_repo->AddWatch(watcher), Kx::KX_OK);
        }
    };
    ASSERT_EQ(m_repo->AddWatch(watcher), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the second round", [&] { return watcher->notices == 2; }));
    ASSERT_EQ(m_repo->RemoveWatch(watcher), Kx::KX_OK);
}

TEST_F(Worker, RemoveWatchWaitsForTheWatchersNoticeUnderWay)
{
    m_settings.watchWaitMs = 100;
    Open(false);
    CKxPtr<RecordingWatcher> watcher(new RecordingWatcher());
    std::atomic<bool> inside{false}, removing{false}, done{false};
    watcher->onNotice = [&] {
        inside = true;
        EXPECT_TRUE(WaitUntil("the remover", [&] { return removing.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the remover is now waiting
        done = true;
    };
    ASSERT_EQ(m_repo->AddWatch(watcher), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the notice", [&] { return inside.load(); }));
    removing = true;
    ASSERT_EQ(m_repo->RemoveWatch(watcher), Kx::KX_OK);
    EXPECT_TRUE(done.load());
}

TEST_F(Worker, MissingThumbnailsAreMadeInBatchesAndPresentOnesAreSkipped)
{
    LoadParsers(KX_TEST_PLUGIN_DIR, {"KxTestParsers.so"});
    Open();
    std::vector<fs::path> files;
    for (int i = 0; i < 101; ++i)
        files.push_back(m_tree / ("p" + std::to_string(i) + ".jpg"));
    const fs::path withThumb = m_tree / "has-thumb.jpg";
    files.push_back(withThumb);
    for (const auto& f : files)
        WriteFile(f, "T");
    RecordFiles(files);
    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(m_repo->CreateResource(Q(withThumb), Kx::FileSystem::kThumbnailResourceId, 1, nullptr,
                                     stream.ResetForOutput()),
              Kx::KX_OK);
    uint32_t one = 1;
    ASSERT_EQ(stream->Write(&one, "t"), Kx::KX_OK);
    ASSERT_EQ(stream->Flush(0), Kx::KX_OK);
    stream.Release();

    const int before = m_commits->commits;
    ASSERT_EQ(m_repo->RequestChangeNotice(), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the thumbnail run", [&] { return m_repo->finished[2] == 1; }));
    // 101 parsed objects: two full batches of 50 and one of 1.
    EXPECT_EQ(m_commits->commits - before, 3);
    // The engine gives the content to its parsers in turn until one takes it.
    EXPECT_EQ(RecordText(RecordOf(files[0]), kParseLog), "jpeg:text:T;mp3:into:T;jpeg:into:T;");
    EXPECT_EQ(RecordText(RecordOf(withThumb), kParseLog), "jpeg:text:T;");
}

TEST_F(Worker, ShutdownDuringTheFolderRescanEndsBeforeTheNextFolder)
{
    Open(false);
    for (const char* folder : {"one", "two"})
        WriteFile(m_tree / folder / "song.mp3");
    // The list already names the first folder; adding the second rescans both.
    CKxPtr<CKxStringList> list(new CKxStringList());
    ASSERT_EQ(list->Add(Q(m_tree / "one").toStdU16String().c_str()), Kx::KX_OK);
    CKxPtr<CKxVariant> value(new CKxVariant());
    ASSERT_EQ(value->SetStringList(list), Kx::KX_OK);
    ASSERT_EQ(Db()->SetProperty(kRepositoryObjectId, kKeyFolderList, value, 0), Kx::KX_OK);
    std::atomic<bool> scanning{false};
    // The first folder's scan lasts until the stop is asked for.
    m_repo->onScan = [&](const QString&) {
        scanning = true;
        EXPECT_TRUE(WaitUntil("the stop", [&] { return m_repo->StopRequested(); }));
    };
    ASSERT_EQ(m_repo->AddFolder(Q(m_tree / "two")), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the first scan", [&] { return scanning.load(); }));
    m_commits.reset(); // unhooked while the connection is open
    CKxPtr<CountingRepository> repo = m_repo;
    const auto took = KxTest::EndsWithin(std::chrono::seconds(30), [repo] {
        Kx::IgnoreResult(repo->Shutdown()); // what is looked at is that it ends
    });
    ASSERT_TRUE(took.has_value());
    EXPECT_EQ(m_repo->Scanned(), std::vector<std::string>{(m_tree / "one").string()});
    EXPECT_EQ(m_repo->finished[1].load(), 1);
    m_repo.Release();
}

// Files removed or renamed by another program: the folder rescan leaves
// exactly the records of the files on disk, and a new file at a removed
// path is a new file, with an id of its own and none of the old file's
// resource rows.
TEST_F(Worker, ARescanDropsTheRecordsOfFilesRemovedOrRenamedBehindItsBack)
{
    LoadParsers(KX_TEST_PLUGIN_DIR, {"KxTestParsers.so"});
    Open();
    const fs::path lib = m_tree / "lib";
    std::vector<fs::path> files;
    for (int i = 0; i < 30; ++i)
        files.push_back(lib / ("album" + std::to_string(i % 3)) / ("t" + std::to_string(i) + ".jpg"));
    for (const auto& f : files)
        WriteFile(f, "T");
    // A record outside the folder list is no business of its rescan.
    const fs::path elsewhere = m_tree / "elsewhere" / "e.jpg";
    WriteFile(elsewhere, "E");
    RecordFiles(files);
    RecordFiles({elsewhere});
    const fs::path replaced = files[0];
    const Guid oldId = RecordOf(replaced);
    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(m_repo->CreateResource(Q(replaced), Kx::FileSystem::kThumbnailResourceId, 1, nullptr,
                                     stream.ResetForOutput()),
              Kx::KX_OK);
    uint32_t one = 1;
    ASSERT_EQ(stream->Write(&one, "t"), Kx::KX_OK);
    ASSERT_EQ(stream->Flush(0), Kx::KX_OK);
    stream.Release();

    for (int i = 0; i < 5; ++i)
        fs::remove(files[i]);
    for (int i = 5; i < 10; ++i)
        fs::rename(files[i], files[i].parent_path() / ("moved" + std::to_string(i) + ".jpg"));
    fs::remove_all(lib / "album2"); // a whole folder with it
    fs::remove(elsewhere);

    // The keys of every record, and of every file of the tree on disk (the
    // record of the file outside the list stays as it was).
    const auto recordedKeys = [&] {
        std::set<std::string> keys;
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        EXPECT_EQ(Db()->FindObjects(0, kRepositoryObjectId, ids, nullptr), Kx::KX_OK);
        for (uint32_t i = 0; i < ids->GetCount(); ++i) {
            Guid id;
            CKxPtr<IKxString> key;
            if (Kx::Succeeded(ids->GetAt(i, &id)) && Kx::Succeeded(Db()->GetObjectKey(id, key.ResetForOutput())) && key)
                keys.insert(key->ToUtf8());
        }
        return keys;
    };
    const auto diskKeys = [&] {
        std::set<std::string> keys{elsewhere.string()};
        for (const auto& e : fs::recursive_directory_iterator(lib)) {
            if (e.is_regular_file())
                keys.insert(e.path().string());
        }
        return keys;
    };
    const auto rescan = [&](const fs::path& added) {
        const int before = m_repo->finished[1];
        fs::create_directories(added);
        ASSERT_EQ(m_repo->AddFolder(Q(added)), Kx::KX_OK);
        ASSERT_TRUE(WaitUntil("the rescan and its records", [&] {
            return m_repo->finished[1] > before && m_repo->RefreshSettled() && recordedKeys() == diskKeys();
        })) << "records: " << recordedKeys().size() << ", files: " << diskKeys().size();
    };
    rescan(lib);
    // 20 files outside the removed folder, 4 of them removed (the moved ones
    // under their new names), and the record outside the list.
    EXPECT_EQ(recordedKeys().size(), 20u - 4u + 1u);

    // A different file where a removed one was.
    WriteFile(replaced, "new content");
    rescan(m_tree / "more");
    const Guid newId = RecordOf(replaced);
    ASSERT_FALSE(newId.IsNull());
    EXPECT_NE(newId, oldId);
    CKxPtr<IKxGuidList> resources;
    ASSERT_EQ(m_repo->GetResourceIds(Q(replaced), resources.ResetForOutput()), Kx::KX_OK);
    EXPECT_FALSE(resources && resources->Contains(Kx::FileSystem::kThumbnailResourceId));
}

// A scan drops the record of a file only when the file is surely gone: its
// entry absent while the nearest folder above it that is there lies on the
// file system the file was on. A disk unplugged below a library folder, or
// one that is the library folder itself, leaves a bare mount point on
// another file system: none of their records goes, and the same files back
// keep their records. (The disks are tmpfs mounts.)
TEST_F(Worker, AScanDropsTheRecordsOfFilesSurelyGoneAndNoneOfAnUnpluggedDisk)
{
    Open();
    const fs::path lib = m_tree / "lib";
    const fs::path whole = m_tree / "whole"; // a library folder that is a disk of its own
    // A mount point that holds an entry of its own, hidden while the disk is
    // mounted: bare, it is no empty folder.
    WriteFile(lib / "disk" / "under.txt", "u");
    KxTest::TmpfsMount below(lib / "disk");
    if (const int e = below.Plug())
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(e);
    KxTest::TmpfsMount disk(whole);
    ASSERT_EQ(disk.Plug(), 0);
    const struct {
        const char* file; // below m_tree
        bool gone;        // removed behind the repository's back
        bool onDisk;      // on one of the two disks
    } kFiles[] = {
        {"lib/kept.jpg", false, false},
        {"lib/removed.jpg", true, false},
        {"lib/album/last.jpg", true, false},    // its folder then empty
        {"lib/deleted/x.jpg", true, false},     // its folder removed with it
        {"lib/disk/a.jpg", false, true},
        {"lib/disk/sub/b.jpg", false, true},
        {"whole/c.jpg", false, true},
        {"whole/sub/d.jpg", false, true},
    };
    const fs::path stash = m_root / "stash";
    std::vector<fs::path> files;
    for (const auto& f : kFiles) {
        files.push_back(m_tree / f.file);
        WriteFile(files.back(), f.file);
        KxTest::CopyAsItIs(files.back(), stash / f.file);
    }
    RecordFiles(files);
    std::vector<Guid> ids;
    for (const fs::path& f : files)
        ids.push_back(RecordOf(f));

    below.Unplug();
    disk.Unplug();
    ASSERT_FALSE(fs::exists(lib / "disk/a.jpg"));
    ASSERT_TRUE(fs::is_empty(whole));
    fs::remove(m_tree / "lib/removed.jpg");
    fs::remove(m_tree / "lib/album/last.jpg");
    fs::remove_all(m_tree / "lib/deleted");
    const auto scan = [&] {
        for (const fs::path& folder : {lib, whole})
            EXPECT_EQ(m_repo->ScanFolder(Q(folder), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK) << folder;
    };
    bool restarted = false;
    const auto check = [&](const char* when) {
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(std::string(when) + ": " + kFiles[i].file);
            bool gone = !kFiles[i].gone;
            EXPECT_EQ(m_repo->IsFileGone(Q(files[i]), &gone), Kx::KX_OK);
            if (!kFiles[i].gone || !restarted) { // (a record dropped before says nothing after)
                EXPECT_EQ(gone, kFiles[i].gone);
            }
            EXPECT_EQ(RecordOf(files[i]), kFiles[i].gone ? Guid() : ids[i]);
        }
    };
    scan();
    check("scanned");
    // A repository started again on its database (nothing in its index)
    // answers from the records alone.
    ASSERT_EQ(ShutDownRepository(), Kx::KX_OK);
    Open();
    restarted = true;
    scan();
    check("started again");

    // The disks come back with the same files: the same records. Other
    // disks plugged meanwhile take the numbers they had, so that the system
    // numbers them anew.
    KxTest::TmpfsMount other1(m_root / "other1"), other2(m_root / "other2");
    ASSERT_EQ(other1.Plug(), 0);
    ASSERT_EQ(other2.Plug(), 0);
    ASSERT_EQ(below.Plug(), 0);
    ASSERT_EQ(disk.Plug(), 0);
    for (const auto& f : kFiles)
        if (f.onDisk)
            KxTest::CopyAsItIs(stash / f.file, m_tree / f.file);
    scan();
    for (size_t i = 0; i < files.size(); ++i) {
        if (kFiles[i].onDisk) {
            EXPECT_EQ(RecordOf(files[i]), ids[i]) << kFiles[i].file;
        }
    }

    // A disk back is numbered anew by the system (as a tmpfs is at each
    // mount): a file removed from it afterwards is gone all the same, also
    // to a repository started again (its records alone tell).
    ASSERT_EQ(ShutDownRepository(), Kx::KX_OK);
    Open();
    fs::remove(whole / "c.jpg");
    fs::remove(lib / "disk/a.jpg");
    scan();
    EXPECT_EQ(RecordOf(whole / "c.jpg"), Guid()) << "removed from the disk back";
    EXPECT_EQ(RecordOf(lib / "disk/a.jpg"), Guid()) << "removed from the disk back";
    EXPECT_EQ(RecordOf(whole / "sub/d.jpg"), ids[7]);
}

// Records written before file systems were recorded get the one their file
// is on at the next scan that meets the file, so that a whole album folder
// removed afterwards (or the last song of one) is dropped like any other.
TEST_F(Worker, RecordsFromBeforeFileSystemsWereRecordedGetTheirsAndAreDroppedOnceGone)
{
    Open();
    const fs::path lib = m_tree / "lib";
    const std::vector<fs::path> files{lib / "album" / "a.jpg", lib / "album" / "b.jpg", lib / "single" / "c.jpg",
                                      lib / "kept.jpg"};
    for (const fs::path& f : files)
        WriteFile(f, f.filename().string());
    RecordFiles(files);
    // As an older release left them: no file system.
    for (const fs::path& f : files) {
        const Guid id = RecordOf(f);
        ASSERT_FALSE(id.IsNull());
        ASSERT_EQ(Db()->DeleteProperty(id, kKeyFileSystemId, 0), Kx::KX_OK) << f;
    }
    ASSERT_EQ(ShutDownRepository(), Kx::KX_OK);
    Open();
    ASSERT_EQ(m_repo->ScanFolder(Q(lib), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);

    fs::remove_all(lib / "album");
    fs::remove(lib / "single" / "c.jpg");
    ASSERT_EQ(m_repo->ScanFolder(Q(lib), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(RecordOf(files[0]), Guid()) << "its folder removed with it";
    EXPECT_EQ(RecordOf(files[1]), Guid()) << "its folder removed with it";
    EXPECT_EQ(RecordOf(files[2]), Guid()) << "the last song of its folder";
    EXPECT_FALSE(RecordOf(files[3]).IsNull());
}

// A repository started again after its shutdown works with the database it
// is given then, and without one when it is given none: the one its
// shutdown closed is never handed out or asked again.
TEST_F(Worker, ARestartedRepositoryUsesTheDatabaseItIsGivenOrNone)
{
    Open(false);
    const fs::path file = m_tree / "again.mp3";
    WriteFile(file, "A");
    QString path = Q(file);
    ASSERT_EQ(ShutDownRepository(), Kx::KX_OK);

    ASSERT_EQ(m_repo->Start(), Kx::KX_OK);
    EXPECT_EQ(Db(), nullptr) << "the closed database is handed out again";
    EXPECT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::KX_OK) << "without a database a file is indexed only";
    ASSERT_EQ(m_repo->Shutdown(), Kx::KX_OK);

    CKxPtr<IKxDatabase> fresh;
    ASSERT_EQ(m_access->CreateDatabase(fresh.ResetForOutput()), Kx::KX_OK);
    const std::u16string name = Kx::FormatObjectId(kRepositoryObjectId);
    ASSERT_EQ(fresh->Open(kServiceId, name.c_str(), Kx::Db::kOpenResources, nullptr), Kx::KX_OK);
    m_repo->SetDatabase(fresh);
    ASSERT_EQ(m_repo->Start(), Kx::KX_OK);
    ASSERT_NE(Db(), nullptr);
    RecordFiles({file});
    EXPECT_FALSE(RecordOf(file).IsNull());
}

} // namespace

// A record the database refuses within a run that writes others costs only
// its own file: the others are written, and the refused one stays pending,
// unrecorded, until a later run writes it whole.
TEST_F(Worker, ARecordRefusedAmongOthersStaysPendingAndALaterRunWritesIt)
{
    m_settings.watchWaitMs = 200;
    m_settings.idleWaitMs = 200;
    Open(false);
    const fs::path refused = m_tree / "Scanned" / "refused.mp3";
    const fs::path others[] = {m_tree / "Scanned" / "a.mp3", m_tree / "Scanned" / "z.mp3"};
    WriteFile(refused, "abc");
    for (const fs::path& f : others)
        WriteFile(f, "abcdef");
    sqlite3* db = m_access->LastDatabase()->MainConnection();
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON omtable "
                           "WHEN NEW.value LIKE '%refused.mp3' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
            << sqlite3_errmsg(db);
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    for (const fs::path& f : others)
        ASSERT_TRUE(WaitUntil("the others' records", [&] { return !RecordOf(f).IsNull(); }));
    EXPECT_TRUE(RecordOf(refused).IsNull());
    EXPECT_TRUE(WaitUntil("the refused file pending again", [&] { return m_repo->IsPending(Q(refused)); }));
    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse_one", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(WaitUntil("the retried record", [&] { return !RecordOf(refused).IsNull(); }));
    EXPECT_EQ(RecordText(RecordOf(refused), Kx::FileSystem::kKeyFileName), "refused.mp3");
    EXPECT_EQ(RecordText(RecordOf(refused), Kx::FileSystem::kKeyFilePath), refused.parent_path().string());
}
