// A stand-in for an outside GUI-test tool's start-up hook: it leaves a mark
// in the environment when called.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void squishqtbuiltinhook_init_hooking()
{
    ::setenv("KX_TEST_HOOK_CALLED", "1", 1);
}
