// Tag reading over a corpus of M4A and ADTS files (bench/make-mp4-corpus.sh),
// per format, three readers in the same run, taking turns going first:
//
//   ours      the MP4 parser class (m4a) or the AAC parser class (aac) on a
//             file stream into an in-memory object (tags, tracks or frames,
//             cover art stored by the completion)
//   ours/reader  the MP4 or ADTS reader alone on the same streams (no
//             completion): what reading the file costs without the cover
//   taglib    TagLib's FileRef with audio properties, reading title, artist,
//             album, track, year, genre, length and bit rate (the reference
//             reader; linked from libtag1-dev for this benchmark only)
//
// Counters: files/s and bytes read per file (the process's read() bytes from
// /proc/self/io). After the run the time ratios taglib / ours are printed for
// each format (above 1.0: ours is faster). The corpus folder is the first
// argument after the benchmark flags' own, or $KX_MP4_CORPUS.

#include "TagReadBench.h"

#include <cstdlib>

using namespace KxTagReadBench;

namespace {

std::map<std::string, std::vector<std::string>> g_files; // by extension, without its dot

void BM_Ours(benchmark::State& state, const std::string& ext, const Kx::Guid& classId)
{
    CKxPtr<IParserPlugin> parser = ParserFor(classId);
    if (!parser) {
        state.SkipWithError("no parser");
        return;
    }
    Measure(state, "ours " + ext, g_files[ext], [&](const std::string& f) { return ParseOurs(parser, f); });
}

// The format reader alone, without the completion (which decodes the cover
// to store it): what reading the file costs.
void BM_OursReader(benchmark::State& state, const std::string& ext, bool (*read)(const std::string&))
{
    Measure(state, "ours/reader " + ext, g_files[ext], read);
}

void BM_TagLib(benchmark::State& state, const std::string& ext)
{
    uint64_t sink = 0;
    Measure(state, "taglib " + ext, g_files[ext], [&](const std::string& f) { return ReadWithTagLib(f, &sink); });
    benchmark::DoNotOptimize(sink);
}

} // namespace

// Interleaved: each reader runs once per round, three rounds.
BENCHMARK_CAPTURE(BM_Ours, m4a, std::string("m4a"), Kx::Parsers::kClassM4a)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OursReader, m4a, std::string("m4a"), &ReadWith<MPG4Parser>)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_TagLib, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Ours, aac, std::string("aac"), Kx::Parsers::kClassAac)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OursReader, aac, std::string("aac"), &ReadWith<AACParser>)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_TagLib, aac, std::string("aac"))->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* env = std::getenv("KX_MP4_CORPUS");
    const std::string folder = argc > 1 ? argv[1] : (env ? env : "");
    if (!folder.empty()) {
        for (const char* ext : {"m4a", "aac"})
            g_files[ext] = CorpusFiles(folder, std::string(".") + ext);
    }
    for (const auto& [ext, files] : g_files)
        std::printf("corpus: %zu .%s files in %s\n", files.size(), ext.c_str(), folder.c_str());
    benchmark::RunSpecifiedBenchmarks();
    for (const std::string ext : {"m4a", "aac"})
        PrintRatios({"ours " + ext, "ours/reader " + ext}, {"taglib " + ext});
    benchmark::Shutdown();
    return 0;
}
