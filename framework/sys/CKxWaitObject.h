#pragma once
// Abstract recursive lock with a time-out. CKxWaitObjectWin is the
// implementation the framework uses; CKxAutoLock holds one for a scope.

#include "KxWaitResult.h"

#include <cstdint>

class CKxWaitObject {
public:
    virtual ~CKxWaitObject() = default;
    virtual Kx::Result Create() = 0;
    virtual Kx::Result Close() = 0;
    // timeoutMs: Kx::kInfinite waits for ever, 0 only tries.
    virtual Kx::WaitResult Lock(uint32_t timeoutMs) = 0;
    virtual Kx::Result Unlock() = 0;
};
