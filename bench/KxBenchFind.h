#pragma once
// The reference listing of the library benchmarks, `find -type f | wc -l`
// over a tree, and a wait for background work to go quiet.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

// Seconds `find` took to count the tree's files; -1 when it failed or
// counted anything but `expected` (a partial listing is no reference).
inline double KxTimeFindCount(const std::string& root, long long expected)
{
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(("find '" + root + "' -type f | wc -l").c_str(), "r");
    if (!pipe)
        return -1;
    long long n = 0;
    const bool read = std::fscanf(pipe, "%lld", &n) == 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ::pclose(pipe) == 0 && read && n == expected ? seconds : -1;
}

// Polls `settled` every `pollMs` until it has held `quietPolls` times in a
// row; false when that did not happen within `maxPolls`. One true poll is
// no proof: a worker can still be finishing what it just stored.
inline bool KxWaitQuiet(const std::function<bool()>& settled, int quietPolls, int pollMs, int maxPolls)
{
    int quiet = 0;
    for (int i = 0; i < maxPolls && quiet < quietPolls; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        quiet = settled() ? quiet + 1 : 0;
    }
    return quiet >= quietPolls;
}
