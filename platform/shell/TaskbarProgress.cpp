#include "TaskbarProgress.h"

namespace Kx::Shell {

std::unique_ptr<TaskbarProgress> TaskbarProgress::forWindow(std::uintptr_t windowId)
{
    // No Linux desktop offers a progress on a window's taskbar button that
    // an application sets through a stable interface.
    (void)windowId;
    return nullptr;
}

} // namespace Kx::Shell
