// The largest record a reader accepts, from both sides of the bound: a
// reply whose count is exactly CKxPipe::kMaxRecordBytes is taken and loaded,
// one byte more is refused before any of it is read.
#include "KxPipe.h"
#include "KxStream.h"
#include "PipeTestRecord.h"

#include <gtest/gtest.h>

#include <vector>

TEST(RecordBound, AReplyOfTheLargestRecordIsLoadedAndOneByteMoreIsRefused)
{
    struct Case {
        uint32_t count;
        Kx::Result expected;
        uint32_t tag; // what the record holds afterwards
    };
    // At the bound the record is loaded: its tag arrives, and it ends short
    // of its count (the sender stops there), which the reader says. Past it
    // nothing is read.
    const Case cases[] = {
        {CKxPipe::kMaxRecordBytes, Kx::EKX_INVALID_VALUE, 5},
        {CKxPipe::kMaxRecordBytes + 1, Kx::EKX_OUT_OF_RANGE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::u16string name = u"Cmd_bound_" + std::u16string(1, static_cast<char16_t>(u'0' + (c.count & 7)));
        CKxServerPipe server;
        CKxPipe client;
        ASSERT_EQ(server.Create(name.c_str()), Kx::KX_OK);
        ASSERT_EQ(client.Open(name.c_str()), Kx::KX_OK);
        ASSERT_EQ(server.Listen(10000), Kx::KX_OK);
        // The frame's header, then a record of a tag and an empty byte run.
        std::vector<uint8_t> bytes(Kx::kFrameHeaderBytes + 8, 0);
        Kx::PutFrameHeader(c.count, bytes.data());
        bytes[Kx::kFrameHeaderBytes] = 5;
        ASSERT_EQ(server.Write(static_cast<uint32_t>(bytes.size()), bytes.data()), Kx::KX_OK);
        ASSERT_EQ(server.Disconnect(), Kx::KX_OK);
        ASSERT_EQ(client.SetTimeouts(60000, 0), Kx::KX_OK);
        PipeTestRecord reply;
        EXPECT_EQ(client.ReadReply(&reply), c.expected);
        EXPECT_EQ(reply.tag, c.tag);
    }
}
