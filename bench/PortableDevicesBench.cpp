// A simulated phone's content streams, 1 GiB each way in 64 KiB chunks,
// against plain write(2)/read(2) of the same bytes into a file of the same
// folder (created the same way as the stream's own file). Each iteration
// runs the four transfers, the stream and the plain one taking turns going
// first; the counters give the times and the ratios
// plain time / stream time (1.0: the stream costs nothing over the disk).
// This is the floor under the phone plug-in's transfers.

#include "KxBenchFolder.h"
#include "KxPortableDevices.h"
#include "KxSimPhone.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;
using pd::Status;

// A whole number of chunks: 1 GiB / 64 KiB = 16384. The write loops pass full chunks only, so a
// total that is no multiple of kChunk would be overshot, and the reads, which demand exactly
// kTotal bytes, would abort.
constexpr uint64_t kTotal = 1ull << 30;
constexpr size_t kChunk = 64 << 10;

// Ends the whole run on a failed call, so that a broken transfer cannot turn up as a fast one in
// the counters.
void Check(Status s)
{
    if (s != Status::Ok)
        std::abort();
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Each step of the constructor needs the one before it: the phone's folder must exist before the
// manager looks under `root`, and the content and resources come from an opened device. Members
// are destroyed in reverse order, so the phone goes last.
struct Phone {
    explicit Phone(const std::string& root)
    {
        sim::PhoneOptions o;
        o.contacts = false;
        Check(sim::SimPhone::Create(root + "/phone", o, &phone, nullptr));
        Check(phone->Find(u"Phone memory/Music", &folder));
        pd::ManagerOptions m;
        // The folder that holds "phone", not the phone's own folder.
        m.simulatedRoot = root;
        m.realPhones = false;
        manager = pd::CreateDeviceManager(m);
        device = manager->CreateDevice();
        Check(device->Open(u"sim:phone", pd::ClientInfo()));
        Check(device->GetContent(&content));
        Check(content->GetResources(&resources));
    }
    std::unique_ptr<sim::SimPhone> phone;
    std::u16string folder;
    std::shared_ptr<pd::DeviceManager> manager;
    std::shared_ptr<pd::Device> device;
    std::shared_ptr<pd::Content> content;
    std::shared_ptr<pd::Resources> resources;
};

// Times the whole life of a new object, from its properties through the commit to the id, which
// StreamRead and the later delete need.
double StreamWrite(Phone& p, const std::vector<char>& block, std::u16string* id)
{
    const auto start = std::chrono::steady_clock::now();
    pd::Values v;
    v.SetString(pd::kObjectParentId, p.folder);
    v.SetString(pd::kObjectOriginalFileName, u"big.bin");
    v.SetUInt64(pd::kObjectSize, kTotal);
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    Check(p.content->CreateObjectWithPropertiesAndData(v, &stream, &optimal));
    for (uint64_t done = 0; done < kTotal;) {
        size_t written = 0;
        Check(stream->Write(block.data(), kChunk, &written));
        // Progress follows the count the stream reports; with full writes the loop takes 16384
        // rounds.
        done += written;
    }
    Check(stream->Commit());
    Check(stream->GetObjectId(id));
    return Seconds(start);
}

double StreamRead(Phone& p, const std::u16string& id, std::vector<char>& buffer)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    // The optimal size is ignored: both sides move kChunk per call, so that they are compared at
    // the same call size.
    Check(p.resources->GetStream(id, pd::kResourceDefault, pd::AccessMode::Read, &optimal, &stream));
    uint64_t total = 0;
    for (;;) {
        size_t got = 0;
        Check(stream->Read(buffer.data(), kChunk, &got));
        // A successful read of zero bytes is the end of the stream.
        if (got == 0)
            break;
        total += got;
    }
    if (total != kTotal)
        std::abort();
    return Seconds(start);
}

double PlainWrite(const std::string& path, const std::vector<char>& block)
{
    const auto start = std::chrono::steady_clock::now();
    // O_EXCL makes this fail if the file is still there, so the caller has to unlink it after each
    // round.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    for (uint64_t done = 0; done < kTotal; done += kChunk) {
        if (write(fd, block.data(), kChunk) != static_cast<ssize_t>(kChunk))
            std::abort();
    }
    close(fd);
    return Seconds(start);
}

double PlainRead(const std::string& path, std::vector<char>& buffer)
{
    const auto start = std::chrono::steady_clock::now();
    // A failed open needs no check of its own: read on descriptor -1 fails and aborts below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), kChunk);
        if (n < 0)
            std::abort();
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
    }
    close(fd);
    if (total != kTotal)
        std::abort();
    return Seconds(start);
}

void BM_StreamAgainstPlainFile_1GiB_64KiB(benchmark::State& state)
{
    KxBenchFolder folder("kx-phone-bench");
    Phone phone(folder.path);
    // PlainWrite creates no folders, so this path relies on the phone having been built first.
    const std::string plain = folder.path + "/phone/tmp/plain.bin";
    const std::string bytes = sim::PatternBytes(kChunk, 5);
    const std::vector<char> block(bytes.begin(), bytes.end());
    std::vector<char> buffer(kChunk);
    // One untimed round first: the first gigabyte written meets a cold file
    // system and would swamp the comparison.
    {
        std::u16string id;
        StreamWrite(phone, block, &id);
        PlainWrite(plain, block);
        StreamRead(phone, id, buffer);
        PlainRead(plain, buffer);
        Check(phone.content->Delete(false, {id}, nullptr));
        unlink(plain.c_str());
    }
    double sw = 0, pw = 0, sr = 0, pr = 0;
    bool streamFirst = true;
    for (auto _ : state) {
        std::u16string id;
        double w = 0, r = 0, plainW = 0, plainR = 0;
        // Flushes what earlier rounds left unwritten before any clock starts, so that their
        // write-back does not slow this round's first transfer.
        sync();
        // Both writes precede both reads in either order, as the reads need the finished object
        // and file.
        if (streamFirst) {
            w = StreamWrite(phone, block, &id);
            plainW = PlainWrite(plain, block);
            r = StreamRead(phone, id, buffer);
            plainR = PlainRead(plain, buffer);
        } else {
            plainW = PlainWrite(plain, block);
            w = StreamWrite(phone, block, &id);
            plainR = PlainRead(plain, buffer);
            r = StreamRead(phone, id, buffer);
        }
        streamFirst = !streamFirst;
        // Only the stream's time is reported as the iteration's; the plain transfers show up in
        // the counters alone.
        state.SetIterationTime(w + r);
        sw += w;
        sr += r;
        pw += plainW;
        pr += plainR;
        Check(phone.content->Delete(false, {id}, nullptr));
        unlink(plain.c_str());
    }
    const double n = static_cast<double>(state.iterations());
    // Each iteration counts 2 GiB, one written and one read, matching the w + r set as its time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kTotal));
    state.counters["stream_write_s"] = sw / n;
    state.counters["plain_write_s"] = pw / n;
    state.counters["stream_read_s"] = sr / n;
    state.counters["plain_read_s"] = pr / n;
    // A ratio of sums, not a mean of ratios: 8 s plain over 10 s stream gives 0.8.
    state.counters["ratio_write_plain_over_stream"] = pw / sw;
    state.counters["ratio_read_plain_over_stream"] = pr / sr;
}

} // namespace

// An even iteration count lets each side go first equally often, here twice.
BENCHMARK(BM_StreamAgainstPlainFile_1GiB_64KiB)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
