#pragma once
// Abstract recursive lock with a time-out. CKxWaitObjectWin is the
// implementation the framework uses; CKxAutoLock holds one for a scope.

#include "KxAssert.h"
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
    // Whether the calling thread holds the lock: what a function whose
    // contract says "the caller holds the lock" asserts (KX_ASSERT_HELD).
    // Only the answer about the caller's own thread is firm; whether
    // another thread holds it may change at any moment.
    virtual bool IsHeldByThisThread() const = 0;
};

// KX_ASSERT_HELD(lock, contract): the calling thread holds `lock` (a
// CKxWaitObject), as the function's contract says its caller does.
// KX_ASSERT_NOT_HELD: it does not, as a lock order demands of whoever takes
// a lock that comes before `lock`.
#define KX_ASSERT_HELD(lock, contract) KX_ASSERT((lock).IsHeldByThisThread(), contract)
#define KX_ASSERT_NOT_HELD(lock, contract) KX_ASSERT(!(lock).IsHeldByThisThread(), contract)
