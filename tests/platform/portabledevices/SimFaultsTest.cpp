// Faults of a simulated phone, per phone and per call, as a caller meets
// them: the phone leaving mid-transfer, short writes, busy answers, a
// blocked transfer cancelled from another thread, a hung phone, per-item
// failures and reads that stop early.

#include "KxTestWait.h"
#include "PdTestPhones.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace PdTest;
using Clock = std::chrono::steady_clock;
using pd::IgnoreStatus;

class SimFaults : public ::testing::Test {
protected:
    // An ASSERT that fails here keeps the test body from running, so the tests use these members
    // without checking them. The ids of music and song come from the phone's side, not through the
    // connection under test.
    void SetUp() override
    {
        phone = root.Make("p");
        ASSERT_TRUE(phone);
        manager = root.Manager();
        device = OpenDevice(*manager, u"sim:p");
        ASSERT_TRUE(device);
        content = ContentOf(*device);
        properties = PropertiesOf(*content);
        ASSERT_EQ(phone->Find(u"Phone memory/Music", &music), Status::Ok);
        ASSERT_EQ(phone->Find(u"Phone memory/Music/sample.mp3", &song), Status::Ok);
    }
    // New text replaces the rules in force, and empty text clears them. A failed ASSERT leaves
    // this helper but not the calling test.
    void Faults(const std::string& text) { ASSERT_EQ(phone->SetFaults(text), Status::Ok); }
    bool Listed()
    {
        std::vector<std::u16string> paths;
        EXPECT_EQ(manager->GetDevices(&paths), Status::Ok);
        return std::find(paths.begin(), paths.end(), u"sim:p") != paths.end();
    }
    // Every later call answers the phone's absence.
    void ExpectGoneForGood()
    {
        pd::Values v;
        std::unique_ptr<pd::ObjectEnumerator> e;
        // The interfaces were obtained while the phone was there; several are asked, since one
        // that kept an answer of its own would hide the absence.
        EXPECT_EQ(properties->GetValues(pd::kDeviceObjectId, nullptr, &v), Status::DeviceGone);
        EXPECT_EQ(content->EnumObjects(music, &e), Status::DeviceGone);
        std::vector<uint32_t> opcodes;
        EXPECT_EQ(device->GetSupportedVendorOpcodes(&opcodes), Status::DeviceGone);
        EXPECT_FALSE(Listed());
    }

    PhoneRoot root;
    std::unique_ptr<sim::SimPhone> phone;
    std::shared_ptr<pd::DeviceManager> manager;
    std::shared_ptr<pd::Device> device;
    std::shared_ptr<pd::Content> content;
    std::shared_ptr<pd::Properties> properties;
    std::u16string music, song;
};

TEST_F(SimFaults, PhoneGoneMidWriteLeavesNoObjectAndAnswersGoneFromThenOn)
{
    // Blocks of 65536 bytes put the limit in the second one, which would run from 65536 to 131072,
    // so the phone leaves with part of the object taken.
    Faults("gone-after-bytes 100000\n");
    std::vector<std::u16string> before;
    ASSERT_EQ(phone->Children(music, &before), Status::Ok);
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    ASSERT_EQ(content->CreateObjectWithPropertiesAndData(FileValues(music, u"big.bin", 300000), &stream, &optimal),
              Status::Ok);
    EXPECT_EQ(WriteAll(*stream, sim::PatternBytes(300000, 1), 65536), Status::DeviceGone);
    // A failed write does not settle the object; Commit has to fail too, or a caller that ignored
    // the write would believe it stored.
    EXPECT_EQ(stream->Commit(), Status::DeviceGone);
    ExpectGoneForGood();
    std::vector<std::u16string> after;
    ASSERT_EQ(phone->Children(music, &after), Status::Ok);
    EXPECT_EQ(after, before);
    EXPECT_EQ(phone->PendingFiles(), 0u) << "part of the object was left on the phone";

    // Plugged in again it is listed and opens afresh; the old device stays gone.
    Faults("");
    ASSERT_EQ(phone->Plug(), Status::Ok);
    EXPECT_TRUE(Listed());
    EXPECT_TRUE(OpenDevice(*manager, u"sim:p"));
    pd::Values v;
    EXPECT_EQ(properties->GetValues(pd::kDeviceObjectId, nullptr, &v), Status::DeviceGone);
}

// A phone that leaves ends every connection open to it, not only the one
// that met its leaving, also when it is back before that connection calls
// again: by a fault of another connection, or unplugged and plugged in.
TEST_F(SimFaults, APhoneThatLeavesEndsEveryConnectionEvenWhenItIsBackAtOnce)
{
    const struct {
        const char* how;
        bool byFault;
    } cases[] = {{"another connection meets the phone gone", true}, {"unplugged and plugged in", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::shared_ptr<pd::Device> other = OpenDevice(*manager, u"sim:p");
        ASSERT_TRUE(other);
        std::shared_ptr<pd::Properties> otherProperties = PropertiesOf(*ContentOf(*other));
        ASSERT_TRUE(otherProperties);
        pd::Values v;
        if (c.byFault) {
            // The fixture's own connection meets the first get-values and with it the departure;
            // other makes no call.
            Faults("gone-at get-values 1\n");
            EXPECT_EQ(properties->GetValues(song, nullptr, &v), Status::DeviceGone);
            Faults("");
        } else {
            ASSERT_EQ(phone->Unplug(), Status::Ok);
        }
        // By the time other calls, the phone is present and without faults. DeviceGone can
        // therefore only come from the connection having been ended, not from the phone's present
        // state.
        ASSERT_EQ(phone->Plug(), Status::Ok);
        EXPECT_EQ(otherProperties->GetValues(song, nullptr, &v), Status::DeviceGone);
        std::shared_ptr<pd::Content> content2;
        EXPECT_EQ(other->GetContent(&content2), Status::DeviceGone);
        EXPECT_EQ(properties->GetValues(pd::kDeviceObjectId, nullptr, &v), Status::DeviceGone);

        // A connection opened once the phone is back works.
        device = OpenDevice(*manager, u"sim:p");
        ASSERT_TRUE(device);
        content = ContentOf(*device);
        properties = PropertiesOf(*content);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->GetValues(song, nullptr, &v), Status::Ok);
    }
}

// A phone whose identification is kept answers it on a connection it has
// left, and nothing else; without the rule the identification is gone too.
TEST_F(SimFaults, AKeptIdentificationStillAnswersOnceThePhoneHasLeft)
{
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept);
        // Each round needs its own connection, since the one from the round before stays ended
        // even after Plug.
        device = OpenDevice(*manager, u"sim:p");
        ASSERT_TRUE(device);
        content = ContentOf(*device);
        properties = PropertiesOf(*content);
        ASSERT_TRUE(properties);
        // The first enumeration makes the phone leave; identity-kept is the one difference between
        // the rounds.
        Faults(std::string(kept ? "identity-kept\n" : "") + "gone-at enum 1\n");
        std::unique_ptr<pd::ObjectEnumerator> e;
        EXPECT_EQ(content->EnumObjects(music, &e), Status::DeviceGone);
        std::shared_ptr<pd::Content> again;
        EXPECT_EQ(device->GetContent(&again), kept ? Status::Ok : Status::DeviceGone);
        pd::Values v;
        const pd::KeyCollection keys{pd::kDeviceFriendlyName};
        EXPECT_EQ(properties->GetValues(pd::kDeviceObjectId, &keys, &v), kept ? Status::Ok : Status::DeviceGone);
        std::u16string name;
        // v is new in each round, so a refused call leaves no name in it and GetString answers
        // NotFound.
        EXPECT_EQ(v.GetString(pd::kDeviceFriendlyName, &name), kept ? Status::Ok : Status::NotFound);
        // The line runs between the phone's identity and its contents: an object's values and a
        // listing are refused in both rounds.
        EXPECT_EQ(properties->GetValues(song, nullptr, &v), Status::DeviceGone);
        EXPECT_EQ(content->EnumObjects(music, &e), Status::DeviceGone);
        Faults("");
        ASSERT_EQ(phone->Plug(), Status::Ok);
    }
}

TEST_F(SimFaults, PhoneGoneMidReadAnswersGoneFromThenOn)
{
    // The sample holds 4096 bytes, so a limit of 1000 falls inside the transfer.
    Faults("gone-after-bytes 1000\n");
    std::string bytes;
    EXPECT_EQ(ReadContent(*content, song, &bytes), Status::DeviceGone);
    ExpectGoneForGood();
}

TEST_F(SimFaults, PhoneGoneAtTheNthCallOfAKindAnswersGoneFromThenOn)
{
    // The count includes the call that fails: two calls pass and the third meets the departure.
    Faults("gone-at get-values 3\n");
    pd::Values v;
    EXPECT_EQ(properties->GetValues(song, nullptr, &v), Status::Ok);
    EXPECT_EQ(properties->GetValues(song, nullptr, &v), Status::Ok);
    EXPECT_EQ(properties->GetValues(song, nullptr, &v), Status::DeviceGone);
    ExpectGoneForGood();
}

TEST_F(SimFaults, ShortWritesReportExactlyWhatWasTakenAndKeepTheBytesInOrder)
{
    // The rule caps what one write takes: 1000 needs 70 writes for the 70000 bytes, 1 needs 70000,
    // and 0 makes no progress.
    for (const uint64_t k : {uint64_t{1000}, uint64_t{1}, uint64_t{0}}) {
        SCOPED_TRACE(k);
        Faults("short-write " + std::to_string(k) + "\n");
        const std::string data = sim::PatternBytes(70000, k);
        const std::string digits = std::to_string(k);
        const std::u16string name = u"short" + std::u16string(digits.begin(), digits.end()) + u".bin";
        std::unique_ptr<pd::Stream> stream;
        uint32_t optimal = 0;
        ASSERT_EQ(content->CreateObjectWithPropertiesAndData(FileValues(music, name, data.size()), &stream, &optimal),
                  Status::Ok);
        // 99 is none of the expected counts, so a Write that left the variable alone would be
        // noticed.
        size_t written = 99;
        // A short write is still Ok: the caller learns of it from written alone and has to offer
        // the rest again.
        ASSERT_EQ(stream->Write(data.data(), 65536, &written), Status::Ok);
        EXPECT_EQ(written, std::min<size_t>(k, 65536));
        if (k == 0) {
            EXPECT_EQ(WriteAll(*stream, data, 65536), Status::Other); // never any progress
            // None of the announced 70000 bytes arrived, so the object cannot be finished, and
            // letting the stream go leaves no trace of it.
            EXPECT_EQ(stream->Commit(), Status::InvalidData);
            stream.reset();
            EXPECT_EQ(ChildNamed(*content, music, name), u"");
            continue;
        }
        // Goes on after the bytes already taken: for 1000 this offers bytes 1000 to 69999.
        // Starting at 0 again would store the beginning twice.
        ASSERT_EQ(WriteAll(*stream, std::string_view(data).substr(written), 65536), Status::Ok);
        ASSERT_EQ(stream->Commit(), Status::Ok);
        std::u16string id;
        ASSERT_EQ(stream->GetObjectId(&id), Status::Ok);
        std::string back;
        ASSERT_EQ(phone->ReadData(id, &back), Status::Ok);
        EXPECT_TRUE(back == data) << "bytes out of order or lost";
    }
}

TEST_F(SimFaults, ABusyPhoneAnswersBusyTheGivenTimesThenWorks)
{
    // Each rule counts its own kind of call, so the deletes do not use up the busy answer meant
    // for Open.
    Faults("busy delete 2\nbusy open 1\n");
    std::vector<pd::PropValue> results;
    EXPECT_EQ(content->Delete(false, {song}, &results), Status::Busy);
    EXPECT_EQ(content->Delete(false, {song}, &results), Status::Busy);
    EXPECT_EQ(ChildNamed(*content, music, u"sample.mp3"), song);
    EXPECT_EQ(content->Delete(false, {song}, &results), Status::Ok);
    EXPECT_EQ(ChildNamed(*content, music, u"sample.mp3"), u"");

    auto second = manager->CreateDevice();
    EXPECT_EQ(second->Open(u"sim:p", TestClient()), Status::Busy);
    EXPECT_EQ(second->Open(u"sim:p", TestClient()), Status::Ok);
}

TEST_F(SimFaults, CancelFromAnotherThreadEndsABlockedTransfer)
{
    Faults("stall write\n");
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    ASSERT_EQ(content->CreateObjectWithPropertiesAndData(FileValues(music, u"slow.bin", 10), &stream, &optimal),
              Status::Ok);
    pd::Stream* raw = stream.get();
    auto writer = std::async(std::launch::async, [raw] {
        size_t written = 0;
        return raw->Write("0123456789", 10, &written);
    });
    // A cancel reaches only calls already under way, so the test waits until the phone has counted
    // the write; cancelled earlier, the write would stall with nothing to end it.
    ASSERT_TRUE(KxTest::WaitUntil("the write to reach the phone", [&] { return phone->Calls(sim::SimCall::Write) == 1; }));
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the write did not wait";
    // The stall lasts for ever: only the cancel can end the write.
    ASSERT_EQ(device->Cancel(), Status::Ok);
    ASSERT_EQ(writer.wait_for(KxTest::kEventDeadline), std::future_status::ready) << "the cancel did not end the write";
    EXPECT_EQ(writer.get(), Status::Cancelled);

    // Calls after the cancel are not cancelled: the transfer goes on.
    Faults("");
    size_t written = 0;
    // The object was announced with 10 bytes, so this one write completes it after the cancelled
    // one.
    ASSERT_EQ(stream->Write("0123456789", 10, &written), Status::Ok);
    EXPECT_EQ(stream->Commit(), Status::Ok);
    // Closing ends a blocked call as well.
    Faults("stall get-values\n");
    auto reader = std::async(std::launch::async, [properties = properties] {
        pd::Values v;
        return properties->GetValues(pd::kDeviceObjectId, nullptr, &v);
    });
    ASSERT_TRUE(KxTest::WaitUntil("the read to reach the phone", [&] { return phone->Calls(sim::SimCall::GetValues) >= 1; }));
    EXPECT_EQ(device->Close(), Status::Ok);
    // Ended by Close the call answers DeviceNotOpen, not Cancelled, which tells the two apart for
    // the caller.
    EXPECT_EQ(reader.get(), Status::DeviceNotOpen);
}

TEST_F(SimFaults, AHungPhoneAnswersHungToEveryCall)
{
    Faults("hung\n");
    pd::Values v;
    std::unique_ptr<pd::ObjectEnumerator> e;
    std::vector<uint32_t> opcodes;
    EXPECT_EQ(properties->GetValues(song, nullptr, &v), Status::DeviceHung);
    EXPECT_EQ(content->EnumObjects(music, &e), Status::DeviceHung);
    EXPECT_EQ(device->GetSupportedVendorOpcodes(&opcodes), Status::DeviceHung);
    // The rule covers connections already open and new ones alike: this is the first Open of a
    // fresh device object.
    EXPECT_EQ(manager->CreateDevice()->Open(u"sim:p", TestClient()), Status::DeviceHung);
    EXPECT_EQ(device->Close(), Status::Ok); // closing always works
}

TEST_F(SimFaults, PerItemFailuresComeBackItemByItemAndChangeNothing)
{
    Faults("item-error delete access-denied\nitem-error set-values busy\nitem-error copy disk-full\n");
    std::vector<pd::PropValue> results;
    // The item failures also set the answer of the whole call, while results holds one entry for
    // each of the two ids.
    EXPECT_EQ(content->Delete(false, {song, music}, &results), Status::AccessDenied);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].ErrorValue(), Status::AccessDenied);
    EXPECT_EQ(results[1].ErrorValue(), Status::AccessDenied);
    EXPECT_EQ(ChildNamed(*content, music, u"sample.mp3"), song);

    pd::Values rename;
    rename.SetString(pd::kObjectOriginalFileName, u"x.mp3");
    pd::Values items;
    EXPECT_EQ(properties->SetValues(song, rename, &items), Status::Busy);
    Status item = Status::Ok;
    // Two statuses meet here: GetError's own Ok says that the entry is an error, and item receives
    // which one, Busy.
    EXPECT_EQ(items.GetError(pd::kObjectOriginalFileName, &item), Status::Ok);
    EXPECT_EQ(item, Status::Busy);
    EXPECT_EQ(TextOf(*properties, song, pd::kObjectOriginalFileName), u"sample.mp3");

    std::u16string pictures;
    ASSERT_EQ(phone->Find(u"Phone memory/Pictures", &pictures), Status::Ok);
    EXPECT_EQ(content->Copy({song}, pictures, &results), Status::DiskFull);
    EXPECT_EQ(ChildNamed(*content, pictures, u"sample.mp3"), u"");
}

TEST_F(SimFaults, ZeroByteReadsComeBeforeTheEndOfTheData)
{
    Faults("zero-read-after 1000\n");
    auto resources = ResourcesOf(*content);
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    ASSERT_EQ(resources->GetStream(song, pd::kResourceDefault, pd::AccessMode::Read, &optimal, &stream), Status::Ok);
    uint64_t size = 0;
    ASSERT_EQ(stream->GetSize(&size), Status::Ok);
    // The size still tells the truth, so a caller can find the early stop by comparing: 1000 bytes
    // read against 4096.
    EXPECT_EQ(size, 4096u);
    std::string bytes;
    // ReadAll takes a read of 0 bytes for the end of the data and answers Ok, so its status does
    // not show that anything is missing.
    ASSERT_EQ(ReadAll(*stream, &bytes), Status::Ok);
    EXPECT_EQ(bytes.size(), 1000u); // the reader meets 0 bytes long before the size
}

TEST_F(SimFaults, LinksPlacedInsideThePhoneFolderLeadNowhereOutside)
{
    const std::string outside = root.Path() + "/outside.txt";
    std::ofstream(outside) << "not the phone's";
    // An object's bytes lie in a file named by its id below data in the phone's folder. The id is
    // narrowed character by character, which is right for ASCII ids.
    const std::string data = root.Folder("p") + "/data/" + std::string(song.begin(), song.end());
    ASSERT_EQ(std::remove(data.c_str()), 0);
    // The link takes the place of the data file, so a plain open of it would reach the outside
    // file.
    ASSERT_EQ(::symlink(outside.c_str(), data.c_str()), 0);

    std::string bytes;
    EXPECT_NE(ReadContent(*content, song, &bytes), Status::Ok);
    EXPECT_EQ(bytes.find("not the phone's"), std::string::npos);
    std::vector<pd::PropValue> results;
    std::u16string pictures;
    ASSERT_EQ(phone->Find(u"Phone memory/Pictures", &pictures), Status::Ok);
    IgnoreStatus(content->Copy({song}, pictures, &results)); // refused or not, the outside file stays as it was
    // Delete has to succeed and take away the link, not what it points to.
    EXPECT_EQ(content->Delete(false, {song}, &results), Status::Ok);
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not the phone's");
}

} // namespace
