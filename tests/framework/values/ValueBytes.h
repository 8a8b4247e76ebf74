#pragma once
// More helpers for saved-form tests, beside SavedForm.h: golden vectors
// written as hex text, a readable dump for failure messages, a pipe-like
// stream that can be written and read, and the largest single heap
// allocation made while a piece of code runs (AddressSanitizer builds).

#include "SavedForm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
// Provided by the AddressSanitizer run-time (g++ ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#define KX_TEST_HAS_ALLOC_HOOK 1
#else
#define KX_TEST_HAS_ALLOC_HOOK 0
#endif

namespace KxTest {

// "24 01 10 00 | ..." -> bytes (anything but hex digits is ignored).
inline Bytes Hex(std::string_view text)
{
    Bytes out;
    int hi = -1;
    for (char c : text) {
        const int v = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f')         ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')         ? c - 'A' + 10
                                             : -1;
        if (v < 0)
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string ToHex(const Bytes& b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i)
            s.push_back(' ');
        s.push_back(digits[b[i] >> 4]);
        s.push_back(digits[b[i] & 15]);
    }
    return s;
}

// Both ends of a pipe in one: writes append, reads take from the front,
// and, like a pipe, it never says how much is left.
class DuplexPipe : public CKxStreamImpl {
public:
    Kx::Result Read(uint32_t* len, void* dst) override
    {
        const size_t left = m_bytes.size() - m_pos;
        if (*len > left)
            *len = static_cast<uint32_t>(left);
        if (dst && *len)
            std::memcpy(dst, m_bytes.data() + m_pos, *len);
        m_pos += *len;
        return KX_OK;
    }
    Kx::Result Write(uint32_t len, const void* src) override
    {
        if (src && len)
            m_bytes.append(static_cast<const uint8_t*>(src), len);
        return KX_OK;
    }

private:
    Bytes m_bytes;
    size_t m_pos = 0;
};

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
