// Every stream over bytes in memory reads the same way: a null destination
// skips bytes, a read runs up to the end of the content (zeros past what was
// written included), and at the end *len becomes 0 with Kx::EKX_NO_DATA, so
// that a caller that loops until the end never takes its own buffer size for
// bytes read.
#include "KxMemStream.h"
#include "KxResourceManager.h"
#include "KxResourceStreamMemory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace StreamEndsTest {
namespace {

struct StreamCase {
    const char* name;
    // The stream, at position 0, and the content a reader must see.
    std::function<CKxPtr<IKxResStream>()> make;
    std::string content;
};

CKxPtr<IKxResStream> Held(IKxResStream* stream)
{
    CKxPtr<IKxResStream> held(stream);
    return held;
}

CKxPtr<IKxResStream> OwnBytes()
{
    CKxPtr<CKxStream> s(new CKxStream);
    uint32_t len = 5;
    EXPECT_EQ(s->Write(&len, "abcde"), Kx::KX_OK);
    EXPECT_EQ(s->Seek(0), Kx::KX_OK);
    return Held(s.Get());
}

// A resource's buffer: reads cover its whole capacity, zero-filled past the
// bytes set.
CKxPtr<IKxResStream> ResourceBuffer(uint32_t capacity)
{
    CKxPtr<CKxData> data(new CKxData);
    EXPECT_EQ(data->Reserve(capacity), Kx::KX_OK);
    EXPECT_EQ(data->SetData(5, "abcde"), Kx::KX_OK);
    CKxPtr<CKxResDataStream> s(new CKxResDataStream);
    EXPECT_EQ(s->Attach(static_cast<IKxData*>(data.Get())), Kx::KX_OK);
    return Held(s.Get());
}

// The engine's stream open for reading and writing; a size past the written
// bytes is a tail of zeros kept as a count.
CKxPtr<IKxResStream> EngineStream(uint64_t size)
{
    CKxPtr<CKxResourceStreamMemory> s(new CKxResourceStreamMemory);
    EXPECT_EQ(s->OpenDevice(3), Kx::KX_OK);
    uint32_t len = 5;
    EXPECT_EQ(s->Write(&len, "abcde"), Kx::KX_OK);
    EXPECT_EQ(s->SetSize(size), Kx::KX_OK);
    EXPECT_EQ(s->Seek(0), Kx::KX_OK);
    return Held(s.Get());
}

const std::string kZeroTail("abcde\0\0\0", 8);

const StreamCase kCases[] = {
    {"OwnBytes", OwnBytes, "abcde"},
    {"ResourceBuffer", [] { return ResourceBuffer(5); }, "abcde"},
    {"ResourceBufferWithZeros", [] { return ResourceBuffer(8); }, kZeroTail},
    {"EngineStream", [] { return EngineStream(5); }, "abcde"},
    {"EngineStreamWithZeroTail", [] { return EngineStream(8); }, kZeroTail},
};

} // namespace

TEST(StreamEnds, EveryMemoryStreamAnswersTheEndTheSameWay)
{
    for (const StreamCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CKxPtr<IKxResStream> s = c.make();
        ASSERT_TRUE(s.IsValid());

        // A null destination skips the bytes and moves the position.
        uint32_t len = 2;
        ASSERT_EQ(s->Read(&len, nullptr, 0), Kx::KX_OK);
        EXPECT_EQ(len, 2u);

        // A read asked for more than is left gets the rest, across the end
        // of the written bytes into the zeros.
        char buf[32] = {};
        len = sizeof buf;
        ASSERT_EQ(s->Read(&len, buf, 0), Kx::KX_OK);
        EXPECT_EQ(std::string(buf, len), c.content.substr(2));

        // At the end nothing is read, and the count says so.
        len = 7;
        EXPECT_EQ(s->Read(&len, buf, 0), Kx::EKX_NO_DATA);
        EXPECT_EQ(len, 0u);
        len = 2;
        EXPECT_EQ(s->Read(&len, nullptr, 0), Kx::EKX_NO_DATA);
        EXPECT_EQ(len, 0u);
    }
}

} // namespace StreamEndsTest
