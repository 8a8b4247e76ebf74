// The phone content stream on its own: chunks, progress, reading, replace
// mode, and phones that give or take no bytes.
#include "GatewayFixture.h"

#include "KxSimControl.h"
#include "KxWpdResourceStream.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace GatewayTest {
namespace {

class ProgressRecorder : public CKxSingleInterfaceT<IKxTransferNotify> {
public:
    Result OnDataTransferred(uint32_t kind, uint32_t percent, uint64_t, uint64_t) override
    {
        if (kind == Content::kTransferRead)
            percents.push_back(percent);
        return KX_OK;
    }
    std::vector<uint32_t> percents;
};

class PhoneStream : public GatewayFixture {
protected:
    // A memory stream that writes a new file `name` of `size` bytes.
    CKxPtr<WpdMemoryStream> Writer(const std::u16string& name, uint64_t size)
    {
        std::shared_ptr<pd::Content> content;
        EXPECT_EQ(gateway->GetContent(&content), KX_OK);
        std::unique_ptr<pd::Stream> stream;
        uint32_t optimal = 0;
        EXPECT_EQ(content->CreateObjectWithPropertiesAndData(PdTest::FileValues(music, name, size), &stream, &optimal),
                  pd::Status::Ok);
        CKxPtr<WpdMemoryStream> s(new WpdMemoryStream());
        EXPECT_EQ(s->Open(), KX_OK);
        s->SetGateway(gateway);
        s->SetOptimalTransferSize(optimal);
        s->SetDeviceStream(std::move(stream), true);
        return s;
    }

    static void Fill(IKxResStream* s, const std::string& bytes)
    {
        uint32_t n = static_cast<uint32_t>(bytes.size());
        ASSERT_EQ(s->Write(&n, bytes.data()), KX_OK);
    }

    // A memory stream that reads the phone object `id`.
    CKxPtr<WpdMemoryStream> Reader(const std::u16string& id, uint64_t size)
    {
        std::shared_ptr<pd::Resources> resources;
        EXPECT_EQ(gateway->GetResources(&resources), KX_OK);
        std::unique_ptr<pd::Stream> stream;
        uint32_t optimal = 0;
        EXPECT_EQ(resources->GetStream(id, pd::kResourceDefault, pd::AccessMode::Read, &optimal, &stream),
                  pd::Status::Ok);
        CKxPtr<WpdMemoryStream> s(new WpdMemoryStream());
        EXPECT_EQ(s->Open(), KX_OK);
        s->SetOptimalTransferSize(optimal);
        s->SetDeviceStream(std::move(stream));
        s->SetReading(true);
        EXPECT_EQ(s->SetSize(size), KX_OK);
        return s;
    }
};

TEST_F(PhoneStream, EachPercentOfACommitIsReportedOnce)
{
    ASSERT_EQ(phone->SetFaults("optimal-size 1000"), pd::Status::Ok);
    const std::string bytes = sim::PatternBytes(100000, 5);
    CKxPtr<WpdMemoryStream> s = Writer(u"p.bin", bytes.size());
    Fill(s, bytes);
    CKxPtr<ProgressRecorder> sink(new ProgressRecorder());
    ASSERT_EQ(s->SetTransferNotifications(static_cast<IKxTransferNotify*>(sink.Get())), KX_OK);
    ASSERT_EQ(s->Flush(0), KX_OK);
    std::vector<uint32_t> expected;
    for (uint32_t p = 1; p <= 100; ++p)
        expected.push_back(p);
    EXPECT_EQ(sink->percents, expected);
    EXPECT_EQ(phone->Calls(sim::SimCall::Write), 100u);
    EXPECT_EQ(Sha256(DataOf(Child(u"p.bin"))), Sha256(bytes));
    EXPECT_EQ(s->Close(), KX_OK);
}

// Answers every report, and EKX_CANCELLED from the `cancelFrom`th report
// of the whole commit (100 %) on, as the client does once its user has
// cancelled: the commit's own report comes first, the rest are asked again
// while the phone hangs.
class CancelAtTheEnd : public CKxSingleInterfaceT<IKxTransferNotify> {
public:
    explicit CancelAtTheEnd(int cancelFrom) : m_cancelFrom(cancelFrom) {}
    Result OnDataTransferred(uint32_t kind, uint32_t percent, uint64_t, uint64_t) override
    {
        if (kind != Content::kTransferRead || percent != 100)
            return KX_OK;
        return ++atTheEnd >= m_cancelFrom ? EKX_CANCELLED : KX_OK;
    }
    std::atomic<int> atTheEnd{0};

private:
    const int m_cancelFrom;
};

// A phone that hangs in its commit still hears the user's cancel: asked
// again while the commit hangs, the sink's cancel ends the commit with
// EKX_CANCELLED and the phone keeps nothing of the file.
TEST_F(PhoneStream, ACancelEndsACommitThePhoneHangsIn)
{
    ASSERT_EQ(phone->SetFaults("stall commit"), pd::Status::Ok);
    const std::string bytes = sim::PatternBytes(100000, 7);
    CKxPtr<WpdMemoryStream> s = Writer(u"hung.bin", bytes.size());
    Fill(s, bytes);
    CKxPtr<CancelAtTheEnd> sink(new CancelAtTheEnd(3));
    ASSERT_EQ(s->SetTransferNotifications(static_cast<IKxTransferNotify*>(sink.Get())), KX_OK);
    std::promise<Result> flushed;
    std::future<Result> answer = flushed.get_future();
    std::thread commit([&] { flushed.set_value(s->Flush(0)); });
    // A hang guard only: the sink cancels within two asks.
    const bool ended = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) {
        EXPECT_EQ(gateway->CancelCallsInFlight(), KX_OK); // lets the thread end
    }
    commit.join();
    ASSERT_TRUE(ended) << "the commit still hangs a minute after the cancel";
    EXPECT_EQ(answer.get(), EKX_CANCELLED);
    EXPECT_EQ(sink->atTheEnd.load(), 3);
    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
    EXPECT_EQ(s->Close(), KX_OK);
    EXPECT_EQ(phone->PendingFiles(), 0u);
    EXPECT_TRUE(Child(u"hung.bin").empty());
}

struct ChunkCase {
    const char* faults;
    uint64_t size;
    uint64_t writes;
};

TEST_F(PhoneStream, ChunksFollowThePhonesPreferredSize)
{
    // No preference: 65535-byte chunks; a small object: one chunk.
    const std::vector<ChunkCase> cases = {{"optimal-size 0", 200000, 4}, {"", 1000, 1}};
    int n = 0;
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(phone->SetFaults(c.faults), pd::Status::Ok);
        phone->ResetCounters();
        const std::u16string name = u"c" + U16(std::to_string(++n)) + u".bin";
        const std::string bytes = sim::PatternBytes(c.size, n);
        CKxPtr<WpdMemoryStream> s = Writer(name, c.size);
        Fill(s, bytes);
        ASSERT_EQ(s->Flush(0), KX_OK);
        EXPECT_EQ(phone->Calls(sim::SimCall::Write), c.writes);
        EXPECT_EQ(s->Close(), KX_OK);

        // Reading it back takes the same number of chunks.
        phone->ResetCounters();
        CKxPtr<WpdMemoryStream> r = Reader(Child(name), c.size);
        std::string back(c.size, '\0');
        uint32_t len = static_cast<uint32_t>(c.size);
        ASSERT_EQ(r->Read(&len, back.data(), 0), KX_OK);
        EXPECT_EQ(len, c.size);
        EXPECT_EQ(back, bytes);
        EXPECT_EQ(phone->Calls(sim::SimCall::Read), c.writes);
        EXPECT_EQ(r->Close(), KX_OK);
    }
}

// A phone read that gives no bytes before the size ends the fill with a
// failure instead of repeating; sizes past 32 bits are refused.
TEST_F(PhoneStream, ReadsThatCannotFinishFail)
{
    std::u16string id;
    ASSERT_EQ(phone->AddFile(music, u"z.bin", sim::PatternBytes(1000, 1), {}, &id), pd::Status::Ok);
    ASSERT_EQ(phone->SetFaults("zero-read-after 500"), pd::Status::Ok);
    CKxPtr<WpdMemoryStream> r = Reader(id, 1000);
    char buffer[1000];
    uint32_t len = sizeof buffer;
    EXPECT_EQ(r->Read(&len, buffer, 0), EKX_FAILED);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(r->Close(), KX_OK);

    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
    CKxPtr<WpdMemoryStream> big = Reader(id, 1ull << 32);
    len = sizeof buffer;
    EXPECT_EQ(big->Read(&len, buffer, 0), static_cast<Result>(static_cast<int32_t>(0x8010002Eu)));
    EXPECT_EQ(big->Close(), KX_OK);
}

// A copy asks its source's size before it reads: the phone's bytes are
// loaded for it, so the copy takes them all. A phone that stops giving
// bytes fails the size, and with it the copy, instead of an empty success.
TEST_F(PhoneStream, ACopyFromThePhoneTakesEveryByte)
{
    const std::string bytes = sim::PatternBytes(70000, 3);
    std::u16string id;
    ASSERT_EQ(phone->AddFile(music, u"s.bin", bytes, {}, &id), pd::Status::Ok);
    const struct {
        const char* faults;
        Result answer;
    } cases[] = {{"", KX_OK}, {"zero-read-after 500", EKX_FAILED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_EQ(phone->SetFaults(c.faults), pd::Status::Ok);
        CKxPtr<WpdMemoryStream> asked = Reader(id, bytes.size());
        uint64_t size = 0;
        EXPECT_EQ(asked->GetSize(&size), c.answer);
        if (c.answer == KX_OK) {
            EXPECT_EQ(size, bytes.size());
        }
        EXPECT_EQ(asked->Close(), KX_OK);

        CKxPtr<WpdMemoryStream> source = Reader(id, bytes.size());
        CKxPtr<CKxResourceStreamMemory> local(new CKxResourceStreamMemory());
        ASSERT_EQ(local->Open(), KX_OK);
        EXPECT_EQ(local->CopyFromStream(source, nullptr, u"s.bin"), c.answer);
        if (c.answer == KX_OK) {
            std::string back(bytes.size() + 1, '\0');
            uint32_t len = static_cast<uint32_t>(back.size());
            ASSERT_EQ(local->Read(&len, back.data(), 0), KX_OK);
            back.resize(len);
            EXPECT_EQ(back, bytes);
        }
        EXPECT_EQ(local->Close(), KX_OK);
        Kx::IgnoreResult(source->Close()); // a failed copy closed it already
    }
    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
}

// A PC file read straight into the phone stream, misbehaving on the way.
class ScriptedSource : public CKxSingleInterfaceT<IKxResStream> {
public:
    explicit ScriptedSource(std::string bytes) : m_bytes(std::move(bytes)) {}
    uint64_t failAt = UINT64_MAX; // a read past this offset fails
    bool overstates = false;      // a read claims one byte more than asked
    Result closeAnswer = KX_OK;
    bool closed = false;

    Result GetSize(uint64_t* size) override
    {
        *size = m_bytes.size();
        return KX_OK;
    }
    Result SetSize(uint64_t) override { return EKX_NOT_SUPPORTED; }
    Result Read(uint32_t* len, void* dst, uint32_t) override
    {
        if (m_at + *len > failAt) {
            *len = 0;
            return EKX_FAILED;
        }
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(*len, m_bytes.size() - m_at));
        std::memcpy(dst, m_bytes.data() + m_at, n);
        m_at += n;
        *len = overstates ? n + 1 : n;
        return KX_OK;
    }
    Result Write(uint32_t*, const void*) override { return EKX_NOT_SUPPORTED; }
    Result Seek(uint64_t pos) override
    {
        m_at = pos;
        return KX_OK;
    }
    Result Flush(uint32_t) override { return KX_OK; }
    Result GetStreamInfo(uint32_t, IKxVariant*) override { return EKX_NOT_SUPPORTED; }
    Result Close() override
    {
        closed = true;
        return closeAnswer;
    }
    Result SetTransferNotifications(IKxUnknown*) override { return KX_OK; }

private:
    std::string m_bytes;
    uint64_t m_at = 0;
};

// A source that fails, ends early, says it gave more than it was asked for
// or cannot be closed fails the send, and the phone keeps nothing of the
// object; the source is closed whatever happens. The phone stream refusing
// a chunk or the commit does the same.
TEST_F(PhoneStream, ASendFromAFaultySourceLeavesNothing)
{
    constexpr uint64_t kSize = 300000;
    const struct {
        const char* name;
        uint64_t actual;    // bytes the source holds when it is read
        uint64_t failAt;    // a read past this offset fails
        bool overstates;
        Result closeAnswer;
        const char* faults;
        Result expected;
    } cases[] = {
        {"intact", kSize, UINT64_MAX, false, KX_OK, "", KX_OK},
        {"read error mid-file", kSize, 100000, false, KX_OK, "", EKX_FAILED},
        {"shrank", 100000, UINT64_MAX, false, KX_OK, "", EKX_NO_DATA},
        {"overstated read", kSize, UINT64_MAX, true, KX_OK, "", EKX_FAILED},
        {"close fails", kSize, UINT64_MAX, false, EKX_FAILED_TIMEOUT, "", EKX_FAILED_TIMEOUT},
        {"phone takes no bytes", kSize, UINT64_MAX, false, KX_OK, "short-write 0", EKX_FAILED},
        {"phone busy mid-file", kSize, UINT64_MAX, false, KX_OK, "busy write 1", EKX_BUSY},
        {"commit refused", kSize, UINT64_MAX, false, KX_OK, "busy commit 1", EKX_BUSY},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(phone->SetFaults(c.faults), pd::Status::Ok);
        const std::u16string name = u"src" + U16(std::to_string(++n)) + u".bin";
        const std::string bytes = sim::PatternBytes(c.actual, n);
        CKxPtr<ScriptedSource> source(new ScriptedSource(bytes));
        source->failAt = c.failAt;
        source->overstates = c.overstates;
        source->closeAnswer = c.closeAnswer;
        CKxPtr<WpdMemoryStream> s = Writer(name, kSize);
        const Result sent = s->SendFromSource(source, kSize, nullptr, name.c_str());
        EXPECT_EQ(sent, c.expected) << std::hex << sent;
        EXPECT_TRUE(source->closed);
        EXPECT_EQ(s->Close(), KX_OK);
        ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
        EXPECT_EQ(phone->PendingFiles(), 0u);
        const std::u16string id = Child(name);
        if (c.expected == KX_OK) {
            ASSERT_FALSE(id.empty());
            EXPECT_EQ(DataOf(id), bytes);
        } else {
            EXPECT_TRUE(id.empty());
        }
    }
}

TEST_F(PhoneStream, StreamInfoNamesThePhoneConnectionOnly)
{
    CKxPtr<WpdMemoryStream> s(new WpdMemoryStream());
    CKxPtr<CKxVariant> info(new CKxVariant());
    ASSERT_EQ(s->GetStreamInfo(1, info), KX_OK);
    Guid connection;
    ASSERT_EQ(info->GetGuid(&connection), KX_OK);
    EXPECT_EQ(connection, Guid::FromString("{A2A024CB-ADBD-0D4F-99B2-4B881A4A0EA1}"));
    EXPECT_EQ(s->GetStreamInfo(2, info), EKX_NOT_SUPPORTED);
}

// A replacing commit puts the new content under the old name, gives the
// object the new persistent id and caches it.
TEST_F(PhoneStream, AReplacingCommitTakesTheOldPlace)
{
    std::u16string old;
    ASSERT_EQ(phone->AddFile(music, u"song.mp3", "old content", {}, &old), pd::Status::Ok);
    CKxPtr<IKxObject> item(new CKxGenObject());
    ASSERT_EQ(item->SetType(kKxTypeAudio), KX_OK);
    CKxPtr<WpdMemoryStream> s(new WpdMemoryStream());
    ASSERT_EQ(s->Open(), KX_OK);
    s->SetGateway(gateway);
    s->SetObject(item);
    s->SetWpdObjectId(old);
    s->SetReplace(true);
    const std::string bytes = sim::PatternBytes(5000, 9);
    Fill(s, bytes);
    ASSERT_EQ(s->Flush(0), KX_OK);

    const std::u16string now = Child(u"song.mp3");
    ASSERT_FALSE(now.empty());
    EXPECT_NE(now, old);
    EXPECT_EQ(s->WpdObjectId(), now);
    EXPECT_EQ(DataOf(now), bytes);
    for (const auto& n : MusicNames())
        EXPECT_EQ(n.find(u".kxnew"), std::u16string::npos);
    const uint64_t lookUps = phone->Calls(sim::SimCall::PersistentIds);
    CKxString id;
    ASSERT_EQ(gateway->GetObjectId(item, &id), KX_OK);
    EXPECT_EQ(std::u16string(id.GetBuffer()), now);
    EXPECT_EQ(phone->Calls(sim::SimCall::PersistentIds), lookUps) << "the new id was cached";
    EXPECT_EQ(s->Close(), KX_OK);
}

} // namespace
} // namespace GatewayTest
