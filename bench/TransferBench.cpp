// The drop transfer as the application runs it, against the real engine with
// the file-system plug-in, the audio parser and a simulated phone (the
// application's engine harness):
//
//   BM_DropVsCopy  about 1 GiB of music files of mixed sizes (32 MiB, 4 MiB
//     and 256 KiB) dropped onto a simulated phone through the drop
//     operation on a runner thread, against `cp -r` of the same files into
//     a fresh folder. The drop holds files and folders: the 32 MiB and
//     256 KiB files are dropped as files (two groups, filed by their tags
//     into the music library), the 4 MiB files as one folder with four
//     sub-folders (made again under the library's save folder). New names
//     and titles for every drop; the copies deleted again through the
//     engine after each drop. A third run drops them again with no one
//     hearing the progress (the operation's progress signal connected to
//     nothing), so the cost of the progress signals shows. The three take
//     turns going first, one round per iteration (KX_BENCH_TRANSFER_ROUNDS
//     rounds, default 6: each goes first equally often; each round's times
//     go to stderr). Counters, all medians over the rounds, so that a round
//     slowed by another program on the machine does not move them:
//       MiB_per_s, cp_MiB_per_s, ratio_drop_to_cp (drop time over cp's),
//       progress_cost_pct (per round, the drop with a receiver over the one
//       without, in percent, wall time), progress_cpu_cost_pct (the same in
//       processor time: this process and its children, the engine among
//       them; the machine's other load does not count there),
//       progress_signals (heard per drop).
//
// Run with the harness on tmpfs: TMPDIR on a tmpfs folder (the phone, the
// PC's files and cp's target all live below it).
// Size: KX_BENCH_TRANSFER_MIB overrides the MiB dropped (default 1024).
#include "AppEngineHarness.h"
#include "KxBenchDrop.h"
#include "EngineErrorMapper.h"
#include "KxAppUtilities.h"
#include "KxObjectIds.h"
#include "KxOperationsRunner.h"
#include "LocalDropTransferOperation.h"
#include "OperationResults.h"
#include "ProgressInterface.h"
#include "QKxApi.h"
#include "QKxGuid.h"
#include "QKxManageContext.h"
#include "QKxStorages.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <vector>

using namespace Kx::App;

namespace {

namespace fs = std::filesystem;
using KxBench::CpuSeconds;
using KxBench::EnvNumber;
using KxBench::Median;
using KxBench::Track;
using Clock = std::chrono::steady_clock;

QUuid Q(const Kx::Guid& id) { return guidToQUuid(id); }

// The drop with no one hearing its progress: the progress signal reaches no
// receiver, everything else as in the application.
class UnheardDrop : public LocalDropTransferOperation {
public:
    [[nodiscard]] bool connectSignals(QObject* receiver) override
    {
        const bool ok = LocalDropTransferOperation::connectSignals(receiver);
        disconnect(this, &KxCommonOperations::transferProgressValueChanged, nullptr, nullptr);
        return ok;
    }
};

struct Setup {
    std::unique_ptr<KxTest::AppEngineHarness> harness;
    QKxApi api;
    std::string audio;
    QUuid phone;
    fs::path cpSource;
    QStringList cpPaths;
    uint64_t bytes = 0;
    int files = 0;
    int drops = 0;
    bool ready = false;
    std::string error;

    Setup()
    {
        harness = KxBench::StartHarness({KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM},
                                        &audio, &error);
        if (!harness)
            return;
        if (!harness->MakePhone("p1", {"--path", "sim:bench", "--model-code", "TD-420", "--no-contacts", "--no-icon"})) {
            error = "no phone";
            return;
        }
        if (api.Initialize() != Kx::KX_OK) {
            error = "no engine session";
            return;
        }
        for (int i = 0; i < 600 && phone.isNull(); ++i) {
            QKxDeviceList devices;
            if (api.getManagedDevices(devices) == Kx::KX_OK) {
                for (QKxDevice* d : std::as_const(devices)) {
                    QKxStorageList storages;
                    if (d->getOid() != Q(KX_ID_LOCAL_COMPUTER)
                        && api.getStorages(d->getOid(), Q(KX_SERVICE_MULTIMEDIA), storages) == Kx::KX_OK
                        && !storages.isEmpty())
                        phone = d->getOid();
                }
            }
            if (phone.isNull())
                QThread::msleep(100);
        }
        if (phone.isNull()) {
            error = "the engine did not list the phone";
            return;
        }
        cpSource = Files("CpSource", &cpPaths);
        ready = true;
    }
    ~Setup()
    {
        if (api.session() != 0)
            Kx::IgnoreResult(api.Terminate()); // the run is over either way
    }

    // Deletes a drop's copies from the phone (see KxBench::DeleteCopies).
    bool Clear(const UidList& ids) { return KxBench::DeleteCopies(api, phone, ids); }

    // The first failure of the run is its error.
    void Fail(const std::string& what)
    {
        if (error.empty())
            error = what;
    }

    // The mix below Music/<name>, scaled to the size asked for: a quarter in
    // 32 MiB files, five eighths in 4 MiB files (in four sub-folders of one
    // folder), an eighth in 256 KiB files; every title and name new, so
    // that nothing is on the phone already. *paths gets what a drop of it
    // drops: the files of the first and last kind, and the folder of the
    // second. Its folder is the answer.
    fs::path Files(const std::string& name, QStringList* paths)
    {
        const uint64_t total = EnvNumber("KX_BENCH_TRANSFER_MIB", 1024) << 20;
        const fs::path root = harness->Music() / name;
        const struct {
            const char* folder;
            uint64_t size;
            uint64_t share; // in eighths
            int subFolders;
        } kinds[] = {{"Large", 32ull << 20, 2, 0}, {"Album", 4ull << 20, 5, 4}, {"Small", 256ull << 10, 1, 0}};
        bytes = 0;
        paths->clear();
        for (const auto& k : kinds) {
            const uint64_t count = std::max<uint64_t>(1, total * k.share / 8 / k.size);
            for (uint64_t i = 0; i < count; ++i) {
                fs::path folder = root / k.folder;
                if (k.subFolders)
                    folder /= "Disc " + std::to_string(i % k.subFolders + 1);
                const std::string id = name + "-" + std::to_string(++files);
                const std::string body = Track("Track " + id, audio, k.size);
                harness->AddLocalFile(folder, id + ".mp3", body);
                bytes += body.size();
                if (!k.subFolders)
                    *paths << QString::fromStdString((folder / (id + ".mp3")).string());
            }
            if (k.subFolders)
                *paths << QString::fromStdString((root / k.folder).string());
        }
        return root;
    }

    // One drop of new files onto the phone on a runner thread; its seconds, or a
    // negative number when it failed. `heard` counts the progress signals
    // that reached this thread.
    template <class Op>
    double Drop(int* heard, double* cpu)
    {
        QStringList dropped;
        const fs::path source = Files("Drop" + std::to_string(++drops), &dropped);
        double seconds = -1;
        {
            KxOperationsRunner runner;
            auto* op = new Op();
            runner.addOperation(op);
            runner.start();
            QThread::msleep(1000); // the runner's session is open before the clock starts
            auto* receiver = new ProgressInterface(ToDeviceMusic);
            std::atomic<int> progress{0};
            bool ended = false;
            QObject context;
            QObject::connect(receiver, &ProgressInterface::transferProgressValueChanged, &context,
                             [&](quint32, quint32) { ++progress; });
            // Waits in an event loop, as the application does: a loop that
            // polls for events would take a processor from the engine.
            QEventLoop wait;
            QObject::connect(receiver, &ProgressInterface::finished, &context, [&] {
                ended = true;
                wait.quit();
            });
            QTimer::singleShot(std::chrono::minutes(30), &wait, &QEventLoop::quit);
            const auto start = Clock::now();
            const double cpuStart = CpuSeconds();
            receiver->addRef(); // the request's reference
            op->transferFilesToDevice(dropped, phone, receiver);
            if (!ended)
                wait.exec();
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            *cpu = CpuSeconds() - cpuStart;
            std::unique_ptr<AbstractOperationResult> result(receiver->cloneResult());
            auto* drop = dynamic_cast<LocalDropTransferResult*>(result.get());
            if (!ended || !drop)
                Fail("the drop did not end");
            else if (drop->status != Kx::KX_OK)
                Fail("the drop failed: " + resultCodeName(static_cast<uint32_t>(drop->status)).toStdString());
            else if (drop->transferredIds.size() == 0)
                Fail("the drop copied nothing");
            else
                seconds = took;
            if (drop && !Clear(drop->transferredIds))
                std::fprintf(stderr, "the drop's copies were not all deleted from the phone\n");
            *heard = progress;
            receiver->release();
            runner.stop();
            runner.wait();
        }
        std::error_code ignored;
        fs::remove_all(source, ignored);
        return seconds;
    }

    // cp -r of the same files into a fresh folder; its seconds, or negative.
    double Copy()
    {
        const fs::path target = harness->Home() / "cp-target";
        std::error_code ignored;
        fs::remove_all(target, ignored);
        fs::create_directories(target);
        std::string command = "cp -r";
        for (const fs::directory_entry& source : fs::directory_iterator(cpSource))
            command += " '" + source.path().string() + "'";
        command += " '" + target.string() + "/'";
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        fs::remove_all(target, ignored);
        if (status != 0) {
            Fail("cp failed");
            return -1;
        }
        return took;
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

void BM_DropVsCopy(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::vector<double> heardTimes, unheardTimes, cpTimes, costs, cpuCosts;
    int heardSignals = 0, rounds = 0;
    for (auto _ : state) {
        double times[3] = {-1, -1, -1};
        double cpu[2] = {0, 0};
        for (int k = 0; k < 3; ++k) {
            const int which = (k + rounds) % 3;
            int heard = 0;
            if (which == 0) {
                times[0] = s.Drop<LocalDropTransferOperation>(&heard, &cpu[0]);
                heardSignals += heard;
            } else if (which == 1) {
                times[1] = s.Drop<UnheardDrop>(&heard, &cpu[1]);
            } else {
                times[2] = s.Copy();
            }
        }
        if (times[0] < 0 || times[1] < 0 || times[2] < 0) {
            state.SkipWithError(s.error.c_str());
            return;
        }
        std::fprintf(stderr, "round %d: drop %.2f s (cpu %.2f s), unheard drop %.2f s (cpu %.2f s), cp %.2f s\n",
                     rounds, times[0], cpu[0], times[1], cpu[1], times[2]);
        if (cpu[1] > 0)
            cpuCosts.push_back((cpu[0] / cpu[1] - 1.0) * 100.0);
        heardTimes.push_back(times[0]);
        unheardTimes.push_back(times[1]);
        cpTimes.push_back(times[2]);
        costs.push_back((times[0] / times[1] - 1.0) * 100.0);
        ++rounds;
        state.SetIterationTime(times[0]);
    }
    const double mib = static_cast<double>(s.bytes) / (1 << 20);
    state.counters["MiB_per_s"] = mib / Median(heardTimes);
    state.counters["cp_MiB_per_s"] = mib / Median(cpTimes);
    state.counters["ratio_drop_to_cp"] = Median(heardTimes) / Median(cpTimes);
    state.counters["progress_cost_pct"] = Median(costs);
    state.counters["progress_cpu_cost_pct"] = Median(cpuCosts);
    state.counters["progress_signals"] = static_cast<double>(heardSignals) / rounds;
    state.counters["MiB"] = mib;
}
BENCHMARK(BM_DropVsCopy)
    ->UseManualTime()
    ->Iterations(static_cast<benchmark::IterationCount>(EnvNumber("KX_BENCH_TRANSFER_ROUNDS", 6)))
    ->Unit(benchmark::kSecond);

} // namespace
