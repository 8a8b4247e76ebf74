// Adds, deletes, copies and moves below a phone folder, as the phone sees
// them.
#include "OpsFixture.h"

#include "KxDatabaseIf.h"
#include "KxResStream.h"
#include "KxTestCommitSink.h"

#include <algorithm>

using namespace OpsTest;

namespace {

class PhoneChildOps : public OpsFixture {};

// A resource of the object as the engine database holds it.
std::string ReadResource(IKxObject* object, const Guid& id)
{
    CKxPtr<IKxDatabase> db;
    CKxPtr<IKxResStream> stream;
    if (Failed(object->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput()))) || !db ||
        Failed(db->OpenResourceStream(OidOf(object), id, 1, stream.ResetForOutput())) || !stream)
        return "<none>";
    std::string bytes(1 << 16, '\0');
    uint32_t n = static_cast<uint32_t>(bytes.size());
    if (Failed(stream->Read(&n, bytes.data(), 0)))
        n = 0;
    IgnoreResult(stream->Close()); // read already
    bytes.resize(n);
    return bytes;
}

// Records the commit's reports; cancels once an item's transfer passes
// `cancelAt` per cent.
class Sink : public KxTest::QuietCommitSink {
public:
    Result OnCommitAdded(int32_t result, IKxObject*) override
    {
        added.push_back(result);
        return KX_OK;
    }
    Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString*) override
    {
        if (kind == 4)
            ended = true;
        if (cancelOnceEnded && ended)
            return EKX_CANCELLED;
        return kind == 3 && value >= cancelAt ? EKX_CANCELLED : KX_OK;
    }
    std::vector<int32_t> added;
    uint32_t cancelAt = 1000;
    // Cancels at every report once the first item's transfer ended.
    bool cancelOnceEnded = false;
    bool ended = false;
};

// A folder, an audio file with cover art and a video with both images are
// added in one change set: the phone holds them with their bytes, and the
// engine keeps the source's images for the new files (nothing for the
// folder). The next listing shows them all.
TEST_F(PhoneChildOps, AddsFoldersAndFilesWithTheirImages)
{
    CKxPtr<IKxObject> musicFolder = At({u"Phone memory", u"Music"});
    ASSERT_TRUE(musicFolder);
    const std::string song = sim::PatternBytes(7 * 1000 * 1000, 3);
    CKxPtr<IKxObject> audio = MemoryItem(u"song.mp3", kTypeAudio, song, {{kKxResourceCoverArt, "cover"}});
    CKxPtr<IKxObject> video = MemoryItem(u"clip.mp4", kTypeVideo, "video bytes",
                                         {{kKxResourceThumbnail, "thumb"}, {kKxResourceSecondVideoImage, "second"}});
    CKxPtr<IKxObject> folder = FolderItem(u"Albums");

    CKxPtr<IKxObjectManager> manager = ManagerOf(musicFolder);
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    for (IKxObject* o : {folder.Get(), audio.Get(), video.Get()})
        ASSERT_EQ(manager->AddObject(ctx, o, 0), KX_OK);
    CKxPtr<Sink> sink(new Sink());
    EXPECT_EQ(manager->CommitChanges(ctx, sink), KX_OK);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
    EXPECT_EQ(sink->added, (std::vector<int32_t>{0, 0, 0}));

    EXPECT_EQ(Sha256(DataOf(Child(u"song.mp3"))), Sha256(song));
    EXPECT_EQ(DataOf(Child(u"clip.mp4")), "video bytes");
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/Albums"));

    auto listed = Children(musicFolder);
    ASSERT_EQ(listed.count(u"song.mp3"), 1u);
    ASSERT_EQ(listed.count(u"clip.mp4"), 1u);
    ASSERT_EQ(listed.count(u"Albums"), 1u);
    EXPECT_EQ(OidOf(listed[u"song.mp3"]), NameIdOf(Child(u"song.mp3")));
    EXPECT_EQ(AttributesOf(listed[u"Albums"]) & 0x7, 0x7u);
    EXPECT_EQ(ReadResource(listed[u"song.mp3"], kKxResourceCoverArt), "cover");
    EXPECT_EQ(ReadResource(listed[u"clip.mp4"], kKxResourceThumbnail), "thumb");
    EXPECT_EQ(ReadResource(listed[u"clip.mp4"], kKxResourceSecondVideoImage), "second");
    EXPECT_EQ(ReadResource(listed[u"Albums"], kKxResourceThumbnail), "<none>");
}

// A change set cancelled at 100 % of its first file, or as that file's
// transfer ends: the commit answers the cancel and the second file is never
// made; the first is either on the phone, listed and reported added, or on
// neither, never on the phone while reported cancelled.
TEST_F(PhoneChildOps, ACancelAtTheEndOfAnItemLeavesNothingUnaccounted)
{
    CKxPtr<IKxObject> musicFolder = At({u"Phone memory", u"Music"});
    ASSERT_TRUE(musicFolder);
    struct Row {
        const char* what;
        uint32_t cancelAt;
        bool cancelOnceEnded;
    } rows[] = {{"at 100 %", 100, false}, {"as the transfer ends", 1000, true}};
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::u16string first = u"first" + std::u16string(1, char16_t(u'0' + round)) + u".mp3";
        const std::u16string second = u"second" + std::u16string(1, char16_t(u'0' + round)) + u".mp3";
        ++round;
        CKxPtr<Sink> sink(new Sink());
        sink->cancelAt = row.cancelAt;
        sink->cancelOnceEnded = row.cancelOnceEnded;
        CKxPtr<IKxObjectManager> manager = ManagerOf(musicFolder);
        CKxManageContext* ctx = nullptr;
        ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
        ASSERT_EQ(manager->AddObject(ctx, MemoryItem(first, kTypeAudio, sim::PatternBytes(300000, 4)), 0), KX_OK);
        ASSERT_EQ(manager->AddObject(ctx, MemoryItem(second, kTypeAudio, sim::PatternBytes(300000, 5)), 0), KX_OK);
        EXPECT_EQ(manager->CommitChanges(ctx, sink), EKX_CANCELLED);
        EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);

        // The last word on the first file is what became of it.
        const bool onPhone = OnPhone(u"Phone memory/Music/" + first);
        const bool reportedAdded = !sink->added.empty() && sink->added.back() == 0;
        EXPECT_EQ(reportedAdded, onPhone);
        EXPECT_EQ(std::count(sink->added.begin(), sink->added.end(), EKX_CANCELLED), 0);
        // Stored as the phone holds it, and listed from the phone alike.
        EXPECT_EQ(Children(musicFolder, 0).count(first), onPhone ? 1u : 0u);
        EXPECT_EQ(Children(musicFolder).count(first), onPhone ? 1u : 0u);
        EXPECT_FALSE(OnPhone(u"Phone memory/Music/" + second));
        EXPECT_EQ(phone->PendingFiles(), 0u);
    }
}

// A phone that leaves during an add answers a lost connection and leaves
// no record behind; a cancel from the commit's receiver leaves nothing half
// made on the phone.
TEST_F(PhoneChildOps, AnAddThatFailsLeavesNothing)
{
    CKxPtr<IKxObject> musicFolder = At({u"Phone memory", u"Music"});
    ASSERT_TRUE(musicFolder);
    const std::vector<std::u16string> before = PhoneChildren(u"Phone memory/Music");

    CKxPtr<Sink> sink(new Sink());
    sink->cancelAt = 1;
    const Result cancelled =
        AddInChangeSet(musicFolder, MemoryItem(u"half.mp3", kTypeAudio, sim::PatternBytes(2000000, 2)), 0, sink);
    EXPECT_EQ(cancelled, EKX_CANCELLED);
    EXPECT_EQ(PhoneChildren(u"Phone memory/Music"), before);
    EXPECT_EQ(phone->PendingFiles(), 0u);
    EXPECT_EQ(Children(musicFolder).count(u"half.mp3"), 0u);

    ASSERT_EQ(phone->SetFaults("gone-after-bytes 100000"), pd::Status::Ok);
    EXPECT_EQ(AddInChangeSet(musicFolder, MemoryItem(u"lost.mp3", kTypeAudio, sim::PatternBytes(400000, 1))),
              EKX_CONNECTION_LOST);
    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
    ASSERT_EQ(phone->Plug(), pd::Status::Ok);
    EXPECT_EQ(PhoneChildren(u"Phone memory/Music"), before);
    // What the store holds: no record of the file that is not there.
    EXPECT_EQ(Children(musicFolder, 0).count(u"lost.mp3"), 0u);
}

// A plain delete asks the phone for a flat deletion, a subtree delete for a
// recursive one; a child the phone keeps is refused; a busy phone is asked
// once more.
TEST_F(PhoneChildOps, DeletesFlatRecursiveKeptAndBusy)
{
    std::u16string box, inner, kept, loose;
    ASSERT_EQ(phone->AddFolder(music, u"Box", &box), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"in.txt", "x", {}, &inner), pd::Status::Ok);
    pd::Values undeletable;
    undeletable.SetBool(pd::kObjectCanDelete, false);
    ASSERT_EQ(phone->AddFile(music, u"kept.txt", "k", undeletable, &kept), pd::Status::Ok);
    pd::Values deletable;
    deletable.SetBool(pd::kObjectCanDelete, true);
    ASSERT_EQ(phone->AddFile(music, u"loose.txt", "l", deletable, &loose), pd::Status::Ok);
    CKxPtr<IKxObject> musicFolder = At({u"Phone memory", u"Music"});
    auto children = Children(musicFolder);
    ASSERT_EQ(children.count(u"Box"), 1u);
    CKxPtr<IKxObjectManager> manager = ManagerOf(musicFolder);
    phone->ResetCounters();

    IgnoreResult(manager->DeleteObject(nullptr, OidOf(children[u"Box"]), 0)); // a phone may refuse a full folder
    // (A phone that refuses is asked once more.)
    EXPECT_GE(phone->Counter(sim::CounterSlot(sim::SimCounter::DeletesFlat)), 1u);
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::DeletesRecursive)), 0u);
    if (OnPhone(u"Phone memory/Music/Box")) {
        EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(children[u"Box"]), kOperFlagSubtree), KX_OK);
        EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::DeletesRecursive)), 1u);
    }
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Box"));
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Box/in.txt"));

    // A subtree delete of the items only keeps every folder.
    std::u16string shelf, sub, deep;
    ASSERT_EQ(phone->AddFolder(music, u"Shelf", &shelf), pd::Status::Ok);
    ASSERT_EQ(phone->AddFolder(shelf, u"Sub", &sub), pd::Status::Ok);
    pd::Values gone;
    gone.SetBool(pd::kObjectCanDelete, true);
    ASSERT_EQ(phone->AddFile(sub, u"deep.txt", "d", gone, &deep), pd::Status::Ok);
    auto withShelf = Children(musicFolder);
    ASSERT_EQ(withShelf.count(u"Shelf"), 1u);
    phone->ResetCounters();
    IgnoreResult(manager->DeleteObject(nullptr, OidOf(withShelf[u"Shelf"]), kOperFlagSubtree | kOperFlagItemsOnly)); // items went; the folders answer as they may
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::DeletesRecursive)), 0u);
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/Shelf/Sub"));
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Shelf/Sub/deep.txt"));

    EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(children[u"kept.txt"]), 0), EKX_FILE_NO_PERMISSION);
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/kept.txt"));

    phone->ResetCounters();
    ASSERT_EQ(phone->SetFaults("busy delete 1"), pd::Status::Ok);
    EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(children[u"loose.txt"]), 0), KX_OK);
    EXPECT_EQ(phone->Calls(sim::SimCall::Delete), 2u);
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/loose.txt"));
    EXPECT_EQ(Children(musicFolder).count(u"loose.txt"), 0u);
}

// Copy and move inside the phone: flags 0 is the phone's own copy (a new
// object in the target); flags 1 and 2 go through an add into the target
// (a move then deletes the source); other flags are refused.
TEST_F(PhoneChildOps, CopiesAndMovesByFlags)
{
    std::u16string a, b, c, d;
    pd::Values deletable;
    deletable.SetBool(pd::kObjectCanDelete, true);
    ASSERT_EQ(phone->AddFile(music, u"a.mp3", "aaa", deletable, &a), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(music, u"b.mp3", "bbb", deletable, &b), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(music, u"c.mp3", "ccc", deletable, &c), pd::Status::Ok);
    CKxPtr<IKxObject> musicFolder = At({u"Phone memory", u"Music"});
    CKxPtr<IKxObject> pictures = At({u"Phone memory", u"Pictures"});
    ASSERT_TRUE(pictures);
    auto children = Children(musicFolder);
    CKxPtr<IKxObjectManager> manager = ManagerOf(musicFolder);
    phone->ResetCounters();

    Guid newId;
    EXPECT_EQ(manager->CopyObject(nullptr, OidOf(children[u"a.mp3"]), pictures, 0, &newId), KX_OK);
    EXPECT_EQ(phone->Calls(sim::SimCall::Copy), 1u);
    std::u16string copied;
    ASSERT_EQ(phone->Find(u"Phone memory/Pictures/a.mp3", &copied), pd::Status::Ok);
    EXPECT_EQ(DataOf(copied), "aaa");
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/a.mp3"));
    auto inPictures = Children(pictures);
    ASSERT_EQ(inPictures.count(u"a.mp3"), 1u);
    EXPECT_EQ(OidOf(inPictures[u"a.mp3"]), NameIdOf(copied));
    EXPECT_NE(OidOf(inPictures[u"a.mp3"]), OidOf(children[u"a.mp3"]));

    phone->ResetCounters();
    EXPECT_EQ(manager->CopyObject(nullptr, OidOf(children[u"b.mp3"]), pictures, 1, &newId), KX_OK);
    EXPECT_EQ(phone->Calls(sim::SimCall::Copy), 0u);
    EXPECT_EQ(phone->Calls(sim::SimCall::CreateWithData), 1u);
    std::u16string added;
    ASSERT_EQ(phone->Find(u"Phone memory/Pictures/b.mp3", &added), pd::Status::Ok);
    EXPECT_EQ(DataOf(added), "bbb");
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/b.mp3"));

    EXPECT_EQ(manager->MoveObject(nullptr, OidOf(children[u"c.mp3"]), pictures, 2, &newId), KX_OK);
    ASSERT_EQ(phone->Find(u"Phone memory/Pictures/c.mp3", &added), pd::Status::Ok);
    EXPECT_EQ(DataOf(added), "ccc");
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/c.mp3"));
    EXPECT_EQ(Children(musicFolder).count(u"c.mp3"), 0u);
    EXPECT_EQ(Children(pictures).count(u"c.mp3"), 1u);

    EXPECT_EQ(manager->CopyObject(nullptr, OidOf(children[u"b.mp3"]), pictures, 3, &newId), EKX_INVALID_PARAMETER);
}

// A folder moves with everything in it; moved onto a folder of the same
// name that holds other things, its children join them there, and the
// emptied source goes.
TEST_F(PhoneChildOps, AFolderMovesOnlyWhenItArrivedWhole)
{
    std::u16string trip, first, second, other, clash, clashFile;
    pd::Values deletable;
    deletable.SetBool(pd::kObjectCanDelete, true);
    ASSERT_EQ(phone->AddFolder(music, u"Trip", &trip), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(trip, u"one.mp3", "1", deletable, &first), pd::Status::Ok);
    ASSERT_EQ(phone->AddFolder(music, u"Clash", &clash), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(clash, u"two.mp3", "2", deletable, &second), pd::Status::Ok);
    const std::u16string videos = PhoneId(u"Phone memory/Videos");
    ASSERT_EQ(phone->AddFolder(videos, u"Clash", &other), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(other, u"other.mp3", "o", deletable, &clashFile), pd::Status::Ok);
    CKxPtr<IKxObject> musicFolder = At({u"Phone memory", u"Music"});
    CKxPtr<IKxObject> videoFolder = At({u"Phone memory", u"Videos"});
    auto children = Children(musicFolder);
    CKxPtr<IKxObjectManager> manager = ManagerOf(musicFolder);

    Guid newId;
    EXPECT_EQ(manager->MoveObject(nullptr, OidOf(children[u"Trip"]), videoFolder, 1, &newId), KX_OK);
    EXPECT_TRUE(OnPhone(u"Phone memory/Videos/Trip/one.mp3"));
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Trip"));

    EXPECT_EQ(manager->MoveObject(nullptr, OidOf(children[u"Clash"]), videoFolder, 1, &newId), KX_OK);
    EXPECT_EQ(DataOf(PhoneId(u"Phone memory/Videos/Clash/two.mp3")), "2");
    EXPECT_TRUE(OnPhone(u"Phone memory/Videos/Clash/other.mp3"));
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Clash"));
}

// The folder at the target, listed already, has the same name and holds a
// file of the same name with other bytes: the move must not take the names
// already there for its copy and delete the source. Without flags the clash
// is the answer and both files stay; with a numbered name the moved file
// arrives beside the other one and only then does its source go.
TEST_F(PhoneChildOps, AFolderMoveOntoSameNamesWithOtherBytesKeepsTheSource)
{
    std::u16string album, theirs, id;
    pd::Values deletable;
    deletable.SetBool(pd::kObjectCanDelete, true);
    ASSERT_EQ(phone->AddFolder(music, u"Album", &album), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(album, u"one.mp3", "mine", deletable, &id), pd::Status::Ok);
    const std::u16string videos = PhoneId(u"Phone memory/Videos");
    ASSERT_EQ(phone->AddFolder(videos, u"Album", &theirs), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(theirs, u"one.mp3", "theirs", deletable, &id), pd::Status::Ok);
    CKxPtr<IKxObject> musicFolder = At({u"Phone memory", u"Music"});
    CKxPtr<IKxObject> videoFolder = At({u"Phone memory", u"Videos"});
    auto children = Children(musicFolder);
    ASSERT_EQ(Children(videoFolder).count(u"Album"), 1u); // the target is listed, as a client sees it
    CKxPtr<IKxObjectManager> manager = ManagerOf(musicFolder);

    Guid newId;
    EXPECT_EQ(manager->MoveObject(nullptr, OidOf(children[u"Album"]), videoFolder, 0, &newId), EKX_ALREADY_EXIST);
    EXPECT_EQ(DataOf(PhoneId(u"Phone memory/Music/Album/one.mp3")), "mine");
    EXPECT_EQ(DataOf(PhoneId(u"Phone memory/Videos/Album/one.mp3")), "theirs");

    EXPECT_EQ(manager->MoveObject(nullptr, OidOf(children[u"Album"]), videoFolder, 2, &newId), KX_OK);
    EXPECT_EQ(DataOf(PhoneId(u"Phone memory/Videos/Album/one(1).mp3")), "mine");
    EXPECT_EQ(DataOf(PhoneId(u"Phone memory/Videos/Album/one.mp3")), "theirs");
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Album"));
}

} // namespace
