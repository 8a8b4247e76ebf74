#pragma once
// Abstract set of numbered wake-up signals with a wait for any of them.
// CKxSignalListWin is the implementation the framework uses.

#include "KxWaitResult.h"

#include <cstdint>
#include <functional>

class CKxSignalList {
public:
    virtual ~CKxSignalList() = default;
    virtual Kx::Result Open() = 0;
    virtual Kx::Result Close() = 0;
    virtual Kx::Result AddSignal(uint32_t id) = 0;
    virtual Kx::Result RemoveSignal(uint32_t id) = 0;
    virtual Kx::Result SetSignal(uint32_t id) = 0;
    virtual Kx::Result ResetSignal(uint32_t id) = 0;
    virtual Kx::WaitResult Wait(uint32_t timeoutMs, uint32_t* signalId) = 0;
    virtual Kx::Result Wake() = 0;
};

namespace Kx {

// A thread that serves an event loop of its own while it waits on a signal
// set installs a pump here; Wait calls it on that thread, without any lock
// held, each time before it blocks. No thread has one by default, and then
// the wait only blocks. An empty function removes the pump.
void SetThreadMessagePump(std::function<void()> pump);

// Runs the calling thread's pump, if it has one.
void PumpThreadMessages();

} // namespace Kx
