// Bytes of an in-memory content stream that were never written (the stream
// grown with SetSize, or a write past its end leaving a gap) read back as
// zeros into the reader's buffer, whatever that buffer held before: the
// stream keeps such zeros as a count, so each read must write them out.
#include "KxResourceStreamMemory.h"
#include "KxStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step on the stream before the read: write `bytes` at the position,
// seek to `at`, or set the size to `at`.
struct GapStep {
    enum { Write, Seek, Size } what;
    uint64_t at;
    std::string bytes;
};

struct GapCase {
    const char* name;
    std::vector<GapStep> steps;
    uint64_t readFrom;
    std::string expected; // the bytes a read from readFrom to the end gives
};

} // namespace

TEST(ResourceStreamMemoryGaps, BytesNeverWrittenReadAsZerosOverWhateverTheBufferHeld)
{
    using S = GapStep;
    const std::string z(1, '\0');
    const GapCase cases[] = {
        {"grown by its size", {{S::Write, 0, "abc"}, {S::Size, 8, ""}}, 0, "abc" + z + z + z + z + z},
        {"cut, then grown again", {{S::Write, 0, "abcdef"}, {S::Size, 2, ""}, {S::Size, 6, ""}}, 0,
         "ab" + z + z + z + z},
        {"a write past the end", {{S::Write, 0, "ab"}, {S::Seek, 5, ""}, {S::Write, 0, "xy"}}, 0,
         "ab" + z + z + z + "xy"},
        {"a write past a grown size", {{S::Size, 3, ""}, {S::Seek, 6, ""}, {S::Write, 0, "q"}}, 0,
         z + z + z + z + z + z + "q"},
        {"read from inside the zeros", {{S::Write, 0, "abcd"}, {S::Size, 9, ""}}, 6, z + z + z},
        {"read across the written end", {{S::Write, 0, "abcd"}, {S::Size, 7, ""}}, 2, "cd" + z + z + z},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxResourceStreamMemory> s;
        s.Assign(new CKxResourceStreamMemory());
        ASSERT_EQ(s->OpenDevice(3), Kx::KX_OK);
        for (const GapStep& step : c.steps) {
            if (step.what == S::Write) {
                uint32_t len = static_cast<uint32_t>(step.bytes.size());
                ASSERT_EQ(s->Write(&len, step.bytes.data()), Kx::KX_OK);
            } else if (step.what == S::Seek) {
                ASSERT_EQ(s->Seek(step.at), Kx::KX_OK);
            } else {
                ASSERT_EQ(s->SetSize(step.at), Kx::KX_OK);
            }
        }
        // The first read prepares the stream (and rewinds it).
        uint32_t len = 0;
        ASSERT_EQ(s->Read(&len, nullptr, 0), Kx::KX_OK);
        ASSERT_EQ(s->Seek(c.readFrom), Kx::KX_OK);
        // Twice over a buffer full of what an earlier read left: in one read,
        // then a byte at a time.
        std::vector<uint8_t> buffer(64, 0xAA);
        len = static_cast<uint32_t>(buffer.size());
        ASSERT_EQ(s->Read(&len, buffer.data(), 0), Kx::KX_OK);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + len), c.expected);
        ASSERT_EQ(s->Seek(c.readFrom), Kx::KX_OK);
        std::string bytewise;
        for (;;) {
            uint8_t one = 0xAA;
            len = 1;
            if (s->Read(&len, &one, 0) != Kx::KX_OK || len == 0)
                break;
            bytewise.push_back(static_cast<char>(one));
        }
        EXPECT_EQ(bytewise, c.expected);
    }
}
