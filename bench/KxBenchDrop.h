#pragma once
// What the drop benchmarks share: tagged mp3 files made from a fixture, the
// processor time of the benchmark and of the engine it started, and the
// removal of a drop's copies from the phone through the engine.
#include "AppEngineHarness.h"
#include "EngineErrorMapper.h"
#include "KxBenchCopy.h"
#include "KxObjectIds.h"
#include "KxTestTaggedMp3.h"
#include "KxAppUtilities.h"
#include "OperationResults.h"
#include "QKxApi.h"
#include "QKxGuid.h"
#include "QKxManageContext.h"
#include "QKxStorages.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace KxBench {

// The ids of this process's running children (the engine among them).
inline std::vector<pid_t> ChildPids()
{
    std::vector<pid_t> out;
    const pid_t me = getpid();
    std::error_code ec;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        const size_t close = line.rfind(')'); // the name may hold spaces
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long long parent = 0;
        fields >> state >> parent;
        if (parent == me)
            out.push_back(static_cast<pid_t>(std::atoll(entry.path().filename().c_str())));
    }
    return out;
}

// The processor clock ticks (user and system) one process has used; 0 once
// it is gone.
inline unsigned long long ProcessTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    const size_t close = line.rfind(')'); // the name may hold spaces
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip; // state .. cmajflt
    unsigned long long user = 0, system = 0;
    if (fields >> user >> system)
        return user + system;
    return 0;
}

// Processor seconds (user and system) of this process and of its running
// children (the engine): what a drop costs the machine, whatever else runs.
inline double CpuSeconds()
{
    rusage self{};
    double seconds = 0;
    if (getrusage(RUSAGE_SELF, &self) == 0)
        seconds = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                  static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const pid_t child : ChildPids()) {
        seconds += static_cast<double>(ProcessTicks(child)) / tick;
    }
    return seconds;
}

// The ids of this process's running children whose command starts with
// `name` (the engine: "KxEngine").
inline std::vector<pid_t> ChildPidsNamed(const std::string& name)
{
    std::vector<pid_t> out;
    for (const pid_t child : ChildPids()) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string command;
        if (std::getline(comm, command) && command.rfind(name, 0) == 0)
            out.push_back(child);
    }
    return out;
}

// The read and write counters of a process (/proc/<pid>/io): bytes through
// read and write calls (rchar, wchar), the calls (syscr, syscw: pwrite
// among them) and the bytes the process made the file systems fetch or
// dirty (read_bytes, write_bytes). All zero when they cannot be read.
struct IoCounters {
    double rchar = 0, wchar = 0, syscr = 0, syscw = 0, readBytes = 0, writeBytes = 0;

    IoCounters& operator+=(const IoCounters& o)
    {
        rchar += o.rchar;
        wchar += o.wchar;
        syscr += o.syscr;
        syscw += o.syscw;
        readBytes += o.readBytes;
        writeBytes += o.writeBytes;
        return *this;
    }
    IoCounters operator-(const IoCounters& o) const
    {
        IoCounters d = *this;
        d.rchar -= o.rchar;
        d.wchar -= o.wchar;
        d.syscr -= o.syscr;
        d.syscw -= o.syscw;
        d.readBytes -= o.readBytes;
        d.writeBytes -= o.writeBytes;
        return d;
    }
};

inline IoCounters ReadIo(const std::string& pid)
{
    IoCounters c;
    std::ifstream in("/proc/" + pid + "/io");
    std::string key;
    double value = 0;
    while (in >> key >> value) {
        if (key == "rchar:")
            c.rchar = value;
        else if (key == "wchar:")
            c.wchar = value;
        else if (key == "syscr:")
            c.syscr = value;
        else if (key == "syscw:")
            c.syscw = value;
        else if (key == "read_bytes:")
            c.readBytes = value;
        else if (key == "write_bytes:")
            c.writeBytes = value;
    }
    return c;
}

// The counters of the running engines together.
inline IoCounters EngineIo()
{
    IoCounters sum;
    for (const pid_t pid : ChildPidsNamed("KxEngine"))
        sum += ReadIo(std::to_string(pid));
    return sum;
}

// The processor clock ticks (user and system) the running engines have used.
inline unsigned long long EngineTicks()
{
    unsigned long long ticks = 0;
    for (const pid_t pid : ChildPidsNamed("KxEngine")) {
        ticks += ProcessTicks(pid);
    }
    return ticks;
}

// Waits until the engine is idle: over `quiet` it made no read or write
// call and used at most one clock tick (a timer's wake-up). Work the engine
// leaves for after a drop's end (a commit, a checkpoint, a rescan) is then
// done before the next clock starts, and does not land in whichever side
// runs next. False when it was not idle within `limit`.
inline bool SettleEngine(std::chrono::milliseconds quiet, std::chrono::seconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const auto step = std::chrono::milliseconds(50);
    IoCounters io = EngineIo();
    unsigned long long ticks = EngineTicks();
    auto quietSince = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(step);
        const IoCounters nowIo = EngineIo();
        const unsigned long long nowTicks = EngineTicks();
        const auto now = Clock::now();
        if (nowIo.syscr != io.syscr || nowIo.syscw != io.syscw || nowTicks > ticks + 1) {
            io = nowIo;
            ticks = nowTicks;
            quietSince = now;
        } else if (now - quietSince >= quiet) {
            return true;
        }
    }
    return false;
}

// syncfs of the file system that holds `path`: its dirty pages go to the
// disk, whoever wrote them. Done off the clock for both sides of a race, so
// neither pays the other's write-back, nor one side alone its own.
inline bool SyncFileSystem(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

// A program run straight (no shell): its wall seconds (-1 when it did not
// start or did not exit with 0) and the blocks it read and wrote
// (ru_inblock, ru_oublock of its own resource use, so none of another
// child's).
struct CountedRun {
    double seconds = -1;
    long inBlocks = 0;
    long outBlocks = 0;
};

inline CountedRun RunCounted(const std::vector<std::string>& args)
{
    CountedRun r;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = BenchClock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return r;
    r.seconds = SecondsSince(start);
    r.inBlocks = use.ru_inblock;
    r.outBlocks = use.ru_oublock;
    return r;
}

// An mp3 of `size` bytes with its own title (no two files are duplicates
// of each other on the phone).
inline std::string Track(const std::string& title, const std::string& audio, uint64_t size,
                         const std::string& artist = "Bench Artist", const std::string& album = "Bench Album")
{
    return KxTest::TaggedMp3(title, artist, album, audio, size);
}

// The application's engine harness with the audio parser, set up as the
// application starts (its failure texts built, its types registered); null,
// with *error set, when it does not start. *audio gets the audio frames of
// the mp3 fixture the songs are made of.
inline std::unique_ptr<KxTest::AppEngineHarness> StartHarness(const KxTest::AppEngineHarness::Built& built,
                                                              std::string* audio, std::string* error)
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    Kx::App::EngineErrorMapper::translateMessages();
    Kx::App::registerOperationMetaTypes();
    auto harness = std::make_unique<KxTest::AppEngineHarness>(built);
    if (!harness->Ready()) {
        *error = "the harness did not start";
        return nullptr;
    }
    harness->Install().AddPlugin("KxAVParser.so");
    std::ifstream in(std::filesystem::path(KX_MP3_FIXTURES) / "cbr.mp3", std::ios::binary);
    audio->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (audio->empty()) {
        *error = "no audio fixture";
        return nullptr;
    }
    return harness;
}

// Deletes a drop's copies from the phone through the engine, one batch on
// each folder that holds some (a library or a made folder), so that every
// drop meets the same phone; false when they are not all gone. Files dropped
// loose are items of the phone's music storage; the copies in a dropped
// folder made again are items of the phone's file storage.
inline bool DeleteCopies(Kx::App::QKxApi& api, const QUuid& phone, const Kx::App::UidList& ids)
{
    Kx::App::QKxStorageList media, files;
    if (ids.isEmpty() || api.getStorages(phone, Kx::App::guidToQUuid(Kx::App::KX_SERVICE_MULTIMEDIA), media) != Kx::KX_OK ||
        api.getStorages(phone, Kx::App::guidToQUuid(Kx::App::KX_SERVICE_FILES), files) != Kx::KX_OK)
        return false;
    std::vector<Kx::App::QKxStorage*> holders;
    for (Kx::App::QKxStorage* storage : std::as_const(media))
        if (storage->getType() == Kx::App::guidToQUuid(Kx::App::KX_STORAGE_MUSIC))
            holders.push_back(storage);
    for (Kx::App::QKxStorage* storage : std::as_const(files))
        holders.push_back(storage);
    if (holders.empty())
        return false;
    std::vector<std::pair<std::unique_ptr<Kx::App::QKxObject>, Kx::App::UidList>> batches; // holder -> its items
    for (const QUuid& id : ids) {
        Kx::App::QKxObject* item = nullptr;
        Kx::Result found = Kx::EKX_NOT_FOUND;
        for (Kx::App::QKxStorage* storage : holders) {
            delete item;
            item = nullptr;
            found = storage->getStorageObject(id, &item);
            if (found == Kx::KX_OK && item)
                break;
        }
        if (found != Kx::KX_OK || !item) {
            delete item;
            std::fprintf(stderr, "a copy was not found to delete: %s\n",
                         Kx::App::resultCodeName(static_cast<uint32_t>(found)).toStdString().c_str());
            return false;
        }
        std::unique_ptr<Kx::App::QKxObject> owned(item);
        Kx::App::QKxObject* parent = nullptr;
        const Kx::Result up = owned->getParentObject(&parent);
        if (up != Kx::KX_OK || !parent) {
            std::fprintf(stderr, "a copy's folder was not found: %s\n",
                         Kx::App::resultCodeName(static_cast<uint32_t>(up)).toStdString().c_str());
            return false;
        }
        std::unique_ptr<Kx::App::QKxObject> holder(parent);
        auto same = std::find_if(batches.begin(), batches.end(),
                                 [&](const auto& b) { return b.first->getOid() == holder->getOid(); });
        if (same == batches.end())
            batches.emplace_back(std::move(holder), Kx::App::UidList{id});
        else
            same->second << id;
    }
    bool ok = true;
    for (auto& [holder, items] : batches) {
        auto* container = qobject_cast<Kx::App::QKxContainerObject*>(holder.get());
        Kx::App::QKxContainerObject wrapped(holder.get());
        Kx::App::QKxContainerObject* target = container ? container : &wrapped;
        Kx::App::QKxManageContext context;
        bool done = target->manageObjects(context) == Kx::KX_OK;
        for (const QUuid& id : std::as_const(items))
            done = done && context.deleteObject(id, 0) == Kx::KX_OK;
        const Kx::Result committed = done ? context.commit() : Kx::EKX_FAILED;
        context.release();
        if (committed != Kx::KX_OK)
            std::fprintf(stderr, "the delete of %d copies in %s failed: %s\n", static_cast<int>(items.size()),
                         holder->getName().toStdString().c_str(),
                         Kx::App::resultCodeName(static_cast<uint32_t>(committed)).toStdString().c_str());
        ok = ok && committed == Kx::KX_OK;
    }
    return ok;
}

} // namespace KxBench
