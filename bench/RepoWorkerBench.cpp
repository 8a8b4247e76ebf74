// One run of the repository worker's refresh request over 5,000 pending
// files against SQLite alone inserting the same rows:
//
//   BM_RefreshVsBareInsert  the worker records 5,000 new files on a new
//                           database (no parser engine: the file facts
//                           only); the peer inserts one row per file (key,
//                           id, name, folder, size, three times) in one
//                           transaction through one prepared statement.
//
// Each iteration runs both, who goes first alternating. Counters: the
// seconds of each, "records_per_s" of the worker and of the peer, and
// "ratio_worker_to_sqlite" (how many times longer the worker takes).
//
// The 5,000 files are made once in a scratch folder below $KX_BENCH_DIR
// (else the working folder) and removed when the program ends.

#include "KxBenchFolder.h"
#include "KxCommonFileRepository.h"
#include "KxDatabase.h"
#include "KxResourceManager.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QFileInfo>

#include <chrono>
#include <fstream>
#include <random>
#include <vector>

namespace {

constexpr int kFiles = 5000;
constexpr Kx::Guid kServiceId = Kx::Guid::FromString("{edcd47dd-b69d-dd04-8c20-d779f197899c}");

struct Files {
    KxBenchFolder scratch{"kx-repoworker"};
    std::vector<QString> paths;
    bool ok = true;

    Files()
    {
        const char* suffixes[] = {".mp3", ".jpg", ".mp4", ".wma", ".png"};
        for (int i = 0; i < kFiles && ok; ++i) {
            const std::string folder = scratch.path + "/Media/Album " + std::to_string(i / 100);
            std::filesystem::create_directories(folder);
            const std::string file = folder + "/Track " + std::to_string(i) + suffixes[i % 5];
            std::ofstream out(file);
            out << "0123456789abcdef";
            ok = ok && bool(out);
            paths.push_back(QFileInfo(QString::fromStdString(file)).canonicalFilePath());
        }
    }
};

Files& SharedFiles()
{
    static Files files;
    return files;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A started repository on a new database with every file pending; the
// worker's thread waits for two minutes, so the benchmark runs the request.
struct Repository {
    KxBenchFolder data{"kx-repoworker-db"};
    CKxPtr<CKxCommonFileRepository> repo;
    bool ok = false;

    explicit Repository(const Files& files)
    {
        CKxPtr<CKxDatabase> db(new CKxDatabase());
        db->SetFolder(QString::fromStdString(data.path + "/").toStdU16String());
        const std::u16string name = Kx::FormatObjectId(Kx::Repository::kRepositoryObjectId);
        if (db->Open(kServiceId, name.c_str(), Kx::Db::kOpenResources, nullptr) != Kx::KX_OK)
            return;
        repo.Assign(new CKxCommonFileRepository());
        repo->SetDatabase(db);
        if (repo->Start() != Kx::KX_OK)
            return;
        for (const QString& path : files.paths) {
            QString key = path;
            if (repo->GetFileObject(key, nullptr, 0) != Kx::KX_OK)
                return;
        }
        ok = repo->PendingCount() == kFiles;
    }
    ~Repository()
    {
        if (repo)
            Kx::IgnoreResult(repo->Shutdown()); // the figures are taken already
    }

    double Refresh()
    {
        const auto start = std::chrono::steady_clock::now();
        const Kx::Result r = repo->WorkerMain(Kx::Repository::kRequestRefresh);
        const double s = Seconds(start);
        return r == Kx::KX_OK && repo->PendingCount() == 0 ? s : -1;
    }
};

// The peer: the same rows, inserted by SQLite with nothing around it.
double BareInsert(const Files& files)
{
    KxBenchFolder data{"kx-repoworker-sqlite"};
    sqlite3* db = nullptr;
    if (sqlite3_open((data.path + "/bare.db").c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    std::mt19937_64 random(42);
    const auto start = std::chrono::steady_clock::now();
    bool ok = sqlite3_exec(db,
                           "CREATE TABLE files(key TEXT PRIMARY KEY, id BLOB, name TEXT, folder TEXT, size INTEGER,"
                           " created INTEGER, modified INTEGER, accessed INTEGER);"
                           "BEGIN",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?,?,?,?,?,?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
    for (const QString& path : files.paths) {
        if (!ok)
            break;
        const QFileInfo info(path);
        const QByteArray key = path.toUtf8(), name = info.fileName().toUtf8(), folder = info.path().toUtf8();
        const uint64_t id[2] = {random(), random()};
        sqlite3_bind_text(insert, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, id, sizeof id, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, folder.constData(), int(folder.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, info.size());
        sqlite3_bind_int64(insert, 6, info.birthTime().toSecsSinceEpoch());
        sqlite3_bind_int64(insert, 7, info.lastModified().toSecsSinceEpoch());
        sqlite3_bind_int64(insert, 8, info.lastRead().toSecsSinceEpoch());
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    const double s = Seconds(start);
    sqlite3_close(db);
    return ok ? s : -1;
}

void BM_RefreshVsBareInsert(benchmark::State& state)
{
    CKxBufResourceManager::InstallAsDefault();
    const Files& files = SharedFiles();
    if (!files.ok) {
        state.SkipWithError("the files could not be made");
        return;
    }
    double workerTotal = 0, sqliteTotal = 0;
    bool workerFirst = true;
    for (auto _ : state) {
        Repository repository(files); // the set-up is not timed
        if (!repository.ok) {
            state.SkipWithError("the files could not be queued");
            return;
        }
        double workerSeconds = 0, sqliteSeconds = 0;
        if (workerFirst) {
            workerSeconds = repository.Refresh();
            sqliteSeconds = BareInsert(files);
        } else {
            sqliteSeconds = BareInsert(files);
            workerSeconds = repository.Refresh();
        }
        workerFirst = !workerFirst;
        if (workerSeconds < 0 || sqliteSeconds < 0) {
            state.SkipWithError("the worker or SQLite failed");
            return;
        }
        state.SetIterationTime(workerSeconds);
        workerTotal += workerSeconds;
        sqliteTotal += sqliteSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["worker_s"] = workerTotal / n;
    state.counters["sqlite_s"] = sqliteTotal / n;
    state.counters["records_per_s"] = workerTotal > 0 ? kFiles * n / workerTotal : 0;
    state.counters["sqlite_records_per_s"] = sqliteTotal > 0 ? kFiles * n / sqliteTotal : 0;
    state.counters["ratio_worker_to_sqlite"] = sqliteTotal > 0 ? workerTotal / sqliteTotal : 0;
}
BENCHMARK(BM_RefreshVsBareInsert)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
