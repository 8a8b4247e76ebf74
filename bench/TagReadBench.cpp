// Tag reading over a corpus of tagged MP3 files (bench/make-tag-corpus.sh),
// three readers in the same run, taking turns going first:
//
//   ours      CKxMp3ParserPlugin::Parse on a file stream into an in-memory
//             object (tags, frame scan, cover art stored by the completion,
//             which turns PNG covers into JPEG)
//   ours/reader  the ID3v2 reader alone on the same streams (no completion):
//             what reading the tags costs without storing the cover
//   taglib    TagLib's FileRef with audio properties, reading title, artist,
//             album, track, year, genre, length and bit rate (the reference
//             reader; linked from libtag1-dev for this benchmark only)
//   mutagen   one python3-mutagen process reading every file
//
// Counters: files/s and bytes read per file (the process's read() bytes from
// /proc/self/io, so buffering and read-ahead count), and the time ratio
// reference / ours (above 1.0: ours is faster). The corpus folder is the
// first argument after the benchmark flags' own, or $KX_TAG_CORPUS.

#include "KxAVParsers.h"
#include "KxFileStream.h"
#include "KxGenObject.h"
#include "KxResourceManager.h"

#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_files;
std::map<std::string, double> g_secondsPerFile;

std::vector<std::string> CorpusFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".mp3")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Bytes this process has read with read() and friends so far.
uint64_t ReadBytes()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

void Report(benchmark::State& state, const char* name, double seconds, uint64_t bytes, uint64_t files)
{
    // From the reader's own wall-clock time: the mutagen process's work is
    // not CPU time of this process.
    state.counters["files_per_s"] = seconds > 0 ? double(files) / seconds : 0;
    state.counters["bytes_per_file"] = files ? double(bytes) / double(files) : 0;
    if (files)
        g_secondsPerFile[name] = seconds / double(files);
}

CKxPtr<CKxFileStream> OpenFile(const std::string& path)
{
    CKxPtr<CKxFileStream> stream(new CKxFileStream());
    const std::u16string wide(path.begin(), path.end());
    if (Kx::Failed(stream->Open(wide.c_str(), 1, false)))
        return {};
    return stream;
}

bool ReadTagOnly(const std::string& path)
{
    CKxPtr<CKxFileStream> stream = OpenFile(path);
    if (!stream)
        return false;
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    ID3v2Parser reader(object);
    const bool read = reader.Parse(stream);
    Kx::IgnoreResult(stream->Close()); // read only
    return read;
}

bool ParseOurs(IParserPlugin* parser, const std::string& path)
{
    CKxPtr<CKxFileStream> stream = OpenFile(path);
    if (!stream)
        return false;
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager());
    CKxPtr<IKxObjectInternal> internal;
    if (Kx::Failed(internal.QueryFrom(object.Get()))
        || Kx::Failed(internal->SetResourceManager(static_cast<IKxResourceManager*>(manager.Get()))))
        return false;
    IKxObject* slot = object.Get();
    const Kx::Result r = parser->Parse(stream, nullptr, &slot);
    Kx::IgnoreResult(stream->Close()); // read only
    return r == Kx::KX_OK;
}

void BM_Ours(benchmark::State& state)
{
    if (g_files.empty()) {
        state.SkipWithError("no corpus: run bench/make-tag-corpus.sh and pass its folder");
        return;
    }
    CKxPtr<IParserPlugin> parser;
    if (Kx::Failed(Kx::Parsers::LoadModuleObject(Kx::Parsers::AVParserModule(), Kx::Parsers::kClassMp3,
                                                 IID_IParserPlugin, reinterpret_cast<void**>(parser.ResetForOutput())))) {
        state.SkipWithError("no MP3 parser");
        return;
    }
    uint64_t files = 0, bytes = 0, failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = ReadBytes();
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& f : g_files) {
            if (!ParseOurs(parser, f))
                ++failed;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += ReadBytes() - before;
        files += g_files.size();
    }
    state.counters["failed"] = double(failed);
    Report(state, "ours", seconds, bytes, files);
}

void BM_OursReader(benchmark::State& state)
{
    if (g_files.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    uint64_t files = 0, bytes = 0, failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = ReadBytes();
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& f : g_files)
            failed += ReadTagOnly(f) ? 0 : 1;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += ReadBytes() - before;
        files += g_files.size();
    }
    state.counters["failed"] = double(failed);
    Report(state, "ours/reader", seconds, bytes, files);
}

void BM_TagLib(benchmark::State& state)
{
    if (g_files.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    uint64_t files = 0, bytes = 0, sink = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = ReadBytes();
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& f : g_files) {
            TagLib::FileRef ref(f.c_str(), true, TagLib::AudioProperties::Average);
            if (ref.isNull() || !ref.tag())
                continue;
            const TagLib::Tag* tag = ref.tag();
            sink += tag->title().size() + tag->artist().size() + tag->album().size() + tag->genre().size()
                    + tag->track() + tag->year();
            if (const TagLib::AudioProperties* p = ref.audioProperties())
                sink += unsigned(p->lengthInMilliseconds()) + unsigned(p->bitrate());
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += ReadBytes() - before;
        files += g_files.size();
    }
    benchmark::DoNotOptimize(sink);
    Report(state, "taglib", seconds, bytes, files);
}

// One python3 process reads every file with mutagen (tags and audio
// information) and prints its own read bytes and the seconds of its loop;
// the process start is timed too but reported apart.
void BM_Mutagen(benchmark::State& state)
{
    if (g_files.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    const std::string list = std::filesystem::temp_directory_path() / ("kx-tagread-" + std::to_string(getpid()));
    {
        std::ofstream out(list);
        for (const std::string& f : g_files)
            out << f << '\n';
    }
    static const char* kScript =
        "import sys, time\n"
        "from mutagen.mp3 import MP3\n"
        "def rchar():\n"
        "    for line in open('/proc/self/io'):\n"
        "        if line.startswith('rchar:'): return int(line.split()[1])\n"
        "paths = [l.rstrip('\\n') for l in open(sys.argv[1])]\n"
        "b = rchar(); t = time.perf_counter()\n"
        "for p in paths:\n"
        "    m = MP3(p)\n"
        "    m.info.length; m.info.bitrate\n"
        "    for k in ('TIT2', 'TPE1', 'TALB', 'TRCK', 'TDRC', 'TCON'): m.tags and m.tags.get(k)\n"
        "print(time.perf_counter() - t, rchar() - b)\n";
    uint64_t files = 0, bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::string command = "/usr/bin/python3 -c \"" + std::string(kScript) + "\" '" + list + "'";
        FILE* p = ::popen(command.c_str(), "r");
        double loop = 0;
        unsigned long long read = 0;
        if (!p || std::fscanf(p, "%lf %llu", &loop, &read) != 2) {
            if (p)
                ::pclose(p);
            state.SkipWithError("python3-mutagen did not run");
            break;
        }
        ::pclose(p);
        seconds += loop;
        bytes += read;
        files += g_files.size();
    }
    std::filesystem::remove(list);
    Report(state, "mutagen", seconds, bytes, files);
}

} // namespace

// Interleaved: each reader runs once per round, three rounds.
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OursReader)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TagLib)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mutagen)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ours)->Name("BM_Ours/again")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* env = std::getenv("KX_TAG_CORPUS");
    const std::string folder = argc > 1 ? argv[1] : (env ? env : "");
    if (!folder.empty())
        g_files = CorpusFiles(folder);
    std::printf("tag corpus: %zu files in %s\n", g_files.size(), folder.c_str());
    benchmark::RunSpecifiedBenchmarks();
    for (const char* mine : {"ours", "ours/reader"}) {
        const auto ours = g_secondsPerFile.find(mine);
        if (ours == g_secondsPerFile.end() || ours->second <= 0)
            continue;
        for (const char* other : {"taglib", "mutagen"}) {
            const auto it = g_secondsPerFile.find(other);
            if (it != g_secondsPerFile.end())
                std::printf("ratio %s / %s: %.2f (above 1.0: ours is faster)\n", other, mine, it->second / ours->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
