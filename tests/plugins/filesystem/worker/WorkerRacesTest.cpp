// The repository under load from several threads while its worker writes,
// a stop in the middle of the thumbnail run, and a rename whose record
// cannot be written afterwards.
#include "WorkerFixture.h"

#include "FakeParserEngine.h"
#include "KxEndsWithin.h"

#include <condition_variable>
#include <map>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

using namespace WorkerTest;
using namespace Kx::Repository;
using Kx::FileSystem::kKeyFileName;
using KxTest::WaitUntil;

namespace {

class WorkerRaces : public Fixture {
protected:
    void TearDown() override
    {
        // A test that failed while the worker was held lets it go before
        // the shutdown waits for it.
        m_reads.Open();
        m_parses.Open();
        m_inside.Open();
        Fixture::TearDown();
    }

    // The file's record has the file's own size and modified time.
    ::testing::AssertionResult RecordedAsItIs(const fs::path& f)
    {
        const Guid id = RecordOf(f);
        if (id.IsNull())
            return ::testing::AssertionFailure() << f << " has no record";
        CKxPtr<IKxVariant> size, time;
        uint64_t bytes = 0;
        int64_t seconds = 0;
        if (Kx::Failed(Db()->GetProperty(id, Kx::FileSystem::kKeyFileSize, size.ResetForOutput())) || !size ||
            Kx::Failed(size->GetUInt64(&bytes)) ||
            Kx::Failed(Db()->GetProperty(id, Kx::kKeyModifiedTime, time.ResetForOutput())) || !time ||
            Kx::Failed(time->GetDateTimeValue(&seconds)))
            return ::testing::AssertionFailure() << f << "'s record has no size or no time";
        const uint64_t fileBytes = fs::file_size(f);
        const int64_t fileSeconds = QFileInfo(Q(f)).lastModified().toSecsSinceEpoch();
        if (bytes != fileBytes || seconds != fileSeconds)
            return ::testing::AssertionFailure() << f << " is recorded with " << bytes << " bytes at " << seconds
                                                 << " s, the file has " << fileBytes << " at " << fileSeconds;
        return ::testing::AssertionSuccess();
    }

    // The worker held where it reads a record's value, where it parses a
    // file, and a caller held inside a look.
    KxTest::Gate m_reads, m_parses, m_inside;
};

// A parser engine that marks what it parses; its thumbnail step can be held.
class MarkingParsers : public KxTest::FakeParserEngine {
public:
    Kx::Result ParseStream(IKxResStream*, IKxVariant*, IKxObject** target) override
    {
        if (onParse)
            onParse();
        SetText(*target, KxTestPlugins::kParseLog, u"parsed");
        return Kx::KX_OK;
    }
    Kx::Result ParseObjectInto(IKxObject*, Kx::Guid) override
    {
        ++into;
        if (onInto)
            onInto();
        return Kx::KX_OK;
    }
    std::atomic<int> into{0};
    std::function<void()> onInto;
    std::function<void()> onParse; // set while the worker is idle
};

TEST_F(WorkerRaces, CallersOnManyThreadsWhileTheWorkerWritesLeaveEveryFileRecordedAsItIs)
{
    m_settings.watchWaitMs = 50;
    m_settings.idleWaitMs = 50; // idle flushes of the index in between
    m_otherParsers.Assign(new MarkingParsers());
    Open();
    std::vector<fs::path> files;
    for (int i = 0; i < 24; ++i) {
        files.push_back(m_tree / ("f" + std::to_string(i) + (i % 2 ? ".mp3" : ".jpg")));
        WriteFile(files.back(), std::string(static_cast<size_t>(i + 1), 'x'));
    }
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    auto caller = [&](int seed) {
        for (int round = 0; round < 30; ++round) {
            for (size_t i = static_cast<size_t>(seed); i < files.size(); i += 2) {
                QString path = Q(files[i]);
                CKxPtr<IKxObject> copy;
                if (Kx::Failed(m_repo->GetFileObject(path, copy.ResetForOutput(), kGetFileRequestRefresh)))
                    ++failures;
                CKxPtr<IKxObject> found;
                const Kx::Result f = m_repo->FindFile(path, found.ResetForOutput());
                if (Kx::Failed(f) && f != Kx::EKX_NOT_FOUND)
                    ++failures;
                // Without a record yet the update has nothing to give.
                CKxPtr<IKxObject> item = NewObject();
                const Kx::Result u = m_repo->UpdateFileObject(item, path);
                if (Kx::Failed(u) && u != Kx::EKX_NOT_FOUND)
                    ++failures;
            }
        }
    };
    // One more thread changes files meanwhile, so that written files are
    // queued again while the worker holds them.
    // Each write gets a modified time of its own: the time is the
    // repository's change marker, so a second write of another size within
    // the same second would rightly go unseen. The times lie a day back, so
    // that none is the second of a write itself, which a file has for an
    // instant before its time is set (a loaded machine can take seconds for
    // the few writes).
    const auto firstTime = fs::file_time_type::clock::now() - std::chrono::hours(24);
    std::thread toucher([&] {
        for (int n = 0; !stop; ++n) {
            const fs::path& f = files[static_cast<size_t>(n) % files.size()];
            WriteFile(f, std::string(static_cast<size_t>(n % 7 + 1), 'y'));
            fs::last_write_time(f, firstTime + std::chrono::seconds(n + 2));
            std::this_thread::yield();
        }
    });
    // And scans of the folder that hand no object out: the files they
    // queue keep their facts for whoever takes them first.
    std::thread scanner([&] {
        while (!stop)
            if (Kx::Failed(m_repo->ScanFolder(Q(m_tree), false, nullptr, nullptr, nullptr, nullptr)))
                ++failures;
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back(caller, t % 2);
    for (auto& t : callers)
        t.join();
    stop = true;
    toucher.join();
    scanner.join();
    EXPECT_EQ(failures.load(), 0);

    // Once quiet, one more look at each file leaves its record with the
    // file's own size and time.
    RecordFiles(files);
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        const Guid id = RecordOf(f);
        ASSERT_FALSE(id.IsNull());
        CKxPtr<IKxVariant> size, time;
        ASSERT_EQ(Db()->GetProperty(id, Kx::FileSystem::kKeyFileSize, size.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(Db()->GetProperty(id, Kx::kKeyModifiedTime, time.ResetForOutput()), Kx::KX_OK);
        uint64_t bytes = 0;
        int64_t seconds = 0;
        ASSERT_EQ(size->GetUInt64(&bytes), Kx::KX_OK);
        ASSERT_EQ(time->GetDateTimeValue(&seconds), Kx::KX_OK);
        EXPECT_EQ(bytes, fs::file_size(f));
        EXPECT_EQ(seconds, QFileInfo(Q(f)).lastModified().toSecsSinceEpoch());
        EXPECT_EQ(RecordText(id, KxTestPlugins::kParseLog), "parsed");
        EXPECT_EQ(RecordText(id, kKeyFileName), f.filename().string());
    }
}

// Every caller path at once on a few files: threads that rewrite files,
// delete and write them back, look at them, read their metadata, find them
// and scan their folder, with the worker's short waits (index flushes and
// notices in between). No lock wait runs out, and once quiet, one more look
// at each file leaves its record with the file's own size and time: no
// record keeps an older version of its file (a queued object of the file
// stamped by a caller's read while the file's entry was dropped or flushed,
// as the worker once wrote it).
TEST_F(WorkerRaces, MixedCallersThatDeleteRewriteAndScanLeaveEveryFileRecordedAsItIs)
{
    m_settings.watchWaitMs = 30;
    m_settings.idleWaitMs = 30;
    // Callers wait for the index behind database reads, which wait for the
    // worker's commits, as long as the engine's repository waits: the quick
    // wait of the other tests can run out on a loaded machine, which is not
    // what this asks.
    m_settings.lockWaitMs = CKxRepositorySettings().lockWaitMs;
    m_otherParsers.Assign(new MarkingParsers());
    Open();
    std::vector<fs::path> files;
    // Each write gets a time of its own, a day back (see the test above).
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int i = 0; i < 16; ++i) {
        files.push_back(m_tree / ("p" + std::to_string(i) + ".mp3"));
        WriteFile(files.back(), std::string(static_cast<size_t>(i + 1), 'x'));
    }
    std::atomic<int> timeouts{0}, stamp{0};
    const auto note = [&](Kx::Result r) {
        if (r == Kx::EKX_FAILED_TIMEOUT)
            ++timeouts;
    };
    const auto stampNow = [&](const fs::path& f) {
        std::error_code gone; // deleted by another thread meanwhile: its writer stamps the next file
        fs::last_write_time(f, then + std::chrono::seconds(++stamp), gone);
    };
    auto caller = [&](int seed) {
        for (int n = seed; n < seed + 800; ++n) {
            const fs::path& f = files[static_cast<size_t>(n) % files.size()];
            QString path = Q(f);
            switch (n % 6) {
            case 0:
                WriteFile(f, std::string(static_cast<size_t>(n % 5 + 1), 'y'));
                stampNow(f);
                break;
            case 1: {
                CKxPtr<IKxObject> copy;
                note(m_repo->GetFileObject(path, copy.ResetForOutput(), kGetFileRequestRefresh));
                break;
            }
            case 2: {
                CKxPtr<IKxObject> item = NewObject();
                note(m_repo->UpdateFileObject(item, path));
                break;
            }
            case 3: {
                CKxPtr<IKxObject> found;
                note(m_repo->FindFile(path, found.ResetForOutput()));
                break;
            }
            case 4:
                if (n % 24 == 4) {
                    note(m_repo->DeleteFile(path));
                    WriteFile(f, "back");
                    stampNow(f);
                }
                break;
            default:
                if (n % 30 == 5)
                    note(m_repo->ScanFolder(Q(m_tree), false, nullptr, nullptr, nullptr, nullptr));
                break;
            }
        }
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < 10; ++t)
        callers.emplace_back(caller, t * 7);
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(timeouts.load(), 0);
    RecordFiles(files);
    for (const auto& f : files)
        EXPECT_TRUE(RecordedAsItIs(f));
}

// A client may rename a file the moment a listing shows it, before the
// worker has written its record: the record is written then, once, and
// follows the new name, whether the file still waits in the queue or the
// worker is writing it and the others at that moment.
TEST_F(WorkerRaces, AFileRenamedBeforeTheWorkerRecordedItIsRecordedOnceUnderItsNewName)
{
    m_settings.watchWaitMs = 20;
    // The renames wait for the worker's writes of the files before them, as
    // long as the engine's repository waits: the quick wait of the other
    // tests can run out on a loaded machine, which is not what this asks.
    m_settings.lockWaitMs = CKxRepositorySettings().lockWaitMs;
    m_otherParsers.Assign(new MarkingParsers());
    Open();
    constexpr int kFiles = 48;
    const auto nameOf = [](const char* stem, int i) { return stem + std::to_string(i) + ".jpg"; };
    for (int i = 0; i < kFiles; ++i)
        WriteFile(m_tree / nameOf("song", i), "S" + std::to_string(i));
    // The first half waits in the queue; the second half sets the worker
    // writing while the renames run.
    for (int i = 0; i < kFiles; ++i) {
        QString path = Q(m_tree / nameOf("song", i));
        ASSERT_EQ(m_repo->GetFileObject(path, nullptr, i < kFiles / 2 ? 0u : kGetFileRequestRefresh), Kx::KX_OK);
    }
    std::atomic<int> failures{0};
    auto renamer = [&](int from) {
        for (int i = from; i < kFiles; i += 2) {
            const fs::path before = m_tree / nameOf("song", i);
            CKxPtr<IKxObject> object;
            QString path = Q(before);
            if (Kx::Failed(m_repo->FindFile(path, object.ResetForOutput())) || !object) {
                ++failures;
                continue;
            }
            const std::string name = nameOf("renamed", i);
            SetText(object, kKeyFileName, QString::fromStdString(name).toStdU16String());
            MarkChanged(object, {kKeyFileName});
            const Kx::Result r = m_repo->RegisterFileObject(object, path);
            if (r != Kx::KX_OK) {
                ADD_FAILURE() << name << ": " << std::hex << static_cast<uint32_t>(r);
                ++failures;
            }
        }
    };
    std::thread odd(renamer, 1);
    renamer(0);
    odd.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(WaitUntil("the queue written", [&] { return m_repo->RefreshSettled(); }));

    std::set<Guid> ids;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const fs::path after = m_tree / nameOf("renamed", i);
        EXPECT_TRUE(fs::exists(after));
        EXPECT_TRUE(RecordOf(m_tree / nameOf("song", i)).IsNull());
        const Guid id = RecordOf(after);
        ASSERT_FALSE(id.IsNull());
        ids.insert(id);
        EXPECT_EQ(RecordText(id, kKeyFileName), after.filename().string());
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kFiles));
    // One record per file: no record of an old name, none twice.
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(m_access->LastDatabase()->MainConnection(), "SELECT count(*) FROM omtable WHERE value IS NOT NULL", -1,
                                 &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), kFiles);
    sqlite3_finalize(count);
}

// A caller's object that runs `onType` when it is given its type (an update
// of a file's metadata does so first).
class TypeHookedObject : public CKxGenObject {
public:
    Kx::Result SetType(Kx::Guid type) override
    {
        if (onType)
            onType();
        return CKxGenObject::SetType(type);
    }
    std::function<void()> onType;
};

// A parser engine whose first parse waits until the test lets it go; the
// parses after it go through.
class HeldParsers : public KxTest::FakeParserEngine {
public:
    Kx::Result ParseStream(IKxResStream*, IKxVariant*, IKxObject** target) override
    {
        std::unique_lock<std::mutex> g(m_lock);
        if (!m_inside) {
            m_inside = true;
            m_changed.notify_all();
            // Bounded: a test that fails before it lets go must not hang.
            m_changed.wait_for(g, std::chrono::minutes(2), [&] { return m_released; });
        }
        SetText(*target, KxTestPlugins::kParseLog, u"parsed");
        return Kx::KX_OK;
    }
    bool WaitInside()
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::seconds(60), [&] { return m_inside; });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_released = false;
};

// A shutdown that meets a client's change writing the record of a file the
// worker had not come to does not take the database from under it: it
// answers that it could not stop yet, the change fails whole (the file keeps
// its name, no record), and the next shutdown succeeds.
TEST_F(WorkerRaces, AShutdownDuringAChangesRecordWriteWaitsForItOrFails)
{
    m_settings.shutdownLockWaitMs = 50;
    CKxPtr<HeldParsers> parsers(new HeldParsers());
    m_otherParsers = parsers.Get();
    Open();
    const fs::path file = m_tree / "held.jpg", renamed = m_tree / "kept.jpg";
    WriteFile(file, "H");
    QString path = Q(file);
    ASSERT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::KX_OK); // queued, no record yet
    CKxPtr<IKxObject> object;
    ASSERT_EQ(m_repo->FindFile(path, object.ResetForOutput()), Kx::KX_OK);
    SetText(object, kKeyFileName, u"kept.jpg");
    MarkChanged(object, {kKeyFileName});

    std::atomic<Kx::Result> registered{Kx::KX_OK};
    std::thread client([&] {
        QString at = Q(file);
        registered.store(m_repo->RegisterFileObject(object, at));
    });
    ASSERT_TRUE(parsers->WaitInside()) << "the change never parsed the file";
    EXPECT_TRUE(Kx::Failed(ShutDownRepository()));
    parsers->LetGo();
    client.join();
    EXPECT_TRUE(Kx::Failed(registered.load()));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_TRUE(RecordOf(file).IsNull());
    EXPECT_TRUE(RecordOf(renamed).IsNull());
    EXPECT_EQ(ShutDownRepository(), Kx::KX_OK);
}

// A parser engine that holds every parse at a gate and tells when it is
// destroyed; past the gate it touches nothing of its own.
class GatedParsers : public KxTest::FakeParserEngine {
public:
    GatedParsers(KxTest::Gate& gate, std::atomic<bool>& destroyed) : m_gate(gate), m_destroyed(destroyed) {}
    ~GatedParsers() override { m_destroyed = true; }
    Kx::Result ParseStream(IKxResStream*, IKxVariant*, IKxObject** target) override
    {
        if (!m_gate.Pass())
            return Kx::EKX_FAILED_TIMEOUT; // the test never let it go: it has failed already
        SetText(*target, kKeyTitle, u"Held Title");
        return Kx::KX_OK;
    }

private:
    KxTest::Gate& m_gate;
    std::atomic<bool>& m_destroyed;
};

// A caller inside a parse of a file's metadata when the repository shuts
// down goes on in a live parser engine and gets the file's metadata; the
// engine goes when that parse ends, and a caller after the shutdown is
// refused.
TEST_F(WorkerRaces, ACallerInsideAParseWhenTheRepositoryShutsDownGetsItsAnswer)
{
    std::atomic<bool> destroyed{false};
    m_otherParsers.Assign(new GatedParsers(m_parses, destroyed));
    Open();
    m_otherParsers.Release(); // the repository holds the only reference
    const fs::path file = m_tree / "held.mp3";
    WriteFile(file, "H");
    QString path = Q(file);
    ASSERT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::KX_OK); // indexed, not parsed yet

    CKxPtr<IKxObject> item = NewObject();
    std::atomic<Kx::Result> answer{Kx::EKX_FAILED};
    std::thread caller([&] { answer.store(m_repo->UpdateFileObject(item, Q(file))); });
    const ::testing::AssertionResult inside = m_parses.WaitArrived();
    EXPECT_TRUE(inside);
    if (inside) {
        EXPECT_EQ(ShutDownRepository(), Kx::KX_OK);
        EXPECT_FALSE(destroyed.load()) << "the parser engine a caller is inside was destroyed";
    }
    m_parses.Open();
    caller.join();
    EXPECT_EQ(answer.load(), Kx::KX_OK);
    EXPECT_EQ(Text(item, kKeyTitle), "Held Title");
    EXPECT_TRUE(destroyed.load()) << "the repository kept the parser engine after its shutdown";

    CKxPtr<IKxObject> later = NewObject();
    EXPECT_EQ(m_repo->UpdateFileObject(later, Q(file)), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(Text(later, kKeyTitle), "<none>");
}

// A parser engine that holds every write of tags into a file at a gate.
class GatedWriters : public KxTest::FakeParserEngine {
public:
    explicit GatedWriters(KxTest::Gate& gate) : m_gate(gate) {}
    Kx::Result WriteMetadata(IKxObject* item, IKxResStream* stream) override
    {
        if (!m_gate.Pass())
            return Kx::EKX_FAILED_TIMEOUT; // the test never let it go: it has failed already
        return KxTest::FakeParserEngine::WriteMetadata(item, stream);
    }

private:
    KxTest::Gate& m_gate;
};

// A change that renames a recorded file and is writing its tags when the
// repository shuts down cannot move the record with the file any more: the
// file keeps its name (where its record is) and the change fails.
TEST_F(WorkerRaces, AChangeWritingTagsWhenTheRepositoryShutsDownKeepsTheFileWithItsRecord)
{
    m_otherParsers.Assign(new GatedWriters(m_inside));
    Open();
    const fs::path file = m_tree / "tagged.mp3", renamed = m_tree / "moved.mp3";
    WriteFile(file, "T");
    RecordFiles({file});
    CKxPtr<IKxObject> object;
    QString path = Q(file);
    ASSERT_EQ(m_repo->FindFile(path, object.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(object->Initialize(), Kx::KX_OK);
    SetText(object, kKeyTitle, u"New Title");
    SetText(object, kKeyFileName, u"moved.mp3");
    MarkChanged(object, {kKeyTitle, kKeyFileName});

    std::atomic<Kx::Result> registered{Kx::KX_OK};
    std::thread client([&] {
        QString at = path;
        registered.store(m_repo->RegisterFileObject(object, at));
    });
    const ::testing::AssertionResult inside = m_inside.WaitArrived();
    EXPECT_TRUE(inside);
    if (inside) {
        EXPECT_EQ(ShutDownRepository(), Kx::KX_OK);
    }
    m_inside.Open();
    client.join();
    EXPECT_TRUE(Kx::Failed(registered.load()));
    EXPECT_TRUE(fs::exists(file)) << "the file left the name its record is under";
    EXPECT_FALSE(fs::exists(renamed));
}

// The worker has read a file and is parsing it when the file is written
// again, and a caller then reads the file's metadata: the caller's parse of
// the new version must not leave the index taking the record for current
// while the worker writes the older version. The next look at the file finds
// its record as the file is now.
TEST_F(WorkerRaces, AFileWrittenAgainWhileTheWorkerParsesItIsRecordedAsItIsNowAfterACallerReadItsMetadata)
{
    CKxPtr<HeldParsers> parsers(new HeldParsers());
    m_otherParsers = parsers.Get();
    Open();
    const fs::path file = m_tree / "song.mp3";
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(2);
    WriteFile(file, "first");
    fs::last_write_time(file, then);
    QString path = Q(file);
    ASSERT_EQ(m_repo->GetFileObject(path, nullptr, kGetFileRequestRefresh), Kx::KX_OK);
    ASSERT_TRUE(parsers->WaitInside()) << "the worker never parsed the file";

    WriteFile(file, "second, longer");
    fs::last_write_time(file, then + std::chrono::hours(1));
    CKxPtr<IKxObject> item = NewObject();
    EXPECT_EQ(m_repo->UpdateFileObject(item, path), Kx::KX_OK);
    parsers->LetGo();

    RecordFiles({file});
    EXPECT_TRUE(RecordedAsItIs(file));
}

// A look at a file that was written again while the worker had it queues
// the file and leaves its index entry without a time. The worker, on its
// way to the file's index entry with the older version, must not stamp the
// entry with that version's time after the look: its next run would find
// the entry as recorded and leave the record with the older version until
// some later look. Two points of the worker's run: where it finds the file
// as recorded (held reading the record's time), and where it hands a record
// it wrote back to the index entry (held behind a caller's update of another
// file, which has the index lock while it gives the caller's object its
// values; the file is written again and looked at inside it).
TEST_F(WorkerRaces, ALookWhileTheWorkerIsOnItsWayToAFilesIndexEntryLeavesTheFileToBeRecordedAsTheLookFoundIt)
{
    CKxPtr<MarkingParsers> parsers(new MarkingParsers());
    m_otherParsers = parsers;
    Open(true, true);
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(3);
    const auto writeAt = [&](const fs::path& f, const std::string& content, int hour) {
        WriteFile(f, content);
        fs::last_write_time(f, then + std::chrono::hours(hour));
    };
    for (const bool atTheHandBack : {false, true}) {
        SCOPED_TRACE(atTheHandBack ? "the written record handed back" : "the file found as recorded");
        const fs::path dir = m_tree / (atTheHandBack ? "back" : "found");
        fs::create_directories(dir);
        const fs::path file = dir / "song.mp3", other = dir / "other.mp3";
        writeAt(file, "first", 0);
        WriteFile(other, "other");
        RecordFiles({file, other});
        QString path = Q(file);
        writeAt(file, "second", 1);
        ASSERT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::KX_OK); // queued as changed
        const auto writtenAndLookedAt = [&] {
            writeAt(file, "third, longer", 2);
            QString at = Q(file);
            EXPECT_EQ(m_repo->GetFileObject(at, nullptr, 0), Kx::KX_OK);
        };
        if (!atTheHandBack) {
            // Put back as it was recorded (a restore keeps the file's time):
            // the worker finds it so.
            writeAt(file, "first", 0);
            m_gate->holdRead = &m_reads;
            ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
            ASSERT_TRUE(m_reads.WaitArrived());
            writtenAndLookedAt();
            m_reads.Open();
        } else {
            std::atomic<int> parses{0}, typed{0};
            parsers->onParse = [&] {
                if (++parses == 1)
                    m_parses.Pass();
            };
            CKxPtr<TypeHookedObject> item(new TypeHookedObject());
            item->onType = [&] {
                if (++typed == 1 && m_inside.Pass())
                    writtenAndLookedAt();
            };
            // The worker is held in its parse of the file (it needs the
            // index lock before), the update takes the lock meanwhile.
            ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
            ASSERT_TRUE(m_parses.WaitArrived());
            std::thread updater([&] {
                QString at = Q(other);
                EXPECT_EQ(m_repo->UpdateFileObject(item, at), Kx::KX_OK);
            });
            const bool inside = m_inside.WaitArrived();
            EXPECT_TRUE(inside);
            const int committed = m_commits->commits;
            m_parses.Open();
            EXPECT_TRUE(WaitUntil("the record committed", [&] { return m_commits->commits > committed; }));
            // Right after its commit the worker reaches the index lock,
            // which it cannot pass before the look.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            m_inside.Open();
            updater.join();
            ASSERT_TRUE(inside);
            // The run ends without handing its older version over what the
            // look found: the entry describes the file as the look saw it.
            ASSERT_TRUE(WaitUntil("the run's end", [&] { return m_repo->started[0] == m_repo->finished[0]; }));
            CKxPtr<IKxObject> entry;
            ASSERT_EQ(m_repo->FindFile(Q(file), entry.ResetForOutput()), Kx::KX_OK);
            CKxPtr<IKxVariant> size;
            uint64_t bytes = 0;
            ASSERT_EQ(entry->GetPropertyImpl(Kx::FileSystem::kKeyFileSize, size.ResetForOutput(), Kx::kPropFlagsPublic),
                      Kx::KX_OK);
            ASSERT_EQ(size->GetUInt64(&bytes), Kx::KX_OK);
            EXPECT_EQ(bytes, fs::file_size(file));
        }
        // The file waits from that look: the worker's next run records it
        // as the look found it.
        ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
        ASSERT_TRUE(WaitUntil("the queue written", [&] { return m_repo->RefreshSettled(); }));
        EXPECT_TRUE(RecordedAsItIs(file));
    }
}


// A parser engine that holds its parse of files named `held` at a gate,
// marks the others it parses and counts the parses of each name.
class HoldingParsers : public KxTest::FakeParserEngine {
public:
    HoldingParsers(KxTest::Gate& gate, std::string held) : m_gate(gate), m_held(std::move(held)) {}
    Kx::Result ParseStream(IKxResStream*, IKxVariant* name, IKxObject** target) override
    {
        const std::string named = TextOf(name);
        {
            std::lock_guard<std::mutex> g(m_lock);
            ++m_parses[named];
        }
        if (named == m_held && !m_gate.Pass())
            return Kx::EKX_FAILED_TIMEOUT; // the test never let it go: it has failed already
        SetText(*target, KxTestPlugins::kParseLog, u"parsed");
        return Kx::KX_OK;
    }
    int Parses(const std::string& name)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_parses[name];
    }

private:
    KxTest::Gate& m_gate;
    std::string m_held;
    std::mutex m_lock;
    std::map<std::string, int> m_parses;
};

// The worker held in its parse of `file`, which a look queues now, until
// the test lets it go (at the latest when this ends); the repository then
// parses with `after` again.
class HeldParse {
public:
    HeldParse(CountingRepository* repo, const fs::path& file, IParserEngine* after)
        : m_repo(repo), m_after(after), m_parsers(new HoldingParsers(m_gate, file.filename().string()))
    {
        m_repo->SetParserEngine(m_parsers);
        QString path = Q(file);
        m_queued = m_repo->GetFileObject(path, nullptr, kGetFileRequestRefresh);
    }
    ~HeldParse()
    {
        LetGo();
        m_repo->SetParserEngine(m_after);
    }
    HeldParse(const HeldParse&) = delete;
    HeldParse& operator=(const HeldParse&) = delete;

    // `count` parses of the file held: the worker's, and callers' after it.
    ::testing::AssertionResult Arrived(int count = 1)
    {
        if (Kx::Failed(m_queued))
            return ::testing::AssertionFailure() << "the file was not queued";
        return m_gate.WaitArrived(count);
    }
    void LetGo() { m_gate.Open(); }

private:
    CountingRepository* m_repo;
    CKxPtr<IParserEngine> m_after;
    KxTest::Gate m_gate;
    CKxPtr<HoldingParsers> m_parsers;
    Kx::Result m_queued = Kx::EKX_FAILED;
};

// A file whose index entry was replaced while an older object of it waited
// in the queue, stamped by a caller's read of an older version: the next run
// of the worker records the file as it is now, not as that older object
// describes it. Else a caller's read of the file now, which stamps the
// entry as current, lets no later look queue the file, and the record keeps
// the older version for good; and after a look alone the record stays old
// until some other look.
// The entry is replaced by a client's change of the file (its copy takes the
// entry's place), or dropped by a delete while a caller's read of the file,
// written again in between, queued it, and the file comes back.
// A caller's read of the file as it is now is what the worker records: the
// worker does not parse the file again for a file without a record.
TEST_F(WorkerRaces, AFileWhoseOlderObjectWaitsInTheQueueIsRecordedAsItIsNow)
{
    CKxPtr<HoldingParsers> parsers(new HoldingParsers(m_parses, "held.mp3"));
    m_otherParsers = parsers;
    Open();
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(5);
    const auto writeAt = [&](const fs::path& f, const std::string& content, int hour) {
        WriteFile(f, content);
        fs::last_write_time(f, then + std::chrono::hours(hour));
    };
    const auto readMetadata = [&](const fs::path& f) {
        CKxPtr<IKxObject> item = NewObject();
        EXPECT_EQ(m_repo->UpdateFileObject(item, Q(f)), Kx::KX_OK);
    };
    const auto look = [&](const fs::path& f) {
        QString at = Q(f);
        EXPECT_EQ(m_repo->GetFileObject(at, nullptr, 0), Kx::KX_OK);
    };
    const struct {
        const char* name;
        bool byDelete; // else by a client's change
        bool readNow;  // a caller reads the file as it is now, else only looks at it
    } cases[] = {
        // The delete first: it holds the worker, which the others need not.
        {"dropped by a delete, read now", true, true},
        {"replaced by a client's change, read now", false, true},
        {"replaced by a client's change, looked at now", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = m_tree / (std::string(c.byDelete ? "deleted" : "changed") + (c.readNow ? "-read" : "-looked"));
        fs::create_directories(dir);
        const fs::path file = dir / "song.mp3", other = dir / "other.mp3";
        writeAt(file, "first", 0);
        WriteFile(other, "other");
        RecordFiles({file, other});
        if (!c.byDelete) {
            // Written again, looked at and read: the entry waits with the
            // time of that version. Then a client records its copy, whose
            // copy takes the entry's place.
            writeAt(file, "second", 1);
            look(file);
            readMetadata(file);
            CKxPtr<IKxObject> copy;
            QString path = Q(file);
            ASSERT_EQ(m_repo->FindFile(path, copy.ResetForOutput()), Kx::KX_OK);
            ASSERT_EQ(m_repo->RegisterFileObject(copy, path), Kx::KX_OK);
        } else {
            // The worker is held in another file's parse meanwhile, so that
            // the older object waits in the queue.
            const fs::path held = dir / "held.mp3";
            WriteFile(held, "held");
            QString heldPath = Q(held);
            ASSERT_EQ(m_repo->GetFileObject(heldPath, nullptr, kGetFileRequestRefresh), Kx::KX_OK);
            ASSERT_TRUE(m_parses.WaitArrived());
            writeAt(file, "second", 1);
            look(file);
            // A caller's update of another file holds the index lock while
            // it gives its object a type. The delete, past removing the file
            // and its queue entry, waits for that lock; inside it the file is
            // written again and read.
            CKxPtr<TypeHookedObject> item(new TypeHookedObject());
            std::atomic<int> typed{0};
            item->onType = [&] {
                if (++typed == 1 && m_inside.Pass()) {
                    writeAt(file, "bb", 2);
                    readMetadata(file);
                }
            };
            std::thread updater([&] { EXPECT_EQ(m_repo->UpdateFileObject(item, Q(other)), Kx::KX_OK); });
            const bool inside = m_inside.WaitArrived();
            EXPECT_TRUE(inside);
            std::thread deleter([&] { EXPECT_EQ(m_repo->DeleteFile(Q(file)), Kx::KX_OK); });
            // The delete reaches the index lock, which it cannot pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            m_inside.Open();
            updater.join();
            deleter.join();
            ASSERT_TRUE(inside);
            ASSERT_TRUE(RecordOf(file).IsNull());
        }
        writeAt(file, "third, longer", 3);
        look(file);
        if (c.readNow)
            readMetadata(file);
        const int parsed = parsers->Parses("song.mp3");
        m_parses.Open();
        ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
        ASSERT_TRUE(WaitUntil("the queue written", [&] { return m_repo->RefreshSettled(); }));
        EXPECT_TRUE(RecordedAsItIs(file)) << "after the worker's run";
        if (c.byDelete) {
            EXPECT_EQ(parsers->Parses("song.mp3"), parsed);
        }
        RecordFiles({file});
        EXPECT_TRUE(RecordedAsItIs(file)) << "after one more look";
    }
}

// A file written again, looked at, then put back as it was recorded (a
// restore keeps the file's time): the worker finds its record current and
// writes nothing, and the file's index entry then describes the version put
// back, size included, not the one the look saw.
TEST_F(WorkerRaces, AFileRestoredToItsRecordedVersionIsHandedOutAsThatVersion)
{
    m_otherParsers.Assign(new MarkingParsers());
    Open();
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const fs::path file = m_tree / "song.mp3";
    WriteFile(file, "first");
    fs::last_write_time(file, then);
    RecordFiles({file});
    const int committed = m_commits->commits;
    WriteFile(file, "second, longer");
    fs::last_write_time(file, then + std::chrono::hours(1));
    QString path = Q(file);
    ASSERT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::KX_OK); // queued as changed
    WriteFile(file, "first");
    fs::last_write_time(file, then);
    ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the queue written", [&] { return m_repo->RefreshSettled(); }));
    EXPECT_EQ(m_commits->commits, committed) << "a record written for a file recorded as it is";
    EXPECT_TRUE(RecordedAsItIs(file));

    CKxPtr<IKxObject> copy;
    ASSERT_EQ(m_repo->GetFileObject(path, copy.ResetForOutput(), 0), Kx::KX_OK);
    CKxPtr<IKxVariant> size;
    uint64_t bytes = 0;
    ASSERT_EQ(copy->GetPropertyImpl(Kx::FileSystem::kKeyFileSize, size.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
    ASSERT_EQ(size->GetUInt64(&bytes), Kx::KX_OK);
    EXPECT_EQ(bytes, fs::file_size(file));
    EXPECT_FALSE(m_repo->IsPending(path));
}

// A parser engine that names in the parse log what the file holds.
class ContentParsers : public KxTest::FakeParserEngine {
public:
    Kx::Result ParseStream(IKxResStream* stream, IKxVariant*, IKxObject** target) override
    {
        std::string bytes;
        char buffer[256];
        for (;;) {
            uint32_t got = sizeof buffer;
            if (Kx::Failed(stream->Read(&got, buffer, 0)) || got == 0)
                break;
            bytes.append(buffer, got);
        }
        SetText(*target, KxTestPlugins::kParseLog, QString::fromStdString(bytes).toStdU16String());
        return Kx::KX_OK;
    }
};

// A file written again and read by a caller (its index entry then holds the
// tags of that version), then put back as it was recorded: once the worker
// finds the record current, what the repository hands out of the file is the
// version on disk, tags included, whether the worker meets the file as the
// caller's read stamped it or as a later look queued it again.
TEST_F(WorkerRaces, AFileReadThenRestoredToItsRecordedVersionHandsOutThatVersionsTags)
{
    m_otherParsers.Assign(new ContentParsers());
    Open();
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const bool lookedAtAfter : {false, true}) {
        SCOPED_TRACE(lookedAtAfter ? "looked at once restored" : "not looked at once restored");
        const fs::path file = m_tree / (lookedAtAfter ? "looked.mp3" : "quiet.mp3");
        WriteFile(file, "first");
        fs::last_write_time(file, then);
        RecordFiles({file});
        const int committed = m_commits->commits;
        WriteFile(file, "second, longer");
        fs::last_write_time(file, then + std::chrono::hours(1));
        QString path = Q(file);
        ASSERT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::KX_OK); // queued as changed
        CKxPtr<IKxObject> item = NewObject();
        ASSERT_EQ(m_repo->UpdateFileObject(item, path), Kx::KX_OK); // parsed and stamped
        WriteFile(file, "first");
        fs::last_write_time(file, then);
        if (lookedAtAfter) {
            ASSERT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::KX_OK);
        }
        ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
        ASSERT_TRUE(WaitUntil("the queue written", [&] { return m_repo->RefreshSettled(); }));
        EXPECT_EQ(m_commits->commits, committed) << "a record written for a file recorded as it is";
        EXPECT_TRUE(RecordedAsItIs(file));
        EXPECT_EQ(RecordText(RecordOf(file), KxTestPlugins::kParseLog), "first");

        CKxPtr<IKxObject> found;
        ASSERT_EQ(m_repo->FindFile(path, found.ResetForOutput()), Kx::KX_OK);
        CKxPtr<IKxVariant> log;
        ASSERT_EQ(found->GetPropertyImpl(KxTestPlugins::kParseLog, log.ResetForOutput(), Kx::kPropFlagsPublic),
                  Kx::KX_OK);
        EXPECT_EQ(TextOf(log), "first") << "the entry keeps the tags of a version that is gone";
        CKxPtr<IKxObject> copy;
        ASSERT_EQ(m_repo->GetFileObject(path, copy.ResetForOutput(), 0), Kx::KX_OK);
        EXPECT_FALSE(m_repo->IsPending(path)) << "a file recorded as it is queued again";
    }
}

// A file deleted through the repository while the worker parses it (the
// file new, or changed since its record) leaves no record behind once the
// worker's run ends: the record the run was about to write goes with the
// file. Else the deleted file keeps a record, and a file made later at the
// path takes its id and its tags.
TEST_F(WorkerRaces, AFileDeletedWhileTheWorkerParsesItKeepsNoRecord)
{
    m_otherParsers.Assign(new MarkingParsers());
    Open();
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const bool recordedBefore : {false, true}) {
        SCOPED_TRACE(recordedBefore ? "changed since its record" : "new");
        const fs::path dir = m_tree / (recordedBefore ? "changed" : "new");
        fs::create_directories(dir);
        const fs::path song = dir / "song.mp3";
        WriteFile(song, "first");
        fs::last_write_time(song, then);
        if (recordedBefore) {
            RecordFiles({song});
            WriteFile(song, "second, longer");
            fs::last_write_time(song, then + std::chrono::hours(1));
        }
        HeldParse held(m_repo.Get(), song, m_otherParsers);
        ASSERT_TRUE(held.Arrived()) << "the worker never parsed the file";
        QString path = Q(song);
        EXPECT_EQ(m_repo->DeleteFile(path), Kx::KX_OK);
        held.LetGo();
        ASSERT_TRUE(WaitUntil("the run's end", [&] { return m_repo->RefreshSettled(); }));
        EXPECT_TRUE(RecordOf(song).IsNull()) << "a deleted file keeps a record";
    }
}

// A client's change of a file (a value, or a value and its name) recorded
// while the worker parses an older version of the file: once the worker's
// run ends, the record holds the client's change, not the version the run
// had prepared before it. A change the database refuses leaves the file to
// the worker, which records it as it is.
TEST_F(WorkerRaces, AClientsChangeWhileTheWorkerParsesTheFileKeepsItsRecord)
{
    m_otherParsers.Assign(new MarkingParsers());
    Open();
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const struct {
        const char* name;
        bool renamed;
        bool refused; // the change's record write vetoed
    } cases[] = {
        {"a value changed", false, false},
        {"a value and the name changed", true, false},
        {"a value changed, its record refused", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = m_tree / (std::string(c.renamed ? "renamed" : "changed") + (c.refused ? "-refused" : ""));
        fs::create_directories(dir);
        const fs::path song = dir / "song.mp3", after = dir / (c.renamed ? "other name.mp3" : "song.mp3");
        WriteFile(song, "first");
        fs::last_write_time(song, then);
        RecordFiles({song});
        const Guid id = RecordOf(song);
        WriteFile(song, "second, longer");
        fs::last_write_time(song, then + std::chrono::hours(1));
        HeldParse held(m_repo.Get(), song, m_otherParsers);
        ASSERT_TRUE(held.Arrived()) << "the worker never parsed the file";
        QString path = Q(song);

        CKxPtr<IKxObject> object;
        ASSERT_EQ(m_repo->FindFile(path, object.ResetForOutput()), Kx::KX_OK);
        SetText(object, KxTestPlugins::kParseLog, u"registered");
        if (c.renamed) {
            SetText(object, kKeyFileName, u"other name.mp3");
            MarkChanged(object, {KxTestPlugins::kParseLog, kKeyFileName});
        } else {
            MarkChanged(object, {KxTestPlugins::kParseLog});
        }
        m_commits->veto = c.refused;
        const Kx::Result registered = m_repo->RegisterFileObject(object, path);
        m_commits->veto = false;
        held.LetGo();
        ASSERT_TRUE(WaitUntil("the run's end", [&] { return m_repo->started[0] == m_repo->finished[0]; }));
        // A file left for later waits for the worker's next time-out: a run asked for now.
        ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
        ASSERT_TRUE(WaitUntil("the queue written", [&] { return m_repo->RefreshSettled(); }));
        EXPECT_EQ(RecordOf(after), id);
        if (c.refused) {
            EXPECT_TRUE(Kx::Failed(registered));
            EXPECT_TRUE(RecordedAsItIs(song));
            EXPECT_EQ(RecordText(id, KxTestPlugins::kParseLog), "parsed");
        } else {
            EXPECT_EQ(registered, Kx::KX_OK);
            EXPECT_EQ(path, Q(after));
            EXPECT_EQ(RecordText(id, KxTestPlugins::kParseLog), "registered") << "the client's change overwritten";
            EXPECT_EQ(RecordText(id, Kx::FileSystem::kKeyFileName), after.filename().string());
        }
    }
}

// A file a look queued without handing it out (its facts kept back until
// someone needs them), met by a caller or changed on disk while the worker
// parses it: once the worker's run and a later look at its folder are done,
// its record and what the repository finds of it describe the file as it is
// then (size, time, name, the path it is reached by), never the version the
// look or the worker met, and nothing is lost. A look during the parse that
// saw a change leaves the file queued: its record is current without the
// later look. A vetoed commit leaves the file to the next run.
TEST_F(WorkerRaces, AFileQueuedWithItsFactsKeptBackAndChangedWhileTheWorkerParsesItEndsRecordedAsItIsNow)
{
    m_otherParsers.Assign(new MarkingParsers());
    Open();
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(3);
    const auto writeAt = [&](const fs::path& f, const std::string& content, int hour) {
        WriteFile(f, content);
        fs::last_write_time(f, then + std::chrono::hours(hour));
    };
    enum Change { None, Rewrite, Rename, Delete };
    enum Meet { Nobody, FindBefore, FindAfter, ReadAfter, Look, LookByLink, ScanFolderOf, ScanLinkedFolder };
    const struct Case {
        const char* name;
        Change change;
        Meet meet;
        bool veto; // the run's commit refused
    } cases[] = {
        {"found, unchanged", None, FindBefore, false},
        {"rewritten, nobody looks", Rewrite, Nobody, false},
        {"found, then rewritten", Rewrite, FindBefore, false},
        {"rewritten, then found", Rewrite, FindAfter, false},
        {"rewritten, then its metadata read", Rewrite, ReadAfter, false},
        {"rewritten, then looked at", Rewrite, Look, false},
        {"rewritten, then looked at through a link to it", Rewrite, LookByLink, false},
        {"rewritten, then its folder scanned", Rewrite, ScanFolderOf, false},
        {"rewritten, then a link to its folder scanned", Rewrite, ScanLinkedFolder, false},
        {"renamed, then its folder scanned", Rename, ScanFolderOf, false},
        {"deleted, then found", Delete, FindAfter, false},
        {"rewritten, found, the commit vetoed", Rewrite, FindAfter, true},
        {"unchanged, the commit vetoed", None, Nobody, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = m_tree / ("case" + std::to_string(n++));
        fs::create_directories(dir);
        const fs::path song = dir / "song.mp3", renamed = dir / "renamed.mp3";
        const fs::path link = m_tree / ("link" + std::to_string(n) + ".mp3");
        const fs::path folderLink = m_tree / ("folder" + std::to_string(n));
        fs::create_symlink(song, link);
        fs::create_directory_symlink(dir, folderLink);
        writeAt(song, "first", 0);
        const fs::path now = c.change == Rename ? renamed : song;
        const auto find = [&] {
            CKxPtr<IKxObject> found;
            const Kx::Result r = m_repo->FindFile(Q(song), found.ResetForOutput());
            EXPECT_TRUE(r == Kx::KX_OK || (c.change == Delete && r == Kx::EKX_NOT_FOUND)) << std::hex << r;
        };
        std::thread reader;
        {
            HeldParse held(m_repo.Get(), song, m_otherParsers);
            ASSERT_TRUE(held.Arrived()) << "the worker never parsed the file";
            if (c.meet == FindBefore)
                find();
            switch (c.change) {
            case None: break;
            case Rewrite: writeAt(song, "second, longer", 1); break;
            case Rename: fs::rename(song, renamed); break;
            case Delete: fs::remove(song); break;
            }
            QString at = Q(c.meet == LookByLink ? link : song);
            switch (c.meet) {
            case FindAfter: find(); break;
            case ReadAfter:
                // The caller's parse of the file is held too: both go on together.
                reader = std::thread([&] {
                    CKxPtr<IKxObject> item = NewObject();
                    EXPECT_EQ(m_repo->UpdateFileObject(item, Q(song)), Kx::KX_OK);
                });
                EXPECT_TRUE(held.Arrived(2));
                break;
            case Look:
            case LookByLink: EXPECT_EQ(m_repo->GetFileObject(at, nullptr, 0), Kx::KX_OK); break;
            case ScanFolderOf:
            case ScanLinkedFolder:
                EXPECT_EQ(m_repo->ScanFolder(Q(c.meet == ScanFolderOf ? dir : folderLink), false, nullptr, nullptr,
                                             nullptr, nullptr),
                          Kx::KX_OK);
                break;
            default: break;
            }
            m_commits->veto = c.veto;
        }
        if (reader.joinable())
            reader.join();
        ASSERT_TRUE(WaitUntil("the run's end", [&] { return m_repo->started[0] == m_repo->finished[0]; }));
        m_commits->veto = false;
        ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
        ASSERT_TRUE(WaitUntil("the queue written", [&] { return m_repo->RefreshSettled(); }));
        if (c.change == Delete) {
            EXPECT_FALSE(m_repo->IsPending(Q(song)));
            continue;
        }
        if (c.change == None || c.meet == Look || c.meet == LookByLink || c.meet == ScanFolderOf ||
            c.meet == ScanLinkedFolder || c.veto) {
            EXPECT_TRUE(RecordedAsItIs(now)) << "right after the run";
        }
        ASSERT_EQ(m_repo->ScanFolder(Q(dir), false, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
        ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
        ASSERT_TRUE(WaitUntil("the queue written", [&] { return m_repo->RefreshSettled(); }));
        EXPECT_TRUE(RecordedAsItIs(now)) << "after a look at its folder";
        const Guid id = RecordOf(now);
        EXPECT_EQ(RecordText(id, KxTestPlugins::kParseLog), "parsed");
        // A file looked at through a link to it is named as the link names it.
        const std::string name = (c.meet == LookByLink ? link : now).filename().string();
        EXPECT_EQ(RecordText(id, kKeyFileName), name);

        CKxPtr<IKxObject> found;
        ASSERT_EQ(m_repo->FindFile(Q(now), found.ResetForOutput()), Kx::KX_OK);
        CKxPtr<IKxVariant> size, time;
        uint64_t bytes = 0;
        int64_t seconds = 0;
        ASSERT_EQ(found->GetPropertyImpl(Kx::FileSystem::kKeyFileSize, size.ResetForOutput(), Kx::kPropFlagsPublic),
                  Kx::KX_OK);
        ASSERT_EQ(size->GetUInt64(&bytes), Kx::KX_OK);
        ASSERT_EQ(found->GetPropertyImpl(Kx::kKeyModifiedTime, time.ResetForOutput(), Kx::kPropFlagsPublic),
                  Kx::KX_OK);
        ASSERT_EQ(time->GetDateTimeValue(&seconds), Kx::KX_OK);
        EXPECT_EQ(bytes, fs::file_size(now));
        EXPECT_EQ(seconds, QFileInfo(Q(now)).lastModified().toSecsSinceEpoch());
        EXPECT_EQ(Text(found, kKeyFileName), name);
        EXPECT_EQ(Text(found, KxTestPlugins::kParseLog), "parsed");
        EXPECT_FALSE(m_repo->IsPending(Q(now)));
    }
}

TEST_F(WorkerRaces, ShutdownDuringTheThumbnailRunEndsBeforeTheNextFile)
{
    CKxPtr<MarkingParsers> parsers(new MarkingParsers());
    m_otherParsers = parsers;
    Open();
    const std::vector<fs::path> files{m_tree / "a.jpg", m_tree / "b.jpg", m_tree / "c.jpg"};
    for (const auto& f : files)
        WriteFile(f);
    RecordFiles(files);
    // The second file's thumbnail takes until the stop is asked for.
    CountingRepository* repo = m_repo.Get();
    parsers->onInto = [&parsers, repo] {
        if (parsers->into == 2) {
            EXPECT_TRUE(WaitUntil("the stop", [repo] { return repo->StopRequested(); }));
        }
    };
    ASSERT_EQ(m_repo->RequestChangeNotice(), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the second thumbnail", [&] { return parsers->into == 2; }));
    m_commits.reset(); // unhooked while the connection is open
    CKxPtr<CountingRepository> held = m_repo;
    const auto took = KxTest::EndsWithin(std::chrono::seconds(30), [held] {
        Kx::IgnoreResult(held->Shutdown()); // what is looked at is that it ends
    });
    ASSERT_TRUE(took.has_value());
    EXPECT_EQ(parsers->into.load(), 2);
    EXPECT_EQ(m_repo->finished[2].load(), 1);
    m_repo.Release();
}

// Vetoes every commit that would change a record's row, and lets the others
// (key bindings) through.
class RecordWriteVeto {
public:
    explicit RecordWriteVeto(sqlite3* db) : m_db(db)
    {
        sqlite3_update_hook(db, &RecordWriteVeto::Updated, this);
        sqlite3_commit_hook(db, &RecordWriteVeto::Committing, this);
        sqlite3_rollback_hook(db, &RecordWriteVeto::RolledBack, this);
    }
    ~RecordWriteVeto()
    {
        sqlite3_update_hook(m_db, nullptr, nullptr);
        sqlite3_commit_hook(m_db, nullptr, nullptr);
        sqlite3_rollback_hook(m_db, nullptr, nullptr);
    }
    RecordWriteVeto(const RecordWriteVeto&) = delete;
    RecordWriteVeto& operator=(const RecordWriteVeto&) = delete;

    std::atomic<int> vetoed{0};

private:
    static void Updated(void* self, int, const char*, const char* table, sqlite3_int64)
    {
        if (std::strcmp(table, "otable") == 0)
            static_cast<RecordWriteVeto*>(self)->m_touched = true;
    }
    static int Committing(void* self)
    {
        auto* me = static_cast<RecordWriteVeto*>(self);
        const bool veto = me->m_touched;
        me->m_touched = false;
        if (veto)
            ++me->vetoed;
        return veto ? 1 : 0;
    }
    static void RolledBack(void* self) { static_cast<RecordWriteVeto*>(self)->m_touched = false; }

    sqlite3* m_db;
    bool m_touched = false;
};

TEST_F(WorkerRaces, ARenameWhoseRecordCannotBeWrittenKeepsTheRecordOnTheNewNameAndTheNextLookRewritesIt)
{
    Open(false);
    const fs::path before = m_tree / "first.jpg", after = m_tree / "second.jpg";
    WriteFile(before, "F");
    RecordFiles({before});
    const Guid id = RecordOf(before);
    CKxPtr<IKxObject> object;
    ASSERT_EQ(m_repo->FindFile(Q(before), object.ResetForOutput()), Kx::KX_OK);
    const Guid ownId = Kx::FileSystem::NewRandomId();
    ASSERT_EQ(object->SetOid(ownId), Kx::KX_OK);
    SetText(object, kKeyFileName, u"second.jpg");
    MarkChanged(object, {kKeyFileName});

    m_commits.reset();
    QString path = Q(before);
    {
        RecordWriteVeto veto(m_access->LastDatabase()->MainConnection());
        EXPECT_TRUE(Kx::Failed(m_repo->RegisterFileObject(object, path)));
        EXPECT_GE(veto.vetoed.load(), 1);
    }
    // The file has its new name and the record is found under it.
    EXPECT_FALSE(fs::exists(before));
    EXPECT_TRUE(fs::exists(after));
    EXPECT_EQ(path, Q(after));
    EXPECT_EQ(RecordOf(after), id);
    EXPECT_TRUE(RecordOf(before).IsNull());
    EXPECT_EQ(Kx::FileSystem::OidOfObject(object), ownId);
    EXPECT_FALSE(m_repo->IsIndexed(Q(before)));
    // The next look at the file writes its record with the new name.
    RecordFiles({after});
    EXPECT_EQ(RecordText(id, kKeyFileName), "second.jpg");
    CKxPtr<IKxObject> found;
    ASSERT_EQ(m_repo->FindFile(Q(after), found.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Text(found, kKeyFileName), "second.jpg");
}

} // namespace
