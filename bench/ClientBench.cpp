// The client library as an application uses it (loaded by name, bound by
// export name) against the real engine it starts from a scratch install
// that holds the many-children test plug-in:
//
//   BM_ApiRoundTripVsBareSocket  one command through the exports (an
//     enumeration's reset: one record each way through the session pipe)
//     against a bare blocking ping-pong of the same bytes on a socket pair
//     (the request's frame one way, the reply's the other), taking turns in
//     the same run; "x_bare" is ours over the bare one.
//   BM_ChildRoundTripVsBareSocket  one child read by index
//     (EnumObjectsNextAt: a command, a reply with the child's record and a
//     client-side object made of it) against a bare blocking ping-pong of
//     the same record sizes on a socket pair (the request's bytes one way,
//     the reply's the other), taking turns; "x_bare" ours over the bare
//     one, "req_bytes" and "reply_bytes" the records' sizes.
//   Both run twice: against a bare partner whose far end is a thread of
//   this process (bare_process:0) and against one whose far end is a child
//   process (bare_process:1), as the engine is: on a virtual machine a
//   hand-over between processes alone costs the system far more than one
//   between threads, so only the second compares like with like.
//   Both also count the CPU per round trip (KxBenchRoundTrip.h): ours,
//   apart for the calling thread and for the engine, and the bare pair's.
//   Both start once the engine has gone quiet: at start-up its managed bus
//   lists every bus's children on a thread of its own (the test bus's
//   100,000 take seconds), which would otherwise run beside the round trips
//   and count as theirs; "engine_quiet" says whether it did (1) before the
//   two minutes a benchmark waits for it.
//   BM_ChildrenOneByOneVsBatches  100,000 children of one bus read with
//     EnumObjectsNext (a command and a client-side object each) and with
//     EnumObjectsNextList in batches of 1,000, taking turns; "us_next" and
//     "us_list" are microseconds per child, "x_list" next over list.
//   BM_ResStreamVsBareSocket  1 GiB written then read back through a
//     resource stream proxy (4 MiB a Write or Read: one command each way) on
//     a file item of the client-proxy test plug-in, against the same bytes
//     through a bare blocking socket pair (4 MiB one way, 4 bytes back),
//     taking turns after an untimed round of each (the file lies in the
//     temporary folder, $TMPDIR or /tmp; the label says whether that is
//     in memory or on disk); "MiB/s" ours,
//     "bare_MiB/s" the bare socket's, "ratio" ours over the bare one,
//     "write_ratio" and "read_ratio" the same of each direction alone.
#include "KxApiLoader.h"
#include "KxCommand.h"
#include "KxCommandSets.h"
#include "KxStream.h"
#include "KxVariant.h"
#include "KxBenchRoundTrip.h"
#include "KxBenchScratchInstall.h"
#include "CproxyIds.h"
#include "KxObjectList.h"
#include "KxResStream.h"
#include "ManyChildrenIds.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>

namespace {

using namespace Kx;
using namespace KxBench;
namespace fs = std::filesystem;

constexpr uint32_t kChildren = 100000;
constexpr uint32_t kBatch = 1000;
// Before each record on the pipe: its little-endian byte count.
constexpr size_t kFrameCountBytes = 4;

// A scratch home and install folder for the whole run; the engine the
// library started is asked to end with the last session, then the folder goes.
class Setup {
public:
    Setup()
    {
        std::string tmpl = (fs::temp_directory_path() / "kx-bench-client-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return;
        m_root = tmpl;
        UseScratchInstall(m_root);
        setenv("KX_TEST_MANY_CHILDREN", std::to_string(kChildren).c_str(), 1);
        fs::create_symlink(KX_ENGINE_PROGRAM, m_root / "install" / "KxEngine");
        AddScratchPlugin(m_root, KX_MANY_CHILDREN_PLUGIN, "KxTestManyChildren.so");
        AddScratchPlugin(m_root, KX_CPROXY_PLUGIN, "KxTestCproxy.so");
        // The file behind the stream benchmark's item.
        streamFile = m_root / "stream.bin";
        std::ofstream(streamFile).close();
        setenv("KX_TEST_CPROXY_FILE", streamFile.c_str(), 1);
        m_ready = m_api.Loaded() && m_api.Initialize(10, &handle) == KX_OK;
    }
    ~Setup()
    {
        if (m_ready)
            IgnoreResult(m_api.Terminate(handle, 0x80000000)); // the run is over either way
        std::error_code ec;
        if (!m_root.empty())
            fs::remove_all(m_root, ec);
    }
    bool Ready() const { return m_ready; }
    KxApiLoader& Api() { return m_api; }

    uint32_t handle = 0;
    fs::path streamFile;

private:
    fs::path m_root;
    KxApiLoader m_api{KX_API_LIBRARY};
    bool m_ready = false;
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

// An enumeration of bus A's children (loaded on the first one).
CKxPtr<IKxObjectEnumerator> BusEnumeration(Setup& s)
{
    const Guid rootStorage = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
    CKxPtr<IKxObject> bus;
    CKxPtr<IKxObjectEnumerator> e;
    if (s.Api().GetObject(s.handle, rootStorage, KxManyChildren::kBusA, bus.ResetForOutput()) != KX_OK
        || s.Api().EnumObjectsBegin(s.handle, 0, bus.Get(), e.ResetForOutput()) != KX_OK)
        return {};
    return e;
}

// The same with all its children counted (the bus lists kChildren); null,
// and the run skipped, when it did not list them.
CKxPtr<IKxObjectEnumerator> ListedBus(benchmark::State& state, Setup& s, uint32_t* count)
{
    CKxPtr<IKxObjectEnumerator> e;
    if (s.Ready())
        e = BusEnumeration(s);
    if (!e || e->GetCount(nullptr, count) != KX_OK || *count != kChildren) {
        state.SkipWithError("the bus did not list its children");
        return {};
    }
    return e;
}

// The bytes a command record holding `fill`'s parameters takes on the
// pipe: its saved form and the frame's byte count before it.
template <class Fill>
size_t RecordBytes(Fill fill)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand(KxCmdId{Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt}));
    std::basic_string<uint8_t> saved;
    if (!fill(command.Get()) || SaveToBytes(command.Get(), &saved) != KX_OK)
        return 0;
    return kFrameCountBytes + saved.size();
}

// A bare ping-pong partner of unequal sizes: `request` bytes one way,
// `reply` bytes back, its far end on a thread of its own or, as the engine
// is, in a process of its own (a hand-over between processes costs the
// system more than one between threads of one process).
struct BareAsymmetricEcho {
    BarePair pair;
    std::vector<uint8_t> request, reply;
    std::thread far;
    pid_t child = -1;
    BareAsymmetricEcho(size_t out, size_t back, bool process) : request(out), reply(back)
    {
        // The far end's buffers are made before a fork: the child only
        // receives, sends and exits.
        const auto serve = [this](std::vector<uint8_t>& in, std::vector<uint8_t>& answer) {
            while (ReadFull(pair.b, in.data(), in.size()) && WriteFull(pair.b, answer.data(), answer.size())) {
            }
        };
        if (process) {
            std::vector<uint8_t> in(request.size()), answer(reply.size());
            child = fork();
            if (child == 0) {
                close(pair.a);
                serve(in, answer);
                _exit(0);
            }
        } else {
            far = std::thread([this, serve] {
                std::vector<uint8_t> in(request.size()), answer(reply.size());
                serve(in, answer);
            });
        }
    }
    ~BareAsymmetricEcho()
    {
        shutdown(pair.a, SHUT_RDWR);
        if (far.joinable())
            far.join();
        if (child > 0)
            waitpid(child, nullptr, 0);
    }
    bool RoundTrip()
    {
        return WriteFull(pair.a, request.data(), request.size()) && ReadFull(pair.a, reply.data(), reply.size());
    }
    // CPU seconds the far end has used (-1 when it cannot be read).
    double FarCpuSeconds()
    {
        if (!far.joinable()) {
            std::ifstream sched("/proc/" + std::to_string(child) + "/schedstat");
            double ns = 0;
            return child > 0 && sched >> ns ? ns * 1e-9 : -1;
        }
        return ThreadCpuSeconds(far);
    }
};

// Argument 0: the bare partner's far end is a thread; 1: a child process.
void BarePartnerArgs(benchmark::internal::Benchmark* b)
{
    b->ArgName("bare_process")->Arg(0)->Arg(1);
}

void BM_ApiRoundTripVsBareSocket(benchmark::State& state)
{
    Setup& s = TheSetup();
    CKxPtr<IKxObjectEnumerator> e;
    if (s.Ready())
        e = BusEnumeration(s);
    if (!e) {
        state.SkipWithError("no session with the engine");
        return;
    }
    // The records as the library and the engine write them: the context's
    // handle one way, the bare answer back.
    const size_t requestBytes = RecordBytes([](CKxCommand* c) {
        CKxVariant context;
        return context.SetUInt64(1) == KX_OK && c->SetParam(Cmd::kParamContextHandle, &context) == KX_OK;
    });
    const size_t replyBytes = RecordBytes([](CKxCommand*) { return true; });
    if (requestBytes == 0 || replyBytes == 0) {
        state.SkipWithError("the records could not be sized");
        return;
    }
    state.counters["engine_quiet"] = WaitForQuietEngines() ? 1 : 0;
    BareAsymmetricEcho bare(requestBytes, replyBytes, state.range(0) != 0);
    RoundTripsAgainst(
        state, [&] { return bare.RoundTrip(); }, [&] { return s.Api().EnumObjectsReset(e.Get()) == KX_OK; },
        [&] { return bare.FarCpuSeconds(); });
    state.counters["req_bytes"] = static_cast<double>(requestBytes);
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
    IgnoreResult(s.Api().EnumObjectsEnd(e.Detach())); // the measurement is done
}
BENCHMARK(BM_ApiRoundTripVsBareSocket)
    ->Apply(BarePartnerArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

void BM_ChildRoundTripVsBareSocket(benchmark::State& state)
{
    Setup& s = TheSetup();
    uint32_t count = 0;
    CKxPtr<IKxObjectEnumerator> e = ListedBus(state, s, &count);
    CKxPtr<IKxObject> first;
    if (!e)
        return;
    if (e->EnumObjectsNextAt(nullptr, 0, first.ResetForOutput()) != KX_OK) {
        state.SkipWithError("the first child was not read");
        return;
    }
    // The records as the library and the engine write them.
    const size_t requestBytes = RecordBytes([](CKxCommand* c) {
        CKxVariant context, index;
        return context.SetUInt64(1) == KX_OK && index.SetUInt32(0) == KX_OK
               && c->SetParam(Cmd::kParamContextHandle, &context) == KX_OK
               && c->SetParam(Cmd::kParamPosition, &index) == KX_OK;
    });
    const size_t replyBytes = RecordBytes([&](CKxCommand* c) {
        uint32_t cls = 0;
        Guid type;
        CKxVariant record;
        return first->GetClass(&cls) == KX_OK && first->GetType(&type) == KX_OK
               && record.SetObjectRecord(cls, type, first.Get()) == KX_OK
               && c->SetParam(Cmd::kParamObject, &record) == KX_OK;
    });
    if (requestBytes == 0 || replyBytes == 0) {
        state.SkipWithError("the records could not be sized");
        return;
    }
    state.counters["engine_quiet"] = WaitForQuietEngines() ? 1 : 0;
    BareAsymmetricEcho bare(requestBytes, replyBytes, state.range(0) != 0);
    uint32_t index = 0;
    RoundTripsAgainst(
        state, [&] { return bare.RoundTrip(); },
        [&] {
            CKxPtr<IKxObject> child;
            const bool read = e->EnumObjectsNextAt(nullptr, index, child.ResetForOutput()) == KX_OK;
            index = (index + 1) % count;
            return read;
        },
        [&] { return bare.FarCpuSeconds(); });
    state.counters["req_bytes"] = static_cast<double>(requestBytes);
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
    IgnoreResult(s.Api().EnumObjectsEnd(e.Detach())); // the measurement is done
}
BENCHMARK(BM_ChildRoundTripVsBareSocket)
    ->Apply(BarePartnerArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

void BM_ChildrenOneByOneVsBatches(benchmark::State& state)
{
    Setup& s = TheSetup();
    uint32_t count = 0;
    CKxPtr<IKxObjectEnumerator> e = ListedBus(state, s, &count);
    if (!e)
        return;
    const auto oneByOne = [&] {
        if (s.Api().EnumObjectsReset(e.Get()) != KX_OK)
            return -1.0;
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<IKxObject> child;
            if (e->EnumObjectsNext(nullptr, child.ResetForOutput()) != KX_OK)
                return -1.0;
        }
        return Seconds(start);
    };
    const auto batches = [&] {
        if (s.Api().EnumObjectsReset(e.Get()) != KX_OK)
            return -1.0;
        const auto start = std::chrono::steady_clock::now();
        uint32_t read = 0;
        while (read < count) {
            CKxPtr<IKxObjectList> list;
            if (e->EnumObjectsNextN(nullptr, kBatch, list.ResetForOutput()) != KX_OK || list->GetCount() == 0)
                return -1.0;
            read += list->GetCount();
        }
        return Seconds(start);
    };
    double nextTotal = 0, listTotal = 0;
    bool nextFirst = true;
    for (auto _ : state) {
        double n = 0, l = 0;
        if (nextFirst) {
            n = oneByOne();
            l = batches();
        } else {
            l = batches();
            n = oneByOne();
        }
        nextFirst = !nextFirst;
        if (n < 0 || l < 0) {
            state.SkipWithError("a read failed");
            break;
        }
        state.SetIterationTime(n + l);
        nextTotal += n;
        listTotal += l;
    }
    const double children = static_cast<double>(state.iterations()) * count;
    state.counters["us_next"] = 1e6 * nextTotal / children;
    state.counters["us_list"] = 1e6 * listTotal / children;
    state.counters["x_list"] = listTotal > 0 ? nextTotal / listTotal : 0;
    IgnoreResult(s.Api().EnumObjectsEnd(e.Detach())); // the measurement is done
}
BENCHMARK(BM_ChildrenOneByOneVsBatches)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

constexpr uint32_t kStreamChunk = 4u << 20;
// KX_BENCH_STREAM_CHUNKS runs fewer chunks (for profiling); 256 make 1 GiB.
const uint32_t kStreamChunks = [] {
    const char* set = std::getenv("KX_BENCH_STREAM_CHUNKS");
    const long n = set ? std::strtol(set, nullptr, 10) : 0;
    return n > 0 && n < 256 ? static_cast<uint32_t>(n) : 256u;
}();

// The file item's content stream, open for reading and writing.
CKxPtr<IKxResStream> FileItemStream(Setup& s)
{
    const Guid rootStorage = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
    const Guid content = Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");
    CKxPtr<IKxObject> bus, item;
    CKxPtr<IKxObjectEnumerator> e;
    // The bus loads its children on its first enumeration.
    if (s.Api().GetObject(s.handle, rootStorage, KxCproxy::kBus, bus.ResetForOutput()) != KX_OK
        || s.Api().EnumObjectsBegin(s.handle, 0, bus.Get(), e.ResetForOutput()) != KX_OK
        || s.Api().EnumObjectsEnd(e.Detach()) != KX_OK
        || s.Api().GetObject(s.handle, KxCproxy::kStorage, KxCproxy::kFileItem, item.ResetForOutput()) != KX_OK)
        return {};
    CKxPtr<IKxResourceManager> resources;
    CKxPtr<IKxResStream> stream;
    if (resources.QueryFrom(item.Get()) != KX_OK
        || resources->GetResourceStream(content, 3, stream.ResetForOutput(), 2) != KX_OK)
        return {};
    return stream;
}

void BM_ResStreamVsBareSocket(benchmark::State& state)
{
    Setup& s = TheSetup();
    CKxPtr<IKxResStream> stream;
    if (s.Ready())
        stream = FileItemStream(s);
    if (!stream) {
        state.SkipWithError("no stream on the file item");
        return;
    }
    std::vector<uint8_t> bytes(kStreamChunk, 0xa5), back(kStreamChunk);
    const auto ours = [&]() -> Phases {
        Phases t;
        auto start = std::chrono::steady_clock::now();
        if (stream->Seek(0) != KX_OK)
            return Phases::Failed();
        for (uint32_t i = 0; i < kStreamChunks; ++i) {
            uint32_t n = kStreamChunk;
            if (stream->Write(&n, bytes.data()) != KX_OK || n != kStreamChunk)
                return Phases::Failed();
        }
        t.write = Seconds(start);
        start = std::chrono::steady_clock::now();
        if (stream->Seek(0) != KX_OK)
            return Phases::Failed();
        for (uint32_t i = 0; i < kStreamChunks; ++i) {
            uint32_t n = kStreamChunk;
            if (stream->Read(&n, back.data(), 0) != KX_OK || n != kStreamChunk)
                return Phases::Failed();
        }
        t.read = Seconds(start);
        return t;
    };
    BareStreamer bare(kStreamChunk);
    // The untimed round lays the file out on disk and warms both paths.
    if (!bare.Run(kStreamChunks).Ok() || !ours().Ok()) {
        state.SkipWithError("warm-up transfer failed");
        IgnoreResult(stream->Close()); // nothing was measured
        return;
    }
    Phases oursTotal, bareTotal;
    bool bareFirst = true;
    for (auto _ : state) {
        Phases b, t;
        if (bareFirst) {
            b = bare.Run(kStreamChunks);
            t = ours();
        } else {
            t = ours();
            b = bare.Run(kStreamChunks);
        }
        bareFirst = !bareFirst;
        if (!b.Ok() || !t.Ok()) {
            state.SkipWithError("transfer failed");
            break;
        }
        state.SetIterationTime(t.Total());
        oursTotal += t;
        bareTotal += b;
    }
    StreamCounters(state, oursTotal, bareTotal,
                   kStreamChunks * (kStreamChunk >> 20) * static_cast<double>(state.iterations()));
    // Where the file lay: in memory the file traffic costs less than on a
    // disk's page cache, and the ratio says more about the protocol alone.
    struct statfs fs {};
    if (statfs(s.streamFile.c_str(), &fs) == 0)
        state.SetLabel(fs.f_type == TMPFS_MAGIC ? "file in memory (tmpfs)" : "file on disk");
    IgnoreResult(stream->Close()); // the measurement is done
    std::error_code ignored;
    fs::remove(s.streamFile, ignored);
}
BENCHMARK(BM_ResStreamVsBareSocket)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace
