// The repository's folder scan against find(1) walking the same tree and
// printing each file's path, modification time and size:
//
//   BM_FirstScanVsFind  a repository on a new database is given the folder
//                       (AddFolder) and its worker scans it and writes the
//                       record of every file, as the product runs it: on
//                       the worker's own thread, woken by its own request.
//                       The clock stops once the worker's requests have
//                       ended with every record committed.
//   BM_RescanVsFind     the same tree again, every file known and unchanged
//
// Each iteration runs both, who goes first alternating. Counters: the
// seconds of each, "ratio_scan_to_find", "files_per_s" of the scan and the
// process's peak resident size so far ("peak_rss_MiB"); the processor
// seconds each used ("scan_cpu_s": every thread of this process while the
// scan ran; "find_cpu_s": find's, user and system) with their ratio, which
// the machine's load distorts far less than the time on the clock. A first
// scan also reports when its walk ended ("walk_s", from the start), so that
// the part of the wait the records add after it shows.
//
// Each runs on a tree of 10,000 and of 100,000 files (folders of 100 files
// with mixed-case names, ".mp3", ".jpg" and ".mp4"), each made once in a
// scratch folder below $KX_BENCH_DIR (else the working folder) and removed
// when the program ends. A first scan counts only when the database holds
// one record per file, counted from a new connection, once its clock has
// stopped, and the worker's run the clock waited for succeeded and left
// nothing pending.

#include "KxBenchFolder.h"
#include "KxCommonFileRepository.h"
#include "KxDatabase.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"
#include "KxResourceManager.h"
#include "KxVariant.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include <sys/resource.h>
#include <time.h>

namespace {

constexpr int kFilesPerFolder = 100;
constexpr Kx::Guid kServiceId = Kx::Guid::FromString("{edcd47dd-b69d-dd04-8c20-d779f197899c}");

struct Tree {
    KxBenchFolder scratch{"kx-filerepo"};
    std::string root;
    int files = 0;
    bool ok = true;

    explicit Tree(int count) : files(count)
    {
        root = scratch.path + "/Media";
        const char* suffixes[] = {".mp3", ".jpg", ".mp4", ".MP3", ".Jpg"};
        for (int f = 0; f < count / kFilesPerFolder && ok; ++f) {
            const std::string folder = root + "/Artist" + std::to_string(f / 50) + "/Album " + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                std::ofstream out(folder + "/Track" + std::to_string(i) + (i % 2 ? "b" : "B") + suffixes[i % 5]);
                out << "0123456789abcdef";
                ok = ok && bool(out);
            }
        }
    }
};

Tree& SharedTree(int files)
{
    static std::map<int, std::unique_ptr<Tree>> trees;
    auto& tree = trees[files];
    if (!tree)
        tree = std::make_unique<Tree>(files);
    return *tree;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ThreadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// User and system seconds of the children waited for so far.
double ChildrenCpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double RunFind(const std::string& root, double* cpu)
{
    const double cpuBefore = ChildrenCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(("find '" + root + "' -type f -printf '%p %T@ %s\\n' > /dev/null").c_str());
    *cpu += ChildrenCpuSeconds() - cpuBefore;
    return rc == 0 ? Seconds(start) : -1;
}

double PeakRssMiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double ProcessCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The repository with a look at its worker: when its records are in, and
// when its walk ended.
class WatchedRepository : public CKxCommonFileRepository {
public:
    Kx::Result WorkerMain(uint32_t request) override
    {
        const Kx::Result r = CKxCommonFileRepository::WorkerMain(request);
        // What that run left undone, read before anything else may run: a
        // later run that wrote the rest would otherwise pass unseen, its
        // time off the clock.
        const int left = request == Kx::Repository::kRequestRefresh ? PendingCount() : 0;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            // The rescan posts the writing of what it queued as a request
            // of its own: the records are in once that one has ended.
            if (request == Kx::Repository::kRequestRescanFolders) {
                m_rescanEnded = true;
            } else if (request == Kx::Repository::kRequestRefresh && m_rescanEnded && m_recordedAfterRescan++ == 0) {
                m_recordResult = r;
                m_leftPending = left;
            }
        }
        m_ended_cv.notify_all();
        return r;
    }
    Kx::Result ScanFolder(QString folder, bool recursive, IKxObjectList* list, IKxObject* storage,
                          IKxStorageSession* session, IKxGuidList* types) override
    {
        const Kx::Result r = CKxCommonFileRepository::ScanFolder(folder, recursive, list, storage, session, types);
        std::lock_guard<std::mutex> g(m_mutex);
        m_walkEnded = std::chrono::steady_clock::now();
        return r;
    }
    // Waits (at most a few minutes) until a rescan has ended and the
    // writing of its records after it; true only when that one run wrote
    // every file it was given.
    bool WaitRecorded()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_ended_cv.wait_for(lock, std::chrono::minutes(5), [&] { return m_recordedAfterRescan > 0; }) &&
               m_recordResult == Kx::KX_OK && m_leftPending == 0;
    }
    std::chrono::steady_clock::time_point WalkEnded()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_walkEnded;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended_cv;
    bool m_rescanEnded = false;
    int m_recordedAfterRescan = 0;
    Kx::Result m_recordResult = Kx::EKX_FAILED;
    int m_leftPending = -1;
    std::chrono::steady_clock::time_point m_walkEnded;
};

// A started repository on a new database in its own folder.
struct Repository {
    KxBenchFolder data{"kx-filerepo-db"};
    CKxPtr<WatchedRepository> repo;
    bool ok = false;

    Repository()
    {
        CKxPtr<CKxDatabase> db(new CKxDatabase());
        db->SetFolder(QString::fromStdString(data.path + "/").toStdU16String());
        const std::u16string name = Kx::FormatObjectId(Kx::Repository::kRepositoryObjectId);
        if (db->Open(kServiceId, name.c_str(), Kx::Db::kOpenResources, nullptr) != Kx::KX_OK)
            return;
        repo.Assign(new WatchedRepository());
        repo->SetDatabase(db);
        ok = repo->Start() == Kx::KX_OK;
    }
    ~Repository()
    {
        if (repo)
            Kx::IgnoreResult(repo->Shutdown()); // the figures are taken already
    }

    double Scan(const std::string& root, double* cpu = nullptr)
    {
        const double cpuBefore = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const Kx::Result r = repo->ScanFolder(QString::fromStdString(root), true, nullptr, nullptr, nullptr, nullptr);
        const double seconds = Seconds(start);
        if (cpu)
            *cpu += ThreadCpuSeconds() - cpuBefore;
        return r == Kx::KX_OK ? seconds : -1;
    }

    // A first scan as the user waits for it: the folder given to the
    // repository, its worker walking it and recording every file. The clock
    // stops when the worker's requests have ended; it counts only with no
    // file left without its record.
    double ScanAndRecord(const std::string& root, int files, double* cpu, double* walk)
    {
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const Kx::Result r = repo->AddFolder(QString::fromStdString(root));
        const bool ended = r == Kx::KX_OK && repo->WaitRecorded();
        const double seconds = Seconds(start);
        *cpu += ProcessCpuSeconds() - cpuBefore;
        *walk += std::chrono::duration<double>(repo->WalkEnded() - start).count();
        return ended && repo->PendingCount() == 0 && Recorded() == files ? seconds : -1;
    }

    // How many records the database holds, counted from a new connection to
    // its file: what a scan committed, and nothing it only meant to.
    int Recorded()
    {
        CKxPtr<CKxDatabase> db(new CKxDatabase());
        db->SetFolder(QString::fromStdString(data.path + "/").toStdU16String());
        const std::u16string name = Kx::FormatObjectId(Kx::Repository::kRepositoryObjectId);
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        if (db->Open(kServiceId, name.c_str(), Kx::Db::kOpenResources, nullptr) != Kx::KX_OK ||
            db->FindObjects(0, Kx::Repository::kRepositoryObjectId, ids, nullptr) != Kx::KX_OK)
            return -1;
        const int n = static_cast<int>(ids->GetCount());
        return db->Close(0) == Kx::KX_OK ? n : -1;
    }

    // What the worker leaves behind: every waiting file described, with its
    // "Modified time" back on its index object.
    bool SettlePending(int files)
    {
        CKxCommonFileRepository::PendingMap pending;
        if (repo->TakePending(&pending) != Kx::KX_OK)
            return false;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            CKxPtr<CKxVariant> time(new CKxVariant());
            if (time->SetDateTimeValue(QFileInfo(it.key()).lastModified().toSecsSinceEpoch()) != Kx::KX_OK ||
                it.value()->SetPropertyImpl(Kx::kKeyModifiedTime, time, Kx::kPropFlagsPublic) != Kx::KX_OK)
                return false;
        }
        return pending.size() == files;
    }
};

void Report(benchmark::State& state, int files, double scanTotal, double findTotal, double scanCpu, double findCpu,
            double walkTotal)
{
    const double n = static_cast<double>(state.iterations());
    if (walkTotal > 0)
        state.counters["walk_s"] = walkTotal / n;
    state.counters["scan_cpu_s"] = scanCpu / n;
    state.counters["find_cpu_s"] = findCpu / n;
    state.counters["cpu_ratio"] = findCpu > 0 ? scanCpu / findCpu : 0;
    state.counters["scan_s"] = scanTotal / n;
    state.counters["find_s"] = findTotal / n;
    state.counters["ratio_scan_to_find"] = findTotal > 0 ? scanTotal / findTotal : 0;
    state.counters["files_per_s"] = scanTotal > 0 ? files * n / scanTotal : 0;
    state.counters["scan_us_per_file"] = scanTotal * 1e6 / (files * n);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

template <class Scan>
void Interleave(benchmark::State& state, Tree& tree, Scan&& scan, double* walkTotal = nullptr)
{
    if (!tree.ok) {
        state.SkipWithError("the tree could not be made");
        return;
    }
    double scanTotal = 0, findTotal = 0, scanCpu = 0, findCpu = 0;
    bool scanFirst = true;
    for (auto _ : state) {
        double scanSeconds = 0, findSeconds = 0;
        if (scanFirst) {
            scanSeconds = scan(tree.root, &scanCpu);
            findSeconds = RunFind(tree.root, &findCpu);
        } else {
            findSeconds = RunFind(tree.root, &findCpu);
            scanSeconds = scan(tree.root, &scanCpu);
        }
        scanFirst = !scanFirst;
        if (scanSeconds < 0 || findSeconds < 0) {
            state.SkipWithError("scan or find failed");
            return;
        }
        state.SetIterationTime(scanSeconds);
        scanTotal += scanSeconds;
        findTotal += findSeconds;
    }
    Report(state, tree.files, scanTotal, findTotal, scanCpu, findCpu, walkTotal ? *walkTotal : 0);
}

void BM_FirstScanVsFind(benchmark::State& state)
{
    CKxBufResourceManager::InstallAsDefault();
    Tree& tree = SharedTree(static_cast<int>(state.range(0)));
    double walk = 0;
    Interleave(
            state, tree,
            [&](const std::string& root, double* cpu) {
                Repository fresh;
                return fresh.ok ? fresh.ScanAndRecord(root, tree.files, cpu, &walk) : -1;
            },
            &walk);
}
BENCHMARK(BM_FirstScanVsFind)->Arg(10000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RescanVsFind(benchmark::State& state)
{
    CKxBufResourceManager::InstallAsDefault();
    Tree& tree = SharedTree(static_cast<int>(state.range(0)));
    Repository known;
    if (!tree.ok || !known.ok || known.Scan(tree.root) < 0 || !known.SettlePending(tree.files)) {
        state.SkipWithError("the first scan failed");
        return;
    }
    Interleave(state, tree, [&](const std::string& root, double* cpu) { return known.Scan(root, cpu); });
}
BENCHMARK(BM_RescanVsFind)->Arg(10000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
