#pragma once
// Helpers for saved-form tests: byte strings (listed or in hex), saving a
// value to bytes, loading a value from bytes, a stream that reads from a
// block without telling how much is left (as a pipe does), and the largest
// single heap allocation made while a piece of code runs (AddressSanitizer
// builds only).

#include "KxStream.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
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

using Bytes = std::basic_string<uint8_t>;

inline Bytes B(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// "24 01 10 00" -> bytes (spaces and '|' ignored).
inline Bytes Hex(std::string_view text)
{
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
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

inline Bytes Saved(IKxSerialization* value)
{
    Bytes out;
    EXPECT_EQ(Kx::SaveToBytes(value, &out), KX_OK);
    return out;
}

// The saved form of any value that answers IID_IKxSerializationNoRef.
inline Bytes Saved(IKxUnknown* value)
{
    IKxSerialization* ser = nullptr;
    if (Kx::Failed(value->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser))))
        return Bytes();
    Bytes out;
    if (Kx::Failed(Kx::SaveToBytes(ser, &out)))
        return Bytes();
    return out;
}

// Loads `value` from exactly `bytes` through a buffer streamer; *consumed
// gets the bytes read.
inline Kx::Result LoadFrom(IKxSerialization* value, const Bytes& bytes, uint32_t* consumed = nullptr)
{
    Bytes copy = bytes; // the streamer wants a writable block
    CKxBufferStreamer s(copy.data(), static_cast<uint32_t>(copy.size()));
    const Kx::Result r = value->Load(&s);
    if (consumed)
        *consumed = s.Position();
    return r;
}

inline Kx::Result LoadFrom(IKxUnknown* value, const Bytes& bytes, uint32_t* consumed = nullptr)
{
    IKxSerialization* ser = nullptr;
    const Kx::Result r = value->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser));
    if (Kx::Failed(r))
        return r;
    return LoadFrom(ser, bytes, consumed);
}

// Delivers what it holds and no more, never says what is left, and counts
// the reads that asked for more than it holds; writes append.
class PipeLikeStream : public CKxStreamImpl {
public:
    explicit PipeLikeStream(Bytes bytes) : m_bytes(std::move(bytes)) {}
    Kx::Result Read(uint32_t* len, void* dst) override
    {
        const size_t left = m_bytes.size() - m_pos;
        if (*len > left) {
            ++overReads;
            *len = static_cast<uint32_t>(left);
        }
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
    int overReads = 0;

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
