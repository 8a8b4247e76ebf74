#pragma once
// The progress shown on a window's taskbar button: a state (no progress,
// normal, error) and a value out of a maximum. Desktops that draw no such
// progress have none: forWindow() gives null there, and callers skip their
// taskbar calls. This Linux build offers it on no desktop.

#include <cstdint>
#include <memory>

namespace Kx::Shell {

class TaskbarProgress {
public:
    enum class State { NoProgress = 0, Normal = 2, Error = 4 };

    virtual ~TaskbarProgress() = default;
    virtual void setState(State state) = 0;
    virtual void setValue(int value, int maximum) = 0;

    // The taskbar progress of the window with this native id, or null when
    // the desktop shows none.
    static std::unique_ptr<TaskbarProgress> forWindow(std::uintptr_t windowId);
};

} // namespace Kx::Shell
