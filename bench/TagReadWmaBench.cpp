// Tag reading over a corpus of WMA files (bench/make-wma-corpus.sh), three
// readers in the same run, one after another:
//
//   ours         the ASF parser class on a file stream into an in-memory
//                object (header objects, cover art stored by the completion)
//   ours/reader  the ASF reader alone on the same streams (no completion):
//                what reading the header costs without the cover
//   taglib       TagLib's FileRef with audio properties, reading title,
//                artist, album, track, year, genre, length and bit rate (the
//                reference reader; linked from libtag1-dev for this
//                benchmark only)
//
// Counters: files/s and bytes read per file (the process's read() bytes from
// /proc/self/io). After the run the time ratios taglib / ours are printed
// (above 1.0: ours is faster). The corpus folder is the first argument after
// the benchmark flags' own, or $KX_WMA_CORPUS.
//
// Every file is read once before the first timed pass: the readers run one
// after another, and a corpus not in the page cache would otherwise charge
// its disk reads to whichever runs first.

#include "TagReadBench.h"

#include <cstdlib>
#include <fstream>

using namespace KxTagReadBench;

namespace {

std::vector<std::string> g_files;

// Reads every file whole once, so that the timed passes all find the
// corpus in the page cache; answers the bytes read.
uint64_t WarmCorpus(const std::vector<std::string>& files)
{
    uint64_t bytes = 0;
    std::vector<char> buffer(1 << 16);
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
            bytes += uint64_t(in.gcount());
    }
    return bytes;
}

void BM_Ours(benchmark::State& state)
{
    CKxPtr<IParserPlugin> parser = ParserFor(Kx::Parsers::kClassWma);
    if (!parser) {
        state.SkipWithError("no parser");
        return;
    }
    Measure(state, "ours wma", g_files, [&](const std::string& f) { return ParseOurs(parser, f); });
}

void BM_OursReader(benchmark::State& state) { Measure(state, "ours/reader wma", g_files, ReadWith<ASFParser>); }

void BM_TagLib(benchmark::State& state)
{
    uint64_t sink = 0;
    Measure(state, "taglib wma", g_files, [&](const std::string& f) { return ReadWithTagLib(f, &sink); });
    benchmark::DoNotOptimize(sink);
}

} // namespace

// Three passes of each reader over the whole corpus, one reader after the other.
BENCHMARK(BM_Ours)->Name("wma/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OursReader)->Name("wma/ours_reader")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TagLib)->Name("wma/taglib")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* env = std::getenv("KX_WMA_CORPUS");
    const std::string folder = argc > 1 ? argv[1] : (env ? env : "");
    if (!folder.empty())
        g_files = CorpusFiles(folder, ".wma");
    const uint64_t warmed = WarmCorpus(g_files);
    std::printf("corpus: %zu .wma files in %s (%llu bytes read once before timing)\n", g_files.size(), folder.c_str(),
                static_cast<unsigned long long>(warmed));
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios({"ours wma", "ours/reader wma"}, {"taglib wma"});
    benchmark::Shutdown();
    return 0;
}
