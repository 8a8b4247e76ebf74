// Content sent to the phone by CreateDeviceObject: straight from its source,
// the size limit, cancel, and the phone failing under the transfer.
#include "GatewayFixture.h"

#include "KxSimControl.h"
#include "KxStorageSession.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace GatewayTest {
namespace {

// The session's receiver of item progress: runs a probe on each report and
// answers what it says.
class ProgressSink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    explicit ProgressSink(std::function<Result(uint32_t kind, uint32_t value)> probe) : m_probe(std::move(probe)) {}
    Result OnCommitAdded(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitUpdated(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitDeleted(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitRecovered(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitCopied(int32_t, Guid, Guid) override { return KX_OK; }
    Result OnCommitMoved(int32_t, Guid, Guid) override { return KX_OK; }
    Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString*) override { return m_probe(kind, value); }

private:
    std::function<Result(uint32_t, uint32_t)> m_probe;
};

CKxPtr<CKxStorageSession> SessionWith(ProgressSink* sink)
{
    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    session->SetManagerNtf(sink);
    return session;
}

using GatewayTransfer = GatewayFixture;

// Small or large, a file's content goes from its source to the phone with
// no local copy between (no staging file at any point of the transfer), and
// arrives whole.
TEST_F(GatewayTransfer, ContentGoesStraightToThePhone)
{
    for (const uint64_t size : {4999999ull, 12000000ull}) {
        SCOPED_TRACE(size);
        bool sawFile = false;
        std::vector<uint32_t> progress;
        CKxPtr<ProgressSink> sink(new ProgressSink([&](uint32_t kind, uint32_t value) {
            sawFile = sawFile || StagingFiles() > 0;
            if (kind == Content::kItemProgress)
                progress.push_back(value);
            return KX_OK;
        }));
        CKxPtr<CKxStorageSession> session = SessionWith(sink);
        const std::u16string name = u"s" + U16(std::to_string(size)) + u".bin";
        CKxPtr<IKxObject> item = FileItem(name, LocalFile(size, size));
        ASSERT_EQ(Create(item, 0, session), KX_OK);
        EXPECT_FALSE(sawFile);
        // Whole percents, rising, up to the end.
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 100u);
        EXPECT_EQ(StagingFiles(), 0u);
        const std::u16string id = Child(name);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(Sha256(DataOf(id)), Sha256(sim::PatternBytes(size, size)));
        CKxPtr<IKxVariant> recorded;
        ASSERT_EQ(item->GetProperty(kKxFileSizeKey, recorded.ResetForOutput()), KX_OK);
        uint64_t n = 0;
        ASSERT_EQ(recorded->GetUInt64(&n), KX_OK);
        EXPECT_EQ(n, size);
    }
}

// The size limit of a new object: exactly the limit reaches the phone (the
// transfer is then cancelled at its first progress, so that no 4 GB move),
// one byte more is refused before anything is sent.
TEST_F(GatewayTransfer, ContentAboveTheLimitIsRefusedBeforeAnythingIsSent)
{
    struct Row {
        uint64_t size;
        Result expected;
        uint64_t creates;
    } rows[] = {
        {4000000000ull, EKX_CANCELLED, 1},
        {4000000001ull, static_cast<Result>(static_cast<int32_t>(0x8010002Eu)), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        phone->ResetCounters();
        const std::string path = files.String() + "/huge" + std::to_string(row.size);
        std::filesystem::resize_file((std::ofstream(path), path), row.size);
        CKxPtr<ProgressSink> sink(new ProgressSink([](uint32_t kind, uint32_t) {
            return kind == Content::kItemProgress ? EKX_CANCELLED : KX_OK;
        }));
        CKxPtr<CKxStorageSession> session = SessionWith(sink);
        CKxPtr<IKxObject> item = FileItem(u"huge.bin", path);
        EXPECT_EQ(Create(item, 0, session), row.expected);
        EXPECT_TRUE(Child(u"huge.bin").empty());
        EXPECT_EQ(phone->Calls(sim::SimCall::CreateWithData), row.creates);
        EXPECT_EQ(phone->PendingFiles(), 0u);
        std::filesystem::remove(path);
    }
}

// A sink that answers "cancelled" half way ends the transfer: no object, no
// half-written data, no staging file.
TEST_F(GatewayTransfer, ACancelledTransferLeavesNothing)
{
    for (uint64_t size : {3000000ull, 6000000ull}) {
        SCOPED_TRACE(size);
        CKxPtr<ProgressSink> sink(new ProgressSink([](uint32_t kind, uint32_t value) {
            return kind == Content::kItemProgress && value >= 50 ? EKX_CANCELLED : KX_OK;
        }));
        CKxPtr<CKxStorageSession> session = SessionWith(sink);
        CKxPtr<IKxObject> item = FileItem(u"cancel.bin", LocalFile(size));
        EXPECT_EQ(Create(item, 0, session), EKX_CANCELLED);
        EXPECT_TRUE(Child(u"cancel.bin").empty());
        EXPECT_EQ(phone->PendingFiles(), 0u);
        EXPECT_EQ(StagingFiles(), 0u);
    }
}

// Replacing with a transfer that does not finish keeps the old file.
TEST_F(GatewayTransfer, AReplaceThatIsCancelledKeepsTheOriginal)
{
    std::u16string old;
    ASSERT_EQ(phone->AddFile(music, u"keep.mp3", "original", {}, &old), pd::Status::Ok);
    CKxPtr<ProgressSink> sink(new ProgressSink([](uint32_t kind, uint32_t value) {
        return kind == Content::kItemProgress && value >= 50 ? EKX_CANCELLED : KX_OK;
    }));
    CKxPtr<CKxStorageSession> session = SessionWith(sink);
    CKxPtr<IKxObject> item = FileItem(u"keep.mp3", LocalFile(1000000));
    EXPECT_EQ(Create(item, kCreateReplace, session), EKX_CANCELLED);
    EXPECT_EQ(Child(u"keep.mp3"), old);
    EXPECT_EQ(DataOf(old), "original");
    for (const auto& n : MusicNames())
        EXPECT_EQ(n.find(u".kxnew"), std::u16string::npos);
}

struct FaultCase {
    const char* name;
    const char* faults;
    uint64_t size;
    Result expected;
};

class GatewayFaults : public GatewayFixture, public ::testing::WithParamInterface<FaultCase> {};

// The phone failing under a transfer: gone half way (from memory and from a
// temporary file), taking a few bytes per write, or none at all. Nothing
// half-written or staged is left; what succeeds holds every byte.
TEST_P(GatewayFaults, PhoneFaultsUnderATransfer)
{
    const FaultCase& c = GetParam();
    ASSERT_EQ(phone->SetFaults(c.faults), pd::Status::Ok);
    CKxPtr<IKxObject> item = FileItem(u"f.bin", LocalFile(c.size, 3));
    EXPECT_EQ(Create(item), c.expected);
    EXPECT_EQ(StagingFiles(), 0u);
    if (phone->IsUnplugged()) {
        ASSERT_EQ(phone->Plug(), pd::Status::Ok);
    }
    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
    EXPECT_EQ(phone->PendingFiles(), 0u);
    const std::u16string id = Child(u"f.bin");
    if (c.expected == KX_OK) {
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(Sha256(DataOf(id)), Sha256(sim::PatternBytes(c.size, 3)));
    } else {
        EXPECT_TRUE(id.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, GatewayFaults,
                         ::testing::Values(FaultCase{"GoneFromMemory", "gone-after-bytes 100000", 300000,
                                                     EKX_CONNECTION_LOST},
                                           FaultCase{"GoneFromTempFile", "gone-after-bytes 100000", 6000000,
                                                     EKX_CONNECTION_LOST},
                                           FaultCase{"ShortWrites", "short-write 1000", 200000, KX_OK},
                                           FaultCase{"ZeroByteWrites", "short-write 0", 200000, EKX_FAILED}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace GatewayTest

namespace GatewayTest {
namespace {

// A source that lies in the destination's own storage is read out into a
// local copy before the phone takes the new object; the phone then holds
// every byte, from memory and from a temporary file alike.
TEST_F(GatewayTransfer, ASourceInTheSameStorageIsStagedFirst)
{
    const Guid storage = Guid::FromString("{5d1b1c0e-2a49-4a77-9d0c-6a4e5e0c7d11}");
    CKxPtr<IKxObject> container = FolderItem(u"Music");
    ASSERT_EQ(container->SetSid(storage), KX_OK);
    for (uint64_t size : {4000ull, 5000000ull}) {
        SCOPED_TRACE(size);
        const std::u16string name = u"same" + U16(std::to_string(size)) + u".bin";
        CKxPtr<IKxObject> item = FileItem(name, LocalFile(size, size));
        ASSERT_EQ(item->SetSid(storage), KX_OK);
        ASSERT_EQ(gateway->CreateDeviceObject(folder, item, nullptr, nullptr, 0, nullptr, container, false), KX_OK);
        const std::u16string id = Child(name);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(Sha256(DataOf(id)), Sha256(sim::PatternBytes(size, size)));
        EXPECT_EQ(StagingFiles(), 0u);
    }
}

// Replacing keeps the original whenever the committed new file cannot take
// its place: the phone refuses every rename, or the delete of the old file.
TEST_F(GatewayTransfer, AReplaceThatCannotTakeThePlaceKeepsTheOriginal)
{
    for (const char* faults : {"item-error set-values access-denied", "busy delete 1"}) {
        SCOPED_TRACE(faults);
        std::u16string old;
        ASSERT_EQ(phone->AddFile(music, u"keep.mp3", "original", {}, &old), pd::Status::Ok);
        const std::vector<std::u16string> before = MusicNames();
        ASSERT_EQ(phone->SetFaults(faults), pd::Status::Ok);
        CKxPtr<IKxObject> item = FileItem(u"keep.mp3", LocalFile(5000));
        EXPECT_TRUE(Failed(Create(item, kCreateReplace)));
        ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
        EXPECT_EQ(Child(u"keep.mp3"), old);
        EXPECT_EQ(DataOf(old), "original");
        EXPECT_EQ(MusicNames(), before);
        ASSERT_EQ(phone->Remove(old), pd::Status::Ok);
    }
}

// Cancelled before the first byte (the start report) or on the last
// percent: no object, nothing half-written, nothing staged.
TEST_F(GatewayTransfer, CancelAtTheStartOrTheLastPercentLeavesNothing)
{
    struct CancelCase {
        const char* what;
        uint32_t kind;
        uint32_t value;
    };
    for (const CancelCase& c : {CancelCase{"start", Content::kItemStart, 0}, CancelCase{"last percent", Content::kItemProgress, 100}}) {
        for (uint64_t size : {300000ull, 6000000ull}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(size));
            CKxPtr<ProgressSink> sink(new ProgressSink([&](uint32_t kind, uint32_t value) {
                return kind == c.kind && value >= c.value ? EKX_CANCELLED : KX_OK;
            }));
            CKxPtr<CKxStorageSession> session = SessionWith(sink);
            CKxPtr<IKxObject> item = FileItem(u"edge.bin", LocalFile(size));
            EXPECT_EQ(Create(item, 0, session), EKX_CANCELLED);
            EXPECT_TRUE(Child(u"edge.bin").empty());
            EXPECT_EQ(phone->PendingFiles(), 0u);
            EXPECT_EQ(StagingFiles(), 0u);
        }
    }
}

} // namespace
} // namespace GatewayTest
