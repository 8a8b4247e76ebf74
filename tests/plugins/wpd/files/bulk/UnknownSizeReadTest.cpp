// A phone stream whose size the phone cannot tell is read until the phone
// gives no more bytes; a failed read fails the stream rather than ending it
// short.
#include "KxWpdResourceStream.h"

#include <gtest/gtest.h>

using namespace Kx;
using namespace Kx::Wpd;

namespace {

// Gives `bytes` in reads of at most `chunk`, then nothing; or fails after
// `failAfter` bytes.
class ScriptedStream : public pd::Stream {
public:
    ScriptedStream(std::string bytes, size_t chunk, size_t failAfter)
        : m_bytes(std::move(bytes)), m_chunk(chunk), m_failAfter(failAfter)
    {
    }
    pd::Status Read(void* buffer, size_t size, size_t* got) override
    {
        *got = 0;
        // Checked before any bytes are copied, so a read that starts below the limit succeeds
        // whole, even if it crosses it. With 200000 and full chunks of 50000, four reads succeed
        // and the fifth fails.
        if (m_position >= m_failAfter)
            return pd::Status::DeviceGone;
        // n never passes the bytes left, so the subtraction cannot wrap. At the end it is 0, and
        // the read answers Ok with no bytes.
        const size_t n = std::min({size, m_chunk, m_bytes.size() - m_position});
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        *got = n;
        return pd::Status::Ok;
    }
    pd::Status Write(const void*, size_t, size_t*) override { return pd::Status::NotSupported; }
    pd::Status Commit() override { return pd::Status::NotSupported; }
    pd::Status Revert() override { return pd::Status::Ok; }
    pd::Status Seek(uint64_t) override { return pd::Status::NotSupported; }
    pd::Status SetSize(uint64_t) override { return pd::Status::Ok; }
    pd::Status GetSize(uint64_t*) override { return pd::Status::NotSupported; }
    pd::Status GetObjectId(std::u16string*) override { return pd::Status::NotSupported; }

private:
    std::string m_bytes;
    size_t m_chunk;
    size_t m_failAfter;
    size_t m_position = 0;
};

TEST(UnknownSizeRead, ReadsUntilThePhoneGivesNoMoreOrFails)
{
    std::string bytes(300000, '\0');
    // The pattern repeats every 256 bytes; 50000 is not a multiple of that, so a chunk dropped or
    // repeated puts the following bytes out of step.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 1);
    struct Case {
        size_t failAfter;
        Result expected;
    } cases[] = {{SIZE_MAX, KX_OK}, {200000, EKX_CONNECTION_LOST}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAfter);
        CKxPtr<WpdTempStream> s(new WpdTempStream());
        ASSERT_EQ(s->Open(), KX_OK);
        s->SetOptimalTransferSize(65536);
        ASSERT_EQ(s->SetSize(0), KX_OK);
        s->SetSizeUnknown(true);
        // A new source for each case, because its position only moves forward and Seek is refused.
        s->SetDeviceStream(std::make_unique<ScriptedStream>(bytes, 50000, c.failAfter));
        // Ten bytes more than the source holds, so the read must meet the end and cut len from
        // 300010 to 300000.
        std::string back(bytes.size() + 10, '\0');
        uint32_t len = static_cast<uint32_t>(back.size());
        EXPECT_EQ(s->Read(&len, back.data(), 0), c.expected);
        if (c.expected == KX_OK) {
            ASSERT_EQ(len, bytes.size());
            back.resize(len);
            EXPECT_EQ(back, bytes);
            // Once the end has been met, the stream must report the size it counted.
            uint64_t size = 0;
            EXPECT_EQ(s->GetSize(&size), KX_OK);
            EXPECT_EQ(size, bytes.size());
        } else {
            // The bytes that arrived before the failure are not reported as a short read.
            EXPECT_EQ(len, 0u);
        }
        IgnoreResult(s->Close()); // read only
    }
}

} // namespace
