#pragma once
// Helpers for golden tests of saved forms: byte strings, saving a value to
// bytes and loading a value from bytes, and a stream that reads from a block
// without telling how much is left (as a pipe does).

#include "KxStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace KxTest {

using Bytes = std::basic_string<uint8_t>;

inline Bytes B(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

inline Bytes Saved(IKxSerialization* value)
{
    Bytes out;
    EXPECT_EQ(Kx::SaveToBytes(value, &out), KX_OK);
    return out;
}

// Loads `value` from exactly `bytes` through a buffer streamer.
inline Kx::Result LoadFrom(IKxSerialization* value, const Bytes& bytes, uint32_t* consumed = nullptr)
{
    Bytes copy = bytes;
    CKxBufferStreamer s(copy.data(), static_cast<uint32_t>(copy.size()));
    const Kx::Result r = value->Load(&s);
    if (consumed)
        *consumed = s.Position();
    return r;
}

// Delivers what it holds and no more, never says what is left, and counts
// the reads that asked for more than it holds.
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
    Kx::Result Write(uint32_t, const void*) override { return Kx::EKX_NOT_SUPPORTED; }
    int overReads = 0;

private:
    Bytes m_bytes;
    size_t m_pos = 0;
};

} // namespace KxTest
