// The PC's change enumeration as the application runs it, against the real
// engine with the file-system plug-in and a simulated phone (the
// application's engine harness):
//
//   BM_LocalChangesVsRawLog  a folder rule over 10,000 tracks and 200
//     playlists of 50 tracks each: one whole enumeration from anchor 0
//     (change log, playlist expansion and the phone check of every item)
//     against walking the same folder library's change log entry by entry
//     through the client library (one command round trip per entry),
//     taking turns in the same run; "entries/s" and "raw_entries/s" are the
//     two rates, "ratio" ours over the raw one.
//
// Sizes: KX_BENCH_TRACKS and KX_BENCH_PLAYLISTS override the counts.
#include "AppEngineHarness.h"
#include "KxBenchRoundTrip.h"
#include "KxObjectIds.h"
#include "LocalChangeEnumerator.h"
#include "ProgressInterface.h"
#include "QKxApi.h"
#include "QKxChangeLog.h"
#include "QKxGuid.h"
#include "QKxStorages.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

using KxBench::Seconds;

QUuid Q(const Kx::Guid& id) { return guidToQUuid(id); }

int Count(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

class Enumerator : public LocalChangeEnumerator {
public:
    using LocalChangeEnumerator::createLibraryForPath;
};

// The harness with the folder's tracks and playlists, read in once.
struct Setup {
    std::unique_ptr<KxTest::AppEngineHarness> harness;
    QKxApi api;
    QUuid phoneId;
    QUuid library;
    ToDeviceRule rule{true};
    int entries = 0;
    bool ready = false;

    Setup()
    {
        static int argc = 1;
        static char name[] = "bench_changeenum";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        registerOperationMetaTypes();
        harness = std::make_unique<KxTest::AppEngineHarness>(KxTest::AppEngineHarness::Built{
            KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM});
        if (!harness->Ready() || !harness->MakePhone("p1", {"--path", "sim:bench", "--no-contacts", "--no-icon", "--empty"}))
            return;
        const int tracks = Count("KX_BENCH_TRACKS", 10000), playlists = Count("KX_BENCH_PLAYLISTS", 200);
        const auto folder = harness->Music() / "Lib";
        for (int i = 0; i < tracks; ++i)
            harness->AddLocalFile(folder, "t" + std::to_string(i) + ".mp3", "track " + std::to_string(i));
        for (int p = 0; p < playlists; ++p) {
            std::string text = "#EXTM3U\n";
            for (int t = 0; t < 50; ++t)
                text += "t" + std::to_string((p * 50 + t) % tracks) + ".mp3\n";
            harness->AddLocalFile(folder, "p" + std::to_string(p) + ".m3u", text);
        }
        if (api.Initialize() != Kx::KX_OK)
            return;
        for (int i = 0; i < 600 && phoneId.isNull(); ++i) {
            QKxDeviceList devices;
            if (api.getManagedDevices(devices) == Kx::KX_OK)
                for (QKxDevice* d : std::as_const(devices))
                    if (d->getOid() != Q(KX_ID_LOCAL_COMPUTER))
                        phoneId = d->getOid();
            if (phoneId.isNull())
                QThread::msleep(100);
        }
        rule.setEnabled(true);
        rule.setLibraryId(kCustomFolderId);
        rule.setLibraryType(Q(KX_TYPE_MUSIC_FILE));
        rule.setFolderLibraryType(Q(KX_STORAGE_MUSIC));
        rule.setFolderPath(QString::fromStdString(folder.string()));
        Enumerator e;
        if (e.createLibraryForPath(&api, library, Q(KX_ID_LOCAL_COMPUTER), Q(KX_STORAGE_MUSIC), rule.folderPath(),
                                   Q(KX_TYPE_MUSIC_FILE), QUuid())
            != Kx::KX_OK)
            return;
        QThread::msleep(1100);  // the engine lists only seconds that have ended
        entries = static_cast<int>(RawWalk());
        ready = !phoneId.isNull() && entries > 0;
    }
    ~Setup()
    {
        if (api.session() != 0)
            Kx::IgnoreResult(api.Terminate());  // the run is over either way
    }

    // The folder library's log from anchor 0, entry by entry.
    quint32 RawWalk()
    {
        QKxStorageList storages;
        if (api.getStorages(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), storages) != Kx::KX_OK)
            return 0;
        for (QKxStorage* s : std::as_const(storages)) {
            if (s->getType() != Q(KX_STORAGE_MUSIC))
                continue;
            QKxChangeLogContext log;
            if (s->enumChangelog(0, library, log) != Kx::KX_OK)
                return 0;
            quint32 read = 0;
            QKxLogItem item;
            while (log.getNext(item) == Kx::KX_OK)
                ++read;
            return read;
        }
        return 0;
    }
    // One whole enumeration as the runner runs it; false when it failed.
    bool Ours()
    {
        auto* pi = new ProgressInterface(ToDeviceMusic);
        pi->addRef();
        LocalChangeEnumerator e;
        e.enumerateChanges(phoneId, Q(KX_TYPE_MUSIC_FILE), {rule}, pi);
        e.runNextOperation(&api);
        std::unique_ptr<AbstractOperationResult> result(pi->cloneResult());
        pi->release();
        return result && result->status == Kx::KX_OK;
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

void BM_LocalChangesVsRawLog(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError("the harness could not be set up");
        return;
    }
    double ours = 0, raw = 0, total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!s.Ours()) {
            state.SkipWithError("the enumeration failed");
            return;
        }
        const double o = Seconds(t0);
        const auto t1 = std::chrono::steady_clock::now();
        // The log the run read: the engine may still be adding the folder's
        // entries, so both sides are counted by what the raw walk finds now.
        total += s.RawWalk();
        const double r = Seconds(t1);
        ours += o;
        raw += r;
        state.SetIterationTime(o);
    }
    state.counters["entries"] = total / static_cast<double>(state.iterations());
    state.counters["entries/s"] = total / ours;
    state.counters["raw_entries/s"] = total / raw;
    state.counters["ratio"] = raw / ours;
}
BENCHMARK(BM_LocalChangesVsRawLog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
