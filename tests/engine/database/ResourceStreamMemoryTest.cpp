// The in-memory content stream: open state, reads and writes at the
// position, and progress to a transfer sink.
#include "KxIdentity.h"
#include "KxResourceStreamMemory.h"
#include "KxStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Held on the test's stack, counted as the one reference from the start.
class Sink : public CKxKeptT<Kx::NoBase, IKxTransferNotify> {
public:
    Sink() { StartCounted(); }
    Kx::Result OnDataTransferred(uint32_t kind, uint32_t percent, uint64_t total, uint64_t done) override
    {
        calls.push_back({kind, percent, total, done});
        return answer;
    }
    struct Call {
        uint32_t kind, percent;
        uint64_t total, done;
    };
    std::vector<Call> calls;
    Kx::Result answer = Kx::KX_OK;
};

CKxPtr<CKxResourceStreamMemory> NewStream(uint32_t mode)
{
    CKxPtr<CKxResourceStreamMemory> s;
    s.Assign(new CKxResourceStreamMemory());
    EXPECT_EQ(s->OpenDevice(mode), Kx::KX_OK);
    return s;
}

} // namespace

TEST(ResourceStreamMemory, HundredBytesInOneWriteReportHundredPercentOnce)
{
    Sink sink;
    auto s = NewStream(3);
    ASSERT_EQ(s->SetTransferNotifications(&sink), Kx::KX_OK);
    ASSERT_EQ(s->SetSize(100), Kx::KX_OK);
    std::vector<uint8_t> data(100, 7);
    uint32_t len = 100;
    ASSERT_EQ(s->Write(&len, data.data()), Kx::KX_OK);
    EXPECT_EQ(len, 100u);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].kind, 2u);
    EXPECT_EQ(sink.calls[0].percent, 100u);
    EXPECT_EQ(sink.calls[0].total, 100u);
    EXPECT_EQ(sink.calls[0].done, 100u);
    EXPECT_EQ(Kx::KX_OK, s->Close());
    EXPECT_EQ(sink.RefCountForTest(), 1u); // the sink is let go at Close
}

TEST(ResourceStreamMemory, ReadsBackWhatWasWrittenAndRefusesWhenClosed)
{
    auto s = NewStream(3);
    uint32_t len = 5;
    ASSERT_EQ(s->Write(&len, "hello"), Kx::KX_OK);
    ASSERT_EQ(s->Seek(1), Kx::KX_OK);
    len = 2;
    ASSERT_EQ(s->Write(&len, "EL"), Kx::KX_OK);
    ASSERT_EQ(s->Seek(0), Kx::KX_OK);
    // The first read prepares the stream (rewinds to the start); one of no
    // bytes may come without a buffer.
    len = 0;
    ASSERT_EQ(s->Read(&len, nullptr, 0), Kx::KX_OK);
    EXPECT_EQ(len, 0u);
    char buf[16] = {};
    len = sizeof buf;
    ASSERT_EQ(s->Read(&len, buf, 0), Kx::KX_OK);
    EXPECT_EQ(std::string(buf, len), "hELlo");
    len = 1;
    EXPECT_EQ(s->Read(&len, buf, 0), Kx::EKX_NO_DATA);
    uint64_t size = 0;
    ASSERT_EQ(s->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(s->GetStreamInfo(1, nullptr), Kx::EKX_NOT_SUPPORTED);
    ASSERT_EQ(s->Close(), Kx::KX_OK);
    len = 1;
    EXPECT_EQ(s->Write(&len, "x"), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(s->Read(&len, buf, 0), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(s->GetSize(&size), Kx::EKX_NOT_INITIALIZED);
}

TEST(ResourceStreamMemory, CancelFromTheSinkKeepsTheBytes)
{
    Sink sink;
    sink.answer = Kx::EKX_CANCELLED;
    auto s = NewStream(2);
    EXPECT_EQ(Kx::KX_OK, s->SetTransferNotifications(&sink));
    EXPECT_EQ(Kx::KX_OK, s->SetSize(10));
    uint32_t len = 4;
    EXPECT_EQ(s->Write(&len, "abcd"), Kx::EKX_CANCELLED);
    ASSERT_EQ(s->Bytes().size(), 10u);
    EXPECT_EQ(std::string(s->Bytes().begin(), s->Bytes().begin() + 4), "abcd");
    EXPECT_EQ(sink.calls[0].percent, 40u);
    // A write-only stream cannot be read; a read-only one cannot seek past its end.
    char c;
    len = 1;
    EXPECT_EQ(s->Read(&len, &c, 0), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(Kx::KX_OK, s->Close());
    auto r = NewStream(1);
    EXPECT_EQ(r->Seek(5), Kx::EKX_FAILED);
}

TEST(ResourceStreamMemory, AnswersOnlyItsInterfaces)
{
    auto s = NewStream(1);
    void* p = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IKxResourceStreamInt, &p), Kx::KX_OK);
    static_cast<IKxResourceStreamInt*>(p)->Release();
    EXPECT_EQ(s->QueryInterface(IID_IKxVariant, &p), Kx::EKX_NOT_SUPPORTED_INTERFACE);
}

TEST(ResourceStreamMemory, SizeGivesZeroBytesAndSizeZeroReportsNoProgress)
{
    Sink sink;
    auto s = NewStream(3);
    EXPECT_EQ(Kx::KX_OK, s->SetTransferNotifications(&sink));
    // Growing and shrinking: new bytes are zeros, never earlier content.
    uint32_t len = 4;
    ASSERT_EQ(s->Write(&len, "abcd"), Kx::KX_OK);
    ASSERT_EQ(s->SetSize(2), Kx::KX_OK);
    ASSERT_EQ(s->SetSize(6), Kx::KX_OK);
    EXPECT_EQ(s->Bytes(), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0}));
    EXPECT_EQ(s->SetSize(Kx::kMaxLoadBytes + 1), Kx::EKX_OUT_OF_RANGE);
    // Nor may a seek grow the stream past what a size may be.
    EXPECT_EQ(s->Seek(Kx::kMaxLoadBytes + 1), Kx::EKX_OUT_OF_RANGE);
    EXPECT_EQ(s->Bytes().size(), 6u);
    // A size of 0: writes and reads of nothing report no percentage.
    sink.calls.clear();
    ASSERT_EQ(s->SetSize(0), Kx::KX_OK);
    len = 0;
    EXPECT_EQ(s->Write(&len, nullptr), Kx::KX_OK);
    ASSERT_EQ(s->Seek(0), Kx::KX_OK);
    char c;
    len = 1;
    EXPECT_EQ(s->Read(&len, &c, 0), Kx::EKX_NO_DATA);
    EXPECT_TRUE(sink.calls.empty());
}
