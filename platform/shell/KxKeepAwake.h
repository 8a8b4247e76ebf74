#pragma once
// Keeping the computer awake. A caller that needs the computer to stay up
// (a phone is held for a backup or a restore) takes a hold and drops it when
// done; the computer may sleep again once no hold is left.
//
// The process-wide keep-awake is a logind "sleep:idle" inhibitor (one per
// hold) when the system bus answers, and nothing otherwise. Tests put a
// recording one in its place.

#include <memory>
#include <string>

namespace Kx::Shell {

// Alive as long as the computer is kept awake for its taker.
class KeepAwakeHold {
public:
    virtual ~KeepAwakeHold() = default;
};

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // A hold for `why` (shown by the system's inhibitor list). Never null:
    // where nothing can be held the hold does nothing.
    virtual std::unique_ptr<KeepAwakeHold> Acquire(const std::string& why) = 0;
};

// The keep-awake in use; the system's unless SetKeepAwake gave another.
std::shared_ptr<KeepAwake> CurrentKeepAwake();
// Replaces the keep-awake (null: the system's again). Holds already taken
// stay with the keep-awake that gave them.
void SetKeepAwake(std::shared_ptr<KeepAwake> keepAwake);

} // namespace Kx::Shell
