#pragma once
// A scratch folder for a benchmark's files: below $KX_BENCH_DIR, else beside
// the build (a real disk, unlike a memory /tmp); made 0700 and removed with
// everything in it when the benchmark ends.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

struct KxBenchFolder {
    explicit KxBenchFolder(const std::string& prefix)
    {
        const char* env = std::getenv("KX_BENCH_DIR");
        const std::filesystem::path base = env && *env ? std::filesystem::path(env) : std::filesystem::current_path();
        std::string pattern = (base / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~KxBenchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    KxBenchFolder(const KxBenchFolder&) = delete;
    KxBenchFolder& operator=(const KxBenchFolder&) = delete;

    std::string path;
};
