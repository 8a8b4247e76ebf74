// Replays every file of the given folders (or single files) through one fuzz
// target once; a crash or sanitizer report fails the test.
//
//   kx_fuzz_replay TARGET PATH...
#include "ReplayTargets.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

using ReplayFn = int (*)(const uint8_t* data, size_t size);

// The input being replayed, named when a check aborts the run: without it
// a failure in a corpus of hundreds of files says nothing of which one.
static char g_current[4096];

extern "C" void NameTheInputAndDie(int sig)
{
    static const char prefix[] = "replaying: ";
    (void)!::write(2, prefix, sizeof prefix - 1);
    (void)!::write(2, g_current, std::strlen(g_current));
    (void)!::write(2, "\n", 1);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

static int RunOne(ReplayFn run, const std::filesystem::path& file)
{
    std::snprintf(g_current, sizeof g_current, "%s", file.c_str());
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return run(bytes.data(), bytes.size());
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TARGET PATH...\n", argv[0]);
        return 2;
    }
    std::signal(SIGABRT, NameTheInputAndDie);
    ReplayFn run = nullptr;
    for (const KxReplayTarget* t = kKxReplayTargets; t->name; ++t) {
        if (std::strcmp(t->name, argv[1]) == 0) {
            run = t->run;
        }
    }
    if (!run) {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    size_t count = 0;
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
                if (e.is_regular_file()) {
                    RunOne(run, e.path());
                    ++count;
                }
            }
        } else if (std::filesystem::exists(p)) {
            RunOne(run, p);
            ++count;
        }
    }
    // An empty corpus replays nothing, which would hide a missing corpus.
    if (count == 0) {
        std::fprintf(stderr, "no corpus files found\n");
        return 1;
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
