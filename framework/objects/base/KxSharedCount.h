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


} // namespace Kx
