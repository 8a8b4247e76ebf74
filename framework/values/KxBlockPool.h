#pragma once
// Large blocks of memory handed out again instead of going back to the
// system at once. A large allocation is mapped fresh by the C library, and
// each of its pages then costs a fault on its first touch; content that flows
// in chunks of one size (a stream read or written a chunk at a time) would pay
// that for every chunk. Blocks of at least kPooledMinBytes that are given back
// are kept, a few and bounded in total, and handed out again to a request
// they fit.
//
// A block handed out again still holds what it held before: every caller
// overwrites or clears what it uses. Safe to use from any thread.

#include <cstddef>
#include <cstdint>

namespace Kx::BlockPool {

// Smaller blocks come from and go back to malloc directly.
inline constexpr size_t kPooledMinBytes = size_t{256} << 10;
// Blocks kept at once, and their most bytes in all.
inline constexpr size_t kMaxKeptBlocks = 4;
inline constexpr size_t kMaxKeptBytes = size_t{64} << 20;

// A block of at least `size` bytes (not 0) and its real size in *capacity;
// null (and *capacity 0) when memory is short.
uint8_t* Take(size_t size, size_t* capacity);
// Gives back a block of at least `capacity` bytes made by Take or by malloc
// (a value may give back as much of a block as it used); one of capacity 0
// is freed. Null is ignored.
void Give(uint8_t* block, size_t capacity);

} // namespace Kx::BlockPool
