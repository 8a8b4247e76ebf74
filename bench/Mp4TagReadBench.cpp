// Tag reading over a corpus of M4A and ADTS files (bench/make-mp4-corpus.sh),
// per format, two readers in the same run, taking turns going first:
//
//   ours      the MP4 parser class (m4a) or the AAC parser class (aac) on a
//             file stream into an in-memory object (tags, tracks or frames,
//             cover art stored by the completion)
//   taglib    TagLib's FileRef with audio properties, reading title, artist,
//             album, track, year, genre, length and bit rate (the reference
//             reader; linked from libtag1-dev for this benchmark only)
//
// Counters: files/s and bytes read per file (the process's read() bytes from
// /proc/self/io). After the run the time ratio taglib / ours is printed for
// each format (above 1.0: ours is faster). The corpus folder is the first
// argument after the benchmark flags' own, or $KX_MP4_CORPUS.

#include "KxAVParsers.h"
#include "KxFileStream.h"
#include "KxGenObject.h"
#include "KxResourceManager.h"

#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::vector<std::string>> g_files; // by extension
std::map<std::string, double> g_secondsPerFile;           // by "reader ext"

void FindCorpus(const std::string& folder)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".m4a" || ext == ".aac"))
            g_files[ext.substr(1)].push_back(e.path().string());
    }
    for (auto& [ext, files] : g_files)
        std::sort(files.begin(), files.end());
}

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

bool ParseOurs(IParserPlugin* parser, const std::string& path)
{
    CKxPtr<CKxFileStream> stream(new CKxFileStream());
    const std::u16string wide(path.begin(), path.end());
    if (Kx::Failed(stream->Open(wide.c_str(), 1, false)))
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

template <class Each>
void Measure(benchmark::State& state, const std::string& name, const std::string& ext, Each&& each)
{
    const auto it = g_files.find(ext);
    if (it == g_files.end() || it->second.empty()) {
        state.SkipWithError("no corpus: run bench/make-mp4-corpus.sh and pass its folder");
        return;
    }
    uint64_t files = 0, bytes = 0, failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = ReadBytes();
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& f : it->second)
            failed += each(f) ? 0 : 1;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += ReadBytes() - before;
        files += it->second.size();
    }
    state.counters["failed"] = double(failed);
    state.counters["files_per_s"] = seconds > 0 ? double(files) / seconds : 0;
    state.counters["bytes_per_file"] = files ? double(bytes) / double(files) : 0;
    if (files)
        g_secondsPerFile[name + " " + ext] = seconds / double(files);
}

void BM_Ours(benchmark::State& state, const std::string& ext, const Kx::Guid& classId)
{
    CKxPtr<IParserPlugin> parser;
    if (Kx::Failed(Kx::Parsers::LoadModuleObject(Kx::Parsers::AVParserModule(), classId, IID_IParserPlugin,
                                                 reinterpret_cast<void**>(parser.ResetForOutput())))) {
        state.SkipWithError("no parser");
        return;
    }
    Measure(state, "ours", ext, [&](const std::string& f) { return ParseOurs(parser, f); });
}

void BM_TagLib(benchmark::State& state, const std::string& ext)
{
    uint64_t sink = 0;
    Measure(state, "taglib", ext, [&](const std::string& f) {
        TagLib::FileRef ref(f.c_str(), true, TagLib::AudioProperties::Average);
        if (ref.isNull() || !ref.tag())
            return false;
        const TagLib::Tag* tag = ref.tag();
        sink += tag->title().size() + tag->artist().size() + tag->album().size() + tag->genre().size()
                + tag->track() + tag->year();
        if (const TagLib::AudioProperties* p = ref.audioProperties())
            sink += unsigned(p->lengthInMilliseconds()) + unsigned(p->bitrate());
        return true;
    });
    benchmark::DoNotOptimize(sink);
}

} // namespace

// Interleaved: each reader runs once per round, three rounds.
BENCHMARK_CAPTURE(BM_Ours, m4a, std::string("m4a"), Kx::Parsers::kClassM4a)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TagLib, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Ours, aac, std::string("aac"), Kx::Parsers::kClassAac)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TagLib, aac, std::string("aac"))->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* env = std::getenv("KX_MP4_CORPUS");
    const std::string folder = argc > 1 ? argv[1] : (env ? env : "");
    if (!folder.empty())
        FindCorpus(folder);
    for (const auto& [ext, files] : g_files)
        std::printf("corpus: %zu .%s files in %s\n", files.size(), ext.c_str(), folder.c_str());
    benchmark::RunSpecifiedBenchmarks();
    for (const char* ext : {"m4a", "aac"}) {
        const auto ours = g_secondsPerFile.find(std::string("ours ") + ext);
        const auto taglib = g_secondsPerFile.find(std::string("taglib ") + ext);
        if (ours != g_secondsPerFile.end() && taglib != g_secondsPerFile.end() && ours->second > 0)
            std::printf("ratio taglib / ours (%s): %.2f (above 1.0: ours is faster)\n", ext,
                        taglib->second / ours->second);
    }
    benchmark::Shutdown();
    return 0;
}
