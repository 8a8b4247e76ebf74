// Tag reading over a corpus of WMA files (bench/make-wma-corpus.sh), three
// readers in the same run, taking turns going first:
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

#include "TagReadBench.h"

#include <cstdlib>

using namespace KxTagReadBench;

namespace {

std::vector<std::string> g_files;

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

// Interleaved: each reader runs once per round, three rounds.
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
    std::printf("corpus: %zu .wma files in %s\n", g_files.size(), folder.c_str());
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios({"ours wma", "ours/reader wma"}, {"taglib wma"});
    benchmark::Shutdown();
    return 0;
}
