// The pipe transport against the bare local socket it runs on, in the same
// run and taking turns: round trips of a small command (a framed record each
// way, as a synchronous command and its reply travel) against a blocking
// send/recv ping-pong of the same number of bytes on a socket pair, and the
// throughput of 64 MiB of records against 64 MiB written straight into a
// socket pair.
//
// Counters: "rt/s" round trips per second; "x_bare" how many times slower
// than the bare socket measured in the same process (1.0 = as fast).
#include "KxBenchRoundTrip.h"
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

using namespace KxBench;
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
        // Tearing down after the measurement: nothing is left to report to.
        Kx::IgnoreResult(server.Abort());
        Kx::IgnoreResult(client.Close());
        Kx::IgnoreResult(server.Close());
    }
};

// A small synchronous command: the header and one 32-bit parameter.
CKxPtr<CKxCommand> SmallCommand()
{
    CKxPtr<CKxCommand> c;
    c.Attach(new CKxCommand(Kx::KxCmdId(Kx::Guid::FromHex("00112233445566778899aabbccddeeff"), 0x10)));
    CKxVariant v;
    if (Kx::Failed(v.SetUInt32(7)) || Kx::Failed(c->SetParam(0xff000001, &v)))
        std::abort();
    return c;
}

uint32_t SmallRecordBytes()
{
    CKxStreamLenCounter counter;
    if (Kx::Failed(SmallCommand()->Save(&counter)))
        std::abort();
    return counter.Total() + 4; // with the frame's length
}

// The engine side of a command pipe: read a command, answer with the status.
void AnswerCommands(CKxServerPipe* server)
{
    if (server->Listen(5000) != Kx::KX_OK)
        return;
    CKxPtr<CKxCommand> r;
    r.Attach(new CKxCommand(Kx::KxCmdId()));
    while (ReadCommand(server, r.Get()) == Kx::KX_OK) {
        if (Kx::Failed(r->SetDirection(Kx::kCmdReply)) || Kx::Failed(r->SetStatus(Kx::KX_OK)) ||
            WriteCommand(server, r.Get()) != Kx::KX_OK)
            break;
    }
}

// A small command and its reply through the pipe ends themselves (the
// client's record writer and reader against a server end point), against a
// bare ping-pong of the same number of bytes each way.
void BM_PipeCommandRoundTripVsBareSocket(benchmark::State& state)
{
    PrivateRuntimeDir();
    CKxServerPipe server;
    CKxPipe client;
    if (server.Create(u"Cmd_bench_pipe_rt") != Kx::KX_OK) {
        state.SkipWithError("end point set-up failed");
        return;
    }
    std::thread endPoint(AnswerCommands, &server);
    if (client.Open(u"Cmd_bench_pipe_rt") != Kx::KX_OK) {
        state.SkipWithError("open failed");
        Kx::IgnoreResult(server.Abort()); // set-up failed: the end point only has to stop
        endPoint.join();
        return;
    }
    CKxPtr<CKxCommand> command = SmallCommand();
    RoundTripsAgainstBare(state, SmallRecordBytes(), [&] {
        return command->SetDirection(Kx::kCmdRequest) == Kx::KX_OK &&
               WriteCommand(&client, command.Get()) == Kx::KX_OK && ReadCommand(&client, command.Get()) == Kx::KX_OK;
    });
    // The measurement is over: closing only ends the end point's loop.
    Kx::IgnoreResult(client.Close());
    endPoint.join();
    Kx::IgnoreResult(server.Close());
}
BENCHMARK(BM_PipeCommandRoundTripVsBareSocket)->UseManualTime()->Iterations(40);

// The same through the IPC client's synchronous SendCommand (its lock and
// command pipe included).
void BM_ClientSendCommandVsBareSocket(benchmark::State& state)
{
    PrivateRuntimeDir();
    CKxServerPipe server;
    if (server.Create(u"Cmd_bench_rt") != Kx::KX_OK) {
        state.SkipWithError("end point set-up failed");
        return;
    }
    std::thread endPoint(AnswerCommands, &server);
    CKxIPCClientWin client;
    if (client.Connect(u"bench_rt") != Kx::KX_OK) {
        state.SkipWithError("connect failed");
        Kx::IgnoreResult(server.Abort()); // set-up failed: the end point only has to stop
        endPoint.join();
        return;
    }
    CKxPtr<CKxCommand> command = SmallCommand();
    RoundTripsAgainstBare(state, SmallRecordBytes(), [&] {
        return command->SetDirection(Kx::kCmdRequest) == Kx::KX_OK && client.SendCommand(command.Get()) == Kx::KX_OK;
    });
    // The measurement is over: closing only ends the end point's loop.
    Kx::IgnoreResult(client.Disconnect());
    endPoint.join();
    Kx::IgnoreResult(server.Close());
}
BENCHMARK(BM_ClientSendCommandVsBareSocket)->UseManualTime()->Iterations(40);

// 64 MiB in records of `chunk` bytes through the pipe, against 64 MiB
// written in `chunk`-byte writes straight into a bare socket pair; the two
// take turns. "x_bare" is our time over the bare one.
void BM_PipeRecordThroughputVsBareSocket64MiB(benchmark::State& state)
{
    const size_t chunk = static_cast<size_t>(state.range(0));
    PipeLink link(u"Cmd_bench_tp");
    if (!link.ok) {
        state.SkipWithError("pipe set-up failed");
        return;
    }
    SmallRecord out;
    out.blob.assign(chunk, 0x5A);
    std::vector<uint8_t> data(chunk, 0x5A);
    const uint64_t records = kThroughputBytes / chunk;
    const auto viaPipe = [&] {
        const auto start = std::chrono::steady_clock::now();
        std::thread reader([&] {
            SmallRecord in;
            for (uint64_t i = 0; i < records; ++i)
                if (link.server.ReadRecord(&in) != Kx::KX_OK)
                    break;
        });
        for (uint64_t i = 0; i < records; ++i)
            if (link.client.WriteRecord(&out) != Kx::KX_OK)
                break;
        reader.join();
        return Seconds(start);
    };
    const auto viaBare = [&] {
        BarePair pair;
        const auto start = std::chrono::steady_clock::now();
        std::thread reader([&] {
            std::vector<uint8_t> buf(chunk);
            for (uint64_t left = kThroughputBytes; left > 0; left -= chunk)
                ReadFull(pair.b, buf.data(), chunk);
        });
        for (uint64_t left = kThroughputBytes; left > 0; left -= chunk)
            WriteFull(pair.a, data.data(), chunk);
        reader.join();
        return Seconds(start);
    };
    double pipeTotal = 0, bareTotal = 0;
    bool bareFirst = true;
    for (auto _ : state) {
        double b = 0, p = 0;
        if (bareFirst) {
            b = viaBare();
            p = viaPipe();
        } else {
            p = viaPipe();
            b = viaBare();
        }
        bareFirst = !bareFirst;
        state.SetIterationTime(p);
        pipeTotal += p;
        bareTotal += b;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kThroughputBytes));
    state.counters["x_bare"] = pipeTotal / bareTotal;
}
BENCHMARK(BM_PipeRecordThroughputVsBareSocket64MiB)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

} // namespace
