// 1 GiB written and read back through a session's resource stream commands
// (F 0x50 and F 0x40, 4 MiB a command, on a file-backed resource of an
// in-process engine), against the same bytes through a bare blocking socket
// pair (4 MiB one way, a 4-byte answer the other), in the same run and
// taking turns. One untimed round of each goes first: it lays the file out
// (the file system allocating a new file's blocks is not what is compared)
// and warms both paths.
//
// The resource file lives in one of two places, each a benchmark of its own:
// "OnDisk" a scratch folder below $KX_BENCH_DIR, else beside the build (a
// real disk's page cache), and "InMemory" a folder in /dev/shm (RAM-backed,
// so that what remains is closer to the protocol's own cost). A third
// partner, taking its turn with the other two, writes and reads the same
// bytes in the same file with plain pwrite/pread: the file traffic alone,
// which ours cannot avoid and the bare socket does not have. The bare
// pair's client end asks for the socket buffers our client's pipe asks for.
//
// What ours does on the engine's side: a write's chunk is received into the
// frame and written to the file from there (two copies, the socket's and
// the page cache's); a read's chunk goes from the page cache to the socket
// inside the kernel (splice), so that only the client's receive copies it.
//
// Counters: "MiB/s" ours; "bare_MiB/s" the bare socket's; "ratio" our
// throughput over the bare one (1.0 = as fast), "write_ratio" and
// "read_ratio" the same of the writes and of the reads alone; "file_MiB/s"
// the plain file traffic's; "ceiling" the ratio ours would reach if it cost
// nothing beyond the bare socket plus the plain file traffic.
#include "KxBenchFolder.h"
#include "KxBenchRoundTrip.h"
#include "KxCommandSets.h"
#include "KxEngine.h"
#include "KxEngineFiles.h"
#include "KxEngineObject.h"
#include "KxFileStream.h"
#include "KxIPCClient.h"
#include "KxObjectStorageStatic.h"
#include "KxString.h"

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>

namespace {

using namespace KxBench;
using namespace Kx;

constexpr uint32_t kChunk = 4u << 20;
constexpr uint64_t kTotal = 1ull << 30;
// KX_BENCH_STREAM_CHUNKS runs fewer chunks (for profiling); 256 make 1 GiB.
const uint32_t kChunks = [] {
    const char* set = std::getenv("KX_BENCH_STREAM_CHUNKS");
    const long n = set ? std::strtol(set, nullptr, 10) : 0;
    return n > 0 && n < 256 ? static_cast<uint32_t>(n) : static_cast<uint32_t>(kTotal / kChunk);
}();
const Guid kContent = Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");

// An item whose content is a file, opened in place for reading and writing.
class FileItem : public CKxEngineObject<IKxObject> {
public:
    explicit FileItem(std::u16string path) : m_path(std::move(path)) {}
    Result InnerQueryInterface(Guid iid, void** out) override
    {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (iid == IID_IKxUnknown || iid == IID_IKxObject)
            *out = static_cast<IKxObject*>(this);
        else if (iid == IID_IKxResourceManager)
            *out = static_cast<IKxResourceManager*>(this);
        else
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        AddRefCount();
        return Kx::KX_OK;
    }
    uint32_t InnerAddRef() override { return AddRefCount(); }
    uint32_t InnerRelease() override
    {
        bool zero = false;
        const uint32_t n = ReleaseCount(&zero);
        if (zero)
            delete this;
        return n;
    }
    Result GetResourceStream(Guid, uint32_t, IKxResStream** out, uint8_t) override
    {
        CKxPtr<CKxResourceStreamStatic> stream(new CKxResourceStreamStatic());
        CheckResult(stream->Open(m_path.c_str(), 3, false));
        *out = static_cast<IKxResStream*>(stream.Detach());
        return Kx::KX_OK;
    }

private:
    std::u16string m_path;
};

class BenchStore : public CKxObjectStorageStatic {
public:
    using CKxObjectStorageStatic::AddStaticObject;
};

// The file traffic alone: the same chunks written and read back in the
// same file with pwrite/pread.
struct FileAlone {
    int fd = -1;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(kChunk, 0x3c);
    explicit FileAlone(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~FileAlone()
    {
        if (fd >= 0)
            close(fd);
    }
    bool Move(bool write, uint64_t at)
    {
        size_t done = 0;
        while (done < kChunk) {
            const ssize_t n = write ? pwrite(fd, chunk.data() + done, kChunk - done, static_cast<off_t>(at + done))
                                    : pread(fd, chunk.data() + done, kChunk - done, static_cast<off_t>(at + done));
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
};

struct Client {
    CKxIPCClientWin control, session;
    uint64_t handle = 0;

    bool Send(CKxCommand* c) { return Succeeded(session.SendCommand(c)) && c->GetStatus() == Kx::KX_OK; }
    static CKxPtr<CKxCommand> Make(uint32_t set, uint32_t code)
    {
        CKxPtr<CKxCommand> c;
        c.Attach(new CKxCommand({set == 0 ? Cmd::kSetResourceManager : Cmd::kSetResourceStream, code}));
        return c;
    }
    bool Seek(uint64_t position)
    {
        CKxPtr<CKxCommand> c = Make(1, Cmd::ResourceStream::kSeek);
        CKxVariant h(handle), p(position);
        return Succeeded(c->SetParam(Cmd::kParamContextHandle, &h))
            && Succeeded(c->SetParam(Cmd::kParamStreamPosition, &p)) && Send(c.Get());
    }
};

void StreamVsBareSocket(benchmark::State& state, const std::string& folder)
{
    PrivateRuntimeDir();
    const std::filesystem::path file = std::filesystem::path(folder) / "resource";
    CKxEngine engine;
    const Guid storageId = NewGuid(), itemId = NewGuid();
    CKxPtr<BenchStore> store(new BenchStore());
    CKxPtr<FileItem> item(new FileItem(file.u16string()));
    Client client;
    if (Failed(item->SetOid(itemId)) || Failed(store->AddStaticObject(static_cast<IKxObject*>(item.Get())))
        || Failed(engine.RegisterStorage(storageId, static_cast<IKxObjectStorage*>(store.Get())))
        || Failed(engine.Start(nullptr)) || Failed(client.control.Connect(kKxEngineEndpointId))) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    CKxPtr<CKxCommand> opened;
    opened.Attach(new CKxCommand(Cmd::kOpenSession));
    CKxPtr<IKxVariant> name;
    CKxPtr<IKxString> text;
    if (Failed(client.control.SendCommand(opened.Get())) || opened->GetStatus() != Kx::KX_OK
        || Failed(opened->GetParam(Cmd::kParamEndPointName, name.ResetForOutput()))
        || Failed(name->GetString(text.ResetForOutput()))
        || Failed(client.session.Connect(std::u16string(text->GetBuffer(), text->GetLength()).c_str()))) {
        state.SkipWithError("session set-up failed");
        return;
    }
    // The resource stream, open for reading and writing.
    CKxPtr<CKxCommand> open = Client::Make(0, Cmd::ResourceManager::kGetResourceStream);
    CKxVariant s(storageId), o(itemId), r(kContent), mode;
    CKxPtr<IKxVariant> h;
    if (Failed(mode.SetUInt32(3)) || Failed(open->SetParam(Cmd::kParamStorageId, &s))
        || Failed(open->SetParam(Cmd::kParamObjectId, &o)) || Failed(open->SetParam(Cmd::kParamResourceId, &r))
        || Failed(open->SetParam(Cmd::kParamFlags, &mode)) || !client.Send(open.Get())
        || Failed(open->GetParam(Cmd::kParamContextHandle, h.ResetForOutput())) || Failed(h->GetUInt64(&client.handle))) {
        state.SkipWithError("stream open failed");
        return;
    }

    CKxVariant handle(client.handle), count, empty;
    std::vector<uint8_t> bytes(kChunk, 0xa5);
    if (Failed(count.SetUInt32(kChunk)) || Failed(empty.SetBytes(0, nullptr)))
        std::abort();
    // The command's blob refers to the chunk where it lies, as the client
    // library's stream proxy sends it (the reply replaces it).
    const std::shared_ptr<const void> chunkKeeper(bytes.data(), [](const void*) {});
    const auto putChunk = [&](CKxCommand* c) {
        if (Failed(c->SetParam(Cmd::kParamData, &empty)))
            return false;
        CKxVariant* blob = c->FindParam(Cmd::kParamData);
        return blob && Succeeded(blob->LendBlock(VarType::Blob, kChunk, bytes.data(), chunkKeeper));
    };
    CKxPtr<CKxCommand> write = Client::Make(1, Cmd::ResourceStream::kWrite);
    CKxPtr<CKxCommand> read = Client::Make(1, Cmd::ResourceStream::kRead);
    // Each partner answers the seconds its writes and its reads took
    // (negative: it failed).
    const auto ours = [&]() -> Phases {
        auto start = std::chrono::steady_clock::now();
        Phases t;
        if (!client.Seek(0))
            return Phases::Failed();
        for (uint32_t i = 0; i < kChunks; ++i) {
            if (Failed(write->Reset()) || Failed(write->SetDirection(kCmdRequest))
                || Failed(write->SetParam(Cmd::kParamContextHandle, &handle))
                || Failed(write->SetParam(Cmd::kParamByteCount, &count))
                || !putChunk(write.Get()) || !client.Send(write.Get()))
                return Phases::Failed();
        }
        t.write = Seconds(start);
        start = std::chrono::steady_clock::now();
        if (!client.Seek(0))
            return Phases::Failed();
        for (uint32_t i = 0; i < kChunks; ++i) {
            if (Failed(read->Reset()) || Failed(read->SetDirection(kCmdRequest))
                || Failed(read->SetParam(Cmd::kParamContextHandle, &handle))
                || Failed(read->SetParam(Cmd::kParamByteCount, &count)) || !client.Send(read.Get()))
                return Phases::Failed();
            CKxVariant* got = read->FindParam(Cmd::kParamData);
            if (!got || got->GetLength() != kChunk)
                return Phases::Failed();
        }
        t.read = Seconds(start);
        return t;
    };
    BareStreamer bare(kChunk);
    // The client's end of our pipe asks for buffers of its own size (the
    // engine's end keeps the system's): the bare pair's client end gets the
    // same, so that neither side gains from its buffers.
    for (const int option : {SO_SNDBUF, SO_RCVBUF}) {
        const int bytes = CKxPipe::kPipeBufferBytes;
        if (setsockopt(bare.pair.a, SOL_SOCKET, option, &bytes, sizeof(bytes)) != 0) {
            state.SkipWithError("bare socket buffers not set");
            return;
        }
    }

    // A skipped run measures nothing but still cleans up below.
    if (!bare.Run(kChunks).Ok() || !ours().Ok())
        state.SkipWithError("warm-up transfer failed");
    // Opened once ours has made the file.
    FileAlone plain(file.string());
    const auto fileAlone = [&]() -> Phases {
        Phases t;
        for (int write = 1; write >= 0; --write) {
            const auto start = std::chrono::steady_clock::now();
            for (uint32_t i = 0; i < kChunks; ++i)
                if (!plain.Move(write != 0, uint64_t{i} * kChunk))
                    return Phases::Failed();
            (write ? t.write : t.read) = Seconds(start);
        }
        return t;
    };
    Phases oursTotal, bareTotal, fileTotal;
    int turn = 0;
    for (auto _ : state) {
        // Each partner goes first, second and third in turn.
        Phases t[3];
        for (int k = 0; k < 3; ++k) {
            const int who = (turn + k) % 3;
            t[who] = who == 0 ? bare.Run(kChunks) : who == 1 ? fileAlone() : ours();
        }
        ++turn;
        if (!t[0].Ok() || !t[1].Ok() || !t[2].Ok()) {
            state.SkipWithError("transfer failed");
            break;
        }
        state.SetIterationTime(t[2].Total());
        bareTotal += t[0];
        fileTotal += t[1];
        oursTotal += t[2];
    }
    const double mib = kChunks * (kChunk >> 20) * static_cast<double>(state.iterations());
    StreamCounters(state, oursTotal, bareTotal, mib);
    if (fileTotal.Total() > 0 && bareTotal.Total() > 0) {
        state.counters["file_MiB/s"] = 2 * mib / fileTotal.Total();
        state.counters["ceiling"] = bareTotal.Total() / (bareTotal.Total() + fileTotal.Total());
    }
    IgnoreResult(client.session.Disconnect());
    IgnoreResult(client.control.Disconnect());
    IgnoreResult(engine.Stop());
}

void BM_ResourceStreamOnDisk(benchmark::State& state)
{
    const KxBenchFolder folder("kx-bench-stream");
    StreamVsBareSocket(state, folder.path);
}

void BM_ResourceStreamInMemory(benchmark::State& state)
{
    if (!std::filesystem::is_directory("/dev/shm")) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    std::string pattern = "/dev/shm/kx-bench-stream-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no room in /dev/shm");
        return;
    }
    StreamVsBareSocket(state, pattern);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
}

BENCHMARK(BM_ResourceStreamOnDisk)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResourceStreamInMemory)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace
