#pragma once

namespace Kx::App {

// The start-up hook of an outside GUI-test tool. It loads a library named by
// an environment variable, so it exists only in builds made with the CMake
// option KX_GUI_TEST_HOOK (never in a release): elsewhere it is always null.

using TestHookEntry = void (*)();

// The entry `name` of the tool's hook library, or null (no variable, no
// library, no entry, or a build without the hook).
TestHookEntry resolveTestHook(const char* name);

} // namespace Kx::App
