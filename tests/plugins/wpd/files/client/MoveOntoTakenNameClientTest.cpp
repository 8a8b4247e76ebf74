// A client on libKxAPI moves and copies phone objects onto a folder that
// already holds an object of the same name, through the real engine: a move
// whose content did not arrive keeps its source and answers the clash, and
// a folder copied onto a folder of its name fills that folder.
#include "KxObjectNtf.h"
#include "PhoneClientFixture.h"

#include <mutex>

using namespace PhoneClientTest;

namespace {

// What a commit told of its copies and moves.
class Results : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Result OnCommitAdded(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitUpdated(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitDeleted(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitRecovered(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitCopied(int32_t result, Guid, Guid) override { return Note(result); }
    Result OnCommitMoved(int32_t result, Guid, Guid) override { return Note(result); }
    Result OnCommitItemProgress(uint32_t, uint32_t, IKxString*) override { return KX_OK; }

    std::vector<int32_t> Told()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_told;
    }

private:
    Result Note(int32_t result)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_told.push_back(result);
        return KX_OK;
    }
    std::mutex m_lock;
    std::vector<int32_t> m_told;
};

class MoveOntoTakenName : public PhoneClient {
protected:
    void SetUp() override
    {
        PhoneClient::SetUp();
        if (HasFatalFailure())
            return;
        pd::Values deletable;
        deletable.SetBool(pd::kObjectCanDelete, true);
        std::u16string music = PhoneId(u"Phone memory/Music");
        std::u16string pictures = PhoneId(u"Phone memory/Pictures");
        std::u16string id;
        // Music/Box holds the moved file and a file of its own; Pictures/Box
        // holds a different file under the moved file's name.
        ASSERT_EQ(phone->AddFolder(music, u"Box", &id), pd::Status::Ok);
        ASSERT_EQ(phone->AddFile(id, u"same.mp3", "moved content", deletable, &id), pd::Status::Ok);
        ASSERT_EQ(phone->AddFile(PhoneId(u"Phone memory/Music/Box"), u"only here.mp3", "only", deletable, &id),
                  pd::Status::Ok);
        ASSERT_EQ(phone->AddFile(music, u"same.mp3", "moved content", deletable, &id), pd::Status::Ok);
        ASSERT_EQ(phone->AddFolder(pictures, u"Box", &id), pd::Status::Ok);
        ASSERT_EQ(phone->AddFile(id, u"same.mp3", "other content!", deletable, &id), pd::Status::Ok);
        ASSERT_EQ(phone->AddFile(pictures, u"same.mp3", "other content!", deletable, &id), pd::Status::Ok);
        folder = At({u"MyFiles", u"Phone memory", u"Music"});
        target = At({u"MyFiles", u"Phone memory", u"Pictures"});
        ASSERT_TRUE(folder && target);
        children = m_api.Children(folder);
        ASSERT_EQ(children.count(u"Box"), 1u);
        ASSERT_EQ(children.count(u"same.mp3"), 1u);
        manager = ManagerOf(folder);
        ASSERT_TRUE(manager);
    }

    std::string Content(const std::u16string& path)
    {
        std::string bytes;
        EXPECT_EQ(phone->ReadData(PhoneId(path), &bytes), pd::Status::Ok) << Ascii(path);
        return bytes;
    }

    // Runs one copy or move in a change set of its own, as a client commits:
    // the item's result as the commit told it (the commit's own answer when
    // that fails).
    Result Commit(bool move, const std::u16string& name, uint32_t flags)
    {
        CKxPtr<Results> told(new Results());
        CKxManageContext* ctx = nullptr;
        EXPECT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
        Guid newId;
        const Guid id = OidOf(children[name]);
        Result r = move ? manager->MoveObject(ctx, id, target, flags, &newId)
                        : manager->CopyObject(ctx, id, target, flags, &newId);
        if (Succeeded(r))
            r = manager->CommitChanges(ctx, told.Get());
        EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
        if (Failed(r))
            return r;
        const std::vector<int32_t> results = told->Told();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? EKX_NOT_FOUND : static_cast<Result>(results.back());
    }

    // A second storage of the phone, "Card", holding a folder "Box" with one
    // file; *card is the storage's phone id.
    void AddCardWithBox(const std::u16string& file, std::string_view bytes, std::u16string* card)
    {
        pd::Values deletable;
        deletable.SetBool(pd::kObjectCanDelete, true);
        std::u16string box, id;
        ASSERT_EQ(phone->AddStorage(u"Card", pd::StorageType::RemovableRam, 1ull << 30, card), pd::Status::Ok);
        ASSERT_EQ(phone->AddFolder(*card, u"Box", &box), pd::Status::Ok);
        ASSERT_EQ(phone->AddFile(box, file, bytes, deletable, &id), pd::Status::Ok);
    }

    CKxPtr<IKxObject> folder, target;
    std::map<std::u16string, CKxPtr<IKxObject>> children;
    CKxPtr<IKxObjectManager> manager;
};

// A file moved onto a different file of its name, at once and in a change
// set: the clash is the answer, and both files stay as they were.
TEST_F(MoveOntoTakenName, AMoveOntoADifferentFileKeepsItsSourceAndAnswersTheClash)
{
    for (const bool changeSet : {false, true}) {
        SCOPED_TRACE(changeSet ? "in a change set" : "at once");
        Guid newId;
        const Result r = changeSet ? Commit(true, u"same.mp3", 0)
                                   : manager->MoveObject(nullptr, OidOf(children[u"same.mp3"]), target, 0, &newId);
        EXPECT_EQ(r, EKX_ALREADY_EXIST);
        EXPECT_EQ(Content(u"Phone memory/Music/same.mp3"), "moved content");
        EXPECT_EQ(Content(u"Phone memory/Pictures/same.mp3"), "other content!");
        EXPECT_EQ(m_api.Children(folder).count(u"same.mp3"), 1u);
    }
}

// A folder moved onto a folder of its name: the child that is free there
// moves into it; the child whose name holds a different file stays, with
// its folder, and the clash is the answer.
TEST_F(MoveOntoTakenName, AFolderMovedOntoAFolderOfItsNameKeepsWhatClashes)
{
    EXPECT_EQ(Commit(true, u"Box", 0), EKX_ALREADY_EXIST);
    EXPECT_EQ(Content(u"Phone memory/Pictures/Box/only here.mp3"), "only");
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Box/only here.mp3"));
    EXPECT_EQ(Content(u"Phone memory/Music/Box/same.mp3"), "moved content");
    EXPECT_EQ(Content(u"Phone memory/Pictures/Box/same.mp3"), "other content!");
    EXPECT_EQ(m_api.Children(folder).count(u"Box"), 1u);

    // With nothing left in its way the rest moves and the folder goes.
    ASSERT_EQ(phone->Remove(PhoneId(u"Phone memory/Pictures/Box/same.mp3")), pd::Status::Ok);
    children = m_api.Children(folder);
    EXPECT_EQ(Commit(true, u"Box", 0), KX_OK);
    EXPECT_EQ(Content(u"Phone memory/Pictures/Box/same.mp3"), "moved content");
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Box"));
    EXPECT_EQ(m_api.Children(folder).count(u"Box"), 0u);
}

// A folder copied onto a folder of its name copies its children into it: a
// child whose name is taken there leaves the file that was there and is
// answered as the clash; a copy that meets no clash answers success.
TEST_F(MoveOntoTakenName, AFolderCopiedOntoAFolderOfItsNameFillsThatFolder)
{
    EXPECT_EQ(Commit(false, u"Box", 0), EKX_ALREADY_EXIST);
    EXPECT_EQ(Content(u"Phone memory/Pictures/Box/only here.mp3"), "only");
    EXPECT_EQ(Content(u"Phone memory/Pictures/Box/same.mp3"), "other content!");
    EXPECT_EQ(Content(u"Phone memory/Music/Box/only here.mp3"), "only");
    EXPECT_EQ(Content(u"Phone memory/Music/Box/same.mp3"), "moved content");

    ASSERT_EQ(phone->Remove(PhoneId(u"Phone memory/Pictures/Box/same.mp3")), pd::Status::Ok);
    ASSERT_EQ(phone->Remove(PhoneId(u"Phone memory/Pictures/Box/only here.mp3")), pd::Status::Ok);
    EXPECT_EQ(Commit(false, u"Box", 0), KX_OK);
    CKxPtr<IKxObject> box = At({u"MyFiles", u"Phone memory", u"Pictures", u"Box"});
    ASSERT_TRUE(box);
    auto listed = m_api.Children(box);
    EXPECT_EQ(listed.count(u"only here.mp3"), 1u);
    EXPECT_EQ(listed.count(u"same.mp3"), 1u);
    EXPECT_EQ(Content(u"Phone memory/Pictures/Box/same.mp3"), "moved content");
    EXPECT_EQ(Content(u"Phone memory/Music/Box/same.mp3"), "moved content");
}

// The same onto a folder of its name on another storage of the phone, in
// the storage itself and in a folder of it.
TEST_F(MoveOntoTakenName, AFolderCopiedOntoAFolderOfItsNameOnAnotherStorageFillsThatFolder)
{
    std::u16string card, id;
    ASSERT_NO_FATAL_FAILURE(AddCardWithBox(u"card only.mp3", "card", &card));
    std::u16string inFolder, box;
    ASSERT_EQ(phone->AddFolder(card, u"Music", &inFolder), pd::Status::Ok);
    ASSERT_EQ(phone->AddFolder(inFolder, u"Box", &box), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"card only.mp3", "card", {}, &id), pd::Status::Ok);
    for (const std::u16string& where : {std::u16string(u"Card"), std::u16string(u"Card/Music")}) {
        SCOPED_TRACE(Ascii(where));
        target = where == u"Card" ? At({u"MyFiles", u"Card"}) : At({u"MyFiles", u"Card", u"Music"});
        ASSERT_TRUE(target);

        EXPECT_EQ(Commit(false, u"Box", 0), KX_OK);
        EXPECT_EQ(Content(where + u"/Box/card only.mp3"), "card");
        EXPECT_EQ(Content(where + u"/Box/only here.mp3"), "only");
        EXPECT_EQ(Content(where + u"/Box/same.mp3"), "moved content");
        EXPECT_EQ(Content(u"Phone memory/Music/Box/same.mp3"), "moved content");
        CKxPtr<IKxObject> filled = where == u"Card" ? At({u"MyFiles", u"Card", u"Box"})
                                                    : At({u"MyFiles", u"Card", u"Music", u"Box"});
        ASSERT_TRUE(filled);
        auto listed = m_api.Children(filled);
        EXPECT_EQ(listed.count(u"card only.mp3"), 1u);
        EXPECT_EQ(listed.count(u"only here.mp3"), 1u);
        EXPECT_EQ(listed.count(u"same.mp3"), 1u);
    }
}

// A folder moved onto a folder of its name on another storage that holds a
// different file under one of its children's names: nothing of the source
// goes, and the file there stays as it was.
TEST_F(MoveOntoTakenName, AFolderMovedOntoAFolderOfItsNameOnAnotherStorageKeepsItsSourceOnAClash)
{
    std::u16string card;
    ASSERT_NO_FATAL_FAILURE(AddCardWithBox(u"same.mp3", "other content!", &card));
    target = At({u"MyFiles", u"Card"});
    ASSERT_TRUE(target);

    const Result r = Commit(true, u"Box", 0);
    EXPECT_TRUE(Failed(r)) << std::hex << r;
    EXPECT_EQ(Content(u"Phone memory/Music/Box/same.mp3"), "moved content");
    EXPECT_EQ(Content(u"Phone memory/Music/Box/only here.mp3"), "only");
    EXPECT_EQ(Content(u"Card/Box/same.mp3"), "other content!");
    EXPECT_EQ(m_api.Children(folder).count(u"Box"), 1u);
}

} // namespace
