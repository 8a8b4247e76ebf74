// A client on libKxAPI changes a simulated phone's folders through the real
// engine: deletes plain and whole, copies and moves by flags, a new folder,
// and the path look-up command of MyFiles.
#include "PhoneClientFixture.h"

using namespace PhoneClientTest;

namespace {

// Plain and whole deletes, a kept file, the phone's own copy, an add-based
// move and refused flags, and a new folder, each seen on the phone.
TEST_F(PhoneClient, ChangesAPhoneFolder)
{
    // Phone object ids: music and box are the parents of what is added below, while id only
    // receives each new file's id and is overwritten by the next one.
    std::u16string music, box, id;
    ASSERT_EQ(phone->Find(u"Phone memory/Music", &music), pd::Status::Ok);
    pd::Values deletable;
    deletable.SetBool(pd::kObjectCanDelete, true);
    pd::Values kept;
    // A file with this value false has to refuse deletion, which the first DeleteObject below
    // relies on.
    kept.SetBool(pd::kObjectCanDelete, false);
    ASSERT_EQ(phone->AddFolder(music, u"Box", &box), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"in.mp3", "in", deletable, &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(music, u"kept.mp3", "k", kept, &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(music, u"a.mp3", "aaa", deletable, &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(music, u"b.mp3", "bbb", deletable, &id), pd::Status::Ok);

    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Music"});
    CKxPtr<IKxObject> pictures = At({u"MyFiles", u"Phone memory", u"Pictures"});
    ASSERT_TRUE(folder && pictures);
    auto children = m_api.Children(folder);
    ASSERT_EQ(children.count(u"Box"), 1u);
    CKxPtr<IKxObjectManager> manager = ManagerOf(folder);
    ASSERT_TRUE(manager);
    // Zeroed after the set-up and the listing, so the counts of 1 below cover only what the
    // manager calls cause.
    phone->ResetCounters();

    // With a null context no commit follows, so the refusal has to come from the call itself.
    EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(children[u"kept.mp3"]), 0), EKX_FILE_NO_PERMISSION);
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    // Box still holds in.mp3, so the subtree flag is what lets the folder go with its content; the
    // phone must see one recursive delete, not one delete per object.
    ASSERT_EQ(manager->DeleteObject(ctx, OidOf(children[u"Box"]), kOperFlagSubtree), KX_OK);
    EXPECT_EQ(manager->CommitChanges(ctx, nullptr), KX_OK);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::DeletesRecursive)), 1u);
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Box"));
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/kept.mp3"));

    Guid newId;
    // Flags 0 must reach the phone as its own copy call, with the source left in place.
    EXPECT_EQ(manager->CopyObject(nullptr, OidOf(children[u"a.mp3"]), pictures, 0, &newId), KX_OK);
    EXPECT_EQ(phone->Calls(sim::SimCall::Copy), 1u);
    EXPECT_TRUE(OnPhone(u"Phone memory/Pictures/a.mp3"));
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/a.mp3"));
    EXPECT_EQ(manager->MoveObject(nullptr, OidOf(children[u"b.mp3"]), pictures, 2, &newId), KX_OK);
    // Reading the bytes back shows that the content came along with the name when b.mp3 moved.
    std::string bytes;
    EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Pictures/b.mp3"), &bytes), pd::Status::Ok);
    EXPECT_EQ(bytes, "bbb");
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/b.mp3"));
    // a.mp3 is still in Music after the copy, so flags 3 are not refused for want of a source.
    EXPECT_EQ(manager->CopyObject(nullptr, OidOf(children[u"a.mp3"]), pictures, 3, &newId), EKX_INVALID_PARAMETER);

    CKxPtr<IKxObject> made(new CKxGenObject());
    ASSERT_EQ(made->SetClass(kClassContainer), KX_OK);
    CKxPtr<CKxVariant> name(new CKxVariant(u"Made by a client"));
    ASSERT_EQ(made->SetProperty(kFolderName, name), KX_OK);
    // The object carries only a class and a name; the manager, taken from Music, decides the
    // parent.
    EXPECT_EQ(manager->AddObject(nullptr, made, 0), KX_OK);
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/Made by a client"));
    // Listed anew because children was filled before the changes; the engine must now agree with
    // the phone.
    auto after = m_api.Children(folder);
    EXPECT_EQ(after.count(u"Made by a client"), 1u);
    EXPECT_EQ(after.count(u"b.mp3"), 0u);
    EXPECT_EQ(after.count(u"Box"), 0u);
}

// The path look-up command of MyFiles answers the object of a path.
TEST_F(PhoneClient, LooksUpAPathOverTheCommand)
{
    std::u16string id;
    ASSERT_EQ(phone->AddFile(PhoneId(u"Phone memory/Music"), u"x.mp3", "x", {}, &id), pd::Status::Ok);
    CKxPtr<IKxObject> myFiles = At({u"MyFiles"});
    ASSERT_TRUE(myFiles);
    // A null name marks a row that expects no object. The folder Music is found by a path without
    // Data, while the third row's file path without it is not.
    struct Row {
        const char16_t* path;
        Result result;
        const char16_t* name;
    } rows[] = {
        {u"C:\\Data\\Music\\x.mp3", KX_OK, u"x.mp3"},
        {u"C:\\Music\\", KX_OK, u"Music"},
        {u"c:\\Music\\x.mp3", EKX_NOT_FOUND, nullptr},
        {u"/", EKX_NOT_FOUND, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Ascii(row.path));
        // A fresh list for each row, so slot 2 cannot hold an answer from the row before.
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxPtr<CKxVariant> text(new CKxVariant(row.path));
        // Slot 1 carries the path in and slot 2 brings the object out.
        ASSERT_EQ(params->SetParam(1, text), KX_OK);
        EXPECT_EQ(myFiles->ExecuteCommand(kPathLookup, params), row.result);
        if (!row.name)
            continue;
        CKxPtr<IKxVariant> answer;
        CKxPtr<IKxObject> found;
        ASSERT_EQ(params->GetParam(2, answer.ResetForOutput()), KX_OK);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->GetObject(found.ResetForOutput()), KX_OK);
        EXPECT_EQ(NameOf(found), row.name);
    }
}

} // namespace
