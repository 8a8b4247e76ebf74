// The media-player library listing a collection of 100,000 files (one
// refreshing enumeration: every file looked up in the common file
// repository, its id found by its path, its time compared with the stored
// one) against `find -type f | wc -l` over the same tree, timed in the same
// run, taking turns: "ratio_list_to_find".
//
// The tree (1,000 folders of 100 small ".mp3", ".jpg" and ".mp4" files)
// and the player's library file naming every file are made once below
// $KX_BENCH_DIR (else the working folder). The first listing records every
// file; the measured ones meet an unchanged tree. "db_commits" counts the
// transactions the storage's database committed during one measured
// listing (the most of any iteration): the library's own "Last time
// updated" is one when its second has moved on; "item_commits" are the
// others, written for the files (expected 0); "repo_commits" are the
// repository worker's commits over all measured listings (expected 0).

#include "KxBenchFind.h"
#include "KxBenchFolder.h"
#include "KxCommonFileRepository.h"
#include "KxDatabase.h"
#include "KxMediaPlayer.h"
#include "KxMediaPlayerStore.h"
#include "KxLockedDatabase.h"
#include "KxRepositoryRecord.h"
#include "KxResourceManager.h"
#include "KxWMPIds.h"
#include "KxWMPStorage.h"
#include "RealDatabaseEngineAccess.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int CommitHook(void* counter)
{
    ++*static_cast<int*>(counter);
    return 0;
}

// The same for the repository's worker, which commits on its own thread.
int CountCommit(void* counter)
{
    ++*static_cast<std::atomic<int>*>(counter);
    return 0;
}

// The children an enumeration of `object` (refreshing) counts; -1 on failure.
long long Enumerate(IKxObject* object)
{
    CKxPtr<IKxObjectEnumerator> e;
    if (e.QueryFrom(object) != Kx::KX_OK)
        return -1;
    CKxEnumContext* ctx = nullptr;
    if (e->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx) != Kx::KX_OK)
        return -1;
    uint32_t count = 0;
    const Kx::Result counted = e->GetCount(ctx, &count);
    const Kx::Result ended = e->EnumObjectsEnd(ctx);
    return counted == Kx::KX_OK && ended == Kx::KX_OK ? count : -1;
}

struct Setup {
    KxBenchFolder scratch{"kx-wmplib"};
    std::string tree, firstFile, lastFile;
    CKxPtr<KxTest::RealDatabaseEngineAccess> access;
    CKxPtr<CKxCommonFileRepository> repository;
    CKxPtr<CKxWMPStorage> storage;
    CKxPtr<IKxObject> library;
    std::string error;

    Setup()
    {
        CKxBufResourceManager::InstallAsDefault();
        tree = scratch.path + "/Media";
        const std::string player = scratch.path + "/player", data = scratch.path + "/data/";
        std::filesystem::create_directories(player);
        std::filesystem::create_directories(data);
        const char* suffixes[] = {".mp3", ".jpg", ".mp4"};
        std::vector<Kx::MediaPlayer::MediaRecord> records;
        records.reserve(kFiles);
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = tree + "/Artist" + std::to_string(f / 50) + "/Album " + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const std::string file = folder + "/Track" + std::to_string(i) + suffixes[i % 3];
                std::ofstream(file) << "0123456789abcdef";
                (firstFile.empty() ? firstFile : lastFile) = file;
                records.push_back({QString::fromStdString(file), QStringLiteral("Track"),
                                   QString::fromLatin1(i % 3 == 0 ? "audio" : i % 3 == 1 ? "photo" : "video")});
            }
        }
        if (Kx::MediaPlayer::SaveStoreFile(QString::fromStdString(player + "/") + Kx::MediaPlayer::kStoreFileName,
                                           records) != Kx::MediaPlayer::kOk) {
            error = "the player's library file could not be written";
            return;
        }
        ::setenv(Kx::MediaPlayer::kFolderEnv, player.c_str(), 1);

        access.Assign(new KxTest::RealDatabaseEngineAccess(QString::fromStdString(data).toStdU16String()));
        CKxPtr<IKxDatabase> db;
        const std::u16string name = Kx::FormatObjectId(Kx::Repository::kRepositoryObjectId);
        if (access->CreateDatabase(db.ResetForOutput()) != Kx::KX_OK ||
            db->Open(Kx::Repository::kRepositoryObjectId, name.c_str(), Kx::Db::kOpenResources, nullptr) !=
                Kx::KX_OK) {
            error = "no repository database";
            return;
        }
        // The worker tells its watchers (the library) of changes when its
        // wait runs out: such a notice is a listing of its own, kept out of
        // the measured ones.
        CKxRepositorySettings settings;
        settings.idleWaitMs = settings.watchWaitMs = 3600000;
        repository.Assign(new CKxCommonFileRepository(settings));
        repository->SetDatabase(db);
        storage.Assign(new CKxWMPStorage());
        if (repository->Start() != Kx::KX_OK ||
            storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(access.Get())) != Kx::KX_OK ||
            storage->SetInterface(IID_IKxCommonFileRepository,
                                  static_cast<IKxCommonFileRepository*>(repository.Get())) != Kx::KX_OK ||
            storage->Initialize() != Kx::KX_OK) {
            error = "the storage could not be made";
            return;
        }
        CKxPtr<IKxObjectEnumerator> e;
        if (e.QueryFrom(storage.Get()) != Kx::KX_OK ||
            e->GetObject(Kx::WMP::kWMPMediaLibraryId, library.ResetForOutput()) != Kx::KX_OK || !library) {
            // The first enumeration of the storage makes its libraries.
            if (Enumerate(static_cast<IKxObject*>(storage.Get())) != 3 ||
                e->GetObject(Kx::WMP::kWMPMediaLibraryId, library.ResetForOutput()) != Kx::KX_OK || !library) {
                error = "no media library";
                return;
            }
        }
        // The first listing records every file; the repository's worker
        // then writes its own records before anything is measured. Its
        // pending map empties when it takes the files, long before their
        // records are stored (in one transaction): it is done once the
        // records of the first and the last file hold the files' times.
        if (Enumerate(library) != kFiles) {
            error = "the first listing did not list every file";
            return;
        }
        const auto stored = [&](const std::string& file) {
            return KxTest::RecordHoldsFileTime(repository->Database(), QString::fromStdString(file));
        };
        // (After its one commit the worker still copies the records back
        // into its index: a few quiet polls keep that out of the first walk.)
        const auto settled = [&] {
            return repository->PendingCount() == 0 && stored(firstFile) && stored(lastFile);
        };
        if (!KxWaitQuiet(settled, 5, 100, 12000))
            error = "the repository's worker did not store its records";
    }
    ~Setup()
    {
        library.Release();
        if (storage)
            Kx::IgnoreResult(storage->Uninitialize()); // the figures are taken already
        if (repository)
            Kx::IgnoreResult(repository->Shutdown()); // (idem)
    }

    sqlite3* RepositoryConnection()
    {
        auto* shared = dynamic_cast<CKxLockedDatabase*>(repository->Database());
        auto* inner = shared ? dynamic_cast<CKxDatabase*>(shared->Inner()) : nullptr;
        return inner ? inner->MainConnection() : nullptr;
    }
    CKxDatabase* StorageDb()
    {
        CKxPtr<IKxDatabase> db;
        if (storage->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())) != Kx::KX_OK)
            return nullptr;
        auto* shared = dynamic_cast<CKxLockedDatabase*>(db.Get());
        return shared ? dynamic_cast<CKxDatabase*>(shared->Inner()) : nullptr;
    }
    // The library's stored "Last time updated" (written only when its
    // second has moved on).
    int64_t Stamp()
    {
        CKxPtr<IKxVariant> value;
        int64_t seconds = -1;
        if (StorageDb()->GetProperty(Kx::WMP::kWMPMediaLibraryId, Kx::WMP::kKeyLastUpdated, value.ResetForOutput()) ==
                Kx::KX_OK &&
            value && value->GetDateTimeValue(&seconds) != Kx::KX_OK)
            seconds = -1;
        return seconds;
    }
};

void BM_RelistVsFind(benchmark::State& state)
{
    Setup setup;
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    CKxDatabase* db = setup.StorageDb();
    sqlite3* connection = db ? db->MainConnection() : nullptr;
    sqlite3* repoConnection = setup.RepositoryConnection();
    if (!connection || !repoConnection) {
        state.SkipWithError("no storage or repository database");
        return;
    }
    // Every listing ends by asking the repository's worker for a refresh,
    // which writes on its own thread and database after the listing
    // returns: its commits are counted over all walks and until it is quiet.
    std::atomic<int> repoCommits{0};
    sqlite3_commit_hook(repoConnection, &CountCommit, &repoCommits);
    double listTotal = 0, findTotal = 0;
    int commits = 0, itemCommits = 0;
    bool listFirst = true;
    for (auto _ : state) {
        double listSeconds = -1, findSeconds = -1;
        auto list = [&] {
            int counted = 0;
            const int64_t stamp = setup.Stamp();
            sqlite3_commit_hook(connection, &CommitHook, &counted);
            const auto start = std::chrono::steady_clock::now();
            const long long n = Enumerate(setup.library);
            listSeconds = n == kFiles ? Seconds(start) : -1;
            sqlite3_commit_hook(connection, nullptr, nullptr);
            commits = std::max(commits, counted);
            itemCommits = std::max(itemCommits, counted - (setup.Stamp() != stamp ? 1 : 0));
        };
        if (listFirst) {
            list();
            findSeconds = KxTimeFindCount(setup.tree, kFiles);
        } else {
            findSeconds = KxTimeFindCount(setup.tree, kFiles);
            list();
        }
        listFirst = !listFirst;
        if (listSeconds < 0 || findSeconds < 0) {
            state.SkipWithError("the listing or find failed");
            return;
        }
        state.SetIterationTime(listSeconds);
        listTotal += listSeconds;
        findTotal += findSeconds;
    }
    const auto workerQuiet = [&, seen = -1]() mutable {
        const int now = repoCommits.load();
        const bool same = now == seen;
        seen = now;
        return setup.repository->PendingCount() == 0 && same;
    };
    const bool quiet = KxWaitQuiet(workerQuiet, 5, 200, 3000);
    sqlite3_commit_hook(repoConnection, nullptr, nullptr);
    if (!quiet) {
        state.SkipWithError("the repository's worker did not settle after the walks");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["list_s"] = listTotal / n;
    state.counters["find_s"] = findTotal / n;
    state.counters["ratio_list_to_find"] = findTotal > 0 ? listTotal / findTotal : 0;
    state.counters["files_per_s"] = listTotal > 0 ? kFiles * n / listTotal : 0;
    state.counters["db_commits"] = commits;
    state.counters["item_commits"] = itemCommits;
    state.counters["repo_commits"] = repoCommits.load();
}
BENCHMARK(BM_RelistVsFind)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
