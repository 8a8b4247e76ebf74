// The client wrapper as the application uses it, against the real engine the
// client library starts from a scratch install that holds the test storage
// plug-in (its container lists 100,000 children):
//
//   BM_WrapperEnumVsBatchRead  the container's children walked through a
//     QKxEnumContext (getNext: a wrapper of the factory's class for each),
//     through the library's enumerator read in batches of 256 with nothing
//     on top (the reference: the same commands and proxies, no wrappers) and
//     through the library's KXAPI_EnumObjectsNext (one command a child),
//     taking turns in the same run; "objs/s", "batch_objs/s" and
//     "next_objs/s" are the three rates, "ratio" ours over the batch read's,
//     "x_next" ours over the one-by-one read's.
//   BM_SubResultMemory  a folder of 10,000 items added twice through one
//     batch: every item is a sub-result, kept over both commits until the
//     batch is released; "kib_1", "kib_2" the heap the context holds after
//     each commit, "kib_released" after release, "b_each" bytes a sub-result.
//   BM_OneItemBatches  200 one-item QKxApi::addObjects (one batch each, as
//     the application's one-shot list operations and a folder tree's
//     per-folder copies open them) against the same 200 adds in one
//     addObjects, taking turns in the same run; "ms_each" wall time per
//     one-item batch, "ref_ms_each" the one batch's time per item,
//     "cpu_ms_each" and "ref_cpu_ms_each" the CPU time (this process's and
//     the engine's) per item of each, "ratio" our wall time over the
//     reference's and "cpu_ratio" our CPU time over the reference's (the
//     figure to trust on a loaded machine).
//   BM_OpenQueueCommitRelease  the same with the batch by hand: 200 times
//     manageObjects, addObject, commit, release on one context each.
//   BM_SessionOfItsOwn  what a batch on a session opened and closed for it
//     alone pays: 20 times a thread that opens a client-library session
//     and closes it ("open_ms", "close_ms" each), against 20 one-item
//     batches ("batch_ms" each).
#include "CKxAPI.h"
#include "KxBenchRoundTrip.h"
#include "KxBenchWrapperInstall.h"
#include "QKxApi.h"
#include "QKxContainers.h"
#include "QKxGuid.h"
#include "QKxManageContext.h"
#include "TestStorageIds.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Kx::App;

namespace {

using namespace Kx;
using KxBench::Seconds;
namespace fs = std::filesystem;

constexpr uint32_t kChildren = 100000;
constexpr uint32_t kFolderItems = 10000;

// The scratch install with the container's children made (its first
// listing makes them).
class Setup {
public:
    Setup()
        : m_install("kx-bench-wrapper",
                    [](const fs::path&) {
                        setenv(KxTestStorage::kChildrenVariable, std::to_string(kChildren).c_str(), 1);
                        return true;
                    })
    {
        container = m_install.Child(m_install.Bus().Get(), KxTestStorage::kContainer);
        m_ready = container.IsValid() && m_install.Child(container.Get(), KxTestStorage::kFolder).IsValid();
    }
    bool Ready() const { return m_ready; }
    uint32_t Session() const { return m_install.Session(); }

private:
    KxBench::WrapperInstall m_install; // first made, last gone: it ends the session

public:
    CKxPtr<IKxObject> container;

private:
    bool m_ready = false;
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// This process's CPU time (user and system), in seconds.
double CpuSeconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec)
           + static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// The CPU time (user and system), in seconds, of the engine this run
// started (the process running this build's engine program): most of a
// batch's work is done there, out of this process's reach. 0 when none.
double EngineCpuSeconds()
{
    std::error_code ec;
    const fs::path program = fs::canonical(KX_ENGINE_PROGRAM, ec);
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::error_code exeError;
        if (fs::read_symlink(entry.path() / "exe", exeError) != program || exeError)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the name (which may hold spaces): state is the
        // 3rd field, utime the 14th and stime the 15th.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                user = std::stoull(field);
            else if (i == 15)
                system = std::stoull(field);
        }
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// This process's and the engine's CPU time together.
double AllCpuSeconds() { return CpuSeconds() + EngineCpuSeconds(); }

constexpr int kBatches = 200;

// `n` new audio items (not yet added), each in a list of its own.
bool NewItems(int n, std::vector<std::unique_ptr<QKxObjectList>>& lists)
{
    lists.clear();
    for (int i = 0; i < n; ++i) {
        CKxPtr<IKxObject> item;
        if (CKxAPI::instance().CreateObject(kClassItem, KxTestStorage::kTypeAudio, IID_IKxObject,
                                            reinterpret_cast<void**>(item.ResetForOutput()))
                != KX_OK
            || item->SetName(u"one") != KX_OK)
            return false;
        lists.push_back(std::make_unique<QKxObjectList>());
        lists.back()->append(new QKxObject(item.Get()));
    }
    return true;
}

// The 200 adds as 200 batches of one (`oneBatch`) and as one batch, taking
// turns (who goes first alternates); the counters described at the top.
void BatchesAgainstOne(benchmark::State& state, const std::function<bool(QKxContainerObject&, QKxObject*)>& oneBatch)
{
    Setup& s = TheSetup();
    if (!s.Ready()) {
        state.SkipWithError("no session with the engine");
        return;
    }
    QKxApi api; // its list operations run on the container's batches, not on its session
    QKxContainerObject container(s.container.Get());
    std::vector<std::unique_ptr<QKxObjectList>> lists;
    const auto ours = [&](double* cpu) -> double {
        if (!NewItems(kBatches, lists))
            return -1;
        const double cpuStart = AllCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& list : lists) {
            if (!oneBatch(container, list->first()))
                return -1;
        }
        const double wall = Seconds(start);
        *cpu = AllCpuSeconds() - cpuStart;
        return wall;
    };
    const auto reference = [&](double* cpu) -> double {
        if (!NewItems(kBatches, lists))
            return -1;
        QKxObjectList all;
        for (const auto& list : lists)
            all.append(new QKxObject(*list->first()));
        const double cpuStart = AllCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const bool added = api.addObjects(&container, all, 0, nullptr) == KX_OK;
        const double wall = Seconds(start);
        *cpu = AllCpuSeconds() - cpuStart;
        return added ? wall : -1;
    };
    double oursTotal = 0, refTotal = 0, cpuTotal = 0, refCpuTotal = 0;
    bool refFirst = true;
    for (auto _ : state) {
        double o = 0, r = 0, cpu = 0, refCpu = 0;
        if (refFirst) {
            r = reference(&refCpu);
            o = ours(&cpu);
        } else {
            o = ours(&cpu);
            r = reference(&refCpu);
        }
        refFirst = !refFirst;
        if (o < 0 || r < 0) {
            state.SkipWithError("an add failed");
            return;
        }
        state.SetIterationTime(o);
        oursTotal += o;
        refTotal += r;
        cpuTotal += cpu;
        refCpuTotal += refCpu;
    }
    const double n = static_cast<double>(state.iterations()) * kBatches;
    state.counters["ms_each"] = oursTotal * 1000 / n;
    state.counters["ref_ms_each"] = refTotal * 1000 / n;
    state.counters["cpu_ms_each"] = cpuTotal * 1000 / n;
    state.counters["ref_cpu_ms_each"] = refCpuTotal * 1000 / n;
    state.counters["ratio"] = refTotal > 0 ? oursTotal / refTotal : 0;
    state.counters["cpu_ratio"] = refCpuTotal > 0 ? cpuTotal / refCpuTotal : 0;
}

void BM_OneItemBatches(benchmark::State& state)
{
    QKxApi api;
    BatchesAgainstOne(state, [&](QKxContainerObject& container, QKxObject* item) {
        QKxObjectList one;
        one.append(new QKxObject(*item));
        return api.addObjects(&container, one, 0, nullptr) == KX_OK;
    });
}
BENCHMARK(BM_OneItemBatches)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenQueueCommitRelease(benchmark::State& state)
{
    BatchesAgainstOne(state, [](QKxContainerObject& container, QKxObject* item) {
        QKxManageContext batch;
        const bool done = container.manageObjects(batch) == KX_OK && batch.addObject(item) == KX_OK
                          && batch.commit() == KX_OK;
        batch.release();
        return done;
    });
}
BENCHMARK(BM_OpenQueueCommitRelease)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SessionOfItsOwn(benchmark::State& state)
{
    constexpr int kRounds = 20;
    Setup& s = TheSetup();
    if (!s.Ready()) {
        state.SkipWithError("no session with the engine");
        return;
    }
    QKxApi api;
    QKxContainerObject container(s.container.Get());
    double openTotal = 0, closeTotal = 0, batchTotal = 0;
    for (auto _ : state) {
        bool ok = true;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds && ok; ++i) {
            std::thread([&] {
                CKxAPI& binder = CKxAPI::instance();
                uint32_t session = 0;
                auto at = std::chrono::steady_clock::now();
                ok = binder.Initialize(&session) == KX_OK && session != 0;
                openTotal += Seconds(at);
                at = std::chrono::steady_clock::now();
                ok = binder.Terminate(session, 0) == KX_OK && ok;
                closeTotal += Seconds(at);
            }).join();
        }
        std::vector<std::unique_ptr<QKxObjectList>> lists;
        ok = ok && NewItems(kRounds, lists);
        const auto batches = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds && ok; ++i)
            ok = api.addObjects(&container, *lists[static_cast<size_t>(i)], 0, nullptr) == KX_OK;
        batchTotal += Seconds(batches);
        if (!ok) {
            state.SkipWithError("a session or a batch failed");
            return;
        }
        state.SetIterationTime(Seconds(start));
    }
    const double n = static_cast<double>(state.iterations()) * kRounds;
    state.counters["open_ms"] = openTotal * 1000 / n;
    state.counters["close_ms"] = closeTotal * 1000 / n;
    state.counters["batch_ms"] = batchTotal * 1000 / n;
}
BENCHMARK(BM_SessionOfItsOwn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_WrapperEnumVsBatchRead(benchmark::State& state)
{
    Setup& s = TheSetup();
    if (!s.Ready()) {
        state.SkipWithError("no session with the engine");
        return;
    }
    QKxContainerObject container(s.container.Get());
    // The benchmarks before this one add children to the same container: a
    // walk must read what the engine counts at its start, never fewer than
    // the fixture's own.
    uint32_t expected = 0;
    {
        QKxEnumContext context;
        if (container.enumObjects(0, context) == KX_OK)
            expected = context.getCount();
    }
    if (expected < kChildren + 1) {
        state.SkipWithError("the container holds fewer children than it was given");
        return;
    }
    const auto ours = [&]() -> double {
        QKxEnumContext context;
        const auto start = std::chrono::steady_clock::now();
        if (container.enumObjects(0, context) != KX_OK)
            return -1;
        uint32_t n = 0;
        QKxObject* child = nullptr;
        while (context.getNext(&child) == KX_OK) {
            delete child;
            ++n;
        }
        return n == expected ? Seconds(start) : -1;
    };
    // A walk through the exports, `read` counting the children it reads
    // (false: the read failed).
    const auto bare = [&](const std::function<bool(IKxObjectEnumerator*, uint32_t*)>& read) -> double {
        CKxAPI& api = CKxAPI::instance();
        const auto start = std::chrono::steady_clock::now();
        CKxPtr<IKxObjectEnumerator> e;
        if (api.EnumObjectsBegin(s.Session(), 0, s.container.Get(), e.ResetForOutput()) != KX_OK)
            return -1;
        uint32_t n = 0;
        const bool whole = read(e.Get(), &n);
        if (api.EnumObjectsEnd(e.Detach()) != KX_OK || !whole)
            return -1;
        return n == expected ? Seconds(start) : -1;
    };
    const auto batches = [&] {
        return bare([](IKxObjectEnumerator* e, uint32_t* n) {
            for (;;) {
                CKxPtr<IKxObjectList> batch;
                if (e->EnumObjectsNextN(nullptr, QKxEnumContext::kReadAhead, batch.ResetForOutput()) != KX_OK)
                    return false;
                if (batch->GetCount() == 0)
                    return true;
                *n += batch->GetCount();
            }
        });
    };
    const auto oneByOne = [&] {
        return bare([](IKxObjectEnumerator* e, uint32_t* n) {
            CKxPtr<IKxObject> child;
            while (CKxAPI::instance().EnumObjectsNext(e, child.ResetForOutput()) == KX_OK)
                ++*n;
            return true;
        });
    };
    double oursTotal = 0, batchTotal = 0, nextTotal = 0;
    int turn = 0;
    for (auto _ : state) {
        // Each takes each place in turn.
        double t[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            t[which] = which == 0 ? ours() : which == 1 ? batches() : oneByOne();
        }
        turn = (turn + 1) % 3;
        if (t[0] < 0 || t[1] < 0 || t[2] < 0) {
            state.SkipWithError("a walk failed");
            break;
        }
        state.SetIterationTime(t[0]);
        oursTotal += t[0];
        batchTotal += t[1];
        nextTotal += t[2];
    }
    const double objects = static_cast<double>(state.iterations()) * expected;
    if (oursTotal > 0 && batchTotal > 0 && nextTotal > 0) {
        state.counters["objs/s"] = objects / oursTotal;
        state.counters["batch_objs/s"] = objects / batchTotal;
        state.counters["next_objs/s"] = objects / nextTotal;
        state.counters["ratio"] = batchTotal / oursTotal;
        state.counters["x_next"] = nextTotal / oursTotal;
    }
}
BENCHMARK(BM_WrapperEnumVsBatchRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_SubResultMemory(benchmark::State& state)
{
    Setup& s = TheSetup();
    if (!s.Ready()) {
        state.SkipWithError("no session with the engine");
        return;
    }
    QKxContainerObject container(s.container.Get());
    // A folder of 10,000 items, made once.
    QKxObject* made = nullptr;
    std::unique_ptr<QKxContainerObject> source;
    {
        QKxManageContext fill;
        // The folder is added at once, then filled in one batch.
        CKxPtr<IKxObject> blank;
        if (CKxAPI::instance().CreateObject(kClassContainer, KxTestStorage::kTypeFolder, IID_IKxObject,
                                            reinterpret_cast<void**>(blank.ResetForOutput()))
                != KX_OK
            || blank->SetName(u"Ten thousand") != KX_OK) {
            state.SkipWithError("no folder template");
            return;
        }
        QKxObject blankWrapper(blank.Get());
        Guid folderId;
        if (container.addObject(&blankWrapper) != KX_OK || blank->GetOid(&folderId) != KX_OK
            || container.getObject(guidToQUuid(folderId), &made) != KX_OK) {
            state.SkipWithError("the folder was not added");
            return;
        }
        source.reset(qobject_cast<QKxContainerObject*>(made));
        if (!source || source->manageObjects(fill) != KX_OK) {
            state.SkipWithError("no batch on the folder");
            return;
        }
        for (uint32_t i = 0; i < kFolderItems; ++i) {
            CKxPtr<IKxObject> item;
            if (CKxAPI::instance().CreateObject(kClassItem, KxTestStorage::kTypeAudio, IID_IKxObject,
                                                reinterpret_cast<void**>(item.ResetForOutput()))
                    != KX_OK
                || item->SetName(u"song") != KX_OK) {
                state.SkipWithError("no item template");
                return;
            }
            QKxObject wrapped(item.Get());
            if (fill.addObject(&wrapped) != KX_OK) {
                state.SkipWithError("an add was refused");
                return;
            }
        }
        fill.disableNotifications();
        if (fill.commit() != KX_OK) {
            state.SkipWithError("the folder was not filled");
            return;
        }
    }
    double kib1 = 0, kib2 = 0, kibReleased = 0, each = 0;
    for (auto _ : state) {
        QKxManageContext batch;
        if (container.manageObjects(batch) != KX_OK) {
            state.SkipWithError("no batch on the container");
            break;
        }
        const size_t before = HeapInUse();
        size_t after[2] = {0, 0};
        qsizetype kept = 0;
        for (int round = 0; round < 2; ++round) {
            if (batch.addObject(source.get()) != KX_OK || batch.commit() != KX_OK) {
                state.SkipWithError("the folder was not added");
                break;
            }
            after[round] = HeapInUse();
        }
        QKxResultList sub;
        if (batch.getSubResults(&sub) == KX_OK)
            kept = sub.size();
        sub.clear();
        batch.release();
        const size_t released = HeapInUse();
        kib1 = (static_cast<double>(after[0]) - static_cast<double>(before)) / 1024;
        kib2 = (static_cast<double>(after[1]) - static_cast<double>(before)) / 1024;
        kibReleased = (static_cast<double>(released) - static_cast<double>(before)) / 1024;
        each = kept > 0 ? kib2 * 1024 / static_cast<double>(kept) : 0;
        state.counters["sub_results"] = static_cast<double>(kept);
    }
    state.counters["kib_1"] = kib1;
    state.counters["kib_2"] = kib2;
    state.counters["kib_released"] = kibReleased;
    state.counters["b_each"] = each;
}
BENCHMARK(BM_SubResultMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
