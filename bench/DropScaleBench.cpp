// What a drop costs per file as the phone fills, against the real engine with
// the file-system plug-in, the audio parser and simulated phones (the
// application's engine harness), through the application's own drop
// operation on a runner thread:
//
//   BM_LooseDrop/N    200 loose songs of 64 KiB (four artists, two albums
//     each, filed by their tags into artist and album folders of the music
//     library) dropped onto a phone that already holds N files (0, 5,000,
//     20,000: 100 artist folders of preloaded songs the engine has listed).
//     The copies are deleted again through the engine after each drop, so
//     every round meets the same phone.
//   BM_FolderDrop/N   one folder of N songs of 64 KiB (1,000, 10,000)
//     dropped onto the empty phone: made again below the music library's
//     save folder; removed from the phone after each round.
//
// Each round runs the drop and `cp -r` of the same files into a fresh
// folder, taking turns going first (ABAB.., the order turned each round).
// Both sides are timed alike: before a side's clock starts the engine is
// let go idle (no read or write call for 300 ms) and the file system is
// synced (syncfs), so neither side starts with the other's leftovers; after
// its clock stops, the same again, off the clock for both, so neither pays
// for a disk flush the other skips. A wait for idle that runs out
// (KX_BENCH_SETTLE_S, default 60 s) is counted in unsettled_steps, never
// hidden. The first drop of each case is a round of its own, outside the
// medians: it is the first drop onto that phone (or of that folder size),
// which makes the artist and album folders on the phone and brings the
// runner's view of the phone's storages, and costs about twice a later
// drop. Counters, medians over the later rounds (KX_BENCH_DROP_ROUNDS,
// default 6; each round's numbers go to stderr):
//   first_ms_per_file  wall time of the first drop per file
//   ms_per_file      wall time of the drop per file
//   ms_per_file_min, ms_per_file_max  the spread of the rounds
//   cpu_ms_per_file  processor time (user and system) of this process and
//                    the engine per file: what the drop costs the machine
//                    whatever else runs on it
//   cp_ms_per_file, cp_cpu_ms_per_file  the same of cp -r
//   ratio_to_cp      the drop's median wall time over cp's
//   ratio_by_round   the median of each round's own drop/cp (the two ran
//                    back to back, so a slow spell of the machine touches
//                    both), with its lowest and highest (..._min, ..._max)
//   ratio_to_cp_less_start  the drop over cp's time less what starting cp
//                    costs (cp of an empty file, timed in the same round);
//                    cp is started straight, never through a shell
//   after_ms_per_file, cp_after_ms_per_file  the off-clock wait for idle
//                    and syncfs after each side: work a side left behind
//                    shows here
//   engine_writes_per_file  the engine's write calls (write, pwrite: its
//                    database's page writes, the copies and the socket) per
//                    file, from /proc/<engine>/io read just before the clock
//                    starts and just after it stops; engine_written_kib_,
//                    engine_dirtied_kib_ (bytes it made the file system
//                    dirty), engine_fetched_kib_per_file (bytes read from the
//                    disk) likewise; client_writes_per_file this process's
//                    write calls (the requests); cp_written_kib_per_file the
//                    blocks cp wrote (its own resource use)
//   unsettled_steps  waits for idle that ran out in this case
// BM_Summary then gives the growth: the per-file cost at 5,000 and 20,000
// files over that at 0, and of a folder of 10,000 over a folder of 1,000
// (wall and processor time).
//
// With KX_BENCH_PERF=<prefix> and/or KX_BENCH_TRACE=<prefix> one more drop
// runs after the timed rounds, outside the medians: perf records the engine
// (`perf record -g`, <prefix>-<case>.data) and strace logs its write and
// flush calls with their files (<prefix>-<case>.txt); the calls are counted
// by file to stderr, and traced_db_pwrites_per_file (pwrites to the
// engine's databases and their journals; a file is known as a database by
// the journal or log beside it) and traced_flushes_per_file (fsync,
// fdatasync of any file or folder) become counters.
// KX_BENCH_DROP_MAX_PHONE leaves out the phones holding more files than it.
// KX_BENCH_LIST_WAIT_S bounds the wait for the engine to list the phones
// (default 600 s).
// The phones, the PC's files and cp's target all live in the harness's
// folder below /tmp (the engine's socket path must stay short), whatever
// TMPDIR says: /tmp's file system is the one measured.
#include "AppEngineHarness.h"
#include "EngineErrorMapper.h"
#include "KxBenchDrop.h"
#include "KxOperationsRunner.h"
#include "KxSimPhone.h"
#include "LocalDropTransferOperation.h"
#include "ProgressInterface.h"
#include "QKxEnumObject.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>

using namespace Kx::App;

namespace {

namespace fs = std::filesystem;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;
using Clock = std::chrono::steady_clock;
using KxBench::EnvNumber;
using KxBench::Median;

constexpr uint64_t kSongBytes = 64 << 10;
constexpr int kLooseSongs = 200;
constexpr int kPreloadArtists = 100;

QUuid Q(const Kx::Guid& id) { return guidToQUuid(id); }

// The engine makes one device of all the phones that share a serial number
// (one phone seen over several connections), and takes digits only: each
// phone has a number of its own.
std::string Serial(int preloaded)
{
    const std::string n = std::to_string(preloaded);
    return "35" + std::string(13 - n.size(), '0') + n;
}

// `perf record -g` of the engine while it lives; nothing without KX_BENCH_PERF.
class EngineProfile {
public:
    explicit EngineProfile(const std::string& name)
    {
        const char* prefix = std::getenv("KX_BENCH_PERF");
        if (!prefix || !*prefix || name.empty())
            return;
        std::string pids;
        for (const pid_t child : KxBench::ChildPidsNamed("KxEngine"))
            pids += (pids.empty() ? "" : ",") + std::to_string(child);
        if (pids.empty())
            return;
        const std::string out = std::string(prefix) + "-" + name + ".data";
        m_pid = fork();
        if (m_pid == 0) {
            execlp("perf", "perf", "record", "-q", "-g", "-p", pids.c_str(), "-o", out.c_str(), nullptr);
            _exit(127);
        }
        QThread::msleep(500); // perf is attached before the drop starts
    }
    ~EngineProfile()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGINT);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid = -1;
};

// `strace` of the engine's writes and flushes while it lives, each call
// with the path of the file it went to; nothing without KX_BENCH_TRACE.
// Summary() counts the calls by call and path.
class EngineTrace {
public:
    explicit EngineTrace(const std::string& name)
    {
        const char* prefix = std::getenv("KX_BENCH_TRACE");
        if (!prefix || !*prefix || name.empty())
            return;
        const std::vector<pid_t> engines = KxBench::ChildPidsNamed("KxEngine");
        if (engines.size() != 1)
            return;
        m_out = std::string(prefix) + "-" + name + ".txt";
        const std::string pid = std::to_string(engines.front());
        m_pid = fork();
        if (m_pid == 0) {
            // -f with -p follows every thread of the engine.
            execlp("strace", "strace", "-f", "-qq", "-y", "-s", "0", "-e",
                   "trace=write,pwrite64,pwritev,pwritev2,fsync,fdatasync,sync_file_range", "-o", m_out.c_str(),
                   "-p", pid.c_str(), nullptr);
            _exit(127);
        }
        QThread::msleep(1000); // strace is attached before the drop starts
    }
    ~EngineTrace() { Stop(); }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGINT);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    // The calls traced, by "call path", most first; empty without a trace.
    std::vector<std::pair<std::string, long>> Summary()
    {
        Stop();
        std::vector<std::pair<std::string, std::string>> seen; // call, path
        std::set<std::string> databases;
        std::ifstream in(m_out);
        std::string line;
        while (std::getline(in, line)) {
            // "<tid>  <call>(<fd><<path>>, ..." ; "<tid>  <call>(<fd>, ..." without a path.
            // strace pads the thread id with more than one space.
            const size_t space = line.find(' ');
            const size_t open = line.find('(');
            if (space == std::string::npos || open == std::string::npos || open < space ||
                line.find("resumed>") != std::string::npos)
                continue;
            const size_t call = line.find_first_not_of(' ', space);
            if (call >= open)
                continue;
            std::string path;
            const size_t lt = line.find('<', open);
            const size_t comma = line.find(',', open);
            if (lt != std::string::npos && (comma == std::string::npos || lt < comma)) {
                const size_t gt = line.find(">,", lt);
                const size_t end = gt != std::string::npos ? gt : line.find('>', lt);
                path = line.substr(lt + 1, end == std::string::npos ? std::string::npos : end - lt - 1);
            }
            // The engine's databases have no telling extension; each is
            // known by its rollback journal or write-ahead log beside it.
            for (const char* suffix : {"-journal", "-wal"}) {
                const std::string s(suffix);
                if (path.size() > s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0)
                    databases.insert(path.substr(0, path.size() - s.size()));
            }
            seen.emplace_back(line.substr(call, open - call), path);
        }
        std::map<std::string, long> counts;
        for (const auto& [call, path] : seen)
            ++counts[path.empty() ? call : call + " " + Place(path, databases)];
        std::vector<std::pair<std::string, long>> sorted(counts.begin(), counts.end());
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        return sorted;
    }

private:
    // A database file (or its journal, log or super-journal: the database's
    // path and "-...") by its own path; a socket as such; any other file by
    // its folder, so a drop's many copies count together.
    static std::string Place(const std::string& path, const std::set<std::string>& databases)
    {
        if (path.rfind("socket:", 0) == 0)
            return "socket";
        for (const std::string& db : databases) {
            if (path.compare(0, db.size(), db) == 0 && (path.size() == db.size() || path[db.size()] == '-'))
                return path;
        }
        const std::string name = fs::path(path).filename().string();
        if (name.find(".db") != std::string::npos || name.find("sqlite") != std::string::npos)
            return path;
        return fs::path(path).parent_path().string() + "/*";
    }

    pid_t m_pid = -1;
    std::string m_out;
};

// One side of a round: its wall and processor seconds on the clock, and
// off the clock the wait for the engine to go idle and the syncfs after it,
// the read and write counters of the engine and of this process (the
// client) while the clock ran, and the blocks cp read and wrote.
struct Measured {
    double wall = -1;
    double cpu = 0;
    double after = 0; // settle and syncfs after the clock stopped
    KxBench::IoCounters engine, client;
    long cpOutBlocks = 0;
};

struct Setup {
    std::unique_ptr<KxTest::AppEngineHarness> harness;
    QKxApi api;
    std::unique_ptr<KxOperationsRunner> runner;
    LocalDropTransferOperation* op = nullptr;
    std::string audio;
    std::map<int, QUuid> phones; // by the files it held before the run
    std::map<std::string, double> medians;
    int drops = 0;
    int unsettled = 0; // waits for the engine to go idle that ran out
    bool ready = false;
    std::string error;

    Setup()
    {
        harness = KxBench::StartHarness({KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM},
                                        &audio, &error);
        if (!harness)
            return;
        for (const int preloaded : Sizes()) {
            const std::string phone = "s" + std::to_string(preloaded);
            if (!harness->MakePhone(phone, {"--path", "sim:" + phone, "--model-code", "TD-420", "--serial",
                                            Serial(preloaded), "--no-contacts", "--no-icon"}) ||
                !Preload(phone, preloaded)) {
                Fail("no phone " + phone);
                return;
            }
        }
        if (api.Initialize() != Kx::KX_OK) {
            Fail("no engine session");
            return;
        }
        // The engine lists each phone once it has read it; a fuller phone
        // takes longer, so the wait is long but bounded.
        const auto deadline = Clock::now() + std::chrono::seconds(EnvNumber("KX_BENCH_LIST_WAIT_S", 600));
        const size_t wanted = Sizes().size();
        while (phones.size() < wanted && Clock::now() < deadline) {
            QKxDeviceList devices;
            if (api.getManagedDevices(devices) == Kx::KX_OK) {
                for (QKxDevice* d : std::as_const(devices)) {
                    for (const int preloaded : Sizes()) {
                        if (d->getSerialNumber() == QString::fromStdString(Serial(preloaded)))
                            phones[preloaded] = d->getOid();
                    }
                }
            }
            if (phones.size() < wanted)
                QThread::msleep(100);
        }
        if (phones.size() < wanted) {
            QKxDeviceList devices;
            if (api.getManagedDevices(devices) == Kx::KX_OK) {
                for (QKxDevice* d : std::as_const(devices))
                    std::fprintf(stderr, "listed: %s / %s / %s\n", d->getName().toStdString().c_str(),
                                 d->getSerialNumber().toStdString().c_str(),
                                 d->getFriendlyName().toStdString().c_str());
            }
            Fail("the engine did not list the phones");
            return;
        }
        // The engine has seen what each phone holds, as after a user browsed it.
        for (const auto& [preloaded, phone] : phones) {
            const int listed = ListMusic(phone);
            std::fprintf(stderr, "phone with %d files: the engine lists %d music items\n", preloaded, listed);
            if (listed < preloaded) {
                Fail("the engine did not list the preloaded songs");
                return;
            }
        }
        runner = std::make_unique<KxOperationsRunner>();
        op = new LocalDropTransferOperation();
        runner->addOperation(op);
        runner->start();
        QThread::msleep(1000); // the runner's session is open before the first clock starts
        ready = true;
    }
    ~Setup()
    {
        if (runner) {
            runner->stop();
            runner->wait();
        }
        if (api.session() != 0)
            Kx::IgnoreResult(api.Terminate()); // the run is over either way
    }

    // The phones made: holding 0, 5,000 and 20,000 files, those above
    // KX_BENCH_DROP_MAX_PHONE left out (a run that cannot wait for the
    // fuller phones: 5000 leaves out the 20,000, 1 keeps the empty phone
    // only; their cases are then marked failed, not skipped quietly).
    static std::vector<int> Sizes()
    {
        std::vector<int> sizes;
        for (const int preloaded : {0, 5000, 20000})
            if (static_cast<uint64_t>(preloaded) <= EnvNumber("KX_BENCH_DROP_MAX_PHONE", 20000))
                sizes.push_back(preloaded);
        return sizes;
    }

    void Fail(const std::string& what)
    {
        if (error.empty())
            error = what;
    }

    // Songs of 4 KiB below Music/Preloaded Artist k/Album, written into the
    // phone's folder before the engine sees it.
    bool Preload(const std::string& phone, int count)
    {
        std::unique_ptr<sim::SimPhone> p;
        std::u16string music;
        if (pd::IsFailure(sim::SimPhone::Open(harness->Phone(phone).string(), &p)) ||
            pd::IsFailure(p->Find(u"Phone memory/Music", &music)))
            return false;
        const std::string bytes = KxBench::Track("pre", audio, 4096);
        std::vector<std::u16string> albums;
        for (int a = 0; a < kPreloadArtists && count > 0; ++a) {
            std::u16string artist, album;
            const std::string name = "Preloaded Artist " + std::to_string(a);
            if (pd::IsFailure(p->AddFolder(music, std::u16string(name.begin(), name.end()), &artist)) ||
                pd::IsFailure(p->AddFolder(artist, u"Album", &album)))
                return false;
            albums.push_back(album);
        }
        for (int i = 0; i < count; ++i) {
            const std::string name = "pre-" + std::to_string(i) + ".mp3";
            std::u16string id;
            if (pd::IsFailure(p->AddFile(albums[static_cast<size_t>(i) % albums.size()],
                                          std::u16string(name.begin(), name.end()), bytes, {}, &id)))
                return false;
        }
        return true;
    }

    // The items below the phone's music storage, listed through the engine.
    int ListMusic(const QUuid& phone)
    {
        QKxStorageList storages;
        if (api.getStorages(phone, Q(KX_SERVICE_MULTIMEDIA), storages) != Kx::KX_OK)
            return -1;
        int count = 0;
        for (QKxStorage* storage : std::as_const(storages)) {
            if (storage->getType() == Q(KX_STORAGE_MUSIC))
                count += CountItems(storage, 0);
        }
        return count;
    }
    int CountItems(QKxObject* container, int depth)
    {
        QKxObjectList children;
        if (depth > 8 || api.enumObjects(container, 1, children) != Kx::KX_OK)
            return 0;
        int count = 0;
        for (QKxObject* child : std::as_const(children)) {
            if (child->getType() == Q(KX_TYPE_MUSIC_FILE))
                ++count;
            else if (qobject_cast<QKxEnumObject*>(child))
                count += CountItems(child, depth + 1);
        }
        return count;
    }

    // Off the clock, before a side's clock starts: the engine idle and the
    // file system's dirty pages on the disk, so each side starts from the
    // same state whichever ran before it; the counters taken last.
    void BeforeClock(Measured* m)
    {
        Settle();
        if (!KxBench::SyncFileSystem(harness->Home().string()))
            Fail("syncfs failed");
        m->engine = KxBench::EngineIo();
        m->client = KxBench::ReadIo("self");
    }

    // Off the clock, after it stopped: the counters taken first, then the
    // wait for the engine to finish what the side left it and the syncfs of
    // what the side wrote, whose seconds go to m->after.
    void AfterClock(Measured* m)
    {
        m->engine = KxBench::EngineIo() - m->engine;
        m->client = KxBench::ReadIo("self") - m->client;
        const auto start = Clock::now();
        Settle();
        if (!KxBench::SyncFileSystem(harness->Home().string()))
            Fail("syncfs failed");
        m->after = std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The engine idle (no read or write call for 300 ms); a wait that runs
    // out (KX_BENCH_SETTLE_S, default 60 s) is counted, not hidden.
    void Settle()
    {
        static const auto limit = std::chrono::seconds(EnvNumber("KX_BENCH_SETTLE_S", 60));
        if (!KxBench::SettleEngine(std::chrono::milliseconds(300), limit)) {
            ++unsettled;
            std::fprintf(stderr, "the engine was not idle within %lld s\n", static_cast<long long>(limit.count()));
        }
    }

    // One drop of `paths` onto the phone; its times, wall negative when it
    // failed. *ids gets the copies the drop reports. With `traceName` the
    // engine is profiled and traced (KX_BENCH_PERF, KX_BENCH_TRACE) and the
    // trace's counts go to stderr and to *traced.
    Measured Drop(const QStringList& paths, const QUuid& phone, const std::string& traceName, UidList* ids,
                  std::vector<std::pair<std::string, long>>* traced = nullptr)
    {
        Measured m;
        auto* receiver = new ProgressInterface(ToDeviceMusic);
        bool ended = false;
        QObject context;
        QEventLoop wait;
        QObject::connect(receiver, &ProgressInterface::finished, &context, [&] {
            ended = true;
            wait.quit();
        });
        QTimer::singleShot(std::chrono::minutes(60), &wait, &QEventLoop::quit);
        {
            EngineProfile profile(traceName);
            EngineTrace trace(traceName);
            BeforeClock(&m);
            const auto start = Clock::now();
            const double cpuStart = KxBench::CpuSeconds();
            receiver->addRef(); // the request's reference
            op->transferFilesToDevice(paths, phone, receiver);
            if (!ended)
                wait.exec();
            m.wall = std::chrono::duration<double>(Clock::now() - start).count();
            m.cpu = KxBench::CpuSeconds() - cpuStart;
            AfterClock(&m);
            if (traced)
                *traced = trace.Summary();
        }
        std::unique_ptr<AbstractOperationResult> result(receiver->cloneResult());
        auto* drop = dynamic_cast<LocalDropTransferResult*>(result.get());
        if (!ended || !drop)
            Fail("the drop did not end");
        else if (drop->status != Kx::KX_OK)
            Fail("the drop failed: " + resultCodeName(static_cast<uint32_t>(drop->status)).toStdString());
        else if (drop->transferredIds.size() != paths.size() && paths.size() > 1)
            Fail("the drop copied " + std::to_string(drop->transferredIds.size()) + " of " +
                 std::to_string(paths.size()));
        if (!error.empty())
            m.wall = -1;
        if (drop)
            *ids = drop->transferredIds;
        receiver->release();
        return m;
    }

    // cp -r of `sources` into a fresh folder, started straight (no shell);
    // its wall seconds, or negative. *start gets what starting cp costs,
    // timed just before (cp of an empty file), so that the ratio can also
    // be given without it. The copy goes after its syncfs, off the clock.
    Measured Copy(const std::vector<fs::path>& sources, double* start)
    {
        Measured m;
        const fs::path target = harness->Home() / "cp-target";
        std::error_code ignored;
        fs::remove_all(target, ignored);
        fs::create_directories(target);
        *start = KxBench::StartCost(target.string());
        std::vector<std::string> args{"cp", "-r"};
        for (const fs::path& source : sources)
            args.push_back(source.string());
        args.push_back(target.string() + "/");
        BeforeClock(&m);
        const double cpuStart = KxBench::ProcessorSeconds();
        const KxBench::CountedRun run = KxBench::RunCounted(args);
        m.cpu = KxBench::ProcessorSeconds() - cpuStart;
        AfterClock(&m);
        m.wall = run.seconds;
        m.cpOutBlocks = run.outBlocks;
        fs::remove_all(target, ignored);
        if (run.seconds < 0) {
            Fail("cp failed");
            m.wall = -1;
        }
        return m;
    }

    // 200 new songs of four artists, two albums each; their paths.
    QStringList LooseSongs(const fs::path& folder)
    {
        QStringList paths;
        ++drops;
        for (int i = 0; i < kLooseSongs; ++i) {
            const std::string id = "d" + std::to_string(drops) + "-" + std::to_string(i);
            const std::string body = KxBench::Track("Track " + id, audio, kSongBytes,
                                                    "Bench Artist " + std::to_string(i % 4),
                                                    "Bench Album " + std::to_string(i / 4 % 2));
            paths << QString::fromStdString(harness->AddLocalFile(folder, id + ".mp3", body).string());
        }
        return paths;
    }

    // The phone's copy of a dropped folder goes, straight from its folder.
    bool RemoveFromPhone(int preloaded, const std::string& path)
    {
        std::unique_ptr<sim::SimPhone> p;
        std::u16string id;
        return pd::IsSuccess(sim::SimPhone::Open(harness->Phone("s" + std::to_string(preloaded)).string(), &p)) &&
               pd::IsSuccess(p->Find(std::u16string(path.begin(), path.end()), &id)) &&
               pd::IsSuccess(p->Remove(id));
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

struct Rounds {
    std::vector<double> wall, cpu, cp, cpCpu, start, ratio, after, cpAfter;
    std::vector<double> syscw, wchar, writeBytes, readBytes, clientSyscw, cpOut;
    double firstWall = -1; // the first drop's, kept out of the medians
    int runs = 0;

    // One round: the drop of `paths` and cp -r of `folder` (the same files),
    // taking turns going first; false when either failed.
    bool Run(Setup& s, const QStringList& paths, const QUuid& phone, const fs::path& folder, const std::string& name,
             int files, UidList* ids)
    {
        const int round = runs++;
        Measured drop, copy;
        double cpStart = 0;
        for (int k = 0; k < 2; ++k) {
            if ((k + round) % 2 == 0)
                drop = s.Drop(paths, phone, std::string(), ids);
            else
                copy = s.Copy({folder}, &cpStart);
        }
        if (drop.wall < 0 || copy.wall < 0)
            return false;
        Add(name, round, files, drop, copy, cpStart);
        return true;
    }

    void Add(const std::string& name, int round, int files, const Measured& drop, const Measured& copy,
             double cpStart)
    {
        const double n = files;
        std::fprintf(stderr,
                     "%s round %d (%s first): drop %.2f ms/file (cpu %.2f; after %.2f), cp %.3f ms/file (cpu %.3f; "
                     "after %.2f; starting cp %.1f ms), drop/cp %.1f; engine %.1f writes, %.1f KiB written, "
                     "%.1f KiB dirtied per file\n",
                     name.c_str(), round, round % 2 == 0 ? "drop" : "cp", drop.wall * 1000 / n, drop.cpu * 1000 / n,
                     drop.after * 1000 / n, copy.wall * 1000 / n, copy.cpu * 1000 / n, copy.after * 1000 / n,
                     cpStart * 1000, drop.wall / copy.wall, drop.engine.syscw / n, drop.engine.wchar / 1024 / n,
                     drop.engine.writeBytes / 1024 / n);
        wall.push_back(drop.wall);
        cpu.push_back(drop.cpu);
        after.push_back(drop.after);
        cp.push_back(copy.wall);
        cpCpu.push_back(copy.cpu);
        cpAfter.push_back(copy.after);
        start.push_back(cpStart);
        ratio.push_back(drop.wall / copy.wall);
        syscw.push_back(drop.engine.syscw);
        wchar.push_back(drop.engine.wchar);
        writeBytes.push_back(drop.engine.writeBytes);
        readBytes.push_back(drop.engine.readBytes);
        clientSyscw.push_back(drop.client.syscw);
        cpOut.push_back(static_cast<double>(copy.cpOutBlocks) * 512);
    }

    // The one round so far becomes the first drop, outside the medians.
    void KeepFirstApart()
    {
        const double first = wall.empty() ? -1 : wall.front();
        const int made = runs;
        *this = Rounds();
        firstWall = first;
        runs = made;
    }
};

void Report(benchmark::State& state, const std::string& name, const Rounds& r, int files)
{
    Setup& s = Shared();
    const double n = files;
    const auto perFile = [&](const std::vector<double>& v, double scale) { return Median(v) * scale / n; };
    const double wall = perFile(r.wall, 1000), cpu = perFile(r.cpu, 1000), cp = perFile(r.cp, 1000),
                 start = perFile(r.start, 1000);
    state.counters["rounds"] = static_cast<double>(r.wall.size());
    state.counters["first_ms_per_file"] = r.firstWall * 1000 / n;
    state.counters["ms_per_file"] = wall;
    if (!r.wall.empty()) {
        const auto [low, high] = std::minmax_element(r.wall.begin(), r.wall.end());
        state.counters["ms_per_file_min"] = *low * 1000 / n;
        state.counters["ms_per_file_max"] = *high * 1000 / n;
        const auto [rlow, rhigh] = std::minmax_element(r.ratio.begin(), r.ratio.end());
        state.counters["ratio_by_round_min"] = *rlow;
        state.counters["ratio_by_round_max"] = *rhigh;
    }
    state.counters["cpu_ms_per_file"] = cpu;
    state.counters["cp_ms_per_file"] = cp;
    state.counters["cp_cpu_ms_per_file"] = perFile(r.cpCpu, 1000);
    state.counters["ratio_to_cp"] = cp > 0 ? wall / cp : 0;
    state.counters["ratio_by_round"] = Median(r.ratio);
    state.counters["ratio_to_cp_less_start"] = cp > start ? wall / (cp - start) : 0;
    state.counters["after_ms_per_file"] = perFile(r.after, 1000);
    state.counters["cp_after_ms_per_file"] = perFile(r.cpAfter, 1000);
    state.counters["engine_writes_per_file"] = perFile(r.syscw, 1);
    state.counters["engine_written_kib_per_file"] = perFile(r.wchar, 1.0 / 1024);
    state.counters["engine_dirtied_kib_per_file"] = perFile(r.writeBytes, 1.0 / 1024);
    state.counters["engine_fetched_kib_per_file"] = perFile(r.readBytes, 1.0 / 1024);
    state.counters["client_writes_per_file"] = perFile(r.clientSyscw, 1);
    state.counters["cp_written_kib_per_file"] = perFile(r.cpOut, 1.0 / 1024);
    state.counters["unsettled_steps"] = s.unsettled;
    s.medians[name + "/wall"] = wall;
    s.medians[name + "/cpu"] = cpu;
}

// Whether the engine is to be profiled or traced in one more drop.
bool Tracing()
{
    const char* perf = std::getenv("KX_BENCH_PERF");
    const char* trace = std::getenv("KX_BENCH_TRACE");
    return (perf && *perf) || (trace && *trace);
}

// The first drop apart, then one timed round per iteration; false (the
// benchmark marked failed) when a round failed. With KX_BENCH_PERF or
// KX_BENCH_TRACE one more drop, outside the medians (perf and strace slow
// the engine), runs profiled and traced by `traceDrop`.
bool TimeRounds(benchmark::State& state, Setup& s, Rounds& r, const std::function<bool()>& round,
                const std::function<bool()>& traceDrop)
{
    s.unsettled = 0;
    if (!round()) {
        state.SkipWithError(s.error.c_str());
        return false;
    }
    r.KeepFirstApart();
    for (auto _ : state) {
        if (!round()) {
            state.SkipWithError(s.error.c_str());
            return false;
        }
        state.SetIterationTime(r.wall.back());
    }
    if (Tracing() && !traceDrop()) {
        state.SkipWithError(s.error.c_str());
        return false;
    }
    return true;
}

// The traced drop's calls (by call and path) to stderr, and its database
// writes and flushes per file as counters.
void ReportTrace(benchmark::State& state, const std::string& name, const Measured& m,
                 const std::vector<std::pair<std::string, long>>& calls, int files)
{
    std::fprintf(stderr, "%s traced drop: %.2f ms/file, engine %.1f writes per file; calls by file:\n", name.c_str(),
                 m.wall * 1000 / files, m.engine.syscw / files);
    double db = 0, flushes = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto& [key, count] = calls[i];
        if (i < 15)
            std::fprintf(stderr, "  %8ld  %s\n", count, key.c_str());
        const bool flush = key.rfind("fsync", 0) == 0 || key.rfind("fdatasync", 0) == 0;
        if (flush)
            flushes += static_cast<double>(count);
        else if (key.rfind("pwrite", 0) == 0 && key.find("/*") == std::string::npos)
            db += static_cast<double>(count);
    }
    if (!calls.empty()) {
        state.counters["traced_db_pwrites_per_file"] = db / files;
        state.counters["traced_flushes_per_file"] = flushes / files;
    }
}

void BM_LooseDrop(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int preloaded = static_cast<int>(state.range(0));
    if (!s.phones.count(preloaded)) {
        state.SkipWithError("no phone of this size was made (KX_BENCH_DROP_MAX_PHONE)");
        return;
    }
    const QUuid phone = s.phones.at(preloaded);
    const std::string name = "loose" + std::to_string(preloaded);
    Rounds r;
    const auto round = [&] {
        const fs::path folder = s.harness->Music() / ("Loose" + std::to_string(s.drops + 1));
        const QStringList paths = s.LooseSongs(folder);
        UidList ids;
        if (!r.Run(s, paths, phone, folder, name, kLooseSongs, &ids))
            return false;
        if (!KxBench::DeleteCopies(s.api, phone, ids))
            std::fprintf(stderr, "the drop's copies were not all deleted from the phone\n");
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return true;
    };
    Measured traced;
    std::vector<std::pair<std::string, long>> calls;
    const auto traceDrop = [&] {
        const fs::path folder = s.harness->Music() / ("Loose" + std::to_string(s.drops + 1));
        const QStringList paths = s.LooseSongs(folder);
        UidList ids;
        traced = s.Drop(paths, phone, name, &ids, &calls);
        if (traced.wall < 0)
            return false;
        if (!KxBench::DeleteCopies(s.api, phone, ids))
            std::fprintf(stderr, "the drop's copies were not all deleted from the phone\n");
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return true;
    };
    if (!TimeRounds(state, s, r, round, traceDrop))
        return;
    Report(state, name, r, kLooseSongs);
    if (traced.wall >= 0)
        ReportTrace(state, name, traced, calls, kLooseSongs);
}

void BM_FolderDrop(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int files = static_cast<int>(state.range(0));
    const QUuid phone = s.phones.at(0);
    const std::string name = "folder" + std::to_string(files);
    fs::path folder = s.harness->Music() / (name + "-0");
    for (int i = 0; i < files; ++i) {
        const std::string id = name + "-" + std::to_string(i);
        s.harness->AddLocalFile(folder, id + ".mp3", KxBench::Track("Track " + id, s.audio, kSongBytes));
    }
    Rounds r;
    int made = 0;
    const auto round = [&] {
        // A new name each round: the phone never holds the folder already.
        const fs::path renamed = s.harness->Music() / (name + "-" + std::to_string(++made));
        fs::rename(folder, renamed);
        folder = renamed;
        UidList ids;
        if (!r.Run(s, {QString::fromStdString(folder.string())}, phone, folder, name, files, &ids) ||
            ids.size() != files) {
            s.Fail("the folder drop copied " + std::to_string(ids.size()) + " of " + std::to_string(files));
            return false;
        }
        if (!s.RemoveFromPhone(0, "Phone memory/Music/" + folder.filename().string()))
            std::fprintf(stderr, "the dropped folder was not removed from the phone\n");
        return true;
    };
    Measured traced;
    std::vector<std::pair<std::string, long>> calls;
    const auto traceDrop = [&] {
        const fs::path renamed = s.harness->Music() / (name + "-" + std::to_string(++made));
        fs::rename(folder, renamed);
        folder = renamed;
        UidList ids;
        traced = s.Drop({QString::fromStdString(folder.string())}, phone, name, &ids, &calls);
        if (traced.wall < 0)
            return false;
        if (!s.RemoveFromPhone(0, "Phone memory/Music/" + folder.filename().string()))
            std::fprintf(stderr, "the dropped folder was not removed from the phone\n");
        return true;
    };
    if (!TimeRounds(state, s, r, round, traceDrop))
        return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    Report(state, name, r, files);
    if (traced.wall >= 0)
        ReportTrace(state, name, traced, calls, files);
}

// The growth of the per-file cost with the phone's and the folder's size.
void BM_Summary(benchmark::State& state)
{
    Setup& s = Shared();
    for (auto _ : state) {
    }
    const auto ratio = [&](const std::string& a, const std::string& b) {
        const auto x = s.medians.find(a), y = s.medians.find(b);
        return x == s.medians.end() || y == s.medians.end() || y->second <= 0 ? 0.0 : x->second / y->second;
    };
    state.counters["loose_20000_over_0"] = ratio("loose20000/wall", "loose0/wall");
    state.counters["loose_20000_over_0_cpu"] = ratio("loose20000/cpu", "loose0/cpu");
    state.counters["loose_5000_over_0"] = ratio("loose5000/wall", "loose0/wall");
    state.counters["loose_5000_over_0_cpu"] = ratio("loose5000/cpu", "loose0/cpu");
    state.counters["folder_10000_over_1000"] = ratio("folder10000/wall", "folder1000/wall");
    state.counters["folder_10000_over_1000_cpu"] = ratio("folder10000/cpu", "folder1000/cpu");
}

const auto kRounds = static_cast<benchmark::IterationCount>(EnvNumber("KX_BENCH_DROP_ROUNDS", 6));

BENCHMARK(BM_LooseDrop)->Arg(0)->Arg(5000)->Arg(20000)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kSecond);
BENCHMARK(BM_FolderDrop)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kSecond);
BENCHMARK(BM_Summary)->Iterations(1);

} // namespace
