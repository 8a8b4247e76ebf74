// Listing a large folder in one bulk request or object by object, listing
// it again, and a phone that fails on the way.
#include "FilesFixture.h"

#include <chrono>

using namespace FilesTest;

namespace {

constexpr Guid kCoverArtResource = Guid::FromString("{CD2C4044-26EC-0949-B51C-71BFB2BC632F}");

class BulkListing : public FilesFixture {
protected:
    // A folder of `n` small files below the phone memory; their names.
    std::vector<std::u16string> MakeFolder(const std::u16string& name, int n)
    {
        const std::u16string root = PhoneId(u"Phone memory");
        std::u16string folderId;
        EXPECT_EQ(phone->AddFolder(root, name, &folderId), pd::Status::Ok);
        std::vector<std::u16string> names;
        for (int i = 0; i < n; ++i) {
            pd::Values v;
            const std::u16string file = u"f" + QString::number(i).toStdU16String() + u".bin";
            v.SetString(pd::kObjectOriginalFileName, file);
            v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
            v.SetUInt64(pd::kObjectSize, static_cast<uint64_t>(i));
            std::u16string id;
            EXPECT_EQ(phone->AddObject(folderId, v, &id), pd::Status::Ok);
            names.push_back(file);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::vector<std::u16string> Names(const std::map<std::u16string, CKxPtr<IKxObject>>& children)
    {
        std::vector<std::u16string> names;
        for (const auto& [name, child] : children)
            names.push_back(name);
        return names;
    }

    CKxPtr<StoreEvents> Watch(IKxObject* storage)
    {
        CKxPtr<StoreEvents> events(new StoreEvents());
        EXPECT_EQ(storage->EnableNotifications(IID_IKxObjectNotify, static_cast<IKxObjectNotify*>(events.Get())),
                  KX_OK);
        return events;
    }
};

// The same 10,000 children with the bulk reader (split over many batches,
// the folder itself left out) and without it; each file's size came whole.
TEST_F(BulkListing, AFolderListsTheSameWithAndWithoutBulk)
{
    constexpr int kCount = 10000;
    const std::vector<std::u16string> names = MakeFolder(u"Bulk", kCount);
    const std::vector<std::u16string> again = MakeFolder(u"OneByOne", kCount);
    ASSERT_EQ(names, again);
    auto top = Children(At({u"Phone memory"}, 0));
    ASSERT_TRUE(top[u"Bulk"] && top[u"OneByOne"]);
    ASSERT_EQ(phone->SetFaults("bulk-batch 7"), pd::Status::Ok);
    phone->ResetCounters();
    auto bulk = Children(top[u"Bulk"]);
    EXPECT_EQ(Names(bulk), names);
    EXPECT_EQ(phone->Calls(sim::SimCall::Bulk), 1u);
    EXPECT_LT(phone->Calls(sim::SimCall::GetValues), 10u);
    for (const auto& [name, child] : bulk) {
        const uint64_t size = NumberOf<uint64_t>(child, kKxFileSizeKey, &IKxVariant::GetUInt64);
        ASSERT_EQ(u"f" + QString::number(size).toStdU16String() + u".bin", name);
    }

    ASSERT_EQ(phone->SetFaults("no-bulk"), pd::Status::Ok);
    phone->ResetCounters();
    Result r = KX_OK;
    auto single = Children(top[u"OneByOne"], 1, &r);
    EXPECT_EQ(r, KX_OK);
    EXPECT_EQ(Names(single), names);
    EXPECT_GE(phone->Calls(sim::SimCall::GetValues), static_cast<uint64_t>(kCount));
    for (const auto& [name, child] : single)
        ASSERT_EQ(TextOf(child, kKxFileNameKey), name);
}

// Listing an unchanged folder again writes nothing; option 0x08 updates
// every file.
TEST_F(BulkListing, AnUnchangedFolderListedAgainQueuesNothing)
{
    const std::vector<std::u16string> names = MakeFolder(u"Same", 50);
    CKxPtr<IKxObject> storage = At({u"Phone memory"}, 0);
    ASSERT_TRUE(storage);
    auto children = Children(storage);
    CKxPtr<IKxObject> same = children[u"Same"];
    ASSERT_TRUE(same);
    EXPECT_EQ(Names(Children(same)), names);
    CKxPtr<StoreEvents> events = Watch(storage);
    EXPECT_EQ(Names(Children(same, 1)), names);
    EXPECT_EQ(events->updated.load(), 0);
    EXPECT_EQ(events->added.load(), 0);
    EXPECT_EQ(Names(Children(same, 1 | 0x08)), names);
    EXPECT_EQ(events->updated.load(), 50);
    EXPECT_EQ(events->added.load(), 0);
}

// A folder the phone renamed (keeping its modified time, as phones do, or
// with a new one) or gave a new time is updated once, with its name, folder
// name and time as the phone has them; an unchanged folder, and the changed
// one listed again, queue nothing.
TEST_F(BulkListing, AChangedFolderIsUpdatedOnceAndAnUnchangedOneNever)
{
    const std::u16string root = PhoneId(u"Phone memory");
    std::u16string box;
    ASSERT_EQ(phone->AddFolder(root, u"Box", &box), pd::Status::Ok);
    std::map<std::u16string, std::u16string> ids;
    for (const char16_t* name : {u"A", u"B", u"C"})
        ASSERT_EQ(phone->AddFolder(box, name, &ids[name]), pd::Status::Ok);
    std::u16string file;
    ASSERT_EQ(phone->AddFile(box, u"f.bin", "f", {}, &file), pd::Status::Ok);
    CKxPtr<IKxObject> storage = At({u"Phone memory"}, 0);
    ASSERT_TRUE(storage);
    CKxPtr<IKxObject> folder = Children(storage)[u"Box"];
    ASSERT_TRUE(folder);
    ASSERT_EQ(Children(folder).size(), 4u);
    CKxPtr<StoreEvents> events = Watch(storage);
    EXPECT_EQ(Children(folder).size(), 4u);
    EXPECT_EQ(events->updated.load(), 0) << "unchanged";

    struct Row {
        const char16_t* folder;
        const char16_t* newName; // null: kept
        int64_t newTime;         // seconds since 1970; 0: kept
        const char16_t* listedAs;
    } rows[] = {
        {u"B", u"Renamed", 0, u"Renamed"},
        {u"C", u"Also renamed", 1600000000, u"Also renamed"},
        {u"A", nullptr, 1700000000, u"A"},
    };
    int updates = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromStdU16String(row.listedAs).toStdString());
        const std::u16string& id = ids[row.folder];
        if (row.newName) {
            ASSERT_EQ(phone->SetValue(id, pd::kObjectOriginalFileName, pd::PropValue::FromString(row.newName)),
                      pd::Status::Ok);
            ASSERT_EQ(phone->SetValue(id, pd::kObjectName, pd::PropValue::FromString(row.newName)), pd::Status::Ok);
        }
        if (row.newTime != 0) {
            ASSERT_EQ(phone->SetValue(id, pd::kObjectDateModified, pd::PropValue::FromDate(pd::OleDateFromUnixSeconds(row.newTime))),
                      pd::Status::Ok);
        }
        auto listed = Children(folder);
        EXPECT_EQ(events->updated.load(), ++updates);
        EXPECT_EQ(listed.size(), 4u);
        ASSERT_TRUE(listed.count(row.listedAs));
        EXPECT_EQ(TextOf(listed[row.listedAs], kKxFolderNameKey), row.listedAs);
        if (row.newTime != 0) {
            const int64_t seconds =
                NumberOf<int64_t>(listed[row.listedAs], kModifiedTime, &IKxVariant::GetDateTimeValue);
            EXPECT_LE(std::llabs(seconds - row.newTime), 1) << seconds; // the phone keeps days
        }
        if (row.newName) {
            EXPECT_EQ(listed.count(row.folder), 0u);
        }
        EXPECT_EQ(Children(folder).size(), 4u);
        EXPECT_EQ(events->updated.load(), updates) << "listed again unchanged";
    }
    EXPECT_EQ(Children(folder, 1 | 0x08).size(), 4u);
    EXPECT_EQ(events->updated.load(), updates + 4) << "every child refreshed";
}

// Folders whose phone names the store keeps in another form (an unpaired
// surrogate is stored as U+FFFD), or only up to a NUL, or long, are found
// unchanged when listed again: none is rewritten.
TEST_F(BulkListing, FoldersWithOddNamesListedAgainUnchangedQueueNothing)
{
    const std::u16string root = PhoneId(u"Phone memory");
    std::u16string odd;
    ASSERT_EQ(phone->AddFolder(root, u"Odd", &odd), pd::Status::Ok);
    const std::u16string names[] = {
        std::u16string(u"half \xD800 pair"), std::u16string(u"low \xDC00"), std::u16string(u"cut\0off", 7),
        std::u16string(300, u'L'),        std::u16string(u"\U0001F3B5 notes"),
    };
    for (const std::u16string& name : names) {
        // The phone refuses such a name on a create; it may hold one.
        std::u16string id;
        ASSERT_EQ(phone->AddFolder(odd, u"plain", &id), pd::Status::Ok);
        ASSERT_EQ(phone->SetValue(id, pd::kObjectOriginalFileName, pd::PropValue::FromString(name)), pd::Status::Ok);
        ASSERT_EQ(phone->SetValue(id, pd::kObjectName, pd::PropValue::FromString(name)), pd::Status::Ok);
    }
    CKxPtr<IKxObject> storage = At({u"Phone memory"}, 0);
    ASSERT_TRUE(storage);
    CKxPtr<IKxObject> folder = Children(storage)[u"Odd"];
    ASSERT_TRUE(folder);
    ASSERT_EQ(Children(folder).size(), std::size(names));
    CKxPtr<StoreEvents> events = Watch(storage);
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(Children(folder).size(), std::size(names));
        EXPECT_EQ(events->updated.load(), 0) << "listed again " << again + 1;
        EXPECT_EQ(events->added.load(), 0);
    }
}

// New songs are made whole from the listing's one bulk read: their tags and
// creation times are there and their album art is copied, without a second
// read of each song's values.
TEST_F(BulkListing, NewSongsAreMadeWholeFromTheListingsOneRead)
{
    constexpr int kCount = 20;
    const std::u16string root = PhoneId(u"Phone memory");
    std::u16string folderId;
    ASSERT_EQ(phone->AddFolder(root, u"Songs", &folderId), pd::Status::Ok);
    const std::string art = sim::PatternBytes(3000, 5);
    for (int i = 0; i < kCount; ++i) {
        pd::Values v;
        const std::u16string n = QString::number(i).toStdU16String();
        v.SetString(pd::kObjectOriginalFileName, u"s" + n + u".mp3");
        v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
        v.SetUInt64(pd::kObjectSize, 100u + static_cast<uint64_t>(i));
        v.SetDate(pd::kObjectDateCreated, 44000.0 + i);
        v.SetString(wpd::kMediaTitle, u"Title " + n);
        v.SetUInt32(wpd::kMusicTrack, static_cast<uint32_t>(i + 1));
        std::u16string id;
        ASSERT_EQ(phone->AddObject(folderId, v, &id), pd::Status::Ok);
        if (i == 3) {
            ASSERT_EQ(phone->SetResource(id, pd::kResourceAlbumArt, art), pd::Status::Ok);
        }
    }
    auto top = Children(At({u"Phone memory"}, 0));
    ASSERT_TRUE(top[u"Songs"]);
    phone->ResetCounters();
    auto songs = Children(top[u"Songs"]);
    ASSERT_EQ(songs.size(), static_cast<size_t>(kCount));
    EXPECT_EQ(phone->Calls(sim::SimCall::Bulk), 1u);
    EXPECT_LT(phone->Calls(sim::SimCall::GetValues), static_cast<uint64_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        const std::u16string n = QString::number(i).toStdU16String();
        IKxObject* song = songs[u"s" + n + u".mp3"];
        ASSERT_TRUE(song) << i;
        EXPECT_EQ(TextOf(song, kMediaTitle), u"Title " + n);
        EXPECT_EQ(NumberOf<uint32_t>(song, kAudioTrack, &IKxVariant::GetUInt32), static_cast<uint32_t>(i + 1));
        EXPECT_TRUE(HasProperty(song, kKeyCreatedTime)) << i;
    }
    CKxPtr<IKxResourceManager> manager;
    ASSERT_EQ(manager.QueryFrom(songs[u"s3.mp3"].Get()), KX_OK);
    CKxPtr<IKxResStream> cover;
    ASSERT_EQ(manager->GetResourceStream(kCoverArtResource, 1, cover.ResetForOutput(), kResourceScopeOwn), KX_OK);
    uint64_t size = 0;
    EXPECT_EQ(cover->GetSize(&size), KX_OK);
    EXPECT_EQ(size, art.size());
    IgnoreResult(cover->Close()); // read only
    CKxPtr<IKxResStream> none;
    ASSERT_EQ(manager.QueryFrom(songs[u"s4.mp3"].Get()), KX_OK);
    EXPECT_NE(manager->GetResourceStream(kCoverArtResource, 1, none.ResetForOutput(), kResourceScopeOwn), KX_OK);
}

// A bulk request the phone never ends is cancelled once the wait runs out.
TEST_F(BulkListing, ABulkRequestThatNeverEndsTimesOut)
{
    MakeFolder(u"Stuck", 3);
    CKxPtr<IKxObject> storage = At({u"Phone memory"}, 0);
    CKxPtr<IKxObject> stuck = Children(storage)[u"Stuck"];
    ASSERT_TRUE(stuck);
    ASSERT_EQ(phone->SetFaults("bulk-never-ends"), pd::Status::Ok);
    ::setenv("KX_WPD_BULK_WAIT_MS", "300", 1);
    Result r = KX_OK;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Children(stuck, 1, &r).empty());
    ::unsetenv("KX_WPD_BULK_WAIT_MS");
    EXPECT_EQ(r, EKX_FAILED_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// A phone that leaves mid-listing, or is busy, fails the listing and leaves
// the children the engine knew.
TEST_F(BulkListing, APhoneThatFailsMidListingLeavesTheListing)
{
    const std::vector<std::u16string> names = MakeFolder(u"Kept", 20);
    CKxPtr<IKxObject> storage = At({u"Phone memory"}, 0);
    CKxPtr<IKxObject> kept = Children(storage)[u"Kept"];
    ASSERT_TRUE(kept);
    EXPECT_EQ(Names(Children(kept)), names);
    struct Case {
        const char* faults;
        Result expected;
    } cases[] = {
        {"busy bulk 1", EKX_BUSY},
        {"no-bulk\nbusy get-values 1", EKX_BUSY},
        {"gone-at bulk 1", EKX_CONNECTION_LOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_EQ(phone->SetFaults(c.faults), pd::Status::Ok);
        Result r = KX_OK;
        Children(kept, 1, &r);
        EXPECT_EQ(r, c.expected);
        if (c.expected == EKX_BUSY) {
            ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
            EXPECT_EQ(Names(Children(kept, 0)), names) << "the listing is unchanged";
        }
    }
}

// A phone that leaves part way through the bulk read of a folder, after
// some of its batches have come: the listing answers the phone lost, never
// the children that came as the whole folder.
TEST_F(BulkListing, APhoneThatLeavesPartWayThroughTheBulkReadFailsTheListing)
{
    MakeFolder(u"Halved", 40);
    CKxPtr<IKxObject> storage = At({u"Phone memory"}, 0);
    CKxPtr<IKxObject> halved = Children(storage)[u"Halved"];
    ASSERT_TRUE(halved);
    ASSERT_EQ(phone->SetFaults("bulk-batch 8\nbulk-gone-after 2"), pd::Status::Ok);
    Result r = KX_OK;
    const auto listed = Children(halved, 1, &r);
    EXPECT_EQ(r, EKX_CONNECTION_LOST) << std::hex << r << std::dec << " with " << listed.size() << " children";
    EXPECT_TRUE(listed.empty());
}

} // namespace
