#pragma once
// The count and marker word of the stores and sessions. They follow the
// value objects' rules (a count without the marker starts again from zero;
// the release that reaches zero clears the marker and destroys), but the
// count is atomic: a store is shared by the engine's session threads and its
// own refresh workers, and a session is held by its store's register as
// well as by the thread that uses it.

#include "KxUnknown.h"

#include <atomic>

namespace Kx {

class SharedRefCount {
public:
    uint32_t Add()
    {
        // The first reference is taken by the maker before the object is
        // shared, so the restart needs no exchange.
        if (m_marker.load(std::memory_order_acquire) != kRefMarker) {
            m_count.store(0);
            m_marker.store(kRefMarker, std::memory_order_release);
        }
        return m_count.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    // The new count; 0 means the caller must destroy the object.
    uint32_t Drop()
    {
        uint32_t n = m_count.load(std::memory_order_acquire);
        while (n != 0 && !m_count.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
        }
        if (n <= 1) {
            m_marker.store(0, std::memory_order_release);
            return 0;
        }
        return n - 1;
    }
    uint32_t Count() const { return m_count.load(); }

private:
    std::atomic<uint32_t> m_count{0};
    std::atomic<uint32_t> m_marker{0};
};

// Hash of a GUID for the session's and store's indexes. Each half is mixed
// on its own before they are combined, so that ids whose halves are related
// (name-based ids, made-up test ids) do not all land in one bucket.
struct GuidMixHash {
    static uint64_t Mix(uint64_t x)
    {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    size_t operator()(const Guid& g) const noexcept
    {
        const uint64_t h = Mix(g.Low());
        return static_cast<size_t>(h ^ ((Mix(g.High()) << 1) | (Mix(g.High()) >> 63)));
    }
};

} // namespace Kx
