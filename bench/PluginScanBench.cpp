// A scan of the plug-in folder (20 libraries) against the bare cost of
// loading them: 20 dlopen/dlclose pairs of the same files. The two take
// turns in each iteration; the ratio is a counter. The scan's extra is the
// path checks, the export calls, the version look-ups and the registry's
// transaction.
//
// "versioned": 20 copies of a library with a version and two classes, as an
// engine start sees them once registered (the gate keeps every record).
// "unversioned": 20 copies of a library without a version, whose one class is
// rewritten on every scan.
#include "KxPluginManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace fs = std::filesystem;

namespace {

constexpr int kPlugins = 20;

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// A scratch install whose settings name it; the registry lands beside it.
struct Install {
    fs::path root;
    std::vector<std::string> modules;

    explicit Install(const char* plugin)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxscanbench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        root = pattern;
        fs::create_directories(root / "install" / "plugins");
        fs::create_directories(root / "config" / "Halvern");
        std::ofstream(root / "config" / "Halvern" / "Kestrix.conf")
            << "[General]\nInstallPath=" << (root / "install").string() << "\n";
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("KX_MACHINE_CONFIG", (root / "none.conf").c_str(), 1);
        for (int i = 0; i < kPlugins; ++i) {
            const fs::path to = root / "install" / "plugins" / ("plugin" + std::to_string(i) + ".so");
            fs::copy_file(fs::path(KX_TEST_PLUGIN_DIR) / plugin, to);
            fs::permissions(to, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
            modules.push_back(to.string());
        }
    }
    ~Install()
    {
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }
};

double DlopenAll(const std::vector<std::string>& modules)
{
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& m : modules) {
        void* handle = ::dlopen(m.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return -1;
        ::dlclose(handle);
    }
    return Seconds(start);
}

void BM_ScanVsDlopen(benchmark::State& state, const char* plugin)
{
    Install install(plugin);
    if (install.modules.size() != kPlugins) {
        state.SkipWithError("no scratch install");
        return;
    }
    CKxPluginManager manager;
    if (manager.Initialize() != Kx::KX_OK) { // the first scan writes the records
        state.SkipWithError("first scan failed");
        return;
    }
    double scans = 0, loads = 0;
    int turn = 0;
    for (auto _ : state) {
        double scan = -1, load = -1;
        for (int k = 0; k < 2; ++k) {
            if ((turn + k) % 2 == 0) {
                const auto start = std::chrono::steady_clock::now();
                scan = manager.ScanPluginFolder() == Kx::KX_OK ? Seconds(start) : -1;
            } else {
                load = DlopenAll(install.modules);
            }
        }
        ++turn;
        if (scan < 0 || load < 0) {
            state.SkipWithError("a scan or a load failed");
            break;
        }
        state.SetIterationTime(scan);
        scans += scan;
        loads += load;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["scan_ms"] = 1000 * scans / n;
    state.counters["dlopen_dlclose_ms"] = 1000 * loads / n;
    state.counters["ratio_scan_to_dlopen"] = loads > 0 ? scans / loads : 0;
}
BENCHMARK_CAPTURE(BM_ScanVsDlopen, versioned, "KxTestTwoClasses.so")
    ->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanVsDlopen, unversioned, "KxTestOneClass.so")
    ->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
