// A title change on a 1 GB MP4 made by ffmpeg (MJPEG frames of noise, the
// movie atom after the media data as ffmpeg writes it, and a copy with the
// movie atom first), in a temporary folder the benchmark makes and removes:
//
//   ours          MPG4Parser::Write on a file stream, the title alternating
//                 between two lengths so that every round really writes
//   atomicparsley `AtomicParsley f --title x --overWrite` on its own copy,
//                 the same titles, in the same rounds (taking turns going first)
//
// Counters: seconds per write and bytes written per write ("write_bytes" of
// /proc/self/io: the file pages a process dirties, through write() or a
// mapping alike; AtomicParsley's through the shell that waits for it, whose
// count includes its reaped child's). After the run the ratios
// atomicparsley / ours are printed (above 1.0: ours writes less or is faster).
#include "KxAVReaders.h"
#include "KxFileStream.h"
#include "KxGenObject.h"
#include "KxObjectItf.h"
#include "KxPropIdList.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Totals {
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t writes = 0;
};
std::map<std::string, Totals> g_totals;

uint64_t WrittenBytes(const std::string& ioFile = "/proc/self/io")
{
    std::ifstream in(ioFile);
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
        if (key == "write_bytes:")
            return value;
    return 0;
}

int Run(const std::string& command) { return std::system(command.c_str()); }

std::string Quote(const fs::path& p)
{
    std::string q = "'";
    q.append(p.string()).append("'");
    return q;
}

std::string Join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string& p : parts)
        out.append(out.empty() ? "" : " ").append(p);
    return out;
}

// The test files, made once for the whole run and removed at exit.
struct Files {
    fs::path folder;
    bool ok = false;
    Files()
    {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kx-mp4write-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            return;
        folder = tmpl;
        const auto at = [&](const char* name) { return Quote(folder / name); };
        // Two seconds of noise as MJPEG (~33 MB), then 32 rounds of it copied: ~1 GB.
        ok = Run(Join({"ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 1280x720 -r 25 -i /dev/urandom -t 2",
                       "-c:v mjpeg -q:v 2 -f mp4", at("seed.mp4")}))
                 == 0
             && Run(Join({"ffmpeg -v error -y -stream_loop 31 -i", at("seed.mp4"), "-c copy -metadata title=Start -f mp4",
                          at("last.mp4")}))
                    == 0
             && Run(Join({"ffmpeg -v error -y -i", at("last.mp4"), "-c copy -movflags +faststart -f mp4", at("first.mp4")}))
                    == 0;
        if (!ok)
            return;
        for (const char* layout : {"last", "first"}) {
            fs::copy_file(folder / (std::string(layout) + ".mp4"), folder / (std::string(layout) + "-ours.mp4"));
            fs::rename(folder / (std::string(layout) + ".mp4"), folder / (std::string(layout) + "-ap.mp4"));
        }
        fs::remove(folder / "seed.mp4");
    }
    ~Files()
    {
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
};

Files& TheFiles()
{
    static Files files;
    return files;
}

CKxPtr<CKxGenObject> TitleChange(const std::u16string& title)
{
    CKxPtr<CKxGenObject> o(new CKxGenObject());
    CKxPtr<CKxVariant> v(new CKxVariant(title.c_str()));
    Kx::CheckResult(o->SetProperty(Kx::Parsers::kKeyTitle, v));
    const Kx::PropKey lists[] = {Kx::kKeyStoredIds1, Kx::kKeyStoredIds2, Kx::kKeyStoredIds3};
    for (int i = 0; i < 3; ++i) {
        CKxPtr<CKxPropIdList> list(new CKxPropIdList());
        if (i == 1)
            Kx::CheckResult(list->Add(Kx::Parsers::kKeyTitle));
        CKxPtr<CKxVariant> l(new CKxVariant());
        Kx::CheckResult(l->SetPropIdList(list));
        Kx::CheckResult(o->SetProperty(lists[i], l));
    }
    return o;
}

bool WriteOurs(const fs::path& file, const std::string& title)
{
    CKxPtr<CKxGenObject> o = TitleChange(std::u16string(title.begin(), title.end()));
    CKxPtr<CKxFileStream> stream(new CKxFileStream());
    if (Kx::Failed(stream->Open(file.u16string().c_str(), 3, false)))
        return false;
    MPG4Parser writer(o);
    const bool ok = writer.Write(o, stream);
    Kx::IgnoreResult(stream->Close()); // the write's answer is what counts
    return ok;
}

// AtomicParsley through a shell that prints its own I/O counts once the tool is reaped.
bool WriteAtomicParsley(const fs::path& file, const std::string& title, uint64_t* bytes)
{
    const fs::path io = file.parent_path() / "ap-io";
    const std::string command = Join({"sh -c 'AtomicParsley \"$1\" --title \"$2\" --overWrite >/dev/null 2>&1 && cat /proc/$$/io' sh",
                                      Quote(file), Quote(title), ">", Quote(io)});
    const bool ok = Run(command) == 0;
    *bytes = WrittenBytes(io.string());
    return ok;
}

void BM_TitleChange(benchmark::State& state, const std::string& layout)
{
    Files& files = TheFiles();
    if (!files.ok) {
        state.SkipWithError("ffmpeg could not make the 1 GB file");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        const std::string title = round % 2 ? "Title B" : "Title Bee";
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == (round % 2 == 0);
            const auto start = std::chrono::steady_clock::now();
            uint64_t bytes = 0;
            bool ok = false;
            if (oursNow) {
                const uint64_t before = WrittenBytes();
                ok = WriteOurs(files.folder / (layout + "-ours.mp4"), title);
                bytes = WrittenBytes() - before;
            } else {
                ok = WriteAtomicParsley(files.folder / (layout + "-ap.mp4"), title, &bytes);
            }
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!ok) {
                state.SkipWithError(oursNow ? "our write failed" : "AtomicParsley failed");
                return;
            }
            Totals& t = g_totals[(oursNow ? "ours " : "atomicparsley ") + layout];
            t.seconds += s;
            t.bytes += bytes;
            ++t.writes;
        }
        ++round;
    }
    for (const char* who : {"ours ", "atomicparsley "}) {
        const Totals& t = g_totals[who + layout];
        if (t.writes) {
            state.counters[std::string(who) + "s/write"] = t.seconds / double(t.writes);
            state.counters[std::string(who) + "bytes/write"] = double(t.bytes) / double(t.writes);
        }
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_TitleChange, moov_last, std::string("last"))->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK_CAPTURE(BM_TitleChange, moov_first, std::string("first"))->Unit(benchmark::kMillisecond)->Iterations(4);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const char* layout : {"last", "first"}) {
        const Totals& ours = g_totals[std::string("ours ") + layout];
        const Totals& ap = g_totals[std::string("atomicparsley ") + layout];
        if (ours.writes && ap.writes && ours.seconds > 0 && ours.bytes > 0)
            std::printf("movie atom %s: atomicparsley/ours seconds %.1f, bytes written %.1f\n", layout,
                        ap.seconds / ours.seconds, double(ap.bytes) / double(ours.bytes));
    }
    benchmark::Shutdown();
    return 0;
}
