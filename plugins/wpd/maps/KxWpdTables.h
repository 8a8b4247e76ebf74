#pragma once
// The static tables of this library (result, value-type, property-key,
// format, content-type and extension maps) are each built once, on first
// use, by a function-local static: the language guarantees that one thread
// builds it while any other first user waits. Each build is counted, so that
// a test can show that threads making the first look-up together built
// every table exactly once.

#include <atomic>

namespace Kx::Wpd {

inline std::atomic<int>& TableBuilds()
{
    static std::atomic<int> builds{0};
    return builds;
}

// Called by each table's builder.
inline void CountTableBuild() { TableBuilds().fetch_add(1, std::memory_order_relaxed); }

// How many tables have been built in this process.
inline int TableBuildCount() { return TableBuilds().load(std::memory_order_relaxed); }

} // namespace Kx::Wpd
