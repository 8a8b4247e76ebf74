#pragma once
// How the engine tells a walk over a listing (children, search hits) that
// it has reached the end: Kx::EKX_ALL_LISTED. Every other failure of a
// "next" is a failure of the listing (an engine that died, timed out or is
// busy) and must reach the caller, never read as a shorter list.

#include "KxResult.h"

namespace Kx::App {

namespace QKxListEnd {
inline bool reached(Kx::Result next) { return next == Kx::EKX_ALL_LISTED; }
} // namespace QKxListEnd

} // namespace Kx::App
