#pragma once
// What the phone benchmarks share: the phone bus's class id (they load the
// plug-in, they do not link it) and checks that end the run on any failure
// of the set-up, so that a broken set-up is never timed.

#include "KxGuid.h"
#include "KxPdValues.h"
#include "KxResult.h"

#include <cstdlib>

namespace KxBench {

inline constexpr Kx::Guid kWpdBusClassId = Kx::Guid::FromString("{C6914BF3-E021-ACE9-3E43-F2377036E696}");

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}
inline void Check(Kx::Platform::pd::Status s) { Check(s == Kx::Platform::pd::Status::Ok); }
inline void Check(Kx::Result r) { Check(Kx::Succeeded(r)); }

} // namespace KxBench
