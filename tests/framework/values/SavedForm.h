#pragma once
// Helpers for golden tests of saved forms: byte strings (from numbers or hex
// text, and back to hex for failure messages), saving a value to bytes and
// loading it from bytes, streams that behave like a pipe or fail after a
// given number of bytes, and the checks every saved form gets (a failed
// write stops the save, a cut-short form never loads).

#include "KxStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace KxTest {

using Bytes = std::basic_string<uint8_t>;

inline Bytes B(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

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

inline Bytes GuidBytes(const Kx::Guid& g) { return Bytes(g.bytes.data(), 16); }

// The saved form of `value`; a failed save is a test failure and gives no
// bytes.
inline Bytes Saved(IKxSerialization* value)
{
    Bytes out;
    const Kx::Result r = Kx::SaveToBytes(value, &out);
    EXPECT_EQ(r, Kx::KX_OK);
    if (Kx::Failed(r))
        out.clear();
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

// Both ends of a pipe in one: writes append, reads take from the front and
// deliver what it holds and no more. Like a pipe it never says what is left;
// it counts the reads that asked for more than it holds.
class PipeLikeStream : public CKxStreamImpl {
public:
    explicit PipeLikeStream(Bytes bytes = Bytes()) : m_bytes(std::move(bytes)) {}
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
        return Kx::KX_OK;
    }
    Kx::Result Write(uint32_t len, const void* src) override
    {
        if (src && len)
            m_bytes.append(static_cast<const uint8_t*>(src), len);
        return Kx::KX_OK;
    }
    int overReads = 0;

private:
    Bytes m_bytes;
    size_t m_pos = 0;
};

// Reads from `input`; accepts `writeLimit` bytes of writes, then every write
// fails with Kx::EKX_FILE_WRITING_FAILED. Counts the writes tried after a failure.
class LimitedStream : public CKxStreamImpl {
public:
    explicit LimitedStream(uint32_t writeLimit, Bytes input = Bytes()) : m_limit(writeLimit), m_in(std::move(input)) {}
    Kx::Result Read(uint32_t* len, void* dst) override
    {
        if (m_pos + *len > m_in.size())
            return Kx::EKX_BUFFER_TOO_SMALL;
        if (dst && *len)
            std::memcpy(dst, m_in.data() + m_pos, *len);
        m_pos += *len;
        return Kx::KX_OK;
    }
    Kx::Result Write(uint32_t len, const void* src) override
    {
        if (failed || written.size() + len > m_limit) {
            if (failed)
                ++writesAfterFailure;
            failed = true;
            return Kx::EKX_FILE_WRITING_FAILED;
        }
        if (src && len)
            written.append(static_cast<const uint8_t*>(src), len);
        else
            written.append(len, 0);
        return Kx::KX_OK;
    }
    Bytes written;
    bool failed = false;
    int writesAfterFailure = 0;

private:
    uint32_t m_limit;
    Bytes m_in;
    size_t m_pos = 0;
};

// Saving through a stream that fails at each possible byte must answer the
// failure every time, and never write on after it.
template <class Value>
void ExpectSaveStopsAtFirstFailure(Value* value, const char* what)
{
    const Bytes whole = Saved(value);
    for (uint32_t limit = 0; limit < whole.size(); ++limit) {
        LimitedStream s(limit);
        const Kx::Result r = value->Save(&s);
        if (r != Kx::EKX_FILE_WRITING_FAILED || s.writesAfterFailure != 0) {
            ADD_FAILURE() << what << ": save with room for " << limit << " of " << whole.size()
                          << " bytes answered " << std::hex << static_cast<uint32_t>(r) << " after "
                          << s.writesAfterFailure << " further writes";
            return;
        }
    }
}

// Loading every proper prefix of a saved form must fail (never succeed over
// half a value).
template <class Value>
void ExpectEveryPrefixFails(Value* value, const Bytes& whole, const char* what)
{
    for (size_t n = 0; n < whole.size(); ++n) {
        const Kx::Result r = LoadFrom(value, whole.substr(0, n));
        if (Kx::Succeeded(r)) {
            ADD_FAILURE() << what << ": loading " << n << " of " << whole.size() << " bytes succeeded";
            return;
        }
    }
}

} // namespace KxTest
