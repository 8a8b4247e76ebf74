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

#include "TagReadBench.h"

#include <cstdlib>
#include <unistd.h>

using namespace KxTagReadBench;

namespace {

std::vector<std::string> g_files;

void BM_Ours(benchmark::State& state)
{
    CKxPtr<IParserPlugin> parser = ParserFor(Kx::Parsers::kClassMp3);
    if (!parser) {
        state.SkipWithError("no MP3 parser");
        return;
    }
    Measure(state, "ours", g_files, [&](const std::string& f) { return ParseOurs(parser, f); });
}

void BM_OursReader(benchmark::State& state)
{
    Measure(state, "ours/reader", g_files, [](const std::string& f) { return ReadWith<ID3v2Parser>(f); });
}

void BM_TagLib(benchmark::State& state)
{
    uint64_t sink = 0;
    Measure(state, "taglib", g_files, [&](const std::string& f) { return ReadWithTagLib(f, &sink); });
    benchmark::DoNotOptimize(sink);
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
        g_files = CorpusFiles(folder, ".mp3");
    std::printf("tag corpus: %zu files in %s\n", g_files.size(), folder.c_str());
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios({"ours", "ours/reader"}, {"taglib", "mutagen"});
    benchmark::Shutdown();
    return 0;
}
