#pragma once
// The largest single heap allocation made while a piece of code runs
// (AddressSanitizer builds), for tests that a loader makes no room for what
// an input only promises.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// Provided by the AddressSanitizer run-time (g++ ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#define KX_TEST_HAS_ALLOC_HOOK 1
#else
#define KX_TEST_HAS_ALLOC_HOOK 0
#endif

namespace KxTest {

#if KX_TEST_HAS_ALLOC_HOOK
namespace Detail {
inline bool g_recording = false;
inline size_t g_largest = 0;
inline void OnMalloc(const volatile void*, size_t size)
{
    if (g_recording && size > g_largest)
        g_largest = size;
}
inline void OnFree(const volatile void*) {}
} // namespace Detail
#endif

// Whether LargestAllocation can measure in this build.
inline bool CanMeasureAllocations() { return KX_TEST_HAS_ALLOC_HOOK != 0; }

// The largest single heap allocation `body` makes (0 when not measurable).
template <class F>
size_t LargestAllocation(F&& body)
{
#if KX_TEST_HAS_ALLOC_HOOK
    static const int installed = __sanitizer_install_malloc_and_free_hooks(Detail::OnMalloc, Detail::OnFree);
    (void)installed;
    Detail::g_largest = 0;
    Detail::g_recording = true;
    body();
    Detail::g_recording = false;
    return Detail::g_largest;
#else
    body();
    return 0;
#endif
}

} // namespace KxTest
