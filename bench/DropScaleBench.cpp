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
// folder, taking turns going first. The first drop of each case is a round
// of its own, outside the medians: it is the first drop onto that phone (or
// of that folder size), which makes the artist and album folders on the
// phone and brings the runner's view of the phone's storages, and costs
// about twice a later drop. Counters, medians over the later rounds
// (KX_BENCH_DROP_ROUNDS, default 3; each round's numbers go to stderr):
//   first_ms_per_file  wall time of the first drop per file
//   ms_per_file      wall time of the drop per file
//   ms_per_file_min, ms_per_file_max  the spread of the rounds
//   cpu_ms_per_file  processor time (user and system) of this process and
//                    the engine per file: what the drop costs the machine
//                    whatever else runs on it
//   cp_ms_per_file   wall time of cp -r per file
//   ratio_to_cp      drop wall time over cp's
//   ratio_to_cp_less_start  the same over cp's time less what starting cp
//                    costs (cp of an empty file, timed in the same round);
//                    cp is started straight, never through a shell
// BM_Summary then gives the growth: the per-file cost at 20,000 files over
// that at 0, and of a folder of 10,000 over a folder of 1,000 (wall and
// processor time).
//
// KX_BENCH_PERF=<prefix> records the engine with `perf record -g` during the
// second drop of each case (the first that counts) into <prefix>-<case>.data;
// that round is slowed by perf, so give three rounds or more for the median
// to leave it out.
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
        for (const pid_t child : KxBench::ChildPids()) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string command;
            if (std::getline(comm, command) && command.rfind("KxEngine", 0) == 0)
                pids += (pids.empty() ? "" : ",") + std::to_string(child);
        }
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

struct Measured {
    double wall = -1;
    double cpu = 0;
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
    bool ready = false;
    std::string error;

    Setup()
    {
        harness = KxBench::StartHarness({KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM},
                                        &audio, &error);
        if (!harness)
            return;
        for (const int preloaded : {0, 5000, 20000}) {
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
        while (phones.size() < 3 && Clock::now() < deadline) {
            QKxDeviceList devices;
            if (api.getManagedDevices(devices) == Kx::KX_OK) {
                for (QKxDevice* d : std::as_const(devices)) {
                    for (const int preloaded : {0, 5000, 20000}) {
                        if (d->getSerialNumber() == QString::fromStdString(Serial(preloaded)))
                            phones[preloaded] = d->getOid();
                    }
                }
            }
            if (phones.size() < 3)
                QThread::msleep(100);
        }
        if (phones.size() < 3) {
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

    // One drop of `paths` onto the phone; its times, wall negative when it
    // failed. *ids gets the copies the drop reports.
    Measured Drop(const QStringList& paths, const QUuid& phone, const std::string& profileName, UidList* ids)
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
            EngineProfile profile(profileName);
            const auto start = Clock::now();
            const double cpuStart = KxBench::CpuSeconds();
            receiver->addRef(); // the request's reference
            op->transferFilesToDevice(paths, phone, receiver);
            if (!ended)
                wait.exec();
            m.wall = std::chrono::duration<double>(Clock::now() - start).count();
            m.cpu = KxBench::CpuSeconds() - cpuStart;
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
    // be given without it.
    double Copy(const std::vector<fs::path>& sources, double* start)
    {
        const fs::path target = harness->Home() / "cp-target";
        std::error_code ignored;
        fs::remove_all(target, ignored);
        fs::create_directories(target);
        *start = KxBench::StartCost(target.string());
        std::vector<std::string> args{"cp", "-r"};
        for (const fs::path& source : sources)
            args.push_back(source.string());
        args.push_back(target.string() + "/");
        const double took = KxBench::RunSeconds(args);
        fs::remove_all(target, ignored);
        if (took < 0)
            Fail("cp failed");
        return took;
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
    std::vector<double> wall, cpu, cp, start;
    double firstWall = -1; // the first drop's, kept out of the medians
    int runs = 0;

    // One round: the drop of `paths` and cp -r of `folder` (the same files),
    // taking turns going first; false when either failed. The second round's
    // drop is profiled under `name`.
    bool Run(Setup& s, const QStringList& paths, const QUuid& phone, const fs::path& folder, const std::string& name,
             int files, UidList* ids)
    {
        const int round = runs++;
        Measured drop;
        double copy = -1;
        double cpStart = 0;
        for (int k = 0; k < 2; ++k) {
            if ((k + round) % 2 == 0)
                drop = s.Drop(paths, phone, round == 1 ? name : std::string(), ids);
            else
                copy = s.Copy({folder}, &cpStart);
        }
        if (drop.wall < 0 || copy < 0)
            return false;
        std::fprintf(stderr, "%s round %d: drop %.2f ms/file (cpu %.2f), cp %.3f ms/file (starting cp %.1f ms)\n",
                     name.c_str(), round, drop.wall * 1000 / files, drop.cpu * 1000 / files, copy * 1000 / files,
                     cpStart * 1000);
        wall.push_back(drop.wall);
        cpu.push_back(drop.cpu);
        cp.push_back(copy);
        start.push_back(cpStart);
        return true;
    }

    // The one round so far becomes the first drop, outside the medians.
    void KeepFirstApart()
    {
        firstWall = wall.empty() ? -1 : wall.front();
        wall.clear();
        cpu.clear();
        cp.clear();
        start.clear();
    }
};

void Report(benchmark::State& state, const std::string& name, const Rounds& r, int files)
{
    Setup& s = Shared();
    const double wall = Median(r.wall) * 1000 / files, cpu = Median(r.cpu) * 1000 / files,
                 cp = Median(r.cp) * 1000 / files, start = Median(r.start) * 1000 / files;
    state.counters["first_ms_per_file"] = r.firstWall * 1000 / files;
    state.counters["ms_per_file"] = wall;
    if (!r.wall.empty()) {
        const auto [low, high] = std::minmax_element(r.wall.begin(), r.wall.end());
        state.counters["ms_per_file_min"] = *low * 1000 / files;
        state.counters["ms_per_file_max"] = *high * 1000 / files;
    }
    state.counters["cpu_ms_per_file"] = cpu;
    state.counters["cp_ms_per_file"] = cp;
    state.counters["ratio_to_cp"] = cp > 0 ? wall / cp : 0;
    state.counters["ratio_to_cp_less_start"] = cp > start ? wall / (cp - start) : 0;
    s.medians[name + "/wall"] = wall;
    s.medians[name + "/cpu"] = cpu;
}

// The first drop apart, then one timed round per iteration; false (the
// benchmark marked failed) when a round failed.
bool TimeRounds(benchmark::State& state, Setup& s, Rounds& r, const std::function<bool()>& round)
{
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
    return true;
}

void BM_LooseDrop(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int preloaded = static_cast<int>(state.range(0));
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
    if (!TimeRounds(state, s, r, round))
        return;
    Report(state, name, r, kLooseSongs);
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
    if (!TimeRounds(state, s, r, round))
        return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    Report(state, name, r, files);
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
    state.counters["folder_10000_over_1000"] = ratio("folder10000/wall", "folder1000/wall");
    state.counters["folder_10000_over_1000_cpu"] = ratio("folder10000/cpu", "folder1000/cpu");
}

const auto kRounds = static_cast<benchmark::IterationCount>(EnvNumber("KX_BENCH_DROP_ROUNDS", 3));

BENCHMARK(BM_LooseDrop)->Arg(0)->Arg(5000)->Arg(20000)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kSecond);
BENCHMARK(BM_FolderDrop)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kSecond);
BENCHMARK(BM_Summary)->Iterations(1);

} // namespace
