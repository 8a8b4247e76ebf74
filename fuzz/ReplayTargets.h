// The fuzz targets the replay program can run, by name.
#pragma once

#include <cstddef>
#include <cstdint>

struct KxReplayTarget {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

// Ends with a row whose name is null.
extern const KxReplayTarget kKxReplayTargets[];
