#pragma once
// A memory stream that writes at its position (the plain one appends), for
// the tag-writer tests and fuzz target: a writer patches it in place as it
// would a file.
#include "KxMemStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace TagWriteTest {

class BufferStream : public CKxStream {
public:
    Kx::Result Write(uint32_t* len, const void* src) override
    {
        const uint32_t length = Data().GetLength();
        const uint32_t at = static_cast<uint32_t>(Position());
        const uint32_t over = std::min(*len, length - at);
        if (over)
            std::memcpy(static_cast<uint8_t*>(Data().GetData()) + at, src, over);
        uint32_t rest = *len - over;
        if (rest == 0)
            return Seek(at + over);
        const Kx::Result r = Seek(length);
        return Kx::Failed(r) ? r : CKxStream::Write(&rest, static_cast<const uint8_t*>(src) + over);
    }
    std::string Content() { return std::string(static_cast<const char*>(Data().GetData()), Data().GetLength()); }
};

} // namespace TagWriteTest
