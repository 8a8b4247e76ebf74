// Listing a phone folder as the application does, through the client
// library against the real engine it starts (from a scratch install holding
// the phone plug-in) over a simulated phone:
//
//   BM_PhoneFolderVsSelect/N  a folder of N files: its first listing (every
//     file new to the engine) and then its unchanged re-listing (every file
//     known, none changed), each an EnumObjectsBegin that refreshes the
//     folder from the phone followed by every result read in batches of
//     1,000. Each round lists a folder not listed before, and one `sqlite3`
//     SELECT of N rows of the same columns (id, name, size, modified time)
//     runs just before and just after each of ours (their mean is the
//     reference). The first listing's floor of the same work, a durable
//     INSERT of the folder's rows in one transaction (synchronous=FULL, the
//     engine's setting) into a fresh file followed by their SELECT, runs in
//     the same round, before ours in even rounds and after it in odd ones.
//     Counters: "us_first", "us_relist", "us_select" and "us_floor" per
//     object; "x_first" and "x_relist" ours over the SELECT, "x_first_floor"
//     the first listing over its floor; and per object
//     the three steps of each listing, "us_<first|relist>_<begin|next|end>"
//     (the refresh, the batches, the end). "cpu_first" and "cpu_relist" are
//     the engine's own CPU time per object (every thread, user and system,
//     from /proc): on a loaded machine they move less than the clock does.
//     Memory, from /proc, each process's peak reset before each listing:
//     "engine_idle_MiB" the engine's resident memory before the first round,
//     "engine_hwm_first_MiB" and "engine_hwm_relist_MiB" its highest peak
//     (VmHWM) in any round's first listing and re-listing, "engine_after_MiB"
//     what it holds once the last round's listings ended, "engine_KiB_kept"
//     that over idle per object listed in the run (every round's folder),
//     and "engine_KiB_peak" the highest first listing's peak over what the
//     engine held before it, per object of the folder; "client_hwm_MiB" the
//     client's highest peak in a listing. Each round's figures go to stderr
//     too, so that the rounds' peaks can be compared.
//
//   BM_NextPerChildVsBareSocket  the re-listed folder's results read one
//     at a time (KXAPI_EnumObjectsNext: one command each way per child)
//     against a bare blocking ping-pong of the same bytes on a socket pair
//     (the request's and the reply's frame sizes, measured on a child's
//     record), taking turns; "rt/s" and "bare_rt/s" the two rates,
//     "x_bare" ours over the bare one, "request_bytes" and "reply_bytes"
//     the frames.
//
// Sizes: N is 10,000 and, with KX_BENCH_PHONE_LARGE=1, also 100,000 (the
// per-object counters of the two runs compare the costs at both sizes).
// Rounds (folders listed for the first time per size): 3, or
// KX_BENCH_PHONE_ROUNDS (1 to 9).
// The phone's files are records without data; the phone, the engine's
// files and the SELECT's table lie below $KX_BENCH_DIR (else the working
// folder), removed at the end.
#include "KxApiLoader.h"
#include "KxBenchMemory.h"
#include "KxClientParams.h"
#include "KxCommandSets.h"
#include "KxPipeCommand.h"
#include "KxBenchFolder.h"
#include "KxBenchRoundTrip.h"
#include "KxBenchScratchInstall.h"
#include "KxObjectList.h"
#include "KxPdValues.h"
#include "KxPortableDevices.h"
#include "KxSimPhone.h"
#include "KxString.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace Kx;
namespace fs = std::filesystem;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;
using KxBench::Seconds;

constexpr Guid kRootStorageId = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
constexpr Guid kRootObjectId = Guid::FromString("{02CFEDE0-D4A2-F943-8A8E-D590C3A96A8F}");
constexpr Guid kWpdBusClassId = Guid::FromString("{C6914BF3-E021-ACE9-3E43-F2377036E696}");
constexpr uint32_t kRefresh = 0x1;
constexpr uint32_t kBatch = 1000;

int Rounds()
{
    const char* set = std::getenv("KX_BENCH_PHONE_ROUNDS");
    const int n = set ? std::atoi(set) : 3;
    return n >= 1 && n <= 9 ? n : 3;
}
const int kRounds = Rounds();

// A process's resident memory now and at its peak, in KiB (0: unknown).
struct Memory {
    uint64_t residentKiB = 0;
    uint64_t peakKiB = 0;
};

Memory ReadMemory(const fs::path& proc)
{
    Memory m;
    if (proc.empty())
        return m;
    m.residentKiB = static_cast<uint64_t>(std::max(0L, KxBench::StatusKiB(proc, "VmRSS")));
    m.peakKiB = static_cast<uint64_t>(std::max(0L, KxBench::StatusKiB(proc, "VmHWM")));
    return m;
}

// Starts the process's peak over from what it holds now.
void ResetPeak(const fs::path& proc)
{
    if (!proc.empty())
        KxBench::ResetPeak(proc);
}

double MiB(uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

bool Large()
{
    const char* set = std::getenv("KX_BENCH_PHONE_LARGE");
    return set && std::string(set) == "1";
}

std::u16string NameOf(IKxObject* object)
{
    CKxPtr<IKxString> name;
    if (Failed(object->GetName(name.ResetForOutput())) || !name || !name->GetBuffer())
        return {};
    return name->GetBuffer();
}

std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The scratch install, the phone and the session with the engine, shared by
// the whole run: the phone holds one folder per round and size.
class Setup {
public:
    Setup() : m_folder("kx-bench-phonelist")
    {
        m_root = m_folder.path;
        KxBench::UseScratchInstall(m_root);
        fs::create_symlink(KX_ENGINE_PROGRAM, m_root / "install" / "KxEngine");
        KxBench::AddScratchPlugin(m_root, KX_WPD_PLUGIN, "KxWpdPlugin.so");
        fs::create_directories(m_root / "phones");
        if (!MakePhone())
            return;
        setenv(pd::kSimulatedPhonesEnv, (m_root / "phones").c_str(), 1);
        m_ready = m_api.Loaded() && m_api.Initialize(10, &handle) == KX_OK && FindMemory();
        m_engine = FindEngine(m_root / "install" / "KxEngine");
    }
    ~Setup()
    {
        m_memory.Release();
        if (m_ready)
            IgnoreResult(m_api.Terminate(handle, 0x80000000)); // the run is over either way
    }
    bool Ready() const { return m_ready; }
    KxApiLoader& Api() { return m_api; }
    const fs::path& Root() const { return m_root; }
    // The engine's /proc folder (empty when it was not found).
    const fs::path& EngineProc() const { return m_engine; }

    // The folder "<n>-<round>" of the phone's memory.
    CKxPtr<IKxObject> Folder(int n, int round)
    {
        return Child(m_memory, U16(std::to_string(n) + "-" + std::to_string(round)), 0);
    }

    // The first child of `parent` named `name`, listed with `options`.
    CKxPtr<IKxObject> Child(IKxObject* parent, const std::u16string& name, uint32_t options)
    {
        CKxPtr<IKxObjectEnumerator> e;
        if (!parent || m_api.EnumObjectsBegin(handle, options, parent, e.ResetForOutput()) != KX_OK)
            return {};
        CKxPtr<IKxObject> found, child;
        while (!found && m_api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK)
            if (name.empty() || NameOf(child) == name)
                found = child;
        IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // only the child found matters
        return found;
    }

    // The CPU seconds the engine has used so far, every thread, user and
    // system; -1 when they cannot be read.
    double EngineCpuSeconds() const
    {
        std::ifstream file(m_engine / "stat");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The fields after the program's name, from the third (the state):
        // the 14th and 15th are the user and system clock ticks.
        const size_t close = text.rfind(')');
        if (m_engine.empty() || close == std::string::npos)
            return -1;
        std::istringstream fields(text.substr(close + 1));
        std::string skipped;
        for (int field = 3; field < 14; ++field)
            fields >> skipped;
        unsigned long long user = 0, system = 0;
        if (!(fields >> user >> system))
            return -1;
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    uint32_t handle = 0;

private:
    // The /proc folder of the engine started from `program` (its first
    // argument), empty when none runs.
    static fs::path FindEngine(const fs::path& program)
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            std::ifstream cmdline(entry.path() / "cmdline");
            std::string first;
            if (std::getline(cmdline, first, '\0') && first == program.string())
                return entry.path();
        }
        return {};
    }

    static std::vector<int> Sizes() { return Large() ? std::vector<int>{10000, 100000} : std::vector<int>{10000}; }

    bool MakePhone()
    {
        sim::PhoneOptions o;
        o.devicePath = u"sim:phonelist";
        o.contacts = false;
        std::unique_ptr<sim::SimPhone> phone;
        if (sim::SimPhone::Create((m_root / "phones" / "p1").string(), o, &phone, nullptr) != pd::Status::Ok)
            return false;
        std::u16string memory;
        if (phone->Find(u"Phone memory", &memory) != pd::Status::Ok)
            return false;
        for (int n : Sizes()) {
            for (int round = 0; round < kRounds; ++round) {
                std::u16string folder;
                if (phone->AddFolder(memory, U16(std::to_string(n) + "-" + std::to_string(round)), &folder)
                    != pd::Status::Ok)
                    return false;
                for (int i = 0; i < n; ++i) {
                    pd::Values v;
                    v.SetString(pd::kObjectOriginalFileName, U16("song" + std::to_string(i) + ".mp3"));
                    v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
                    v.SetUInt64(pd::kObjectSize, 65536u + static_cast<uint64_t>(i));
                    v.SetDate(pd::kObjectDateModified, 45000.0 + i / 86400.0);
                    std::u16string file;
                    if (phone->AddObject(folder, v, &file) != pd::Status::Ok)
                        return false;
                }
            }
        }
        return true;
    }

    // The phone's memory, once the engine has found the phone.
    bool FindMemory()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            CKxPtr<IKxObject> root;
            if (m_api.GetObject(handle, kRootStorageId, kRootObjectId, root.ResetForOutput()) == KX_OK) {
                CKxPtr<IKxObjectEnumerator> e;
                CKxPtr<IKxObject> bus, child;
                if (m_api.EnumObjectsBegin(handle, 0, root.Get(), e.ResetForOutput()) == KX_OK) {
                    while (!bus && m_api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK) {
                        Guid id;
                        if (child->GetOid(&id) == KX_OK && id == kWpdBusClassId)
                            bus = child;
                    }
                    IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // only the bus matters
                }
                CKxPtr<IKxObject> phone = Child(bus, u"", 0);
                CKxPtr<IKxObject> files = Child(phone, u"MyFiles", 0);
                m_memory = Child(files, u"Phone memory", kRefresh);
                if (m_memory)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    KxBenchFolder m_folder;
    fs::path m_root;
    fs::path m_engine;
    KxApiLoader m_api{KX_API_LIBRARY};
    CKxPtr<IKxObject> m_memory;
    bool m_ready = false;
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

// A table of `n` rows of a folder's files, and its SELECT.
class Reference {
public:
    Reference(const fs::path& file, int n) : m_n(n)
    {
        m_ok = sqlite3_open(file.c_str(), &m_db) == SQLITE_OK &&
               Exec("CREATE TABLE files(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, size INTEGER, "
                    "modified INTEGER)") &&
               Exec("CREATE INDEX files_parent ON files(parent)") && Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        m_ok = m_ok && sqlite3_prepare_v2(m_db, "INSERT INTO files VALUES(?,1,?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
        for (int i = 0; m_ok && i < n; ++i) {
            const std::string name = "song" + std::to_string(i) + ".mp3";
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 3, 65536 + i);
            sqlite3_bind_int64(insert, 4, 1600000000 + i);
            m_ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
        }
        sqlite3_finalize(insert);
        m_ok = m_ok && Exec("COMMIT");
    }
    ~Reference() { sqlite3_close(m_db); }
    bool Ok() const { return m_ok; }

    // Seconds of one SELECT of the folder's rows, every column read; -1
    // when it did not answer them all.
    double Select()
    {
        const auto start = std::chrono::steady_clock::now();
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT id,name,size,modified FROM files WHERE parent=1", -1, &stmt, nullptr)
            != SQLITE_OK)
            return -1;
        int rows = 0;
        int64_t sum = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            sum += sqlite3_column_int64(stmt, 0) + sqlite3_column_bytes(stmt, 1) + sqlite3_column_int64(stmt, 2) +
                   sqlite3_column_int64(stmt, 3);
            ++rows;
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(sum);
        const double s = Seconds(start);
        return rows == m_n ? s : -1;
    }

private:
    bool Exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    sqlite3* m_db = nullptr;
    int m_n;
    bool m_ok = false;
};

// The first listing's floor of the same work: the folder's `n` rows (the
// columns the SELECT reads) written durably in one transaction into a fresh
// file, as the engine commits a listing's new children (synchronous=FULL,
// the default journal), and then read back by one SELECT.
class Floor {
public:
    Floor(const fs::path& file, int n) : m_file(file), m_n(n) {}
    ~Floor() { Remove(); }

    // Seconds of the write and the read back; -1 when either failed.
    double Run()
    {
        Remove();
        const auto start = std::chrono::steady_clock::now();
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(m_file.c_str(), &db) == SQLITE_OK && Exec(db, "PRAGMA synchronous=FULL") &&
                  Exec(db, "CREATE TABLE files(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, size INTEGER, "
                           "modified INTEGER)") &&
                  Exec(db, "CREATE INDEX files_parent ON files(parent)") && Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?,1,?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
        for (int i = 0; ok && i < m_n; ++i) {
            const std::string name = "song" + std::to_string(i) + ".mp3";
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 3, 65536 + i);
            sqlite3_bind_int64(insert, 4, 1600000000 + i);
            ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
        }
        sqlite3_finalize(insert);
        ok = ok && Exec(db, "COMMIT");
        sqlite3_stmt* select = nullptr;
        int rows = 0;
        int64_t sum = 0;
        if (ok && sqlite3_prepare_v2(db, "SELECT id,name,size,modified FROM files WHERE parent=1", -1, &select,
                                     nullptr) == SQLITE_OK) {
            while (sqlite3_step(select) == SQLITE_ROW) {
                sum += sqlite3_column_int64(select, 0) + sqlite3_column_bytes(select, 1) +
                       sqlite3_column_int64(select, 2) + sqlite3_column_int64(select, 3);
                ++rows;
            }
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        benchmark::DoNotOptimize(sum);
        const double s = Seconds(start);
        return ok && rows == m_n ? s : -1;
    }

private:
    static bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    void Remove()
    {
        std::error_code ec;
        for (const char* suffix : {"", "-journal"})
            fs::remove(m_file.string() + suffix, ec);
    }

    fs::path m_file;
    int m_n;
};

// Seconds a listing spent in its three steps: the begin (the refresh from
// the phone), the batches, the end.
struct Phases {
    double begin = 0, next = 0, end = 0;
};

// One listing of `folder` with a refresh, every result read in batches;
// seconds, or -1 when it did not answer `n` results. The steps' times are
// added to `phases`.
double List(Setup& s, IKxObject* folder, int n, Phases* phases)
{
    const auto start = std::chrono::steady_clock::now();
    CKxPtr<IKxObjectEnumerator> e;
    if (s.Api().EnumObjectsBegin(s.handle, kRefresh, folder, e.ResetForOutput()) != KX_OK)
        return -1;
    const double begun = Seconds(start);
    uint32_t count = 0, read = 0;
    if (e->GetCount(nullptr, &count) != KX_OK || count != static_cast<uint32_t>(n))
        return -1;
    while (read < count) {
        CKxPtr<IKxObjectList> list;
        if (e->EnumObjectsNextN(nullptr, kBatch, list.ResetForOutput()) != KX_OK || list->GetCount() == 0)
            return -1;
        read += list->GetCount();
    }
    const double nexted = Seconds(start);
    if (s.Api().EnumObjectsEnd(e.Detach()) != KX_OK)
        return -1;
    const double total = Seconds(start);
    phases->begin += begun;
    phases->next += nexted - begun;
    phases->end += total - nexted;
    return total;
}

void BM_PhoneFolderVsSelect(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Setup& s = TheSetup();
    if (!s.Ready()) {
        state.SkipWithError("no session with the engine, or no phone");
        return;
    }
    Reference reference(s.Root() / ("select-" + std::to_string(n) + ".db"), n);
    if (!reference.Ok()) {
        state.SkipWithError("the SELECT's table was not made");
        return;
    }
    Floor floor(s.Root() / ("floor-" + std::to_string(n) + ".db"), n);
    const fs::path engine = s.EngineProc();
    const fs::path self = "/proc/self";
    double first = 0, relist = 0, select = 0, floorTime = 0, engineFirst = 0, engineRelist = 0;
    bool cpuKnown = true;
    Phases firstPhases, relistPhases;
    int round = 0;
    const Memory idle = ReadMemory(engine);
    uint64_t engineHwmFirst = 0, engineHwmRelist = 0, clientHwm = 0, peakOverBefore = 0;
    Memory after;
    // A listing with the engine's and the client's peaks reset before it;
    // the peaks it reached are kept.
    const auto measured = [&](IKxObject* folder, Phases* phases, uint64_t* engineHwm, uint64_t* overBefore) {
        const Memory before = ReadMemory(engine);
        ResetPeak(engine);
        ResetPeak(self);
        const double t = List(s, folder, n, phases);
        const Memory during = ReadMemory(engine);
        *engineHwm = std::max(*engineHwm, during.peakKiB);
        clientHwm = std::max(clientHwm, ReadMemory(self).peakKiB);
        if (overBefore && during.peakKiB > before.residentKiB)
            *overBefore = std::max(*overBefore, during.peakKiB - before.residentKiB);
        return t;
    };
    for (auto _ : state) {
        CKxPtr<IKxObject> folder = s.Folder(n, round);
        if (!folder) {
            state.SkipWithError("no folder left to list for the first time");
            return;
        }
        // The floor goes first in even rounds and last in odd ones.
        const bool floorFirst = round % 2 == 0;
        const double floorBefore = floorFirst ? floor.Run() : 0;
        const double before = reference.Select();
        const double cpuStart = s.EngineCpuSeconds();
        uint64_t roundHwmFirst = 0, roundHwmRelist = 0, roundOver = 0;
        const double f = measured(folder, &firstPhases, &roundHwmFirst, &roundOver);
        const double cpuFirst = s.EngineCpuSeconds();
        const double r = measured(folder, &relistPhases, &roundHwmRelist, nullptr);
        const double cpuRelist = s.EngineCpuSeconds();
        const double afterSelect = reference.Select();
        const double floorAfter = floorFirst ? 0 : floor.Run();
        after = ReadMemory(engine);
        if (before < 0 || afterSelect < 0 || f < 0 || r < 0 || floorBefore < 0 || floorAfter < 0) {
            state.SkipWithError("a listing, the SELECT or the floor failed");
            return;
        }
        std::fprintf(stderr,
                     "phonelist %d round %d: first %.1f us/obj (floor %.1f), relist %.1f us/obj; engine MiB: "
                     "peak first %.1f (+%.1f over before), peak relist %.1f, after %.1f\n",
                     n, round, 1e6 * f / n, 1e6 * (floorBefore + floorAfter) / n, 1e6 * r / n, MiB(roundHwmFirst),
                     MiB(roundOver), MiB(roundHwmRelist), MiB(after.residentKiB));
        engineHwmFirst = std::max(engineHwmFirst, roundHwmFirst);
        engineHwmRelist = std::max(engineHwmRelist, roundHwmRelist);
        peakOverBefore = std::max(peakOverBefore, roundOver);
        ++round;
        state.SetIterationTime(f + r);
        first += f;
        relist += r;
        floorTime += floorBefore + floorAfter;
        if (cpuStart < 0 || cpuRelist < 0)
            cpuKnown = false;
        engineFirst += cpuFirst - cpuStart;
        engineRelist += cpuRelist - cpuFirst;
        select += (before + afterSelect) / 2;
    }
    const double objects = static_cast<double>(state.iterations()) * n;
    state.counters["us_first"] = 1e6 * first / objects;
    state.counters["us_relist"] = 1e6 * relist / objects;
    state.counters["us_select"] = 1e6 * select / objects;
    state.counters["us_floor"] = 1e6 * floorTime / objects;
    state.counters["x_first"] = first / select;
    state.counters["x_relist"] = relist / select;
    state.counters["x_first_floor"] = first / floorTime;
    if (idle.residentKiB && after.residentKiB) {
        state.counters["engine_idle_MiB"] = MiB(idle.residentKiB);
        state.counters["engine_hwm_first_MiB"] = MiB(engineHwmFirst);
        state.counters["engine_hwm_relist_MiB"] = MiB(engineHwmRelist);
        state.counters["engine_after_MiB"] = MiB(after.residentKiB);
        state.counters["engine_KiB_kept"] =
            after.residentKiB > idle.residentKiB ? static_cast<double>(after.residentKiB - idle.residentKiB) / objects : 0;
        state.counters["engine_KiB_peak"] = static_cast<double>(peakOverBefore) / n;
    }
    state.counters["client_hwm_MiB"] = MiB(clientHwm);
    if (cpuKnown) {
        state.counters["cpu_first"] = 1e6 * engineFirst / objects;
        state.counters["cpu_relist"] = 1e6 * engineRelist / objects;
    }
    // Where the time goes, per object: the refresh, the batches, the end.
    for (auto [name, phases] : {std::pair{"first", &firstPhases}, std::pair{"relist", &relistPhases}}) {
        state.counters[std::string("us_") + name + "_begin"] = 1e6 * phases->begin / objects;
        state.counters[std::string("us_") + name + "_next"] = 1e6 * phases->next / objects;
        state.counters[std::string("us_") + name + "_end"] = 1e6 * phases->end / objects;
    }
}
BENCHMARK(BM_PhoneFolderVsSelect)
    ->Arg(10000)
    ->Apply([](benchmark::internal::Benchmark* b) {
        if (Large())
            b->Arg(100000);
    })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);

// The frames of one child's read by index: the request (context and
// position) and the reply (the child's record), as the pipe writes them.
bool ChildFrames(IKxObject* child, size_t* request, size_t* reply)
{
    using namespace Kx::Client;
    std::vector<uint8_t> frame;
    CKxPtr<CKxCommand> asked = NewCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt}, Kx::kCmdDefaultTimeout);
    if (SetValue(asked.Get(), Cmd::kParamContextHandle, uint64_t{1}) != KX_OK
        || SetUInt32Param(asked.Get(), Cmd::kParamPosition, 1) != KX_OK
        || SaveCommandFrame(asked.Get(), &frame) != KX_OK)
        return false;
    *request = frame.size();
    uint32_t cls = 0;
    Guid type;
    CKxVariant record;
    CKxPtr<CKxCommand> answered = NewCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt}, Kx::kCmdDefaultTimeout);
    if (child->GetClass(&cls) != KX_OK || child->GetType(&type) != KX_OK
        || record.SetObjectRecord(cls, type, child) != KX_OK || answered->SetParam(Cmd::kParamObject, &record) != KX_OK
        || SaveCommandFrame(answered.Get(), &frame) != KX_OK)
        return false;
    *reply = frame.size();
    return true;
}

// A bare blocking ping-pong on a socket pair: `request` bytes there,
// `reply` bytes back, the far end on its own thread.
struct BareAsymmetric {
    KxBench::BarePair pair;
    std::vector<uint8_t> out, in;
    std::thread far;
    BareAsymmetric(size_t request, size_t reply) : out(request), in(reply)
    {
        far = std::thread([this] {
            std::vector<uint8_t> got(out.size()), answer(in.size());
            while (KxBench::ReadFull(pair.b, got.data(), got.size())
                   && KxBench::WriteFull(pair.b, answer.data(), answer.size())) {
            }
        });
    }
    ~BareAsymmetric()
    {
        shutdown(pair.a, SHUT_RDWR);
        far.join();
    }
    bool RoundTrip()
    {
        return KxBench::WriteFull(pair.a, out.data(), out.size()) && KxBench::ReadFull(pair.a, in.data(), in.size());
    }
};

void BM_NextPerChildVsBareSocket(benchmark::State& state)
{
    Setup& s = TheSetup();
    CKxPtr<IKxObject> folder;
    CKxPtr<IKxObjectEnumerator> e;
    if (s.Ready())
        folder = s.Folder(10000, 0);
    if (!folder || s.Api().EnumObjectsBegin(s.handle, 0, folder.Get(), e.ResetForOutput()) != KX_OK) {
        state.SkipWithError("no listed folder");
        return;
    }
    uint32_t count = 0, at = 0;
    if (e->GetCount(nullptr, &count) != KX_OK || count == 0) {
        state.SkipWithError("the folder lists nothing");
        return;
    }
    size_t request = 0, reply = 0;
    {
        CKxPtr<IKxObject> first;
        if (s.Api().EnumObjectsNext(e.Get(), first.ResetForOutput()) != KX_OK || !ChildFrames(first, &request, &reply)
            || s.Api().EnumObjectsReset(e.Get()) != KX_OK) {
            state.SkipWithError("no child to measure");
            return;
        }
    }
    const auto ours = [&] {
        if (at == count) {
            if (s.Api().EnumObjectsReset(e.Get()) != KX_OK)
                return false;
            at = 0;
        }
        ++at;
        CKxPtr<IKxObject> child;
        return s.Api().EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK;
    };
    BareAsymmetric bare(request, reply);
    KxBench::RoundTripsAgainst(state, [&] { return bare.RoundTrip(); }, ours);
    state.counters["request_bytes"] = static_cast<double>(request);
    state.counters["reply_bytes"] = static_cast<double>(reply);
    IgnoreResult(s.Api().EnumObjectsEnd(e.Detach())); // the measurement is done
}
BENCHMARK(BM_NextPerChildVsBareSocket)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
