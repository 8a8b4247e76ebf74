// WAVE tag reading over a corpus of tagged WAVE files (bench/make-wav-corpus.sh),
// and the bytes the WAVE and MPEG program-stream readers read of large files.
//
//   wav/ours       WAVParser::Parse on a file stream (INFO items, rates,
//                  duration)
//   wav/read_head  the physical floor: open each file and read its first
//                  4 KiB, which holds every chunk header a reader needs in
//                  these files
//   large/wav      a 500 MB WAVE file (sparse) with its INFO list after the
//                  data, read by WAVParser
//   large/mpeg_ps  a 1 GB MPEG program stream (a clip's first packs, then
//                  sparse zeros), read by MPEGParser
//
// Counters: files/s and bytes read per file (the process's read() bytes from
// /proc/self/io, so buffering and read-ahead count), and the time ratio
// read_head / ours. The corpus folder is the first argument after the
// benchmark flags' own, or $KX_WAV_CORPUS; the MPEG clip is
// $KX_MPEG_CLIP (default: the test fixture beside the sources).

#include "KxAVReaders.h"
#include "KxBenchFileRead.h"
#include "KxBenchFolder.h"
#include "KxFileStream.h"
#include "KxGenObject.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_files;
std::map<std::string, double> g_secondsPerFile;

using KxTagReadBench::OpenFile;
using KxTagReadBench::ReadBytes;
using KxTagReadBench::ReadWith;

bool ReadHead(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    const bool ok = ::read(fd, buffer, sizeof buffer) > 0;
    ::close(fd);
    return ok;
}

template <class F>
void RunOverCorpus(benchmark::State& state, const char* name, F read)
{
    if (g_files.empty()) {
        state.SkipWithError("no corpus: give its folder or set KX_WAV_CORPUS");
        return;
    }
    uint64_t files = 0, bytes = 0, failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = ReadBytes();
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& f : g_files)
            failed += read(f) ? 0 : 1;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += ReadBytes() - before;
        files += g_files.size();
    }
    state.counters["files_per_s"] = seconds > 0 ? double(files) / seconds : 0;
    state.counters["bytes_per_file"] = files ? double(bytes) / double(files) : 0;
    state.counters["failed"] = double(failed);
    if (files)
        g_secondsPerFile[name] = seconds / double(files);
}

void BM_WavOurs(benchmark::State& state) { RunOverCorpus(state, "ours", ReadWith<WAVParser>); }
void BM_WavReadHead(benchmark::State& state) { RunOverCorpus(state, "read_head", ReadHead); }
// Interleaved: each goes first in turn.
BENCHMARK(BM_WavOurs)->Name("wav/ours")->Iterations(3);
BENCHMARK(BM_WavReadHead)->Name("wav/read_head")->Iterations(3);
BENCHMARK(BM_WavOurs)->Name("wav/ours")->Iterations(3);

void Put32(std::string* s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s->push_back(char(v >> (8 * i)));
}

// A sparse file: `head`, then zeros up to `size`, then `tail`.
bool MakeSparse(const std::string& path, const std::string& head, uint64_t size, const std::string& tail)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size())
              && ::pwrite(fd, tail.data(), tail.size(), off_t(size)) == ssize_t(tail.size());
    return ::close(fd) == 0 && ok;
}

template <class Reader>
void RunLarge(benchmark::State& state, const std::string& path)
{
    uint64_t bytes = 0, runs = 0, failed = 0;
    for (auto _ : state) {
        const uint64_t before = ReadBytes();
        failed += ReadWith<Reader>(path) ? 0 : 1;
        bytes += ReadBytes() - before;
        ++runs;
    }
    state.counters["bytes_per_file"] = runs ? double(bytes) / double(runs) : 0;
    state.counters["failed"] = double(failed);
}

void BM_LargeWav(benchmark::State& state)
{
    KxBenchFolder folder("kx-bench-wav");
    const uint32_t data = 500u << 20;
    std::string head = "RIFF";
    const std::string info = std::string("LIST\x16\0\0\0INFOINAM\x0a\0\0\0Big file\0\0", 30);
    Put32(&head, uint32_t(4 + 24 + 8 + data + info.size()));
    head += "WAVEfmt ";
    Put32(&head, 16);
    head += std::string("\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0", 16);
    head += "data";
    Put32(&head, data);
    const std::string path = folder.path + "/large.wav";
    if (!MakeSparse(path, head, head.size() + uint64_t(data), info)) {
        state.SkipWithError("cannot make the file");
        return;
    }
    RunLarge<WAVParser>(state, path);
}
BENCHMARK(BM_LargeWav)->Name("large/wav")->Iterations(5);

void BM_LargeMpegPs(benchmark::State& state)
{
    const char* env = std::getenv("KX_MPEG_CLIP");
    const std::string clip = env && *env ? env : KX_MPEG_CLIP_DEFAULT;
    std::ifstream in(clip, std::ios::binary);
    const std::string head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (head.empty()) {
        state.SkipWithError("no MPEG clip");
        return;
    }
    KxBenchFolder folder("kx-bench-mpeg");
    const std::string path = folder.path + "/large.mpg";
    if (!MakeSparse(path, head, (1ull << 30) - 4, std::string("\0\0\1\xB9", 4))) {
        state.SkipWithError("cannot make the file");
        return;
    }
    RunLarge<MPEGParser>(state, path);
}
BENCHMARK(BM_LargeMpegPs)->Name("large/mpeg_ps")->Iterations(5);

std::vector<std::string> CorpusFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".wav")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* env = std::getenv("KX_WAV_CORPUS");
    const std::string folder = argc > 1 ? argv[1] : (env ? env : "");
    if (!folder.empty())
        g_files = CorpusFiles(folder);
    std::printf("wav corpus: %zu files in %s\n", g_files.size(), folder.c_str());
    benchmark::RunSpecifiedBenchmarks();
    const auto ours = g_secondsPerFile.find("ours");
    const auto head = g_secondsPerFile.find("read_head");
    if (ours != g_secondsPerFile.end() && head != g_secondsPerFile.end() && ours->second > 0)
        std::printf("ratio read_head / ours: %.2f (1.0: ours costs no more than reading the head)\n",
                    head->second / ours->second);
    benchmark::Shutdown();
    return 0;
}
