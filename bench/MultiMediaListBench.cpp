// A warm listing of the music library through a client session of the real
// engine (started by libKxAPI, with KxFileSystem) against find(1) walking
// the same tree of 10,000 media files and printing each file's path, time
// and size. "Warm": the library was listed once before, so the repository's
// index knows every file and the listing only walks and reports.
//
// Each iteration runs both, who goes first alternating. Counters: the
// seconds of each, "ratio_list_to_find" and the files each listing saw.
#include "KxApiLoader.h"
#include "KxBenchFolder.h"
#include "KxBenchScratchInstall.h"
#include "KxEnumeratorItf.h"
#include "KxMultiMediaIds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Kx;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10000;
constexpr int kPerFolder = 100;
const Guid kLocalComputer = Guid::FromString("{46A93FBB-6297-F24F-8DB4-B325FA56EFA2}");

// A scratch home and install for the run, its music folder filled with
// small .mp3 files in folders of 100.
class Setup {
public:
    Setup() : m_folder("kx-bench-mmlist")
    {
        const fs::path root = m_folder.path;
        KxBench::UseScratchInstall(root);
        std::ofstream(root / "config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
        fs::create_symlink(KX_ENGINE_PROGRAM, root / "install" / "KxEngine");
        KxBench::AddScratchPlugin(root, KX_FS_MODULE, "KxFileSystem.so");
        music = root / "home" / "Music";
        for (int i = 0; i < kFiles; ++i) {
            const fs::path folder = music / ("album" + std::to_string(i / kPerFolder));
            if (i % kPerFolder == 0)
                fs::create_directories(folder);
            std::ofstream(folder / ("track" + std::to_string(i) + ".mp3")) << "frame " << i;
        }
        m_ready = m_api.Loaded() && m_api.Initialize(10, &m_handle) == KX_OK && FindLibrary();
    }
    ~Setup()
    {
        library.Release();
        if (m_handle != 0)
            IgnoreResult(m_api.Terminate(m_handle, 0x80000000)); // the run is over either way
    }
    bool Ready() const { return m_ready; }

    // One listing of the library, refreshed from the disk; the number of
    // files it handed out, -1 on failure.
    int List()
    {
        CKxPtr<IKxObjectEnumerator> e;
        if (m_api.EnumObjectsBegin(m_handle, kEnumOptRefresh, library.Get(), e.ResetForOutput()) != KX_OK)
            return -1;
        int n = 0;
        CKxPtr<IKxObject> child;
        while ((lastNext = m_api.EnumObjectsNext(e.Get(), child.ResetForOutput())) == KX_OK && child)
            ++n;
        return m_api.EnumObjectsEnd(e.Detach()) == KX_OK ? n : -1;
    }

    fs::path music;
    CKxPtr<IKxObject> library;
    Result lastNext = KX_OK; // what ended the last listing's walk (EKX_ALL_LISTED at its end)

private:
    bool FindLibrary()
    {
        CKxPtr<IKxObject> service;
        if (m_api.GetService(m_handle, kLocalComputer, MultiMedia::kMultimediaServiceTypeId, GUID_NULL,
                             service.ResetForOutput())
            != KX_OK)
            return false;
        CKxPtr<IKxObject> storage = ChildById(service.Get(), MultiMedia::kMusicStorageId);
        if (storage)
            library = ChildById(storage.Get(), MultiMedia::kMusicLibraryId);
        return library && List() == kFiles; // the first listing fills the index
    }
    CKxPtr<IKxObject> ChildById(IKxObject* parent, const Guid& id)
    {
        CKxPtr<IKxObjectEnumerator> e;
        if (m_api.EnumObjectsBegin(m_handle, 0, parent, e.ResetForOutput()) != KX_OK)
            return {};
        CKxPtr<IKxObject> child, found;
        while (!found && m_api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK && child) {
            Guid oid;
            if (child->GetOid(&oid) == KX_OK && oid == id)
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

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double RunFind(const fs::path& root)
{
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(("find '" + root.string() + "' -type f -printf '%p %T@ %s\\n' > /dev/null").c_str());
    return rc == 0 ? Seconds(start) : -1;
}

void BM_WarmLibraryListingVsFind(benchmark::State& state)
{
    static Setup setup;
    if (!setup.Ready()) {
        state.SkipWithError("no music library listing through the engine");
        return;
    }
    double listTotal = 0, findTotal = 0;
    bool listFirst = true;
    int listed = 0;
    for (auto _ : state) {
        double listSeconds = 0, findSeconds = 0;
        auto list = [&] {
            const auto start = std::chrono::steady_clock::now();
            listed = setup.List();
            listSeconds = listed == kFiles ? Seconds(start) : -1;
        };
        if (listFirst) {
            list();
            findSeconds = RunFind(setup.music);
        } else {
            findSeconds = RunFind(setup.music);
            list();
        }
        listFirst = !listFirst;
        if (listSeconds < 0 || findSeconds < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(setup.lastNext));
            const std::string why = "the listing (" + std::to_string(listed) + " files, walk ended by " + code
                                    + ") or find failed";
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(listSeconds);
        listTotal += listSeconds;
        findTotal += findSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["list_s"] = listTotal / n;
    state.counters["find_s"] = findTotal / n;
    state.counters["ratio_list_to_find"] = findTotal > 0 ? listTotal / findTotal : 0;
    state.counters["files"] = listed;
}
BENCHMARK(BM_WarmLibraryListingVsFind)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
