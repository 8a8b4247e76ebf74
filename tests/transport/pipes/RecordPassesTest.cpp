// A record is saved twice, once to count and once to send: when the passes
// disagree, the write fails and nothing reaches the peer, which would
// otherwise read the next record out of step.
#include "KxPipe.h"
#include "PipeTestRecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Saves `extra` more bytes (or fewer, when negative) in its second pass
// than in its first.
class UnsteadyRecord : public PipeTestRecord {
public:
    int extra = 0;
    Kx::Result Save(IKxStream* s) override
    {
        const bool second = ++m_passes == 2;
        Kx::Result r = s->WriteUInt32(tag);
        const int length = static_cast<int>(bytes.size()) + (second ? extra : 0);
        if (Kx::Succeeded(r))
            r = s->WriteUInt32(static_cast<uint32_t>(length));
        if (Kx::Succeeded(r) && length > 0)
            r = s->WriteBytes(static_cast<uint32_t>(length), std::basic_string<uint8_t>(length, 0x5A).data());
        return r;
    }

private:
    int m_passes = 0;
};

} // namespace

TEST(PipeRecordPasses, PassesThatDisagreeFailAndSendNothing)
{
    CKxServerPipe server;
    CKxPipe client;
    ASSERT_EQ(server.Create(u"Cmd_passes"), Kx::KX_OK);
    ASSERT_EQ(client.Open(u"Cmd_passes"), Kx::KX_OK);
    ASSERT_EQ(server.Listen(1000), Kx::KX_OK);
    std::vector<uint32_t> sent;
    client.SetRequestObserver([&](bool isWrite, uint32_t n) {
        if (isWrite)
            sent.push_back(n);
    });

    // A large block would leave at once, without staging: the overlong pass
    // must be refused before it.
    const struct {
        size_t size;
        int extra;
    } cases[] = {{8, 4}, {8, -4}, {70'000, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.extra > 0 ? " + " : " - ") << std::abs(c.extra));
        UnsteadyRecord record;
        record.tag = 9;
        record.bytes.assign(c.size, 0x5A);
        record.extra = c.extra;
        EXPECT_EQ(client.WriteRecord(&record), Kx::EKX_FAILED);
        EXPECT_TRUE(sent.empty());
    }

    // The pipe still carries a sound record, read whole by the peer.
    PipeTestRecord good;
    good.tag = 3;
    good.bytes.assign(5, 0x11);
    ASSERT_EQ(client.WriteRecord(&good), Kx::KX_OK);
    PipeTestRecord in;
    ASSERT_EQ(server.ReadRecord(&in), Kx::KX_OK);
    EXPECT_EQ(in.tag, 3u);
    EXPECT_TRUE(in.bytes == good.bytes);
}
