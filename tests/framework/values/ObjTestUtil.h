#pragma once
// Shared helpers of the list, property-model and object tests: byte strings
// from hex, saving and loading through memory, and a stream that fails
// after a given number of bytes.

#include "KxStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace ObjTest {

using Bytes = std::basic_string<uint8_t>;

// "04 00 | 00 00" -> bytes (spaces and '|' ignored).
inline Bytes Hex(std::string_view text)
{
    Bytes out;
    int hi = -1;
    for (char c : text) {
        const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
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

inline Bytes GuidBytes(const Kx::Guid& g) { return Bytes(g.bytes.data(), 16); }

inline Bytes SaveOf(IKxSerialization* value)
{
    Bytes out;
    if (Kx::Failed(Kx::SaveToBytes(value, &out)))
        out.clear();
    return out;
}

inline Kx::Result LoadOf(IKxSerialization* value, const Bytes& bytes)
{
    Bytes copy = bytes;
    CKxBufferStreamer s(copy.data(), static_cast<uint32_t>(copy.size()));
    return value->Load(&s);
}

// Reads from `input`; accepts `writeLimit` bytes of writes, then every write
// fails with EKX_FILE_WRITING_FAILED. Counts the writes tried after a failure.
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
        return KX_OK;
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
        return KX_OK;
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
    const Bytes whole = SaveOf(value);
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
        const Kx::Result r = LoadOf(value, whole.substr(0, n));
        if (Kx::Succeeded(r)) {
            ADD_FAILURE() << what << ": loading " << n << " of " << whole.size() << " bytes succeeded";
            return;
        }
    }
}

} // namespace ObjTest
