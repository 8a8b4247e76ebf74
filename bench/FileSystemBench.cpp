// A 1 GiB file added to a folder of a drive (CKxFolderEnumerator::AddEntry:
// the written-beside-then-renamed copy a client's add runs), against `cp`
// of the same file into the same disk, taking turns going first in the same
// run. The page cache holds the source for both.
//
// Two cases: a copy to a free name (nothing is replaced, so neither side
// syncs), and a copy over an existing file (flag 0x1), where the add makes
// the new file reach the disk before it takes the old one's place; there
// `cp` is followed by `sync` of the copied file, the nearest a shell gets.
//
// Counters: "add_s" and "cp_s" the mean times, "ratio_cp_over_add" cp's time
// over the add's (1.0: as fast as cp), "progress_reports" the progress
// reports (kind 3) one add sent, "item_reports" all its item reports (the
// start and end reports too).

#include "KxBenchFolder.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFolderEnumerator.h"
#include "KxFsObjects.h"
#include "KxObjectNtf.h"
#include "KxStorageSession.h"
#include "KxVariant.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace Kx::FileSystem;

constexpr uint64_t kFileSize = 1ull << 30;
constexpr uint32_t kItemProgress = 3;
constexpr uint32_t kFlagReplace = 0x1;

struct Reports {
    int progress = 0;
    int items = 0;
};

class CountingSink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Kx::Result OnCommitAdded(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t, IKxString*) override
    {
        ++reports.items;
        if (kind == kItemProgress)
            ++reports.progress;
        return Kx::KX_OK;
    }
    Reports reports;
};

void MakeFile(const std::string& path, uint64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(45);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t done = 0; done < size; done += block.size() * 8) {
        for (auto& w : block)
            w = rng();
        const uint64_t n = std::min<uint64_t>(block.size() * 8, size - done);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    }
    if (!out)
        std::abort();
}

double Since(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double TimeAdd(const std::string& source, const std::string& into, uint32_t flags, Reports* reports)
{
    CKxPtr<CKxFSFolder> folder(new CKxFSFolder());
    folder->SetPath(QString::fromStdString(into));
    if (folder->Initialize() != Kx::KX_OK)
        std::abort();
    CKxPtr<CKxFSFile> added(new CKxFSFile());
    added->SetPath(QString::fromStdString(source));
    CKxPtr<CKxVariant> name(new CKxVariant());
    if (added->Initialize() != Kx::KX_OK || added->SetType(kTypeFile) != Kx::KX_OK
        || name->SetText(u"copy.bin") != Kx::KX_OK || added->SetPropertyImpl(kKeyFileName, name, 1) != Kx::KX_OK)
        std::abort();
    CKxPtr<CountingSink> sink(new CountingSink());
    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    session->EnablePathTable(true);
    session->SetManagerNtf(sink);
    CKxFolderEnumerator enumerator;
    CKxPtr<IKxObject> result;
    const auto start = std::chrono::steady_clock::now();
    if (enumerator.AddEntry(QString::fromStdString(into), static_cast<IKxObject*>(folder.Get()), session,
                            static_cast<IKxObject*>(added.Get()), result.ResetForOutput(), flags)
        != Kx::KX_OK)
        std::abort();
    const double took = Since(start);
    *reports = sink->reports;
    Kx::IgnoreResult(folder->Uninitialize()); // a benchmark's folder object ends with it
    return took;
}

void Run(std::vector<const char*> argv)
{
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0)
        std::abort();
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
}

double TimeCp(const std::string& source, const std::string& into, bool syncAfter)
{
    const std::string target = into + "/copy.bin";
    const auto start = std::chrono::steady_clock::now();
    Run({"cp", source.c_str(), target.c_str()});
    if (syncAfter)
        Run({"sync", target.c_str()});
    return Since(start);
}

void DropCache(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        std::abort();
    close(fd);
}

void Clear(const std::string& path)
{
    fs::remove_all(path);
    fs::create_directories(path);
}

// Replacing: each side's folder already holds a copy.bin of the full size
// (written and synced before the timing starts) that the copy replaces.
void RunAgainstCp(benchmark::State& state, bool replacing)
{
    KxBenchFolder folder("kx-filesystem-bench");
    const std::string source = folder.path + "/source.bin";
    MakeFile(source, kFileSize);
    const std::string viaAdd = folder.path + "/add";
    const std::string viaCp = folder.path + "/cp";
    Clear(viaCp);
    TimeCp(source, viaCp, false); // warms the page cache
    double addTotal = 0;
    double cpTotal = 0;
    Reports reports;
    bool addFirst = true;
    for (auto _ : state) {
        Clear(viaAdd);
        Clear(viaCp);
        if (replacing) {
            TimeCp(source, viaAdd, false);
            TimeCp(source, viaCp, false);
        }
        sync();
        if (replacing) {
            // Neither old copy stays in the page cache: memory the machine
            // has not handed out for a while is slow to touch the first
            // time (seen in virtual machines), and the side that happened
            // to free cached pages just before writing would win by that.
            DropCache(viaAdd + "/copy.bin");
            DropCache(viaCp + "/copy.bin");
        }
        double addTime = 0;
        double cpTime = 0;
        const uint32_t flags = replacing ? kFlagReplace : 0;
        // Each side starts with nothing of the other's left to write back:
        // the second would otherwise be slowed down for the first's pages.
        if (addFirst) {
            addTime = TimeAdd(source, viaAdd, flags, &reports);
            sync();
            cpTime = TimeCp(source, viaCp, replacing);
        } else {
            cpTime = TimeCp(source, viaCp, replacing);
            sync();
            addTime = TimeAdd(source, viaAdd, flags, &reports);
        }
        addFirst = !addFirst;
        state.SetIterationTime(addTime);
        addTotal += addTime;
        cpTotal += cpTime;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["add_s"] = addTotal / static_cast<double>(state.iterations());
    state.counters["cp_s"] = cpTotal / static_cast<double>(state.iterations());
    state.counters["ratio_cp_over_add"] = cpTotal / addTotal;
    state.counters["progress_reports"] = reports.progress;
    state.counters["item_reports"] = reports.items;
}

void BM_AddEntryAgainstCp_1GiB(benchmark::State& state)
{
    RunAgainstCp(state, false);
}

void BM_AddEntryReplacingAgainstCpSync_1GiB(benchmark::State& state)
{
    RunAgainstCp(state, true);
}

} // namespace

BENCHMARK(BM_AddEntryAgainstCp_1GiB)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddEntryReplacingAgainstCpSync_1GiB)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
