#pragma once
// Worker-thread callbacks and the abstract worker thread.
//
// The argument handed to Start reaches the callbacks unchanged. It is as
// wide as a pointer, since callers pass their job records through it.

#include "KxWaitResult.h"

#include <cstdint>

class CKxThreadNtf {
public:
    virtual ~CKxThreadNtf() = default;
    virtual Kx::Result OnThreadStart(uint32_t threadId, uintptr_t argument) = 0;
    virtual Kx::Result OnThreadStop(uint32_t threadId, uintptr_t argument) = 0;
    virtual Kx::Result ThreadProc(uint32_t threadId, uintptr_t argument) = 0;
    virtual Kx::Result OnSignal(uint32_t threadId, uint32_t signalId) = 0;
    virtual Kx::Result OnTimeout(uint32_t threadId) = 0;
};

class CKxThread : public CKxThreadNtf {
public:
    virtual Kx::Result Start(CKxThreadNtf* target, uintptr_t argument) = 0;
    virtual Kx::WaitResult Stop(uint32_t timeoutMs) = 0;
    virtual Kx::Result GetThreadId(uint32_t* threadId) = 0;
    virtual Kx::Result SetPriority(int level) = 0;
    virtual Kx::Result AddSignal(uint32_t id) = 0;
    virtual Kx::Result RemoveSignal(uint32_t id) = 0;
    virtual Kx::Result SetSignal(uint32_t id) = 0;
};
