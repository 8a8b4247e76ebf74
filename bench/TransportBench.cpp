// The pipe transport against the bare local socket it runs on, in the same
// run: round trips of a small command (a framed record each way, as a
// synchronous command and its reply travel) against a plain write/read
// ping-pong of the same number of bytes, and the throughput of 64 MiB of
// records against 64 MiB written straight into the socket.
//
// Counters: "rt/s" round trips per second; "x_bare" how many times slower
// than the bare socket measured in the same process (1.0 = as fast).
#include "KxIPCClient.h"
#include "KxVariant.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Kx::Platform::LocalSocket;

constexpr uint64_t kThroughputBytes = 64ull << 20;

// A record with a 36-byte header, a small parameter block and a blob, for
// the throughput runs.
class SmallRecord : public CKxInterface<IKxSerialization> {
public:
    uint8_t header[36] = {36, 1, 16};
    uint8_t params[28] = {2};
    std::vector<uint8_t> blob;

    Kx::Result InnerQueryInterface(Kx::Guid, void**) override { return Kx::EKX_NOT_SUPPORTED_INTERFACE; }
    uint32_t InnerAddRef() override { return 1; }
    uint32_t InnerRelease() override { return 1; }
    Kx::Result Save(IKxStream* s) override
    {
        // Field by field, as a record saves itself.
        Kx::Result r = s->WriteUInt8(header[0]);
        for (int i = 1; Kx::Succeeded(r) && i < 36; i += 4)
            r = s->WriteBytes(i + 4 <= 36 ? 4 : 36 - i, header + i);
        if (Kx::Succeeded(r))
            r = s->WriteBytes(sizeof(params), params);
        if (Kx::Succeeded(r))
            r = s->WriteUInt32(static_cast<uint32_t>(blob.size()));
        if (Kx::Succeeded(r) && !blob.empty())
            r = s->WriteBytes(static_cast<uint32_t>(blob.size()), blob.data());
        return r;
    }
    Kx::Result Load(IKxStream* s) override
    {
        Kx::Result r = s->ReadUInt8(&header[0]);
        for (int i = 1; Kx::Succeeded(r) && i < 36; i += 4)
            r = s->ReadBytes(i + 4 <= 36 ? 4 : 36 - i, header + i);
        if (Kx::Succeeded(r))
            r = s->ReadBytes(sizeof(params), params);
        uint32_t n = 0;
        if (Kx::Succeeded(r))
            r = s->ReadUInt32(&n);
        if (Kx::Succeeded(r))
            r = Kx::CheckLoadable(s, n, 1);
        if (Kx::Succeeded(r)) {
            blob.resize(n);
            if (n)
                r = s->ReadBytes(n, blob.data());
        }
        return r;
    }
};

void PrivateRuntimeDir()
{
    static const bool done = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kx-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1);
        return true;
    }();
    (void)done;
}

// A server end and a client end of one pipe.
struct PipeLink {
    CKxServerPipe server;
    CKxPipe client;
    bool ok = false;
    explicit PipeLink(const char16_t* name)
    {
        PrivateRuntimeDir();
        ok = server.Create(name) == Kx::KX_OK && client.Open(name) == Kx::KX_OK && server.Listen(5000) == Kx::KX_OK;
    }
    ~PipeLink()
    {
        server.Abort();
        client.Close();
        server.Close();
    }
};

// A bare connected pair of the same socket kind, blocking.
struct BarePair {
    int a = -1, b = -1;
    BarePair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
        }
    }
    ~BarePair()
    {
        close(a);
        close(b);
    }
};

bool ReadFull(int fd, void* dst, size_t n)
{
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
        const ssize_t got = recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteFull(int fd, const void* src, size_t n)
{
    auto* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
        const ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// A small synchronous command: the header and one 32-bit parameter.
CKxPtr<CKxCommand> SmallCommand()
{
    CKxPtr<CKxCommand> c;
    c.Attach(new CKxCommand(Kx::KxCmdId(Kx::Guid::FromHex("00112233445566778899aabbccddeeff"), 0x10)));
    CKxVariant v;
    v.SetUInt32(7);
    c->SetParam(0xff000001, &v);
    return c;
}

uint32_t SmallRecordBytes()
{
    CKxStreamLenCounter counter;
    SmallCommand()->Save(&counter);
    return counter.Total() + 4; // with the frame's length
}

// Seconds per bare ping-pong of `bytes` each way, measured once per run.
double BareSecondsPerRoundTrip()
{
    static const double seconds = [] {
        BarePair pair;
        const size_t bytes = SmallRecordBytes();
        std::thread echo([&] {
            std::vector<uint8_t> buf(bytes);
            while (ReadFull(pair.b, buf.data(), bytes) && WriteFull(pair.b, buf.data(), bytes)) {
            }
        });
        std::vector<uint8_t> buf(bytes);
        constexpr int kRounds = 50000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            WriteFull(pair.a, buf.data(), bytes);
            ReadFull(pair.a, buf.data(), bytes);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        shutdown(pair.a, SHUT_RDWR);
        echo.join();
        return took.count() / kRounds;
    }();
    return seconds;
}

void BM_BareSocketPingPong(benchmark::State& state)
{
    BarePair pair;
    const size_t bytes = SmallRecordBytes();
    std::thread echo([&] {
        std::vector<uint8_t> buf(bytes);
        while (ReadFull(pair.b, buf.data(), bytes) && WriteFull(pair.b, buf.data(), bytes)) {
        }
    });
    std::vector<uint8_t> buf(bytes);
    for (auto _ : state) {
        WriteFull(pair.a, buf.data(), bytes);
        ReadFull(pair.a, buf.data(), bytes);
    }
    shutdown(pair.a, SHUT_RDWR);
    echo.join();
    state.counters["rt/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareSocketPingPong)->UseRealTime();

void BM_PipeSmallCommandRoundTrip(benchmark::State& state)
{
    const double bare = BareSecondsPerRoundTrip();
    PrivateRuntimeDir();
    CKxServerPipe server;
    if (server.Create(u"Cmd_bench_rt") != Kx::KX_OK) {
        state.SkipWithError("end point set-up failed");
        return;
    }
    // The engine side: read, answer with the status, as an end point does.
    std::thread endPoint([&] {
        if (server.Listen(5000) != Kx::KX_OK)
            return;
        CKxPtr<CKxCommand> r;
        r.Attach(new CKxCommand(Kx::KxCmdId()));
        while (ReadCommand(&server, r.Get()) == Kx::KX_OK) {
            r->SetDirection(Kx::kCmdReply);
            r->SetStatus(Kx::KX_OK);
            if (WriteCommand(&server, r.Get()) != Kx::KX_OK)
                break;
        }
    });
    CKxIPCClientWin client;
    if (client.Connect(u"bench_rt") != Kx::KX_OK) {
        state.SkipWithError("connect failed");
        server.Abort();
        endPoint.join();
        return;
    }
    CKxPtr<CKxCommand> command = SmallCommand();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        command->SetDirection(Kx::kCmdRequest);
        if (client.SendCommand(command.Get()) != Kx::KX_OK) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    client.Disconnect();
    endPoint.join();
    server.Close();
    const double perRound = took.count() / static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["rt/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_bare"] = perRound / bare;
}
BENCHMARK(BM_PipeSmallCommandRoundTrip)->UseRealTime();

void BM_BareSocketThroughput64MiB(benchmark::State& state)
{
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data(chunk, 0x5A);
    for (auto _ : state) {
        BarePair pair;
        std::thread reader([&] {
            std::vector<uint8_t> buf(chunk);
            for (uint64_t left = kThroughputBytes; left > 0; left -= chunk)
                ReadFull(pair.b, buf.data(), chunk);
        });
        for (uint64_t left = kThroughputBytes; left > 0; left -= chunk)
            WriteFull(pair.a, data.data(), chunk);
        reader.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kThroughputBytes));
}
BENCHMARK(BM_BareSocketThroughput64MiB)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PipeRecordThroughput64MiB(benchmark::State& state)
{
    const size_t chunk = static_cast<size_t>(state.range(0));
    PipeLink link(u"Cmd_bench_tp");
    if (!link.ok) {
        state.SkipWithError("pipe set-up failed");
        return;
    }
    SmallRecord out;
    out.blob.assign(chunk, 0x5A);
    const uint64_t records = kThroughputBytes / chunk;
    for (auto _ : state) {
        std::thread reader([&] {
            SmallRecord in;
            for (uint64_t i = 0; i < records; ++i)
                if (link.server.ReadRecord(&in) != Kx::KX_OK)
                    break;
        });
        for (uint64_t i = 0; i < records; ++i)
            link.client.WriteRecord(&out);
        reader.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kThroughputBytes));
}
BENCHMARK(BM_PipeRecordThroughput64MiB)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
