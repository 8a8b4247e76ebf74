// The gateway's vendor operations against a simulated phone: chunking of
// reads, carried bytes of short writes, the phone's response, cancel from
// another thread, a phone that leaves or a device closed mid-operation, and
// the service table.
#include "GatewayFixture.h"
#include "KxMemStream.h"
#include "KxTestWait.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace GatewayTest {
namespace {

// A sink that records the size of every write; from `shortFrom` on it
// takes only half of what it is given.
class RecordingSink : public CKxStream {
public:
    // The size is recorded before any halving, so `chunks` shows what the gateway offered, while
    // the reduced `*len` goes to the base stream and back to the caller as the number of bytes
    // taken.
    Result Write(uint32_t* len, const void* src) override
    {
        chunks.push_back(*len);
        // The current write is already in `chunks` here, so `shortFrom` counts the writes that
        // pass whole: with 1, the first write has size 1 > 1 false, and the second has 2 > 1 and
        // is halved. The default SIZE_MAX is not reached, so nothing is halved.
        if (chunks.size() > shortFrom)
            *len /= 2;
        return CKxStream::Write(len, src);
    }
    // The length is passed explicitly because the pattern data may hold zero bytes, which would
    // end a plain C string early.
    std::string Bytes() { return std::string(static_cast<const char*>(Data().GetData()), Data().GetLength()); }

    std::vector<uint32_t> chunks;
    size_t shortFrom = SIZE_MAX;
};

// A sink whose first write waits until the test lets it go on.
class HeldSink : public RecordingSink {
public:
    // Runs on the thread that does the vendor read and parks it inside the sink, so a test can act
    // while the operation is certainly under way. `m_released` is not reset, so after LetGo()
    // later writes pass without waiting.
    Result Write(uint32_t* len, const void* src) override
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_entered = true;
        m_wake.notify_all();
        // Waiting gives up the mutex, which lets Entered() and LetGo() in from the test thread.
        // The predicate covers both a stray wake-up and a LetGo() that came before the wait.
        m_wake.wait(hold, [&] { return m_released; });
        return RecordingSink::Write(len, src);
    }
    bool Entered()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_entered;
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_wake.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_entered = false;
    bool m_released = false;
};

// Builds a source positioned at its start: without the Seek the stream would stay where the Write
// left it. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
CKxPtr<CKxStream> SourceOf(const std::string& bytes)
{
    CKxPtr<CKxStream> s(new CKxStream());
    uint32_t len = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(s->Write(&len, bytes.data()), KX_OK);
    EXPECT_EQ(s->Seek(0), KX_OK);
    return s;
}

class GatewayVendor : public GatewayFixture {
protected:
    // A failed ASSERT leaves only this helper, not the test that called it; the parser's error
    // text is printed with the failure.
    void Faults(const std::string& text)
    {
        std::string error;
        ASSERT_EQ(phone->SetFaults(text, &error), pd::Status::Ok) << error;
    }
    std::string Received()
    {
        std::string bytes;
        pd::IgnoreStatus(phone->ReadVendorReceived(&bytes)); // none received reads as empty
        return bytes;
    }
    uint64_t Calls(sim::SimCall call) { return phone->Calls(call); }
};

TEST_F(GatewayVendor, ReadChunksFollowTheAnnouncedSizes)
{
    // `chunks` lists the exact write sizes the sink must see. They add up to what is read, for
    // example 3 * 65536 + 3392 = 200000 and 2 * 4096 + 808 = 9000.
    struct Case {
        const char* faults;
        uint64_t blob;
        std::vector<uint32_t> chunks;
    } cases[] = {
        // No total and no preferred chunk: 65000 at a time, to the empty chunk.
        {"vendor-total 4294967295\nvendor-optimal 0\n", 150000, {65000, 65000, 20000}},
        {"vendor-total 0\nvendor-optimal 4096\n", 9000, {4096, 4096, 808}},
        // A total above the largest chunk: 65536 at a time, up to the total.
        {"vendor-total 200000\n", 200000, {65536, 65536, 65536, 3392}},
        {"vendor-total 1000\n", 1000, {1000}},
        // The read stops at the total even when the phone has more.
        {"vendor-total 1000\n", 5000, {1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.faults) + std::to_string(c.blob));
        const std::string blob = sim::PatternBytes(c.blob, 3);
        ASSERT_EQ(phone->SetVendorBlob(blob), pd::Status::Ok);
        Faults(c.faults);
        CKxPtr<RecordingSink> sink(new RecordingSink());
        EXPECT_EQ(gateway->VendorOperationRead(sink), KX_OK);
        EXPECT_EQ(sink->chunks, c.chunks);
        // The blob is cut to the sink's length because the last case holds 5000 bytes and reads
        // 1000. The length itself is pinned by the chunk sizes checked just above.
        EXPECT_EQ(sink->Bytes(), blob.substr(0, sink->Bytes().size()));
    }
}

TEST_F(GatewayVendor, EmptyChunksAndShortDeliveries)
{
    const std::string blob = sim::PatternBytes(3000, 4);
    ASSERT_EQ(phone->SetVendorBlob(blob), pd::Status::Ok);
    // `bytes` is what the sink must hold even when the read fails: data delivered before the
    // failure stays in it, such as the 3000 bytes of the case that announces 4000.
    struct Case {
        const char* faults;
        Result result;
        size_t bytes;
    } cases[] = {
        // An empty first chunk goes on; the empty chunk after data ends.
        {"vendor-total 0\nvendor-chunks 0\n", KX_OK, 3000},
        {"vendor-total 0\nvendor-chunks 500,0\n", KX_OK, 500},
        {"vendor-total 0\nvendor-chunks 0,0\n", KX_OK, 0},
        // With a total announced, fewer bytes are a failure.
        {"vendor-total 3000\nvendor-chunks 500,0\n", EKX_FAILED, 500},
        {"vendor-total 4000\n", EKX_FAILED, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        Faults(c.faults);
        CKxPtr<RecordingSink> sink(new RecordingSink());
        EXPECT_EQ(gateway->VendorOperationRead(sink), c.result);
        EXPECT_EQ(sink->Bytes(), blob.substr(0, c.bytes));
    }
}

TEST_F(GatewayVendor, ASinkThatTakesLessFailsTheRead)
{
    ASSERT_EQ(phone->SetVendorBlob(sim::PatternBytes(100000, 5)), pd::Status::Ok);
    Faults("vendor-total 100000\n");
    CKxPtr<RecordingSink> sink(new RecordingSink());
    // The first chunk of 65536 is taken whole. The remaining 34464 are offered second and only
    // 17232 taken; sending the rest again would show as a third entry in `chunks`.
    sink->shortFrom = 1;
    EXPECT_EQ(gateway->VendorOperationRead(sink), EKX_FAILED);
    EXPECT_EQ(sink->chunks.size(), 2u) << "the read stops at the short write";
    EXPECT_EQ(Calls(sim::SimCall::VendorEnd), 1u) << "the transfer is ended on the phone";
}

TEST_F(GatewayVendor, ResponseOtherThanOkFailsReadAndWrite)
{
    Faults("vendor-response 2002\n");
    CKxPtr<RecordingSink> sink(new RecordingSink());
    EXPECT_EQ(gateway->VendorOperationRead(sink), EKX_FAILED);
    // The same phone response is reported differently by direction: a read answers EKX_FAILED, a
    // write EKX_CANCELLED.
    EXPECT_EQ(gateway->VendorOperationWrite(SourceOf("abc"), 3), EKX_CANCELLED);
}

// A length of 0 with a real stream is a valid operation and runs the whole sequence on the phone,
// whereas a null stream is refused. The null call comes last, after the counters have been
// checked.
TEST_F(GatewayVendor, AnEmptySourceSendsExecuteOneEmptyWriteAndEnd)
{
    EXPECT_EQ(gateway->VendorOperationWrite(SourceOf(""), 0), KX_OK);
    EXPECT_EQ(Calls(sim::SimCall::VendorBeginWrite), 1u);
    EXPECT_EQ(Calls(sim::SimCall::VendorWrite), 1u);
    EXPECT_EQ(Calls(sim::SimCall::VendorEnd), 1u);
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(gateway->VendorOperationWrite(nullptr, 0), EKX_NO_DATA);
}

// A phone that takes k of n bytes gets every byte, in order; one that takes
// none gives up after a bounded number of passes.
TEST_F(GatewayVendor, ShortWritesCarryTheRestInOrder)
{
    // `accept` is the most the phone takes in one write, and `announced` false passes 0 as the
    // total. At 7 bytes a time, 9000 bytes need at least 1286 writes, so a pass that moves some
    // bytes must not count as a stall.
    struct Case {
        uint64_t accept;
        uint64_t size;
        bool announced;
    } cases[] = {{4096, 150000, true}, {65535, 200000, false}, {7, 9000, true}, {70000, 70000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept);
        Faults("vendor-accept " + std::to_string(c.accept) + "\n");
        const std::string bytes = sim::PatternBytes(c.size, c.accept);
        EXPECT_EQ(gateway->VendorOperationWrite(SourceOf(bytes), c.announced ? static_cast<uint32_t>(c.size) : 0),
                  KX_OK);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 200000 bytes of binary
        // data.
        EXPECT_TRUE(Received() == bytes);
    }

    // The cases above have already counted many VendorWrite calls; without the reset the exact
    // count below could not match.
    phone->ResetCounters();
    Faults("vendor-accept 0\n");
    EXPECT_EQ(gateway->VendorOperationWrite(SourceOf(sim::PatternBytes(5000, 1)), 5000), EKX_FAILED);
    EXPECT_EQ(Calls(sim::SimCall::VendorWrite), uint64_t{kVendorStallPasses});
}

TEST_F(GatewayVendor, ASourceThatDiffersFromTheAnnouncedTotalFails)
{
    // One source is too short for its total (4000 of 5000), one too long (4000 for 3000). The
    // matching write then succeeds, and the phone must hold its bytes alone, with nothing left
    // over from the two failures.
    const std::string bytes = sim::PatternBytes(4000, 6);
    EXPECT_EQ(gateway->VendorOperationWrite(SourceOf(bytes), 5000), EKX_FAILED);
    EXPECT_EQ(gateway->VendorOperationWrite(SourceOf(bytes), 3000), EKX_FAILED);
    EXPECT_EQ(gateway->VendorOperationWrite(SourceOf(bytes), 4000), KX_OK);
    EXPECT_TRUE(Received() == bytes);
}

TEST_F(GatewayVendor, OperationProbe)
{
    EXPECT_EQ(gateway->IsVendorOperationSupported(kKxBackupCreateCommand), KX_OK);
    EXPECT_EQ(gateway->IsVendorOperationSupported(kKxDeviceCommand), KX_OK);
    EXPECT_EQ(gateway->IsVendorOperationSupported(kKxBackupCancelCommand), EKX_INVALID_PARAMETER);
    Faults("vendor-opcodes 9701,9703\n");
    EXPECT_EQ(gateway->IsVendorOperationSupported(kKxBackupRestoreCommand), EKX_NOT_SUPPORTED_DEVICE);
    // When the phone cannot give its list of operations, the answer is the same as for an
    // operation missing from it. The create command was accepted earlier in this test, so that
    // earlier answer must not be reused.
    Faults("busy vendor-opcodes 1\n");
    EXPECT_EQ(gateway->IsVendorOperationSupported(kKxBackupCreateCommand), EKX_NOT_SUPPORTED_DEVICE);
}

TEST_F(GatewayVendor, CancelEndsABlockedTransferFromAnotherThread)
{
    EXPECT_EQ(gateway->Cancel(), EKX_SESSION_NOT_FOUND) << "nothing runs";
    for (const char* faults : {"vendor-total 0\nstall vendor-read 2\n", "stall vendor-write 1\n"}) {
        SCOPED_TRACE(faults);
        phone->ResetCounters();
        Faults(faults);
        const bool write = std::string(faults).find("write") != std::string::npos;
        // Starts as success so that the Failed() check below can pass only on a value the worker
        // stored.
        std::atomic<Result> result{KX_OK};
        std::thread worker([&] {
            CKxPtr<RecordingSink> sink(new RecordingSink());
            result.store(write ? gateway->VendorOperationWrite(SourceOf(sim::PatternBytes(1000, 1)), 1000)
                               : gateway->VendorOperationRead(sink));
        });
        // The read stalls on its second call and the write on its first, hence the two thresholds;
        // they hold for each round because the counters are reset. This is EXPECT, since returning
        // early would destroy a joinable thread and terminate the process.
        EXPECT_TRUE(KxTest::WaitUntil("the transfer waiting on the phone", [&] {
            return Calls(write ? sim::SimCall::VendorWrite : sim::SimCall::VendorRead) >= (write ? 1u : 2u);
        }));
        EXPECT_EQ(gateway->VendorOperationRead(nullptr), EKX_BUSY) << "one operation at a time";
        // Cancel answers once the operation has ended.
        EXPECT_EQ(gateway->Cancel(), KX_OK);
        // Cancel() returning means the operation has ended, but the worker may not have stored its
        // result yet; only the join guarantees that.
        worker.join();
        EXPECT_TRUE(Failed(result.load()));
        EXPECT_EQ(gateway->Cancel(), EKX_SESSION_NOT_FOUND);
    }
    // The next operation is not affected.
    Faults("");
    // A null sink is accepted, so the EKX_BUSY seen above came from the running operation and not
    // from the argument.
    EXPECT_EQ(gateway->VendorOperationRead(nullptr), KX_OK);
}

// Credentials reopen the phone: while a vendor read runs they answer busy,
// and the read goes on to its end with every byte.
TEST_F(GatewayVendor, CredentialsDuringAVendorReadAnswerBusy)
{
    CKxPtr<CKxData> certificate(new CKxData()), key(new CKxData());
    ASSERT_EQ(certificate->Assign(4, "cert"), KX_OK);
    ASSERT_EQ(key->Assign(3, "key"), KX_OK);
    const std::string blob = sim::PatternBytes(150000, 9);
    ASSERT_EQ(phone->SetVendorBlob(blob), pd::Status::Ok);
    CKxPtr<HeldSink> sink(new HeldSink());
    // Starts as a failure, so the KX_OK expected at the end must come from the read itself.
    std::atomic<Result> result{EKX_FAILED};
    std::thread worker([&] { result.store(gateway->VendorOperationRead(sink)); });
    EXPECT_TRUE(KxTest::WaitUntil("the read under way", [&] { return sink->Entered(); }));
    // Taken while the read is held in the sink, so any reopening caused by the credentials call
    // would raise the count checked after the join.
    const uint64_t opens = Calls(sim::SimCall::Open);
    EXPECT_EQ(gateway->SetDrmCredentials(certificate, key), EKX_BUSY);
    // Must come before the join: the worker is blocked in the sink, and joining first would wait
    // forever.
    sink->LetGo();
    worker.join();
    EXPECT_EQ(result.load(), KX_OK);
    EXPECT_TRUE(sink->Bytes() == blob) << "the read lost bytes";
    EXPECT_EQ(Calls(sim::SimCall::Open), opens) << "the phone was reopened under the read";
    EXPECT_EQ(gateway->SetDrmCredentials(certificate, key), KX_OK);
}

TEST_F(GatewayVendor, APhoneThatLeavesMidReadIsTheLostConnection)
{
    Faults("vendor-total 0\ngone-at vendor-read 2\n");
    EXPECT_EQ(gateway->VendorOperationRead(nullptr), EKX_CONNECTION_LOST);
}

TEST_F(GatewayVendor, APhoneThatLeavesMidWriteIsTheLostConnection)
{
    // 200000 bytes take more than one write, so the phone is lost after part of the data has gone
    // over.
    Faults("gone-at vendor-write 2\n");
    EXPECT_EQ(gateway->VendorOperationWrite(SourceOf(sim::PatternBytes(200000, 2)), 200000), EKX_CONNECTION_LOST);
    EXPECT_EQ(gateway->Cancel(), EKX_SESSION_NOT_FOUND) << "the operation has ended";
}

TEST_F(GatewayVendor, UninitializeMidOperationAnswersTheLostConnection)
{
    Faults("vendor-total 0\nstall vendor-read 2\n");
    std::atomic<Result> result{KX_OK};
    std::thread worker([&] { result.store(gateway->VendorOperationRead(nullptr)); });
    EXPECT_TRUE(KxTest::WaitUntil("the read waiting on the phone",
                                  [&] { return Calls(sim::SimCall::VendorRead) >= 2; }));
    // Closing the device has to release the read stalled on the phone, or the join below would
    // hang. The interrupted read reports the lost connection, while calls started afterwards find
    // no device.
    EXPECT_EQ(device->Uninitialize(), KX_OK);
    worker.join();
    EXPECT_EQ(result.load(), EKX_CONNECTION_LOST);
    EXPECT_EQ(gateway->VendorOperationRead(nullptr), EKX_DEVICE_NOT_FOUND);
    EXPECT_EQ(gateway->IsVendorOperationSupported(kKxBackupCreateCommand), EKX_DEVICE_NOT_FOUND);
}

TEST_F(GatewayVendor, AServiceNeverOpenedIsNotFound)
{
    // One key whose service was not opened is used for every call, so each method must report the
    // missing table entry itself.
    const Guid key = kServiceContacts;
    std::shared_ptr<pd::Service> service;
    std::shared_ptr<pd::Content> content;
    std::shared_ptr<pd::Properties> properties;
    std::u16string id;
    pd::Values values;
    CKxPtr<IKxObject> item = FolderItem(u"x");
    CKxPtr<CKxString> parent(new CKxString(u"p"));
    EXPECT_EQ(gateway->GetService(key, &service), EKX_NOT_FOUND);
    EXPECT_EQ(gateway->GetServiceObjectId(key, &id), EKX_NOT_FOUND);
    EXPECT_EQ(gateway->GetServiceContent(key, &content), EKX_NOT_FOUND);
    EXPECT_EQ(gateway->GetServiceProperties(key, &properties), EKX_NOT_FOUND);
    EXPECT_EQ(gateway->GetServiceObjectValues(key, u"x", &values, nullptr), EKX_NOT_FOUND);
    EXPECT_EQ(gateway->CreateServiceObject(key, parent, item, item, nullptr), EKX_NOT_FOUND);
    EXPECT_EQ(gateway->UpdateServiceObject(key, item, nullptr), EKX_NOT_FOUND);
    EXPECT_EQ(gateway->DeleteServiceObject(key, item, false), EKX_NOT_FOUND);
    // The key is still unknown here, yet the null argument decides the answer: arguments are
    // checked before the service is looked up.
    EXPECT_EQ(gateway->CreateServiceObject(key, parent, nullptr, item, nullptr), EKX_INVALID_PARAMETER);
}

} // namespace
} // namespace GatewayTest
