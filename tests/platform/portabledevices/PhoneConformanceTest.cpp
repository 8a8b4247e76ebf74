// What every back end must do, run on each: the simulated phone always, a
// real phone when KX_TEST_REAL_PHONE names one (its udev syspath; the suite
// works in a folder of its own on the first storage and removes it).

#include "KxString.h"
#include "KxTestWait.h"
#include "PdTestPhones.h"

#include <map>

#include <cstring>
#include <random>

namespace {

using namespace PdTest;

// A back end for the fixture below: SetUp fills manager and path, or returns false when there is
// no phone to test. The fixture uses these two members and SetUp, and the bulk test reads
// kSplitsBulkBatches. Members are destroyed in reverse order, so root outlives phone and manager
// here.
struct SimulatedBackend {
    static constexpr bool kSplitsBulkBatches = true; // at every batch of 16 objects
    bool SetUp()
    {
        phone = root.Make("phone");
        manager = root.Manager();
        path = u"sim:phone";
        return phone != nullptr;
    }
    PhoneRoot root;
    std::unique_ptr<sim::SimPhone> phone;
    std::shared_ptr<pd::DeviceManager> manager;
    std::u16string path;
};

struct RealPhoneBackend {
    // The bulk test does not demand split batches when this is false, since a real phone need not
    // divide its answers at any known point.
    static constexpr bool kSplitsBulkBatches = false;
    bool SetUp()
    {
        const char* env = std::getenv("KX_TEST_REAL_PHONE");
        // An unset variable and an empty one both mean that no phone was named, and the fixture
        // then skips the test.
        if (env == nullptr || env[0] == '\0')
            return false;
        pd::ManagerOptions o;
        o.simulatedPhones = false;
        manager = pd::CreateDeviceManager(o);
        // Each char becomes one char16_t with no decoding, which is right for a plain ASCII path.
        path = std::u16string(env, env + std::strlen(env));
        return true;
    }
    std::shared_ptr<pd::DeviceManager> manager;
    std::u16string path;
};

// Gives each test an open device and a folder of its own, whose id is in work. The base class
// depends on Backend, so the tests have to reach these members through this->.
template <class Backend>
class PhoneConformance : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves SetUp at once and the test body does not run, but gtest still calls
        // TearDown, with content and device null.
        if (!backend.SetUp())
            GTEST_SKIP() << "no phone of this kind here";
        device = OpenDevice(*backend.manager, backend.path);
        ASSERT_TRUE(device);
        content = ContentOf(*device);
        properties = PropertiesOf(*content);
        const std::u16string storage = FirstStorage(*content);
        ASSERT_FALSE(storage.empty());
        // The name ends in one letter from a to z: a random value of 53 gives 53 % 26 = 1, so
        // "kx-conformance-b".
        const std::u16string name = u"kx-conformance-" + std::u16string(1, static_cast<char16_t>(u'a' + std::random_device()() % 26));
        // TearDown reads an empty work as no folder to remove, so the id is stored straight into
        // the member.
        ASSERT_EQ(content->CreateObjectWithPropertiesOnly(FolderValues(storage, name), &work), Status::Ok);
    }
    void TearDown() override
    {
        // Both may be unset when SetUp was skipped or stopped early. The folder has to go before
        // the device is closed below, because deleting it needs the open session.
        if (content && !work.empty()) {
            std::vector<pd::PropValue> results;
            // Recursive, because tests leave their files in the folder and a plain delete of a
            // folder with contents must fail.
            EXPECT_EQ(content->Delete(true, {work}, &results), Status::Ok);
        }
        if (device) {
            EXPECT_EQ(device->Close(), Status::Ok);
        }
    }

    Backend backend;
    std::shared_ptr<pd::Device> device;
    std::shared_ptr<pd::Content> content;
    std::shared_ptr<pd::Properties> properties;
    std::u16string work; // this test's folder
};

using Backends = ::testing::Types<SimulatedBackend, RealPhoneBackend>;
// Each TYPED_TEST below is built and run once for each type in Backends.
TYPED_TEST_SUITE(PhoneConformance, Backends);

TYPED_TEST(PhoneConformance, ListsThePhoneWithItsDeviceObjectAndStorages)
{
    std::vector<std::u16string> paths;
    ASSERT_EQ(this->backend.manager->GetDevices(&paths), Status::Ok);
    EXPECT_NE(std::find(paths.begin(), paths.end(), this->backend.path), paths.end());

    pd::Values device;
    // No key list is passed here, and the manufacturer must be among the values that come back all
    // the same.
    ASSERT_EQ(this->properties->GetValues(pd::kDeviceObjectId, nullptr, &device), Status::Ok);
    std::u16string manufacturer;
    EXPECT_EQ(device.GetString(pd::kDeviceManufacturer, &manufacturer), Status::Ok);
    std::vector<std::u16string> storages;
    ASSERT_EQ(ChildIds(*this->content, pd::kDeviceObjectId, &storages), Status::Ok);
    // Without this check an empty list would pass the loop below with nothing tested.
    ASSERT_FALSE(storages.empty());
    for (const auto& id : storages) {
        pd::Values v;
        ASSERT_EQ(this->properties->GetValues(id, nullptr, &v), Status::Ok);
        Kx::Guid category;
        uint64_t capacity = 0;
        uint64_t free = 0;
        EXPECT_EQ(v.GetGuid(pd::kFunctionalObjectCategory, &category), Status::Ok);
        EXPECT_EQ(category, pd::kFunctionalCategoryStorage);
        EXPECT_EQ(v.GetUInt64(pd::kStorageCapacity, &capacity), Status::Ok);
        EXPECT_EQ(v.GetUInt64(pd::kStorageFreeSpaceInBytes, &free), Status::Ok);
        // Both numbers start at 0, so this would also hold after two failed reads; the status
        // checks above rule that out.
        EXPECT_LE(free, capacity);
    }
}

TYPED_TEST(PhoneConformance, AnObjectExistsOnlyAfterItsCommitAndReadsBackItsBytes)
{
    // The sizes sit around the 65536 passed to WriteAll: nothing, a single byte, exactly that
    // many, and 196625, which is three times as many and 17 over.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{3 * 65536 + 17}}) {
        SCOPED_TRACE(size);
        const std::string bytes = sim::PatternBytes(size, size);
        // The last digit of the size keeps the names apart: 0, 1, 65536 and 196625 give f0.bin,
        // f1.bin, f6.bin and f5.bin. Files of earlier rounds stay in the folder, so a repeated
        // name would confuse the lookups by name.
        const std::u16string name = u"f" + std::u16string(1, static_cast<char16_t>(u'0' + size % 10)) + u".bin";
        std::unique_ptr<pd::Stream> stream;
        uint32_t optimal = 0;
        ASSERT_EQ(this->content->CreateObjectWithPropertiesAndData(FileValues(this->work, name, size), &stream, &optimal),
                  Status::Ok);
        ASSERT_EQ(WriteAll(*stream, bytes, 65536), Status::Ok);
        EXPECT_EQ(ChildNamed(*this->content, this->work, name), u"") << "listed before its commit";
        ASSERT_EQ(stream->Commit(), Status::Ok);
        std::u16string id;
        // The id is asked for after the commit, and the listing must then show the same id under
        // the file's name.
        ASSERT_EQ(stream->GetObjectId(&id), Status::Ok);
        EXPECT_EQ(ChildNamed(*this->content, this->work, name), id);

        pd::Values v;
        uint64_t recorded = 0;
        ASSERT_EQ(this->properties->GetValues(id, nullptr, &v), Status::Ok);
        // The status matters most for the empty file, where recorded would equal size even if
        // nothing had been read.
        EXPECT_EQ(v.GetUInt64(pd::kObjectSize, &recorded), Status::Ok);
        EXPECT_EQ(recorded, size);
        std::string back;
        ASSERT_EQ(ReadContent(*this->content, id, &back), Status::Ok);
        EXPECT_EQ(back, bytes);

        std::u16string persistent;
        ASSERT_EQ(v.GetString(pd::kObjectPersistentUniqueId, &persistent), Status::Ok);
        std::vector<pd::PropValue> ids;
        // An unknown id does not fail the call. Answers stand in the order of the request, with an
        // empty value in the place of the id that names nothing.
        ASSERT_EQ(this->content->GetObjectIdsFromPersistentUniqueIds({persistent, u"no such id"}, &ids), Status::Ok);
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_EQ(ids[0].Text(), id);
        EXPECT_TRUE(ids[1].IsEmpty());
    }
    // A stream given up leaves nothing behind.
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    ASSERT_EQ(this->content->CreateObjectWithPropertiesAndData(FileValues(this->work, u"dropped", 10), &stream, &optimal),
              Status::Ok);
    // All ten announced bytes are written, so the object is missing afterwards because of the
    // Revert and not because its data was incomplete.
    ASSERT_EQ(WriteAll(*stream, "0123456789", 10), Status::Ok);
    EXPECT_EQ(stream->Revert(), Status::Ok);
    // Revert ends the stream for good: a later Commit must fail and not bring the object back.
    EXPECT_EQ(stream->Commit(), Status::Unexpected);
    // The stream is released before the folder is listed, so that its destruction is covered too
    // and must not create the object.
    stream.reset();
    EXPECT_EQ(ChildNamed(*this->content, this->work, u"dropped"), u"");
}

// Deletes the same folder twice, first without recursion, which must leave it in place, and then
// with it, next to an id that names nothing.
TYPED_TEST(PhoneConformance, AFolderThatIsNotEmptyGoesOnlyWithRecursion)
{
    std::u16string folder;
    std::u16string file;
    ASSERT_EQ(this->content->CreateObjectWithPropertiesOnly(FolderValues(this->work, u"inner"), &folder), Status::Ok);
    ASSERT_EQ(CreateFile(*this->content, folder, u"a.txt", "abc", &file), Status::Ok);

    std::vector<pd::PropValue> results;
    // Any failure code will do here, so back ends may differ in the one they report. The results
    // must still hold one entry for the requested id, itself a failure.
    EXPECT_TRUE(pd::IsFailure(this->content->Delete(false, {folder}, &results)));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(pd::IsFailure(results[0].ErrorValue()));
    EXPECT_EQ(ChildNamed(*this->content, this->work, u"inner"), folder);

    // One of two deletions succeeds, which gives Status::False. IsSuccess counts that as success,
    // so a caller has to read the results to learn which object failed.
    EXPECT_EQ(this->content->Delete(true, {folder, u"o7fffffff"}, &results), Status::False);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].ErrorValue(), Status::Ok);
    EXPECT_TRUE(pd::IsFailure(results[1].ErrorValue()));
    EXPECT_EQ(ChildNamed(*this->content, this->work, u"inner"), u"");
}

// Tries each bad name in the three ways a name can reach the phone here: a new folder, a new file
// and a rename of an existing file.
TYPED_TEST(PhoneConformance, NamesThatCouldLeaveTheirFolderAreRefused)
{
    std::u16string file;
    ASSERT_EQ(CreateFile(*this->content, this->work, u"keep.txt", "x", &file), Status::Ok);
    // The last name needs its length of 3. Without it the string would end at the embedded null
    // and become "a", which is a valid name.
    const std::u16string bad[] = {u"", u".", u"..", u"a/b", u"a\\b", u"../up", std::u16string(u"a\0b", 3)};
    for (const auto& name : bad) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        std::u16string id;
        EXPECT_EQ(this->content->CreateObjectWithPropertiesOnly(FolderValues(this->work, name), &id),
                  Status::InvalidArgument);
        std::unique_ptr<pd::Stream> stream;
        uint32_t optimal = 0;
        EXPECT_EQ(this->content->CreateObjectWithPropertiesAndData(FileValues(this->work, name, 1), &stream, &optimal),
                  Status::InvalidArgument);
        pd::Values rename;
        rename.SetString(pd::kObjectOriginalFileName, name);
        pd::Values results;
        EXPECT_EQ(this->properties->SetValues(file, rename, &results), Status::InvalidArgument);
        Status item = Status::Ok;
        // Two statuses are in play: GetError returning Ok means that the results hold an error
        // entry for this key, and item receives the refusal itself.
        EXPECT_EQ(results.GetError(pd::kObjectOriginalFileName, &item), Status::Ok);
        EXPECT_EQ(item, Status::InvalidArgument);
    }
    // The file must still have its first name after all the refused renames.
    EXPECT_EQ(TextOf(*this->properties, file, pd::kObjectOriginalFileName), u"keep.txt");
}

TYPED_TEST(PhoneConformance, ARenamedOrMovedObjectIsFoundUnderItsNewName)
{
    std::u16string folder;
    std::u16string file;
    ASSERT_EQ(this->content->CreateObjectWithPropertiesOnly(FolderValues(this->work, u"target"), &folder), Status::Ok);
    ASSERT_EQ(CreateFile(*this->content, this->work, u"old.txt", "data", &file), Status::Ok);
    pd::Values rename;
    rename.SetString(pd::kObjectOriginalFileName, u"new.txt");
    ASSERT_EQ(this->properties->SetValues(file, rename, nullptr), Status::Ok);
    EXPECT_EQ(ChildNamed(*this->content, this->work, u"old.txt"), u"");
    // A rename keeps the object's id, so the listing must return the id from the file's creation.
    EXPECT_EQ(ChildNamed(*this->content, this->work, u"new.txt"), file);

    std::vector<pd::PropValue> results;
    ASSERT_EQ(this->content->Move({file}, folder, &results), Status::Ok);
    EXPECT_EQ(ChildNamed(*this->content, this->work, u"new.txt"), u"");
    // The id is looked up again and not compared with file, which leaves a back end free to give a
    // moved object a new one.
    const std::u16string moved = ChildNamed(*this->content, folder, u"new.txt");
    ASSERT_FALSE(moved.empty());
    std::string back;
    ASSERT_EQ(ReadContent(*this->content, moved, &back), Status::Ok);
    EXPECT_EQ(back, "data");
}

// A persistent id names its object again in the next session, before any
// listing, and an object gone since is named by nothing: not even a newer
// file that the phone may have given the old object's handle.
TYPED_TEST(PhoneConformance, APersistentIdNamesItsObjectAgainAfterTheDeviceIsReopened)
{
    std::u16string a;
    std::u16string b;
    ASSERT_EQ(CreateFile(*this->content, this->work, u"a.txt", "first", &a), Status::Ok);
    ASSERT_EQ(CreateFile(*this->content, this->work, u"b.txt", "second", &b), Status::Ok);
    // Persistent ids are what the test carries across the reopening; the folder's is taken as
    // well, so that work can be found again.
    const std::u16string persistentA = TextOf(*this->properties, a, pd::kObjectPersistentUniqueId);
    const std::u16string persistentB = TextOf(*this->properties, b, pd::kObjectPersistentUniqueId);
    ASSERT_FALSE(persistentA.empty());
    ASSERT_NE(persistentA, persistentB);
    const std::u16string persistentWork = TextOf(*this->properties, this->work, pd::kObjectPersistentUniqueId);

    // Closes the session and replaces all three objects that belong to it. The ASSERT in here
    // leaves just the lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as
    // well.
    const auto reopen = [this] {
        EXPECT_EQ(this->device->Close(), Status::Ok);
        this->device = OpenDevice(*this->backend.manager, this->backend.path);
        ASSERT_TRUE(this->device);
        this->content = ContentOf(*this->device);
        this->properties = PropertiesOf(*this->content);
    };
    ASSERT_NO_FATAL_FAILURE(reopen());
    std::vector<pd::PropValue> ids;
    // The second file is asked for before the first, so answers given in order of creation would
    // show up as swapped contents below.
    ASSERT_EQ(this->content->GetObjectIdsFromPersistentUniqueIds({persistentB, persistentA, persistentWork}, &ids),
              Status::Ok);
    ASSERT_EQ(ids.size(), 3u);
    std::string back;
    ASSERT_EQ(ReadContent(*this->content, ids[0].Text(), &back), Status::Ok);
    EXPECT_EQ(back, "second");
    ASSERT_EQ(ReadContent(*this->content, ids[1].Text(), &back), Status::Ok);
    EXPECT_EQ(back, "first");
    // TearDown deletes by this id through the new session, so it has to be renewed after each
    // reopening.
    this->work = ids[2].Text(); // object ids may change with the session
    ASSERT_FALSE(this->work.empty());
    EXPECT_EQ(TextOf(*this->properties, ChildNamed(*this->content, this->work, u"a.txt"), pd::kObjectPersistentUniqueId),
              persistentA);

    std::vector<pd::PropValue> results;
    ASSERT_EQ(this->content->Delete(false, {ids[1].Text()}, &results), Status::Ok);
    std::u16string c;
    ASSERT_EQ(CreateFile(*this->content, this->work, u"c.txt", "third", &c), Status::Ok);
    EXPECT_NE(TextOf(*this->properties, c, pd::kObjectPersistentUniqueId), persistentA);
    ASSERT_NO_FATAL_FAILURE(reopen());
    ASSERT_EQ(this->content->GetObjectIdsFromPersistentUniqueIds({persistentA, persistentB, persistentWork}, &ids),
              Status::Ok);
    ASSERT_EQ(ids.size(), 3u);
    // Renewed before the remaining checks, so that TearDown has the right folder even if one of
    // them ends the test.
    this->work = ids[2].Text();
    EXPECT_TRUE(ids[0].IsEmpty()) << "a gone file's id names " << Kx::ToUtf8String(ids[0].Text());
    ASSERT_EQ(ReadContent(*this->content, ids[1].Text(), &back), Status::Ok);
    EXPECT_EQ(back, "second");
}

// Queues one request over a folder of 40 files, waits for its end, merges the sets received by
// object id and compares each result with a single read of the same keys.
TYPED_TEST(PhoneConformance, ABulkReadGivesEachObjectOnceOnItsOwnThreadWithTheValuesOfSingleReads)
{
    std::shared_ptr<pd::PropertiesBulk> bulk;
    const Status s = this->properties->GetBulk(&bulk);
    // Bulk reading is optional: NotSupported skips the test, while any other status but Ok fails
    // it.
    if (s == Status::NotSupported)
        GTEST_SKIP() << "this back end reads one object at a time";
    ASSERT_EQ(s, Status::Ok);
    // With the folder itself this makes 41 objects, which is more than two of the simulated
    // phone's batches of 16. Each file holds its own number as text, so sizes are 1 byte up to
    // file 9 and 2 bytes from 10 on.
    for (int i = 0; i < 40; ++i) {
        std::u16string id;
        const std::string n = std::to_string(i);
        ASSERT_EQ(CreateFile(*this->content, this->work, u"b" + std::u16string(n.begin(), n.end()), n, &id), Status::Ok);
    }
    const pd::KeyCollection keys{pd::kObjectOriginalFileName, pd::kObjectSize, pd::kObjectPersistentUniqueId,
                                 pd::kObjectParentId};
    auto recorder = std::make_shared<BulkRecorder>();
    Kx::Guid context;
    // This just queues the request and yields its context, which Start needs. The depth of 1 is
    // expected to bring the folder and its direct children.
    ASSERT_EQ(bulk->QueueGetValuesByObjectFormat(pd::kFormatAll, this->work, 1, &keys, recorder, &context), Status::Ok);
    ASSERT_EQ(bulk->Start(context), Status::Ok);
    // The recorder is filled on another thread, so its batches are not read until it reports the
    // end.
    ASSERT_TRUE(KxTest::WaitUntil("the end of the bulk request", [&] { return recorder->Ended(); }));
    EXPECT_EQ(recorder->endStatus, Status::Ok);

    // The sets of one object, merged in their order, are what a single read gives.
    std::map<std::u16string, pd::Values> merged;
    // Counts the sets that name each object; more than one means that its values came in parts.
    std::map<std::u16string, int> batchesSeen;
    for (const auto& batch : recorder->batches) {
        for (const pd::Values& set : batch) {
            std::u16string id;
            // Each set must carry its object's id, even though keys does not ask for it, because
            // the merge has nothing else to go by.
            ASSERT_EQ(set.GetString(pd::kObjectId, &id), Status::Ok);
            ++batchesSeen[id];
            for (const auto& [key, value] : set.Items())
                merged[id].Set(key, value);
        }
    }
    EXPECT_EQ(merged.size(), 41u); // the folder itself and its 40 files
    EXPECT_TRUE(merged.count(this->work));
    for (const auto& [id, set] : merged) {
        pd::Values direct;
        ASSERT_EQ(this->properties->GetValues(id, &keys, &direct), Status::Ok);
        // The id is not among the requested keys but is in the merged set, so it is added here.
        // The comparison then fails on any missing or additional key as well as on a different
        // value.
        direct.SetString(pd::kObjectId, id);
        EXPECT_EQ(set, direct);
    }
    if (TypeParam::kSplitsBulkBatches) {
        const auto split = std::count_if(batchesSeen.begin(), batchesSeen.end(), [](const auto& e) { return e.second > 1; });
        EXPECT_GE(split, 1) << "no object's values came in two batches";
    }
    // The recorded threads must all differ from the one running this test, so the bulk answers may
    // not be delivered from within the calls made here.
    for (const auto& t : recorder->threads)
        EXPECT_NE(t, std::this_thread::get_id());
}

} // namespace
