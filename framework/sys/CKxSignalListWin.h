#pragma once
// Numbered wake-up signals shared by an owner (adds, removes and raises
// signals from any thread) and one waiting thread.
//
// Each signal stays raised until a Wait reports it (or ResetSignal), so a
// signal raised several times before the waiter takes it is seen once. When
// several are raised, Wait reports the lowest id first. Close wakes the
// waiter with Kx::EKX_CANCELLED; Wake and every change of the set make the waiter
// begin a new wait, which counts its time-out from then.
//
// The state lives in a shared block that a running Wait keeps alive, so
// Close, Open and the destructor never pull memory from under the waiter.
// Time-outs run on a monotonic clock.

#include "CKxSignalList.h"

#include <memory>

class CKxSignalListWin : public CKxSignalList {
public:
    CKxSignalListWin();
    ~CKxSignalListWin() override;
    CKxSignalListWin(const CKxSignalListWin&) = delete;
    CKxSignalListWin& operator=(const CKxSignalListWin&) = delete;

    // Opening an open set starts it afresh: the map is emptied and a waiter
    // of the earlier opening is cancelled.
    Kx::Result Open() override;
    Kx::Result Close() override;
    // Close without a result: closing cannot fail.
    void Shut();
    Kx::Result AddSignal(uint32_t id) override;
    Kx::Result RemoveSignal(uint32_t id) override;
    Kx::Result SetSignal(uint32_t id) override;
    Kx::Result ResetSignal(uint32_t id) override;
    // timeoutMs: Kx::kInfinite waits for ever. Only one thread waits at a time.
    Kx::WaitResult Wait(uint32_t timeoutMs, uint32_t* signalId) override;
    Kx::Result Wake() override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
