#include "KxBlockPool.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace Kx::BlockPool {

namespace {

struct Kept {
    uint8_t* block = nullptr;
    size_t capacity = 0;
};

// Fixed room only: giving back never allocates, so it may run in a
// destructor.
struct Pool {
    std::mutex lock;
    std::array<Kept, kMaxKeptBlocks + 1> kept; // oldest first
    size_t count = 0;
    size_t bytes = 0;

    Kept RemoveAt(size_t i)
    {
        const Kept gone = kept[i];
        for (size_t j = i + 1; j < count; ++j)
            kept[j - 1] = kept[j];
        --count;
        bytes -= gone.capacity;
        return gone;
    }
};

Pool& ThePool()
{
    // Never destroyed: values that outlive static destruction still give
    // their blocks back.
    static Pool* pool = new Pool;
    return *pool;
}

} // namespace

uint8_t* Take(size_t size, size_t* capacity)
{
    *capacity = 0;
    if (size == 0)
        return nullptr;
    if (size >= kPooledMinBytes) {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> hold(pool.lock);
        // The smallest kept block that fits, and no more than twice the size,
        // so that a small request does not hold a large block.
        size_t best = pool.count;
        for (size_t i = 0; i < pool.count; ++i) {
            const size_t room = pool.kept[i].capacity;
            if (room >= size && room / 2 <= size && (best == pool.count || room < pool.kept[best].capacity))
                best = i;
        }
        if (best != pool.count) {
            const Kept found = pool.RemoveAt(best);
            *capacity = found.capacity;
            return found.block;
        }
    }
    auto* block = static_cast<uint8_t*>(std::malloc(size));
    if (block)
        *capacity = size;
    return block;
}

void Give(uint8_t* block, size_t capacity)
{
    if (!block)
        return;
    if (capacity < kPooledMinBytes || capacity > kMaxKeptBytes) {
        std::free(block);
        return;
    }
    std::array<uint8_t*, kMaxKeptBlocks + 1> drop{};
    size_t dropped = 0;
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> hold(pool.lock);
        pool.kept[pool.count++] = {block, capacity};
        pool.bytes += capacity;
        while (pool.count > kMaxKeptBlocks || pool.bytes > kMaxKeptBytes)
            drop[dropped++] = pool.RemoveAt(0).block;
    }
    for (size_t i = 0; i < dropped; ++i)
        std::free(drop[i]);
}

} // namespace Kx::BlockPool
