// Reading one large playlist file through the real engine's playlist
// libraries: a 16 MiB M3U and WPL list in the music folder (the music
// "Playlist Library") and a 16 MiB ZPL list in the Zune music folder (the
// Zune "Playlist Library"), each of far more entries than are taken. Each
// iteration gives the file a new modified time, lists the playlist library
// (which reads a changed list) and lists the playlist's members.
//
// Counters: "seconds" of the listing and the member listing, and
// "peak_engine_mib": how far the engine's peak resident memory rose above
// what it held before the iteration (its peak is reset first).
#include "KxApiLoader.h"
#include "KxBenchFolder.h"
#include "KxBenchMemory.h"
#include "KxBenchScratchInstall.h"
#include "KxEnumeratorItf.h"
#include "KxFileSystemIds.h"
#include "KxMultiMediaIds.h"
#include "KxString.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>

#include <sys/stat.h>
#include <fcntl.h>

using namespace Kx;
namespace fs = std::filesystem;

namespace {

constexpr size_t kListBytes = 16u << 20;
const Guid kLocalComputer = Guid::FromString("{46A93FBB-6297-F24F-8DB4-B325FA56EFA2}");
const Guid kZunePlaylistLibrary = Guid::FromString("{b50d4ab8-4bf1-3e73-f416-283f92ea8bad}");

// A list file of just under kListBytes (the most a list may hold): `head`,
// then `entry(i)` for i = 0, 1 ... while they fit, then `tail`.
template <class Entry>
void WriteList(const fs::path& file, const std::string& head, Entry entry, const std::string& tail)
{
    fs::create_directories(file.parent_path());
    std::string text = head;
    text.reserve(kListBytes);
    for (size_t i = 0;; ++i) {
        const std::string next = entry(i);
        if (text.size() + next.size() + tail.size() > kListBytes)
            break;
        text += next;
    }
    text += tail;
    std::ofstream(file, std::ios::binary) << text;
}

// The engine this run started: the process whose environment names this
// run's runtime folder.
int FindEngine(const fs::path& runtime)
{
    const std::string wanted = "XDG_RUNTIME_DIR=" + runtime.string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command != "KxEngine")
            continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0')) {
            if (variable == wanted)
                return std::stoi(name);
        }
    }
    return -1;
}

class Setup {
public:
    Setup() : m_folder("kx-bench-playlists")
    {
        const fs::path root = m_folder.path;
        KxBench::UseScratchInstall(root);
        runtime = root / "run";
        std::ofstream(root / "config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
        std::ofstream(root / "no-machine.conf")
            << "[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zune]\nDisplayName=Zune\n";
        const fs::path home = root / "home";
        const fs::path rip = home / "Zune" / "Music";
        fs::create_directories(rip);
        fs::create_directories(root / "config" / "Microsoft");
        std::ofstream(root / "config" / "Microsoft" / "Zune.conf") << "[Groveler]\nRipDirectory=" << rip.string() << "\n";
        fs::create_symlink(KX_ENGINE_PROGRAM, root / "install" / "KxEngine");
        KxBench::AddScratchPlugin(root, KX_FS_MODULE, "KxFileSystem.so");

        const auto track = [](size_t i) { return "/nowhere/album " + std::to_string(i % 97) + "/track " + std::to_string(i); };
        m3u = home / "Music" / "BigM3u.m3u";
        WriteList(m3u, "#EXTM3U\r\n", [&](size_t i) { return track(i) + ".mp3\r\n"; }, "");
        wpl = home / "Music" / "BigWpl.wpl";
        WriteList(wpl, "<?wpl version=\"1.0\"?><smil><body><seq>\n",
                  [&](size_t i) { return "<media src=\"" + track(i) + ".mp3\"/>\n"; }, "</seq></body></smil>\n");
        zpl = rip / "Playlists" / "BigZpl.zpl";
        WriteList(zpl, "<?zpl version=\"2.0\"?><smil><head><title>BigZpl</title></head><body><seq>\n",
                  [&](size_t i) { return "<media src=\"" + track(i) + ".mp3\"/>\n"; }, "</seq></body></smil>\n");
        if (!m_api.Loaded() || m_api.Initialize(10, &m_handle) != KX_OK) {
            why = "no engine session";
            return;
        }
        engine = FindEngine(runtime);
        if (engine <= 0) {
            why = "the engine process was not found";
            return;
        }
        // Every list is new to the first listing: each library is listed
        // once here, so that an iteration reads only the list it changed.
        for (const bool zune : {false, true}) {
            CKxPtr<IKxObject> library = PlaylistLibrary(zune);
            if (!library || ReadList(library.Get(), zune ? u"BigZpl" : u"BigM3u") < 0) {
                why = zune ? "the Zune playlist library lists no BigZpl" : "the music playlist library lists no BigM3u";
                return;
            }
        }
        m_ready = true;
    }
    ~Setup()
    {
        if (m_handle != 0)
            IgnoreResult(m_api.Terminate(m_handle, 0x80000000)); // the run is over either way
    }
    bool Ready() const { return m_ready; }

    // The playlist library of the music storage or of the Zune storage.
    CKxPtr<IKxObject> PlaylistLibrary(bool zune)
    {
        CKxPtr<IKxObject> service;
        if (m_api.GetService(m_handle, kLocalComputer, MultiMedia::kMultimediaServiceTypeId, GUID_NULL,
                             service.ResetForOutput())
            != KX_OK)
            return {};
        CKxPtr<IKxObject> storage =
            ChildWhere(service.Get(), 0, [&](IKxObject* o) { return IdOf(o) == (zune ? FileSystem::kZuneStorageClassId
                                                                                     : MultiMedia::kMusicStorageId); });
        if (!storage)
            return {};
        const Guid id = zune ? kZunePlaylistLibrary : MultiMedia::kPlaylistLibraryId;
        return ChildWhere(storage.Get(), 0, [&](IKxObject* o) { return IdOf(o) == id; });
    }

    // Lists the library (refreshed), finds the playlist named `name` and
    // lists its members; the number of members, -1 on failure.
    int ReadList(IKxObject* library, const std::u16string& name)
    {
        CKxPtr<IKxObject> list = ChildWhere(library, kEnumOptRefresh, [&](IKxObject* o) {
            CKxPtr<IKxString> text;
            return o->GetName(text.ResetForOutput()) == KX_OK && text &&
                   std::u16string(text->GetBuffer(), text->GetLength()) == name;
        });
        if (!list)
            return -1;
        int members = 0;
        CKxPtr<IKxObjectEnumerator> e;
        if (m_api.EnumObjectsBegin(m_handle, kEnumOptRefresh, list.Get(), e.ResetForOutput()) != KX_OK)
            return -1;
        CKxPtr<IKxObject> child;
        while (m_api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK && child)
            ++members;
        IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // the members were counted either way
        return members;
    }

    fs::path m3u, wpl, zpl, runtime;
    int engine = -1;
    const char* why = "";

private:
    static Guid IdOf(IKxObject* o)
    {
        Guid id;
        return o->GetOid(&id) == KX_OK ? id : Guid();
    }
    template <class Test>
    CKxPtr<IKxObject> ChildWhere(IKxObject* parent, uint32_t options, Test test)
    {
        CKxPtr<IKxObjectEnumerator> e;
        if (m_api.EnumObjectsBegin(m_handle, options, parent, e.ResetForOutput()) != KX_OK)
            return {};
        CKxPtr<IKxObject> child, found;
        while (m_api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK && child) {
            if (!found && test(child.Get()))
                found = child;
        }
        IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // the child is found or not either way
        return found;
    }

    KxBenchFolder m_folder;
    KxApiLoader m_api{KX_API_LIBRARY};
    uint32_t m_handle = 0;
    bool m_ready = false;
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

enum Format { kM3u, kWpl, kZpl };

void BM_ReadLargePlaylist(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.Ready()) {
        state.SkipWithError(setup.why);
        return;
    }
    const auto format = static_cast<Format>(state.range(0));
    const fs::path file = format == kM3u ? setup.m3u : format == kWpl ? setup.wpl : setup.zpl;
    CKxPtr<IKxObject> library = setup.PlaylistLibrary(format == kZpl);
    if (!library) {
        state.SkipWithError("no playlist library");
        return;
    }
    const std::u16string name = format == kM3u ? u"BigM3u" : format == kWpl ? u"BigWpl" : u"BigZpl";
    double peakMib = 0, seconds = 0;
    int members = 0;
    int64_t stamp = 1000000000 + state.range(0) * 100000;
    for (auto _ : state) {
        // A new modified time: the list counts as changed and is read.
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        stamp += 10;
        if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
            state.SkipWithError("the list's time cannot be set");
            return;
        }
        KxBench::ResetPeak(KxBench::Proc(setup.engine)); // the peak starts anew
        const long idle = KxBench::StatusKiB(KxBench::Proc(setup.engine), "VmRSS");
        const auto start = std::chrono::steady_clock::now();
        members = setup.ReadList(library.Get(), name);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long peak = KxBench::StatusKiB(KxBench::Proc(setup.engine), "VmHWM");
        if (members < 0 || idle < 0 || peak < 0) {
            state.SkipWithError("the list was not read through the engine");
            return;
        }
        state.SetIterationTime(took);
        seconds += took;
        peakMib = std::max(peakMib, double(peak - idle) / 1024.0);
    }
    state.counters["seconds"] = seconds / double(state.iterations());
    state.counters["peak_engine_mib"] = peakMib;
    state.counters["members"] = members;
}
BENCHMARK(BM_ReadLargePlaylist)
    ->ArgName("m3u0_wpl1_zpl2")
    ->Arg(kM3u)
    ->Arg(kWpl)
    ->Arg(kZpl)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
