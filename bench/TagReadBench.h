#pragma once
// What the tag-reading benchmarks share: the corpus files of one extension,
// the bytes this process has read, a parser class run on a file stream, the
// reference reader (TagLib's FileRef) on a path, one timed pass over a
// corpus with its counters, and the ratios printed after the run.

#include "KxAVParsers.h"
#include "KxBenchFileRead.h"
#include "KxFileStream.h"
#include "KxGenObject.h"
#include "KxResourceManager.h"

#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace KxTagReadBench {

// Seconds per file by reader name ("ours", "taglib" ...), for the ratios.
inline std::map<std::string, double>& SecondsPerFile()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

// The regular files of `folder` whose extension is `ext` (".mp3"), sorted.
inline std::vector<std::string> CorpusFiles(const std::string& folder, const std::string& ext)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ext)
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Counters from the reader's own wall-clock time (a helper process's work is
// not CPU time of this process); the seconds per file are kept under `name`.
inline void Report(benchmark::State& state, const std::string& name, double seconds, uint64_t bytes, uint64_t files)
{
    state.counters["files_per_s"] = seconds > 0 ? double(files) / seconds : 0;
    state.counters["bytes_per_file"] = files ? double(bytes) / double(files) : 0;
    if (files)
        SecondsPerFile()[name] = seconds / double(files);
}

// Runs `each` over every file once per benchmark iteration, counting the
// files it answers false for, and reports under `name`.
template <class Each>
void Measure(benchmark::State& state, const std::string& name, const std::vector<std::string>& files, Each&& each)
{
    if (files.empty()) {
        state.SkipWithError("no corpus: make one with the benchmark's corpus script and pass its folder");
        return;
    }
    uint64_t count = 0, bytes = 0, failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = ReadBytes();
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& f : files)
            failed += each(f) ? 0 : 1;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += ReadBytes() - before;
        count += files.size();
    }
    state.counters["failed"] = double(failed);
    Report(state, name, seconds, bytes, count);
}

// The parser class's Parse on a file into an in-memory object with a
// resource manager (so the completion stores the cover).
inline bool ParseOurs(IParserPlugin* parser, const std::string& path)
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

// The parser class made for `classId`; null when the module has none.
inline CKxPtr<IParserPlugin> ParserFor(const Kx::Guid& classId)
{
    CKxPtr<IParserPlugin> parser;
    if (Kx::Failed(Kx::Parsers::LoadModuleObject(Kx::Parsers::AVParserModule(), classId, IID_IParserPlugin,
                                                 reinterpret_cast<void**>(parser.ResetForOutput()))))
        return {};
    return parser;
}

// TagLib's FileRef with audio properties, reading title, artist, album,
// track, year, genre, length and bit rate into `sink`; false when it does
// not open the file or finds no tag.
inline bool ReadWithTagLib(const std::string& path, uint64_t* sink)
{
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull() || !ref.tag())
        return false;
    const TagLib::Tag* tag = ref.tag();
    *sink += tag->title().size() + tag->artist().size() + tag->album().size() + tag->genre().size() + tag->track()
             + tag->year();
    if (const TagLib::AudioProperties* p = ref.audioProperties())
        *sink += unsigned(p->lengthInMilliseconds()) + unsigned(p->bitrate());
    return true;
}

// "ratio other / mine" for every pair that ran (above 1.0: ours is faster).
inline void PrintRatios(std::initializer_list<std::string> mine, std::initializer_list<std::string> others)
{
    const auto& seconds = SecondsPerFile();
    for (const std::string& m : mine) {
        const auto ours = seconds.find(m);
        if (ours == seconds.end() || ours->second <= 0)
            continue;
        for (const std::string& o : others) {
            const auto it = seconds.find(o);
            if (it != seconds.end())
                std::printf("ratio %s / %s: %.2f (above 1.0: ours is faster)\n", o.c_str(), m.c_str(),
                            it->second / ours->second);
        }
    }
}

} // namespace KxTagReadBench
