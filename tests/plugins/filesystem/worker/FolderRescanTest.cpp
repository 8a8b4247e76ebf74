// The worker's rescan of the folder list and the records it writes after
// it: every file ends recorded once or pending, also when files change
// under the walk, callers look at them meanwhile, the commit is vetoed or
// the repository stops mid-walk.
#include "WorkerFixture.h"

#include "KxEndsWithin.h"
#include "KxGuidList.h"

#include <map>
#include <random>
#include <thread>

using namespace WorkerTest;
using namespace Kx::Repository;
using KxTest::WaitUntil;

namespace {

class FolderRescan : public Fixture {
protected:
    // `folders` folders of `each` files below `root`.
    std::vector<fs::path> MakeTree(const fs::path& root, int folders, int each)
    {
        std::vector<fs::path> files;
        for (int f = 0; f < folders; ++f) {
            for (int i = 0; i < each; ++i) {
                files.push_back(root / ("album" + std::to_string(f)) / ("t" + std::to_string(i) + ".mp3"));
                WriteFile(files.back(), "x");
            }
        }
        return files;
    }

    // How many records each key has, read through `db`; a record without a
    // key counts under "".
    static std::map<std::string, int> RecordsByKey(IKxDatabase* db)
    {
        std::map<std::string, int> keys;
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        EXPECT_EQ(db->FindObjects(0, kRepositoryObjectId, ids, nullptr), Kx::KX_OK);
        for (uint32_t i = 0; i < ids->GetCount(); ++i) {
            Guid id;
            CKxPtr<IKxString> key;
            EXPECT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
            if (Kx::Succeeded(db->GetObjectKey(id, key.ResetForOutput())) && key)
                ++keys[key->ToUtf8()];
            else
                ++keys[""];
        }
        return keys;
    }

    int64_t RecordedTime(const fs::path& file)
    {
        CKxPtr<IKxVariant> value;
        int64_t seconds = -1;
        if (Kx::Failed(Db()->GetProperty(RecordOf(file), Kx::kKeyModifiedTime, value.ResetForOutput())) || !value ||
            Kx::Failed(value->GetDateTimeValue(&seconds)))
            return -1;
        return seconds;
    }

    static int64_t FileTime(const fs::path& file)
    {
        return QFileInfo(Q(file)).lastModified().toSecsSinceEpoch();
    }

    // Every file recorded once with its current time, no other record, and
    // nothing left to do.
    bool AllRecordedOnceAsTheyAre(const std::vector<fs::path>& files)
    {
        if (!m_repo->RefreshSettled())
            return false;
        const auto keys = RecordsByKey(Db());
        if (keys.size() != files.size())
            return false;
        for (const auto& f : files) {
            const auto it = keys.find(f.string());
            if (it == keys.end() || it->second != 1 || RecordedTime(f) != FileTime(f))
                return false;
        }
        return m_repo->RefreshSettled();
    }
};

// Rescans while other threads look at the files being walked and write
// some of them again: run many times, every file ends with one record
// holding its last time.
TEST_F(FolderRescan, FilesRescannedWhileCallersLookAndWriteThemAreEachRecordedOnceAsTheyAre)
{
    Open(false);
    std::vector<fs::path> all;
    for (int round = 0; round < 12; ++round) {
        const fs::path root = m_tree / ("round" + std::to_string(round));
        const std::vector<fs::path> files = MakeTree(root, 6, 25);
        all.insert(all.end(), files.begin(), files.end());
        std::atomic<bool> going{true};
        std::vector<std::thread> callers;
        for (int t = 0; t < 2; ++t) {
            callers.emplace_back([&, t] {
                std::mt19937 pick(static_cast<unsigned>(round * 7 + t));
                while (going) {
                    const fs::path& f = files[pick() % files.size()];
                    if (t == 0 && pick() % 8 == 0)
                        fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(3));
                    QString path = Q(f);
                    Kx::IgnoreResult(m_repo->GetFileObject(path, nullptr, 0)); // a look, as a listing makes
                }
            });
        }
        const int before = m_repo->finished[1];
        ASSERT_EQ(m_repo->AddFolder(Q(root)), Kx::KX_OK);
        const bool rescanned = WaitUntil("the rescan", [&] { return m_repo->finished[1] > before; });
        going = false;
        for (auto& c : callers)
            c.join();
        ASSERT_TRUE(rescanned);
        // What was written again after the worker took it waits for a later
        // run.
        ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
        ASSERT_TRUE(WaitUntil("every file recorded once", [&] { return AllRecordedOnceAsTheyAre(all); }))
                << "round " << round << ": " << RecordsByKey(Db()).size() << " keys for " << all.size()
                << " files, " << m_repo->PendingCount() << " pending";
    }
}

// A vetoed commit of a rescan's records keeps every file pending; the next
// run writes each once.
TEST_F(FolderRescan, AVetoedCommitAfterARescanKeepsEveryFileForTheNextRun)
{
    Open(false);
    const std::vector<fs::path> files = MakeTree(m_tree / "lib", 4, 20);
    // Vetoed from the walk's start on: the folder list itself is stored.
    m_repo->onScan = [&](const QString&) { m_commits->veto = true; };
    ASSERT_EQ(m_repo->AddFolder(Q(m_tree / "lib")), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the rescan and the run after it", [&] {
        return m_repo->finished[1] == 1 && m_repo->finished[0] >= 1 && m_repo->started[0] == m_repo->finished[0];
    }));
    EXPECT_TRUE(RecordsByKey(Db()).empty());
    EXPECT_EQ(m_repo->PendingCount(), int(files.size()));
    m_commits->veto = false;
    ASSERT_EQ(m_repo->RequestRefresh(), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("every file recorded once", [&] { return AllRecordedOnceAsTheyAre(files); }));
}

// A stop while the walk of the second folder goes on, with files of the
// first one written again since their records: the rescan ends there, no
// file has two records (read back from a new connection), and the next
// start's rescan records every file once as it is now.
TEST_F(FolderRescan, AStopDuringTheWalkWritesNoFileTwiceAndTheNextStartRecordsEveryFile)
{
    Open(false);
    const std::vector<fs::path> one = MakeTree(m_tree / "one", 4, 20);
    ASSERT_EQ(m_repo->AddFolder(Q(m_tree / "one")), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the first folder recorded", [&] {
        return m_repo->finished[1] == 1 && AllRecordedOnceAsTheyAre(one);
    }));
    for (size_t i = 0; i < one.size(); i += 3)
        fs::last_write_time(one[i], fs::last_write_time(one[i]) + std::chrono::seconds(3));
    const std::vector<fs::path> two = MakeTree(m_tree / "two", 1, 3);
    std::atomic<bool> second{false};
    // The second folder's scan lasts until the stop is asked for.
    m_repo->onScan = [&](const QString& folder) {
        if (!folder.endsWith(u"two"))
            return;
        second = true;
        EXPECT_TRUE(WaitUntil("the stop", [&] { return m_repo->StopRequested(); }));
    };
    ASSERT_EQ(m_repo->AddFolder(Q(m_tree / "two")), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the second folder's scan", [&] { return second.load(); }));
    m_commits.reset(); // unhooked while the connection is open
    CKxPtr<CountingRepository> repo = m_repo;
    const auto took = KxTest::EndsWithin(std::chrono::seconds(30), [repo] {
        EXPECT_EQ(repo->Shutdown(), Kx::KX_OK);
    });
    ASSERT_TRUE(took.has_value());
    EXPECT_EQ(m_repo->finished[1].load(), 2);
    repo.Release();
    m_repo.Release();

    Open(false); // a new connection to the same database
    const auto keys = RecordsByKey(Db());
    EXPECT_GE(keys.size(), one.size());
    for (const auto& [key, count] : keys) {
        EXPECT_FALSE(key.empty());
        EXPECT_EQ(count, 1) << key;
    }
    // A folder added later rescans the whole list.
    const std::vector<fs::path> three = MakeTree(m_tree / "three", 1, 2);
    ASSERT_EQ(m_repo->AddFolder(Q(m_tree / "three")), Kx::KX_OK);
    std::vector<fs::path> all = one;
    all.insert(all.end(), two.begin(), two.end());
    all.insert(all.end(), three.begin(), three.end());
    ASSERT_TRUE(WaitUntil("every file recorded once", [&] {
        return m_repo->finished[1] == 1 && AllRecordedOnceAsTheyAre(all);
    })) << RecordsByKey(Db()).size() << " keys for " << all.size() << " files, " << m_repo->PendingCount()
        << " pending";
}

} // namespace
