// A 1 GiB file added to a folder of a drive (CKxFolderEnumerator::AddEntry:
// the written-beside-then-renamed copy a client's add runs), against `cp`
// of the same file into the same disk, taking turns going first in the same
// run. The page cache holds the source for both.
//
// Counters: "add_s" and "cp_s" the mean times, "ratio_cp_over_add" cp's time
// over the add's (1.0: as fast as cp), "progress_reports" the progress
// reports one add sent (start, at most one per percent, end).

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

class CountingSink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Kx::Result OnCommitAdded(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t, uint32_t, IKxString*) override
    {
        ++reports;
        return Kx::KX_OK;
    }
    int reports = 0;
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

double TimeAdd(const std::string& source, const std::string& into, int* reports)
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
                            static_cast<IKxObject*>(added.Get()), result.ResetForOutput(), 0)
        != Kx::KX_OK)
        std::abort();
    const double took = Since(start);
    *reports = sink->reports;
    Kx::IgnoreResult(folder->Uninitialize()); // a benchmark's folder object ends with it
    return took;
}

double TimeCp(const std::string& source, const std::string& into)
{
    const std::string target = into + "/copy.bin";
    const char* argv[] = {"cp", source.c_str(), target.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        std::abort();
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return Since(start);
}

void Clear(const std::string& path)
{
    fs::remove_all(path);
    fs::create_directories(path);
}

void BM_AddEntryAgainstCp_1GiB(benchmark::State& state)
{
    KxBenchFolder folder("kx-filesystem-bench");
    const std::string source = folder.path + "/source.bin";
    MakeFile(source, kFileSize);
    const std::string viaAdd = folder.path + "/add";
    const std::string viaCp = folder.path + "/cp";
    Clear(viaCp);
    TimeCp(source, viaCp); // warms the page cache
    double addTotal = 0;
    double cpTotal = 0;
    int reports = 0;
    bool addFirst = true;
    for (auto _ : state) {
        Clear(viaAdd);
        Clear(viaCp);
        sync();
        double addTime = 0;
        double cpTime = 0;
        if (addFirst) {
            addTime = TimeAdd(source, viaAdd, &reports);
            cpTime = TimeCp(source, viaCp);
        } else {
            cpTime = TimeCp(source, viaCp);
            addTime = TimeAdd(source, viaAdd, &reports);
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
    state.counters["progress_reports"] = reports;
}

} // namespace

BENCHMARK(BM_AddEntryAgainstCp_1GiB)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
