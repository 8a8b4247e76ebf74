// The photo-gallery multimedia library listing a scoped folder of 100,000
// media files against `find -type f | wc -l` on the same tree:
//
//   BM_FirstEnumerationVsFind  a storage on new databases meets every file
//   BM_RepeatedEnumerationVsFind  the same tree again, every file known
//
// Each iteration runs both, who goes first alternating. Counters: the
// seconds of each, "ratio_enum_to_find", the children listed, and for the
// repeated enumeration how many files of the repository's and of the
// storage's databases changed size or time during the repeated enumerations
// ("repo_db_files_changed", "storage_db_files_changed"; the storage's holds
// the library's "Last time updated", written on every walk whose second has
// moved on). The commit hooks of both databases count the transactions:
// "item_commits" those of the storage's database during one walk (the most
// of any walk) but for the library's stamp, "repo_commits" those of the
// repository's database (its worker included) over all repeated walks;
// both are expected to be 0.
//
// The tree (1,000 folders of 100 files, ".jpg", ".JPG", ".png" and ".mp4")
// is made once below $KX_BENCH_DIR (else the working folder) and removed
// when the program ends.

#include "KxBenchFind.h"
#include "KxBenchFolder.h"
#include "KxCommonFileRepository.h"
#include "KxDatabase.h"
#include "KxMSLPGIds.h"
#include "KxMSLPGStorage.h"
#include "KxLockedDatabase.h"
#include "KxRepositoryRecord.h"
#include "KxResourceManager.h"
#include "RealDatabaseEngineAccess.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;

struct Tree {
    KxBenchFolder scratch{"kx-mslpg"};
    std::string root;
    std::string lastFile; // the greatest path: the worker stores its record last
    bool ok = true;

    Tree()
    {
        root = scratch.path + "/Pictures";
        const char* suffixes[] = {".jpg", ".JPG", ".png", ".mp4"};
        for (int f = 0; f < kFolders && ok; ++f) {
            const std::string folder = root + "/Year" + std::to_string(f / 50) + "/Event " + std::to_string(f);
            fs::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const std::string file = folder + "/IMG_" + std::to_string(i) + suffixes[i % 4];
                lastFile = std::max(lastFile, file);
                std::ofstream out(file);
                out << "0123456789abcdef";
                ok = ok && bool(out);
            }
        }
        // The gallery's settings name the tree as its one scoped folder.
        const std::string config = scratch.path + "/config";
        fs::create_directories(config + "/Halvern");
        std::ofstream(config + "/Halvern/Kestrix.conf")
            << "[Software\\Microsoft\\Windows%20Live\\Photo%20Gallery]\nGalleryScopedFolders=" << root << "\n";
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
};

Tree& SharedTree()
{
    static Tree tree;
    return tree;
}

// Counts a commit (the repository's worker commits on a thread of its own).
int CommitHook(void* counter)
{
    ++*static_cast<std::atomic<int>*>(counter);
    return 0;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Size and time of every file in a folder.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Snapshot(const std::string& folder)
{
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            out[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    return out;
}

// A storage with its repository on new databases in a folder of its own.
struct Gallery {
    KxBenchFolder data{"kx-mslpg-db"};
    CKxPtr<KxTest::RealDatabaseEngineAccess> access;
    CKxPtr<CKxCommonFileRepository> repo;
    CKxPtr<CKxMSLPGStorage> storage;
    CKxPtr<IKxObject> library;
    bool ok = false;

    Gallery()
    {
        access.Assign(new KxTest::RealDatabaseEngineAccess(QString::fromStdString(data.path + "/").toStdU16String()));
        CKxPtr<IKxDatabase> db;
        const std::u16string name = Kx::FormatObjectId(Kx::Repository::kRepositoryObjectId);
        if (access->CreateDatabase(db.ResetForOutput()) != Kx::KX_OK ||
            db->Open(Kx::Repository::kRepositoryObjectId, name.c_str(), Kx::Db::kOpenResources, nullptr) != Kx::KX_OK)
            return;
        CKxRepositorySettings settings;
        settings.idleWaitMs = settings.watchWaitMs = 3600000; // no watcher notice inside a measurement
        repo.Assign(new CKxCommonFileRepository(settings));
        repo->SetDatabase(db);
        if (repo->Start() != Kx::KX_OK)
            return;
        storage.Assign(new CKxMSLPGStorage());
        if (storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(access.Get())) != Kx::KX_OK ||
            storage->SetInterface(IID_IKxCommonFileRepository, static_cast<IKxCommonFileRepository*>(repo.Get())) !=
                Kx::KX_OK ||
            storage->Initialize() != Kx::KX_OK || Count(storage) != 3)
            return;
        CKxPtr<IKxObjectEnumerator> e;
        ok = e.QueryFrom(static_cast<IKxObject*>(storage.Get())) == Kx::KX_OK &&
             e->GetObject(Kx::MSLPG::kMultiMediaLibraryId, library.ResetForOutput()) == Kx::KX_OK && library;
    }
    ~Gallery()
    {
        library.Release();
        if (storage)
            Kx::IgnoreResult(storage->Uninitialize()); // the figures are taken already
        if (repo)
            Kx::IgnoreResult(repo->Shutdown()); // (idem)
    }

    // The children of one refreshing enumeration; -1 on a failure.
    static long Count(IKxObject* object)
    {
        CKxPtr<IKxObjectEnumerator> e;
        CKxEnumContext* ctx = nullptr;
        if (e.QueryFrom(object) != Kx::KX_OK || e->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx) != Kx::KX_OK)
            return -1;
        uint32_t n = 0;
        const bool counted = e->GetCount(ctx, &n) == Kx::KX_OK;
        return e->EnumObjectsEnd(ctx) == Kx::KX_OK && counted ? long(n) : -1;
    }

    sqlite3* StorageConnection()
    {
        CKxPtr<IKxDatabase> db;
        if (storage->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())) != Kx::KX_OK)
            return nullptr;
        auto* shared = dynamic_cast<CKxLockedDatabase*>(db.Get());
        auto* inner = shared ? dynamic_cast<CKxDatabase*>(shared->Inner()) : nullptr;
        return inner ? inner->MainConnection() : nullptr;
    }
    sqlite3* RepositoryConnection()
    {
        auto* shared = dynamic_cast<CKxLockedDatabase*>(repo->Database());
        auto* inner = shared ? dynamic_cast<CKxDatabase*>(shared->Inner()) : nullptr;
        return inner ? inner->MainConnection() : nullptr;
    }
    // The library's stored "Last time updated"; -1 when none.
    int64_t Stamp()
    {
        CKxPtr<IKxDatabase> db;
        CKxPtr<IKxVariant> value;
        int64_t seconds = -1;
        if (storage->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())) != Kx::KX_OK ||
            db->GetProperty(Kx::MSLPG::kMultiMediaLibraryId, Kx::MSLPG::kKeyLastUpdated, value.ResetForOutput()) !=
                Kx::KX_OK ||
            !value || value->GetDateTimeValue(&seconds) != Kx::KX_OK)
            return -1;
        return seconds;
    }

    double Enumerate(long* listed)
    {
        const auto start = std::chrono::steady_clock::now();
        *listed = Count(library);
        return *listed >= 0 ? Seconds(start) : -1;
    }
};

template <class Enumerate>
void Interleave(benchmark::State& state, Enumerate&& enumerate)
{
    Tree& tree = SharedTree();
    if (!tree.ok) {
        state.SkipWithError("the tree could not be made");
        return;
    }
    double enumTotal = 0, findTotal = 0;
    long listed = 0;
    bool enumFirst = true;
    for (auto _ : state) {
        double enumSeconds = 0, findSeconds = 0;
        if (enumFirst) {
            enumSeconds = enumerate(&listed);
            findSeconds = KxTimeFindCount(tree.root, kFiles);
        } else {
            findSeconds = KxTimeFindCount(tree.root, kFiles);
            enumSeconds = enumerate(&listed);
        }
        enumFirst = !enumFirst;
        if (enumSeconds < 0 || findSeconds < 0) {
            state.SkipWithError("enumeration or find failed");
            return;
        }
        state.SetIterationTime(enumSeconds);
        enumTotal += enumSeconds;
        findTotal += findSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["enum_s"] = enumTotal / n;
    state.counters["find_s"] = findTotal / n;
    state.counters["ratio_enum_to_find"] = findTotal > 0 ? enumTotal / findTotal : 0;
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["expected"] = kFiles;
}

void BM_FirstEnumerationVsFind(benchmark::State& state)
{
    CKxBufResourceManager::InstallAsDefault();
    Interleave(state, [](long* listed) {
        Gallery fresh;
        return fresh.ok ? fresh.Enumerate(listed) : -1;
    });
}
BENCHMARK(BM_FirstEnumerationVsFind)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RepeatedEnumerationVsFind(benchmark::State& state)
{
    CKxBufResourceManager::InstallAsDefault();
    // The tree and the settings naming it come first: a first enumeration
    // without them lists nothing, and the first timed walk would be the
    // real first one.
    if (!SharedTree().ok) {
        state.SkipWithError("the tree could not be made");
        return;
    }
    Gallery known;
    long listed = 0;
    if (!known.ok || known.Enumerate(&listed) < 0 || listed != kFiles) {
        state.SkipWithError("the first enumeration failed or missed files");
        return;
    }
    // The repository's worker records the files the first enumeration met;
    // once it is done, a repeated enumeration has nothing to write. The
    // pending map empties as soon as the worker takes it, long before the
    // records are stored: the worker is done when the last record is stored
    // and its database has stayed as it was for a while.
    if (known.repo->RequestRefresh() != Kx::KX_OK) {
        state.SkipWithError("no refresh request");
        return;
    }
    const std::string repoName = Kx::FormatObjectIdUtf8(Kx::Repository::kRepositoryObjectId);
    const auto repoFiles = [&] {
        auto all = Snapshot(known.data.path);
        std::erase_if(all, [&](const auto& entry) {
            return !fs::path(entry.first).filename().string().starts_with(repoName);
        });
        return all;
    };
    // The worker reads and parses every file first, writing nothing for
    // minutes, then stores the records: the last file's record holds its
    // time once they are stored.
    std::error_code error;
    const QString lastKey = QString::fromStdString(fs::canonical(SharedTree().lastFile, error).string());
    // (The index object alone is no proof: a listing's own look at a new
    // file gives it its time before the worker stores anything.)
    const auto stored = [&] { return KxTest::RecordHoldsFileTime(known.repo->Database(), lastKey); };
    auto last = repoFiles();
    const auto workerQuiet = [&] {
        auto now = repoFiles();
        const bool same = now == last;
        last = std::move(now);
        return known.repo->PendingCount() == 0 && same && stored();
    };
    if (!KxWaitQuiet(workerQuiet, 10, 500, 2400)) {
        state.SkipWithError("the repository's worker did not settle");
        return;
    }
    sqlite3* storageConnection = known.StorageConnection();
    sqlite3* repoConnection = known.RepositoryConnection();
    if (!storageConnection || !repoConnection) {
        state.SkipWithError("no database connection");
        return;
    }
    int itemCommits = 0;
    std::atomic<int> repoCommits{0};
    const auto before = Snapshot(known.data.path);
    sqlite3_commit_hook(repoConnection, &CommitHook, &repoCommits);
    Interleave(state, [&](long* n) {
        std::atomic<int> commits{0};
        const int64_t stamp = known.Stamp();
        sqlite3_commit_hook(storageConnection, &CommitHook, &commits);
        const double seconds = known.Enumerate(n);
        sqlite3_commit_hook(storageConnection, nullptr, nullptr);
        itemCommits = std::max(itemCommits, commits.load() - (known.Stamp() != stamp ? 1 : 0));
        return seconds;
    });
    // What the worker was asked for at the end of the last walk is counted
    // too: the hook stays until the worker has gone quiet.
    last = repoFiles();
    const auto afterQuiet = [&] {
        auto now = repoFiles();
        const bool same = now == last;
        last = std::move(now);
        return known.repo->PendingCount() == 0 && same;
    };
    if (!KxWaitQuiet(afterQuiet, 4, 250, 2400))
        state.SkipWithError("the repository's worker did not settle after the walks");
    sqlite3_commit_hook(repoConnection, nullptr, nullptr);
    const auto after = Snapshot(known.data.path);
    // The repository's files and the storage's apart: the library writes
    // its "Last time updated" into the storage's database on every walk.
    int repoChanged = 0, storageChanged = 0;
    for (const auto& [path, facts] : after) {
        if (before.count(path) && before.at(path) == facts)
            continue;
        const std::string name = fs::path(path).filename().string();
        (name.starts_with(repoName) ? repoChanged : storageChanged)++;
        std::fprintf(stderr, "changed during the repeated enumerations: %s\n", name.c_str());
    }
    state.counters["item_commits"] = itemCommits;
    state.counters["repo_commits"] = repoCommits.load();
    state.counters["repo_db_files_changed"] = repoChanged;
    state.counters["storage_db_files_changed"] = storageChanged;
}
BENCHMARK(BM_RepeatedEnumerationVsFind)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
