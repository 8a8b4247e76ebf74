// The simulated phone: what it keeps across restarts, its bulk reads, its
// contacts service, its test controls and its vendor responder.

#include "KxSimIndex.h"
#include "KxTestWait.h"
#include "PdTestPhones.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace {

using namespace PdTest;
using pd::IgnoreStatus;

// One object as a walk saw it. A property the object does not have leaves its field at the
// default, so the device object has an empty parent and a folder the size 0.
struct Entry {
    std::u16string parent, name, persistent;
    uint64_t size = 0;
    // Comparing two maps of entries with EXPECT_EQ needs this. The id is not a field, because the
    // map's key already holds it.
    bool operator==(const Entry& o) const
    {
        return parent == o.parent && name == o.name && persistent == o.persistent && size == o.size;
    }
};

// Every object of the device's content, by id.
std::map<std::u16string, Entry> Walk(pd::Content& content)
{
    std::map<std::u16string, Entry> out;
    auto properties = PropertiesOf(content);
    // Ids found but not yet read. Taking them from the back walks depth first; the order does not
    // matter, since the result is a map sorted by id.
    std::vector<std::u16string> queue{pd::kDeviceObjectId};
    while (!queue.empty()) {
        // The id is copied before pop_back destroys the element it came from.
        const std::u16string id = queue.back();
        queue.pop_back();
        pd::Values v;
        // No key list is passed, so one answer serves for all four fields. The checks here are
        // EXPECT and not ASSERT because ASSERT returns without a value, which does not compile in
        // a function that returns a map.
        EXPECT_EQ(properties->GetValues(id, nullptr, &v), Status::Ok);
        Entry e;
        IgnoreStatus(v.GetString(pd::kObjectParentId, &e.parent)); // the device object has none
        IgnoreStatus(v.GetString(pd::kObjectName, &e.name));
        EXPECT_EQ(v.GetString(pd::kObjectPersistentUniqueId, &e.persistent), Status::Ok);
        IgnoreStatus(v.GetUInt64(pd::kObjectSize, &e.size)); // folders have none
        out[id] = e;
        std::vector<std::u16string> children;
        EXPECT_EQ(ChildIds(content, id, &children), Status::Ok);
        queue.insert(queue.end(), children.begin(), children.end());
    }
    return out;
}

// The tree's answers for a folder's child by name and for the bytes in and
// below an object follow every change: a new object, one written again with
// another size, renamed, moved with everything below it, removed. After
// each step they agree with a walk over the children.
TEST(SimTree, NamesAndBytesFollowEveryChange)
{
    // The state is used on its own here, with no phone folder, manager or device around it.
    sim::PhoneState state;
    std::string error;
    // Makes the object, or replaces the one that already has this id, which is how the steps below
    // rewrite, rename and move. A failed ASSERT leaves only this lambda, not the test.
    const auto put = [&](const std::u16string& id, const std::u16string& parent, uint64_t order,
                         const std::u16string& name, uint64_t size) {
        sim::SimObject o;
        o.id = id;
        o.parent = parent;
        o.order = order;
        // An empty name sets no property at all, so the device object is one without a name and
        // not one whose name is empty.
        if (!name.empty())
            o.values.SetString(pd::kObjectOriginalFileName, name);
        o.hasData = size > 0;
        o.dataSize = size;
        ASSERT_EQ(state.Put(o, &error), Status::Ok) << error;
    };
    const auto remove = [&](const std::u16string& id) { ASSERT_EQ(state.Remove(id, &error), Status::Ok) << error; };
    // The references: a walk over the children in creation order.
    const std::function<uint64_t(const std::u16string&)> walkBytes = [&](const std::u16string& id) {
        // The sum is worked out afresh on each call from the objects and child lists alone, so it
        // can't share an error with the running totals that BytesBelow answers from.
        const sim::SimObject* o = state.Find(id);
        // An id the state does not know counts 0 bytes. check() relies on this after f1 and f2 are
        // removed.
        uint64_t bytes = o && o->hasData ? o->dataSize : 0;
        // Children may answer null, which counts as no children.
        if (const auto* children = state.Children(id)) {
            for (const auto& [order, child] : *children)
                bytes += walkBytes(child);
        }
        return bytes;
    };
    // Folds A-Z only, by adding 32: 'S' is 83 and becomes 's', 115. The text is taken by value, so
    // the caller's name stays as it was.
    const auto lower = [](std::u16string text) {
        for (char16_t& c : text)
            c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        return text;
    };
    // Gives the id of the first child in order that has the name, or an empty string when there is
    // none. check() turns a null from ChildNamed into the same empty string so that the two
    // compare.
    const auto walkNamed = [&](const std::u16string& parent, const std::u16string& name) -> std::u16string {
        if (const auto* children = state.Children(parent)) {
            for (const auto& [order, child] : *children) {
                std::u16string childName;
                // A child without a name property fails the first test and is passed over,
                // whatever name is looked for.
                if (state.Find(child)->values.GetString(pd::kObjectOriginalFileName, &childName) == Status::Ok &&
                    lower(childName) == lower(name))
                    return child;
            }
        }
        return u"";
    };
    // Every id is asked for at every step, also after its object was removed; both sides must then
    // say 0.
    const std::vector<std::u16string> ids{u"dev", u"st", u"a", u"b", u"f1", u"f2"};
    // Some pairs have an answer only for a time: "music" in b is found once a has moved there, and
    // "song.mp3" in a goes from f1 to f2 and then to nobody. A file, f1, is asked for a child as
    // well.
    const std::vector<std::pair<std::u16string, std::u16string>> names{
        {u"a", u"song.mp3"}, {u"a", u"SONG.MP3"}, {u"a", u"renamed.mp3"}, {u"b", u"music"},
        {u"st", u"Music"},   {u"st", u"other"},   {u"b", u"song.mp3"},    {u"f1", u"x"}};
    // Compares the state with the two walks. The step's text goes into the trace, so a failure
    // says after which change the answers parted.
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const std::u16string& id : ids)
            EXPECT_EQ(state.BytesBelow(id), walkBytes(id)) << std::string(id.begin(), id.end());
        for (const auto& [parent, name] : names) {
            const sim::SimObject* found = state.ChildNamed(parent, name);
            EXPECT_EQ(found ? found->id : u"", walkNamed(parent, name))
                << std::string(parent.begin(), parent.end()) << "/" << std::string(name.begin(), name.end());
        }
    };
    // Parents are put before their children. The third argument is the place among the children,
    // and it decides which of two equal names answers.
    put(u"dev", u"", 0, u"", 0);
    put(u"st", u"dev", 1, u"Storage", 0);
    put(u"a", u"st", 2, u"Music", 0);
    put(u"b", u"st", 3, u"Other", 0);
    put(u"f1", u"a", 4, u"Song.mp3", 100);
    put(u"f2", u"a", 5, u"song.MP3", 50);
    check("two songs of one name without regard to case");
    EXPECT_EQ(state.BytesBelow(u"st"), 150u);
    EXPECT_EQ(state.ChildNamed(u"a", u"SONG.mp3")->id, u"f1") << "the first made answers";
    // The same id with another size must replace the old 100 bytes and not add to them: a now
    // holds 300 + 50 = 350, not 450.
    put(u"f1", u"a", 4, u"Song.mp3", 300);
    check("written again, larger");
    // Taking the name from f1 must uncover f2, which had the same name all along but came second.
    put(u"f1", u"a", 4, u"renamed.mp3", 300);
    check("renamed");
    EXPECT_EQ(state.ChildNamed(u"a", u"song.mp3")->id, u"f2");
    // Only a itself is put again; f1 and f2 still name a as their parent. Their 350 bytes must now
    // count for b as well, while st, which is above both folders, stays at 350.
    put(u"a", u"b", 2, u"Music", 0);
    check("moved below another folder");
    EXPECT_EQ(state.BytesBelow(u"b"), 350u);
    remove(u"f2");
    check("one removed");
    remove(u"f1");
    check("both removed");
    // Both files are gone but the folders remain, so a total that had missed one of the changes
    // would show here as a remainder.
    EXPECT_EQ(state.BytesBelow(u"dev"), 0u);
    EXPECT_EQ(state.ChildNamed(u"a", u"song.mp3"), nullptr);
}

// Makes a folder, a file and a deletion, notes the whole tree, lets go of everything that has the
// phone open and reads the tree again, first through a new device and then from the index file
// alone.
TEST(SimPhone, ARestartSeesTheSameTreeAndPersistentIds)
{
    PhoneRoot root;
    auto phone = root.Make("p");
    std::map<std::u16string, Entry> before;
    {
        // The block ends the life of the first manager, device and content, so that the second
        // walk can't be answered from their memory.
        auto manager = root.Manager();
        auto device = OpenDevice(*manager, u"sim:p");
        ASSERT_TRUE(device);
        auto content = ContentOf(*device);
        const std::u16string storage = FirstStorage(*content);
        std::u16string folder, file;
        ASSERT_EQ(content->CreateObjectWithPropertiesOnly(FolderValues(storage, u"New"), &folder), Status::Ok);
        ASSERT_EQ(CreateFile(*content, folder, u"n.bin", sim::PatternBytes(70000, 3), &file), Status::Ok);
        std::u16string picture;
        ASSERT_EQ(phone->Find(u"Phone memory/Pictures/sample.jpg", &picture), Status::Ok);
        // A deletion has to last as well: if it were lost, the picture would come back as an entry
        // that the first walk does not have.
        EXPECT_EQ(content->Delete(false, {picture}, nullptr), Status::Ok);
        before = Walk(*content);
        EXPECT_EQ(device->Close(), Status::Ok);
    }
    phone.reset(); // nothing of the phone is left open in this process

    auto manager = root.Manager();
    auto device = OpenDevice(*manager, u"sim:p");
    ASSERT_TRUE(device);
    EXPECT_EQ(Walk(*ContentOf(*device)), before);

    // The file alone, read by the loader, holds that tree too.
    std::ifstream in(root.Folder("p") + "/index", std::ios::binary);
    // The extra parentheses around the first argument keep the line from being read as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sim::PhoneState state;
    std::string error;
    ASSERT_EQ(sim::LoadIndex(bytes, &state, &error), Status::Ok) << error;
    for (const auto& [id, entry] : before) {
        ASSERT_NE(state.Find(id), nullptr);
        // The lookup must lead back to this very id, so two objects with one persistent id would
        // fail for one of them. A null answer is compared as an empty string, which gives a
        // readable failure instead of a crash.
        EXPECT_EQ(state.ByPersistentId(entry.persistent) != nullptr ? *state.ByPersistentId(entry.persistent) : u"", id);
    }
}

// Sets one property 6000 times, so that an index which only grew would become large, then checks
// its size and that the last value is what a new opening reads.
TEST(SimPhone, AnIndexGrownByChangesIsRewrittenAndStillLoads)
{
    PhoneRoot root;
    auto phone = root.Make("p", [] {
        sim::PhoneOptions o;
        o.contacts = false;
        return o;
    }());
    // The name changes with each round, from "na" to "nz" and round again, so no call sets the
    // value that is already there.
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(phone->SetValue(pd::kDeviceObjectId, pd::kDeviceFriendlyName, pd::PropValue::FromString(u"n" + std::u16string(1, u'a' + i % 26))), Status::Ok);
    // Opening at the end makes tellg the file's size. If the file can't be opened, tellg gives -1,
    // which becomes a huge size_t and fails the check too.
    std::ifstream in(root.Folder("p") + "/index", std::ios::binary | std::ios::ate);
    EXPECT_LT(static_cast<size_t>(in.tellg()), size_t{3} << 20); // far below 6000 appended device records
    // The old object is let go before the folder is opened again, so the value below comes from
    // the file.
    phone.reset();
    ASSERT_EQ(sim::SimPhone::Open(root.Folder("p"), &phone), Status::Ok);
    sim::SimObject device;
    ASSERT_EQ(phone->Object(pd::kDeviceObjectId, &device), Status::Ok);
    // 5999 % 26 is 19, so the last name set was "nt".
    EXPECT_EQ(device.values.Find(pd::kDeviceFriendlyName)->Text(), u"n" + std::u16string(1, u'a' + 5999 % 26));
}

// A phone with a well-filled Music folder and an open device on it. Members are destroyed in
// reverse order, so root, declared first, outlives the phone and the device that use its folder.
class SimBulk : public ::testing::Test {
protected:
    void SetUp() override
    {
        phone = root.Make("p");
        ASSERT_TRUE(phone);
        ASSERT_EQ(phone->Find(u"Phone memory/Music", &folder), Status::Ok);
        // The two letters keep the 39 names apart even without case: 0 gives "tAa.mp3", 26 gives
        // "tAb.mp3" and 38 gives "tMb.mp3". With the sample.mp3 that is already there, the folder
        // holds 40 files.
        for (int i = 0; i < 39; ++i) {
            std::u16string id;
            ASSERT_EQ(phone->AddFile(folder, u"t" + std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + i / 26) + u".mp3",
                                     sim::PatternBytes(10, i), pd::Values(), &id),
                      Status::Ok);
        }
        manager = root.Manager();
        device = OpenDevice(*manager, u"sim:p");
        ASSERT_TRUE(device);
        content = ContentOf(*device);
        properties = PropertiesOf(*content);
    }
    PhoneRoot root;
    std::unique_ptr<sim::SimPhone> phone;
    std::u16string folder;
    std::shared_ptr<pd::DeviceManager> manager;
    std::shared_ptr<pd::Device> device;
    std::shared_ptr<pd::Content> content;
    std::shared_ptr<pd::Properties> properties;
};

TEST_F(SimBulk, ARequestThatNeverEndsEndsWhenCancelledAndNothingFollows)
{
    // The fault makes the request deliver its batches and then stay open, so the end seen below
    // can come only from the cancel.
    ASSERT_EQ(phone->SetFaults("bulk-never-ends\n"), Status::Ok);
    std::shared_ptr<pd::PropertiesBulk> bulk;
    ASSERT_EQ(properties->GetBulk(&bulk), Status::Ok);
    auto recorder = std::make_shared<BulkRecorder>();
    Kx::Guid context;
    ASSERT_EQ(bulk->QueueGetValuesByObjectFormat(pd::kFormatAll, folder, 1, nullptr, recorder, &context), Status::Ok);
    ASSERT_EQ(bulk->Start(context), Status::Ok);
    // Waiting for all three batches first means the cancel meets a request that has nothing more
    // to send but has not ended.
    ASSERT_TRUE(KxTest::WaitUntil("every batch", [&] { return recorder->Batches() == 3; }));
    EXPECT_FALSE(recorder->Ended());
    ASSERT_EQ(bulk->Cancel(context), Status::Ok);
    // Cancel returns once the request is over: its end has been told.
    EXPECT_TRUE(recorder->Ended());
    EXPECT_EQ(recorder->endStatus, Status::Cancelled);
    // An ended request is forgotten: its context is as unknown as one that was never queued.
    EXPECT_EQ(bulk->Start(context), Status::NotFound);

    ASSERT_EQ(phone->SetFaults("no-bulk\n"), Status::Ok);
    // The fault is set after properties was made and still holds for it, so the script is looked
    // at when GetBulk is called.
    EXPECT_EQ(properties->GetBulk(&bulk), Status::NotSupported);
}

// The phone is closed (it left) while the request's reader cancels it, and
// the request's end is still being told: both return once the request is
// over, neither waits for ever nor stops the program, alike whichever of
// them comes first.
TEST_F(SimBulk, ARequestEndedByACloseAndACancelAtOnceEndsOnce)
{
    // Tells the end slowly, so that both callers are waiting for it.
    class SlowEnd : public BulkRecorder {
    public:
        Status OnEnd(const Kx::Guid& context, Status s) override
        {
            // The sleep comes before the base class records the end, so Ended() stays false for
            // these 300 ms while the close and the cancel are both on their way.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return BulkRecorder::OnEnd(context, s);
        }
    };
    ASSERT_EQ(phone->SetFaults("bulk-never-ends\n"), Status::Ok);
    std::shared_ptr<pd::PropertiesBulk> bulk;
    ASSERT_EQ(properties->GetBulk(&bulk), Status::Ok);
    auto recorder = std::make_shared<SlowEnd>();
    Kx::Guid context;
    ASSERT_EQ(bulk->QueueGetValuesByObjectFormat(pd::kFormatAll, folder, 1, nullptr, recorder, &context), Status::Ok);
    ASSERT_EQ(bulk->Start(context), Status::Ok);
    ASSERT_TRUE(KxTest::WaitUntil("every batch", [&] { return recorder->Batches() == 3; }));
    // Written by the closing thread and read by this one, hence atomic.
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        IgnoreStatus(device->Close()); // the close's answer is not what is tested
        closed = true;
    });
    IgnoreStatus(bulk->Cancel(context)); // a request already ending may answer either way
    // Whether the cancel or the close ended the request, Cancel may not return before the slow end
    // was told.
    EXPECT_TRUE(recorder->Ended());
    ASSERT_TRUE(KxTest::WaitUntil("the close", [&] { return closed.load(); }));
    closer.join();
    EXPECT_TRUE(recorder->Ended());
    // Both ways of ending give the same status, so the reader can't tell from it which came first.
    EXPECT_EQ(recorder->endStatus, Status::Cancelled);
}

// A bulk read asks for some keys of many objects: each object's sets, merged,
// are what a single read of those keys gives now, whatever the keys' order
// or repeats. The storage's free space is worked out at the read, after a
// file was written, and a moved file names the folder it is in now.
TEST_F(SimBulk, EachObjectOfABulkReadHasTheKeysASingleReadGivesNow)
{
    std::u16string storage, moved;
    ASSERT_EQ(phone->Find(u"Phone memory", &storage), Status::Ok);
    ASSERT_EQ(phone->Find(u"Phone memory/Music/tAa.mp3", &moved), Status::Ok);
    std::vector<pd::PropValue> results;
    // The move changes the file's parent before the read, so an answer remembered from the set-up
    // would still name Music.
    ASSERT_EQ(content->Move({moved}, storage, &results), Status::Ok);
    std::u16string grown;
    ASSERT_EQ(phone->AddFile(folder, u"grown.mp3", sim::PatternBytes(4096, 1), pd::Values(), &grown), Status::Ok);

    std::shared_ptr<pd::PropertiesBulk> bulk;
    ASSERT_EQ(properties->GetBulk(&bulk), Status::Ok);
    // Out of key order, one key twice, one no object has.
    const pd::KeyCollection keys{pd::kObjectSize,           pd::kStorageFreeSpaceInBytes, pd::kObjectParentId,
                                 pd::kObjectOriginalFileName, pd::kObjectSize,             pd::kObjectId,
                                 pd::kStorageCapacity,       Kx::PropKey(Kx::Guid::FromHex("00112233445566778899aabbccddeeff"), 7)};
    auto recorder = std::make_shared<BulkRecorder>();
    Kx::Guid context;
    // Depth 2 from the storage is needed: Music and the moved file are one level down, and
    // grown.mp3, inside Music, is two.
    ASSERT_EQ(bulk->QueueGetValuesByObjectFormat(pd::kFormatAll, storage, 2, &keys, recorder, &context), Status::Ok);
    ASSERT_EQ(bulk->Start(context), Status::Ok);
    ASSERT_TRUE(KxTest::WaitUntil("the end of the bulk request", [&] { return recorder->Ended(); }));

    // One object's properties may be spread over several sets, so they are gathered by the id that
    // each set has to carry.
    std::map<std::u16string, pd::Values> merged;
    for (const auto& batch : recorder->batches)
        for (const pd::Values& set : batch) {
            std::u16string id;
            ASSERT_EQ(set.GetString(pd::kObjectId, &id), Status::Ok);
            for (const auto& [key, value] : set.Items())
                merged[id].Set(key, value);
        }
    // Checked before merged is indexed, since operator[] would quietly make an empty set for an id
    // that never came.
    ASSERT_TRUE(merged.count(storage) && merged.count(moved) && merged.count(grown));
    uint64_t free = 0;
    // Only that the value is there is checked here; the loop below compares the number with a
    // fresh read.
    EXPECT_EQ(merged[storage].GetUInt64(pd::kStorageFreeSpaceInBytes, &free), Status::Ok);
    std::u16string parent;
    EXPECT_EQ(merged[moved].GetString(pd::kObjectParentId, &parent), Status::Ok);
    EXPECT_EQ(parent, storage);
    for (const auto& [id, set] : merged) {
        pd::Values direct;
        // The single read gets the same key list, with its repeat and its unknown key, so whatever
        // is answered for a key the object lacks must be the same in both.
        ASSERT_EQ(properties->GetValues(id, &keys, &direct), Status::Ok);
        direct.SetString(pd::kObjectId, id);
        EXPECT_EQ(set, direct) << "object " << std::string(id.begin(), id.end());
    }
}

// A bulk read of a folder larger than the phone makes at once sends each
// object as the phone holds it when its batch is made: one removed while
// the first batches go is left out and one changed comes with its new
// size, every other object once. A phone unplugged then, or the folder
// removed, ends the read with a failure: never part of the folder as if
// it were all.
TEST_F(SimBulk, ObjectsChangedWhileTheReadGoesComeAsThePhoneHoldsThem)
{
    // Small batches keep the listing far from done when the first is delivered: the folder and its
    // 700 objects, 701 in all, take 44 batches of 16.
    ASSERT_EQ(phone->SetFaults("bulk-batch 16\n"), Status::Ok);
    // Changes the phone while it delivers its first batch.
    class ChangeOnFirstBatch : public BulkRecorder {
    public:
        std::function<void()> change;
        Status OnProgress(const Kx::Guid& context, const std::vector<pd::Values>& batch) override
        {
            // The exchange empties the member before the function is called, so the change happens
            // once, during the first batch, and later batches find nothing to run.
            if (change)
                std::exchange(change, nullptr)();
            return BulkRecorder::OnProgress(context, batch);
        }
    };
    enum class Change { Objects, Folder, Unplug };
    // Unplug has to be last: the rounds share the fixture's phone, and nothing in the loop plugs
    // it in again.
    for (const Change what : {Change::Objects, Change::Folder, Change::Unplug}) {
        SCOPED_TRACE(static_cast<int>(what));
        std::u16string listed;
        // Each round lists a folder of its own, f0, f1 or f2, so nothing left by one round enters
        // the next one's read.
        ASSERT_EQ(phone->AddFolder(folder, u"f" + std::u16string(1, u'0' + static_cast<int>(what)), &listed), Status::Ok);
        std::vector<std::u16string> added;
        // The names stay distinct to the end: from 676 on the last character is '{', 26 places
        // after 'a'. The objects are made from properties alone, with a size of 1 and no bytes
        // written.
        for (int i = 0; i < 700; ++i) {
            pd::Values v;
            v.SetString(pd::kObjectOriginalFileName, u"x" + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + i / 26));
            v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
            v.SetUInt64(pd::kObjectSize, 1);
            std::u16string id;
            ASSERT_EQ(phone->AddObject(listed, v, &id), Status::Ok);
            added.push_back(id);
        }
        // Both lie far behind the first batch, so they are changed before the batch that would
        // hold them is made.
        const std::u16string removed = added[600], changed = added[601];
        std::shared_ptr<pd::PropertiesBulk> bulk;
        ASSERT_EQ(properties->GetBulk(&bulk), Status::Ok);
        auto recorder = std::make_shared<ChangeOnFirstBatch>();
        // Captures the round's variables by reference. That holds because the test waits for the
        // request's end before the round is left.
        recorder->change = [&] {
            switch (what) {
            case Change::Objects:
                EXPECT_EQ(phone->Remove(removed), Status::Ok);
                EXPECT_EQ(phone->SetValue(changed, pd::kObjectSize, pd::PropValue::FromUInt64(777)), Status::Ok);
                break;
            case Change::Folder:
                EXPECT_EQ(phone->Remove(listed), Status::Ok);
                break;
            case Change::Unplug:
                EXPECT_EQ(phone->Unplug(), Status::Ok);
                break;
            }
        };
        const pd::KeyCollection keys{pd::kObjectId, pd::kObjectSize};
        Kx::Guid context;
        ASSERT_EQ(bulk->QueueGetValuesByObjectFormat(pd::kFormatAll, listed, 1, &keys, recorder, &context), Status::Ok);
        ASSERT_EQ(bulk->Start(context), Status::Ok);
        ASSERT_TRUE(KxTest::WaitUntil("the end of the bulk request", [&] { return recorder->Ended(); }));
        // The batches and the end status are read directly below, so the recorder's own lock is
        // held for it.
        std::lock_guard<std::mutex> g(recorder->lock);
        if (what == Change::Unplug) {
            // Only the batch during whose delivery the phone was unplugged may be there. For the
            // removed folder the number of batches is left open.
            EXPECT_EQ(recorder->batches.size(), 1u);
        }
        if (what != Change::Objects) {
            EXPECT_TRUE(IsFailure(recorder->endStatus));
            continue;
        }
        EXPECT_EQ(recorder->endStatus, Status::Ok);
        std::map<std::u16string, uint64_t> sizes;
        for (const auto& batch : recorder->batches)
            for (const pd::Values& set : batch) {
                std::u16string id;
                ASSERT_EQ(set.GetString(pd::kObjectId, &id), Status::Ok);
                uint64_t size = 0;
                // An object without a size is noted with 0, but try_emplace does not overwrite: if
                // one set gave the size 1 and a later one gives none, the 1 stays.
                if (set.GetUInt64(pd::kObjectSize, &size) == Status::Ok)
                    sizes[id] = size;
                else
                    sizes.try_emplace(id, 0);
            }
        std::vector<std::u16string> now;
        ASSERT_EQ(ChildIds(*content, listed, &now), Status::Ok);
        now.push_back(listed); // a bulk read names the folder itself too
        std::set<std::u16string> sent;
        for (const auto& [id, size] : sizes)
            sent.insert(id);
        // Equal sets mean that no object was left out and that none came which the folder no
        // longer holds.
        EXPECT_EQ(sent, std::set<std::u16string>(now.begin(), now.end()));
        // count is used because operator[] would insert the id it asks about.
        EXPECT_EQ(sizes.count(removed), 0u);
        EXPECT_EQ(sizes[changed], 777u);
        // An object nobody touched keeps its size, so the change reached only the one it was meant
        // for.
        EXPECT_EQ(sizes[added[0]], 1u);
    }
}

TEST(SimPhone, TheContactsServiceHoldsContactsAGroupAndACalendarItemApartFromTheFiles)
{
    PhoneRoot root;
    auto phone = root.Make("p");
    auto manager = root.Manager();
    std::shared_ptr<pd::ServiceManager> services;
    ASSERT_EQ(manager->GetServiceManager(&services), Status::Ok);
    std::vector<std::u16string> ids;
    ASSERT_EQ(services->GetDeviceServices(u"sim:p", pd::kServiceInterfaceClass, &ids), Status::Ok);
    ASSERT_EQ(ids.size(), 1u);
    std::vector<std::u16string> none;
    // Asking for a class under which no service is listed is no error: the answer is Ok with an
    // empty list.
    EXPECT_EQ(services->GetDeviceServices(u"sim:p", pd::kServiceContacts, &none), Status::Ok);
    EXPECT_TRUE(none.empty());

    auto service = manager->CreateService();
    ASSERT_EQ(service->Open(ids[0], TestClient()), Status::Ok);
    std::u16string root_id;
    ASSERT_EQ(service->GetServiceObjectId(&root_id), Status::Ok);
    std::shared_ptr<pd::Content> content;
    ASSERT_EQ(service->GetContent(&content), Status::Ok);
    auto properties = PropertiesOf(*content);
    EXPECT_EQ(TextOf(*properties, root_id, pd::kObjectName), u"Contacts");

    std::vector<std::u16string> children;
    ASSERT_EQ(ChildIds(*content, root_id, &children), Status::Ok);
    // Ids are added in the order the children were listed, so the first contact here can be
    // compared with the group's first member below.
    std::map<Kx::Guid, std::vector<std::u16string>> byFormat;
    pd::Values group;
    for (const auto& id : children) {
        pd::Values v;
        ASSERT_EQ(properties->GetValues(id, nullptr, &v), Status::Ok);
        Kx::Guid format;
        ASSERT_EQ(v.GetGuid(pd::kObjectFormat, &format), Status::Ok);
        byFormat[format].push_back(id);
        if (format == pd::kFormatContactGroup)
            group = v;
    }
    // ASSERT, since the first contact is indexed below.
    ASSERT_EQ(byFormat[pd::kFormatAbstractContact].size(), 2u);
    EXPECT_EQ(byFormat[pd::kFormatContactGroup].size(), 1u);
    EXPECT_EQ(byFormat[pd::kFormatCalendarItem].size(), 1u);
    std::vector<pd::PropValue> members;
    // The group names its members by object id, held as text in its references.
    ASSERT_EQ(group.GetCollection(pd::kObjectReferences, &members), Status::Ok);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].Text(), byFormat[pd::kFormatAbstractContact][0]);

    // The service and the device each see only their own objects.
    pd::Values v;
    // The id is valid for the device, so NotFound shows that the service looks only among its own
    // objects. The check on the device below is the same the other way round.
    EXPECT_EQ(properties->GetValues(pd::kDeviceObjectId, nullptr, &v), Status::NotFound);
    auto device = OpenDevice(*manager, u"sim:p");
    ASSERT_TRUE(device);
    EXPECT_EQ(PropertiesOf(*ContentOf(*device))->GetValues(children[0], nullptr, &v), Status::NotFound);

    // A contact needs no name; it goes as it came.
    pd::Values contact;
    contact.SetString(pd::kObjectParentId, root_id);
    contact.SetGuid(pd::kObjectFormat, pd::kFormatAbstractContact);
    std::u16string added;
    ASSERT_EQ(content->CreateObjectWithPropertiesOnly(contact, &added), Status::Ok);
    std::vector<pd::PropValue> results;
    EXPECT_EQ(content->Delete(false, {added}, &results), Status::Ok);
    EXPECT_EQ(service->Close(), Status::Ok);
    // Closing the service ends access through it even though this test still holds the content it
    // gave out.
    EXPECT_EQ(service->GetContent(&content), Status::DeviceNotOpen);
}

// Takes the fixture as it is; the type only gives these tests a suite name of their own.
class SimControls : public SimBulk {};

TEST_F(SimControls, CountersRecordEachCallAndTheRecursionOfDeletes)
{
    // The set-up has already made calls of its own, so the counts are set to zero before the ones
    // that are checked.
    phone->ResetCounters();
    pd::Values v;
    ASSERT_EQ(properties->GetValues(pd::kDeviceObjectId, nullptr, &v), Status::Ok);
    ASSERT_EQ(properties->GetValues(pd::kDeviceObjectId, nullptr, &v), Status::Ok);
    EXPECT_EQ(phone->Calls(sim::SimCall::GetValues), 2u);

    std::u16string a, b;
    ASSERT_EQ(content->CreateObjectWithPropertiesOnly(FolderValues(folder, u"a"), &a), Status::Ok);
    ASSERT_EQ(content->CreateObjectWithPropertiesOnly(FolderValues(folder, u"b"), &b), Status::Ok);
    EXPECT_EQ(content->Delete(false, {a}, nullptr), Status::Ok);
    EXPECT_EQ(content->Delete(true, {b}, nullptr), Status::Ok);
    // The first argument of Delete chooses the counter: false for a, true for b. The count of
    // calls takes both together and so is 2.
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::DeletesFlat)), 1u);
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::DeletesRecursive)), 1u);
    EXPECT_EQ(phone->Calls(sim::SimCall::Delete), 2u);
    EXPECT_EQ(phone->Calls(sim::SimCall::Create), 2u);
}

TEST_F(SimControls, ReadOnlyAndUndeletableObjectsRefuseChangesAndSayWhichAttributes)
{
    std::u16string song, kept;
    ASSERT_EQ(phone->Find(u"Phone memory/Music/sample.mp3", &song), Status::Ok);
    ASSERT_EQ(phone->Find(u"Phone memory/Music/tAa.mp3", &kept), Status::Ok);
    ASSERT_EQ(phone->SetReadOnly(song, true), Status::Ok);
    ASSERT_EQ(phone->SetCanDelete(kept, false), Status::Ok);

    pd::Values rename;
    rename.SetString(pd::kObjectOriginalFileName, u"x.mp3");
    pd::Values results;
    EXPECT_EQ(properties->SetValues(song, rename, &results), Status::AccessDenied);
    pd::Values attributes;
    ASSERT_EQ(properties->GetPropertyAttributes(song, pd::kObjectOriginalFileName, &attributes), Status::Ok);
    // Starts as true, so that an answer which leaves it untouched fails the check below.
    bool canWrite = true;
    EXPECT_EQ(attributes.GetBool(pd::kAttributeCanWrite, &canWrite), Status::Ok);
    EXPECT_FALSE(canWrite);
    std::vector<pd::PropValue> items;
    // Read-only and undeletable each block a delete. The results hold one entry for each object,
    // in the order given, so items[1] is the answer for kept.
    EXPECT_EQ(content->Delete(false, {song, kept}, &items), Status::AccessDenied);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].ErrorValue(), Status::AccessDenied);
    // Finding the song under its old name also shows that the refused rename changed nothing.
    EXPECT_EQ(ChildNamed(*content, folder, u"sample.mp3"), song);
    EXPECT_EQ(ChildNamed(*content, folder, u"tAa.mp3"), kept);

    // A folder holding an undeletable object is not deleted either.
    EXPECT_EQ(content->Delete(true, {folder}, &items), Status::AccessDenied);
    std::vector<std::u16string> left;
    EXPECT_EQ(ChildIds(*content, folder, &left), Status::Ok);
    // The 39 files of the set-up and sample.mp3 are all still there: the refused recursive delete
    // did not take the deletable ones first.
    EXPECT_EQ(left.size(), 40u);
}

TEST_F(SimControls, RefusedFormatsAndSuffixesAnswerTheChosenStatus)
{
    // The first line names the format that new.mp3 is given below. The suffix is written in
    // capitals and still has to match song.wma, so it is compared without case.
    ASSERT_EQ(phone->SetFaults("refuse-format {30090000-AE6C-4804-98BA-C57B46965FE7} invalid-object-format\n"
                               "refuse-suffix .WMA disk-full\n"),
              Status::Ok);
    pd::Values mp3 = FileValues(folder, u"new.mp3", 3);
    mp3.SetGuid(pd::kObjectFormat, pd::kFormatMp3);
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    EXPECT_EQ(content->CreateObjectWithPropertiesAndData(mp3, &stream, &optimal), Status::InvalidObjectFormat);
    EXPECT_EQ(content->CreateObjectWithPropertiesAndData(FileValues(folder, u"song.wma", 3), &stream, &optimal),
              Status::DiskFull);
    // Neither line applies to this name, so the create goes through while both refusals are in
    // force.
    EXPECT_EQ(content->CreateObjectWithPropertiesAndData(FileValues(folder, u"song.ogg", 3), &stream, &optimal),
              Status::Ok);
    std::string error;
    EXPECT_EQ(phone->SetFaults("busy nothing 2\n", &error), Status::InvalidArgument);
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

TEST_F(SimControls, VendorReadsFollowTheResponderScript)
{
    // The announced sizes are set apart from the data: the total is the largest 32-bit value and
    // the buffer hint is 0, while 65536 bytes are really there. The chunks say how much each read
    // gives.
    ASSERT_EQ(phone->SetFaults("vendor-total 4294967295\nvendor-optimal 0\nvendor-chunks 0,1000,0\n"), Status::Ok);
    pd::VendorTransfer t;
    ASSERT_EQ(device->BeginVendorRead(0x9701, {0, 0, 0, 0, 0}, &t), Status::Ok);
    EXPECT_EQ(t.totalSize, 0xFFFFFFFFu);
    EXPECT_EQ(t.optimalBufferSize, 0u);
    std::string buffer(65536, '\0');
    // After the three listed chunks a read gives all it can. The last entry is therefore cut to
    // what remains: 65536 - 1000 = 64536 bytes.
    const size_t expected[] = {0, 1000, 0, 65536};
    const std::string blob = sim::PatternBytes(65536, 11); // the sample phone's vendor data
    size_t at = 0;
    for (size_t want : expected) {
        // Starts at a value that no read here gives, so a read of 0 bytes has to write its 0. Such
        // a read answers Ok and is not the end of the data.
        size_t got = 99;
        ASSERT_EQ(device->ReadVendorData(t.context, buffer.data(), buffer.size(), &got), Status::Ok);
        EXPECT_EQ(got, std::min(want, blob.size() - at));
        EXPECT_EQ(buffer.substr(0, got), blob.substr(at, got));
        at += got;
    }
    pd::VendorResponse response;
    ASSERT_EQ(device->EndVendorTransfer(t.context, &response), Status::Ok);
    EXPECT_EQ(response.code, 0x2001);
    // Ending the transfer makes its context invalid. The offset is no longer needed and only
    // serves as the out argument.
    EXPECT_EQ(device->ReadVendorData(t.context, buffer.data(), buffer.size(), &at), Status::InvalidArgument);

    // A new script replaces the old one whole: the total is the real 65536 again. The numbers in
    // these two lines are read as hexadecimal.
    ASSERT_EQ(phone->SetFaults("vendor-response 2005\nvendor-opcodes 9701\n"), Status::Ok);
    ASSERT_EQ(device->BeginVendorRead(0x9701, {}, &t), Status::Ok);
    EXPECT_EQ(t.totalSize, 65536u);
    ASSERT_EQ(device->EndVendorTransfer(t.context, &response), Status::Ok);
    EXPECT_EQ(response.code, 0x2005);
    // The script lists only 9701, so an opcode that the phone otherwise takes is refused.
    EXPECT_EQ(device->BeginVendorWrite(0x9702, {}, 10, &t), Status::NotSupported);
}

TEST_F(SimControls, VendorWritesArriveInOrderWhatEverTheResponderTakesAtOnce)
{
    ASSERT_EQ(phone->SetFaults("vendor-accept 1000\n"), Status::Ok);
    const std::string data = sim::PatternBytes(5000, 4);
    pd::VendorTransfer t;
    ASSERT_EQ(device->BeginVendorWrite(0x9702, {0, 0, 0, 0, 0}, data.size(), &t), Status::Ok);
    size_t done = 0;
    while (done < data.size()) {
        // Each write may take less than it was offered, so the loop moves on by what was taken and
        // offers the rest again. With 1000 taken each time, 5000 bytes need five rounds.
        size_t written = 0;
        ASSERT_EQ(device->WriteVendorData(t.context, data.data() + done, std::min<size_t>(4096, data.size() - done), &written),
                  Status::Ok);
        EXPECT_LE(written, 1000u);
        // Must be an ASSERT: if nothing were taken, done would not move and the loop would never
        // end.
        ASSERT_GT(written, 0u);
        done += written;
    }
    pd::VendorResponse response;
    ASSERT_EQ(device->EndVendorTransfer(t.context, &response), Status::Ok);
    std::string received;
    ASSERT_EQ(phone->ReadVendorReceived(&received), Status::Ok);
    EXPECT_EQ(received, data);
    // Counts the bytes taken, not those offered. Offers of 4096, 4000, 3000, 2000 and 1000 would
    // add up to 14096.
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::VendorBytesWritten)), data.size());

    ASSERT_EQ(device->ExecuteVendorCommand(0x9703, {0, 0, 0, 0, 0}, &response), Status::Ok);
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::LastVendorOpcode)), 0x9703u);
    // Parameters count by their number and not by their value: five zeros are still five.
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::LastVendorParamCount)), 5u);
    EXPECT_EQ(device->ExecuteVendorCommand(0x9999, {}, &response), Status::NotSupported);
    std::vector<uint32_t> opcodes;
    ASSERT_EQ(device->GetSupportedVendorOpcodes(&opcodes), Status::Ok);
    // The refused 0x9999 is not in the list, and the three opcodes used in these tests are, in
    // ascending order.
    EXPECT_EQ(opcodes, (std::vector<uint32_t>{0x9701, 0x9702, 0x9703}));
}

} // namespace
