#pragma once
// The Release of an object that its last reference destroys, for a count
// still written by hand (a new class takes an identity template,
// KxIdentity.h, instead): it takes one off by Kx::DropCount (KxUnknown.h),
// which never goes below zero, so a Release too many destroys the object
// instead of wrapping its count round to four billion and keeping it.

#include "KxUnknown.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace Kx {

// Takes one reference off `count`, calls `destroy` (the object's own
// `[this] { delete this; }`, which may reach a private destructor) when none
// is left, and answers the new count.
template <class Destroy>
uint32_t CountedRelease(std::atomic<uint32_t>& count, Destroy&& destroy)
{
    const uint32_t n = DropCount(count);
    if (n == 0)
        std::forward<Destroy>(destroy)();
    return n;
}

} // namespace Kx
