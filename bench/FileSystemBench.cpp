// A 1 GiB file added to a folder of a drive (CKxFolderEnumerator::AddEntry:
// the written-beside-then-renamed copy a client's add runs), against `cp`
// of the same file into the same disk, taking turns going first in the same
// run, like for like:
//
//   free name   nothing is replaced, so neither side syncs: the add takes a
//               free name without waiting for the disk, and cp never does.
//   replacing   a copy over an existing file of the full size (flag 0x1):
//               the add makes the new file and its name reach the disk (fsync
//               of the file before the rename, of the folder after); cp's
//               time includes the fsync of its copy and of the folder, made
//               by this process (no second process started for it).
//
// The source sits in the page cache for both sides (checked before each);
// each side starts with nothing of the other's to write back and by removing
// its own copy of the round before (see RunAgainstCp); what starting
// cp costs (cp of an empty file) is timed in each round; both copies are
// compared with the source byte for byte in the first round and by size in
// every round. Counters are medians over the rounds (KX_BENCH_COPY_ROUNDS,
// default 6; each round goes to stderr): see KxBench::CopyRounds, with
// "ours" the add; "progress_reports" the progress reports (kind 3) one add
// sent, "item_reports" all its item reports (the start and end reports too).

#include "KxBenchCopy.h"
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

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace Kx::FileSystem;
using namespace KxBench;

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

SideTime TimeAdd(const std::string& source, const std::string& into, uint32_t flags, Reports* reports)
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
    const SideTime took = TimeSide([&] {
        if (enumerator.AddEntry(QString::fromStdString(into), static_cast<IKxObject*>(folder.Get()), session,
                                static_cast<IKxObject*>(added.Get()), result.ResetForOutput(), flags)
            != Kx::KX_OK)
            std::abort();
    });
    *reports = sink->reports;
    Kx::IgnoreResult(folder->Uninitialize()); // a benchmark's folder object ends with it
    return took;
}

// cp of the source onto copy.bin in `into`; with `syncAfter` the copy and
// the folder are then synced by this process, as the add does for itself.
SideTime TimeCp(const std::string& source, const std::string& into, bool syncAfter)
{
    const std::string target = into + "/copy.bin";
    return TimeSide([&] {
        if (RunSeconds({"cp", source, target}) < 0)
            std::abort();
        if (syncAfter)
            SyncFileAndFolder(target);
    });
}

void Clear(const std::string& path)
{
    fs::remove_all(path);
    fs::create_directories(path);
}

void WarmSource(const std::string& source)
{
    Warm(source);
    if (CachedFraction(source) < 0.99)
        std::abort();
}

void RunAgainstCp(benchmark::State& state, bool replacing)
{
    KxBenchFolder folder("kx-filesystem-bench");
    const std::string source = folder.path + "/source.bin";
    MakeRandomFile(source, kFileSize, 45);
    const std::string viaAdd = folder.path + "/add";
    const std::string viaCp = folder.path + "/cp";
    CopyRounds rounds;
    Reports reports;
    const uint32_t flags = replacing ? kFlagReplace : 0;
    // Each side starts by removing its own copy of the round before, so
    // that both write into memory just freed: memory a virtual machine has
    // not handed out for a while is several times slower to touch the first
    // time, and the side that found only such memory would lose by that
    // alone. A first round, not timed, leaves both sides a copy to remove.
    const auto side = [&](bool add) {
        const std::string& into = add ? viaAdd : viaCp;
        Clear(into);
        if (replacing) {
            // The old copy is written and synced before the clock, and is
            // not left in the page cache for either side.
            if (RunSeconds({"cp", source, into + "/copy.bin"}) < 0)
                std::abort();
            Evict(into + "/copy.bin");
        }
        WarmSource(source);
        sync(); // nothing of the other side's or an earlier round left to write back
        const SideTime took = add ? TimeAdd(source, viaAdd, flags, &reports) : TimeCp(source, viaCp, replacing);
        sync();
        return took;
    };
    rounds.Run(state, replacing ? "replacing" : "free name", folder.path, side, [&](bool first) {
        for (const std::string& into : {viaAdd, viaCp}) {
            std::error_code ec;
            if (fs::file_size(into + "/copy.bin", ec) != kFileSize || ec ||
                (first && !SameBytes(source, into + "/copy.bin"))) {
                std::fprintf(stderr, "the copy in %s differs from its source\n", into.c_str());
                std::abort();
            }
        }
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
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

const auto kRounds = static_cast<benchmark::IterationCount>(EnvNumber("KX_BENCH_COPY_ROUNDS", 6));

} // namespace

BENCHMARK(BM_AddEntryAgainstCp_1GiB)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddEntryReplacingAgainstCpSync_1GiB)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);
