// The Zune "Multimedia Library": it walks the Zune folders of the three
// media types, copies what a client adds into the folder of its type, takes
// files of the Zune folders where they lie, and refuses the rest.
#include "ZuneEngine.h"

using namespace ZuneTest;

namespace {

// Each add's result and the id the report names, as the commit reports them.
class AddReports : public CommitSink {
public:
    Result OnCommitAdded(int32_t result, IKxObject* object) override
    {
        reports.push_back({static_cast<Result>(result), object ? OidOf(object) : Guid()});
        return CommitSink::OnCommitAdded(result, object);
    }
    std::vector<std::pair<Result, Guid>> reports;
};

std::pair<Result, Guid> AddReported(IKxObject* library, IKxObject* object, uint32_t flags)
{
    CKxPtr<IKxObjectManager> manager;
    EXPECT_EQ(manager.QueryFrom(library), KX_OK);
    CKxManageContext* ctx = nullptr;
    EXPECT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    Result r = manager->AddObject(ctx, object, flags);
    CKxPtr<AddReports> sink(new AddReports());
    if (r == KX_OK)
        r = manager->CommitChanges(ctx, sink.Get());
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
    if (!sink->reports.empty())
        return sink->reports.front();
    return {r, Guid()};
}

// An item as a client names a file of the computer: its folder and name.
CKxPtr<IKxObject> FileReference(ZuneEngine& engine, const std::string& folder, const char16_t* name)
{
    CKxPtr<IKxObject> object = engine.NewObject(kClassItem, kTypeAudio);
    const std::u16string path = QString::fromStdString(folder).toStdU16String();
    CKxVariant folderValue(path.c_str());
    CKxVariant nameValue(name);
    EXPECT_EQ(object->SetPropertyImpl(kFilePathKey, &folderValue, kPropFlagsPublic), KX_OK);
    EXPECT_EQ(object->SetPropertyImpl(kFileNameKey, &nameValue, kPropFlagsPublic), KX_OK);
    EXPECT_EQ(object->SetName(name), KX_OK);
    return object;
}

} // namespace

TEST(ZuneMediaLibrary, EmptySettingsScanNothingAndStillStamp)
{
    ZuneEngine engine;
    WriteFile(engine.Rip() / "one.mp3", kNotSound);
    engine.Settings("");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.ZuneChild(kZuneMediaLibraryId);
    ASSERT_TRUE(library);
    const int64_t before = QDateTime::currentSecsSinceEpoch();
    EXPECT_TRUE(engine.Names(library.Get()).empty());
    CKxPtr<IKxVariant> stamp = EngineProperty(library.Get(), kKeyLastUpdated);
    ASSERT_TRUE(stamp);
    int64_t seconds = 0;
    ASSERT_EQ(stamp->GetDateTimeValue(&seconds), KX_OK);
    EXPECT_GE(seconds, before);
}

// Monitored and own folders of each type are walked; a value that is
// relative, climbs with "..", or names "/" is ignored.
TEST(ZuneMediaLibrary, ScansTheFoldersOfEachType)
{
    ZuneEngine engine;
    WriteFile(engine.Rip() / "Album" / "one.mp3", kNotSound);
    WriteFile(engine.Photos() / "pic.jpg", kNotSound);
    WriteFile(engine.Videos() / "clip.mp4", kNotSound);
    WriteFile(engine.Home() / "Shared" / "two.mp3", kNotSound);
    WriteFile(engine.Home() / "Shared" / "skipped.jpg", kNotSound); // not a folder of pictures
    WriteFile(engine.Home() / "loose.mp3", kNotSound);
    engine.Settings("RipDirectory=" + engine.Rip().string() + "\nMonitoredAudioFolders=" + engine.Home().string()
                    + "/Shared,Music,/," + engine.Home().string() + "/Shared/../..\nPhotoMediaFolder="
                    + engine.Photos().string() + "\nVideoMediaFolder=" + engine.Videos().string() + "\n");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.ZuneChild(kZuneMediaLibraryId);
    ASSERT_TRUE(library);
    EXPECT_EQ(engine.Names(library.Get()), Set({"one.mp3", "two.mp3", "pic.jpg", "clip.mp4"}));
}

TEST(ZuneMediaLibrary, AddsCopyIntoTheZuneFolderOrReferenceInPlace)
{
    ZuneEngine engine;
    engine.DefaultSettings();
    WriteFile(engine.Rip() / "kept.mp3", "kept");
    WriteFile(engine.Home() / "outside.mp3", "outside");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.ZuneChild(kZuneMediaLibraryId);
    ASSERT_TRUE(library);
    engine.Names(library.Get());

    // A ".mp3" item of no type becomes audio and is copied into RipDirectory.
    auto [copied, copyId] = AddReported(library.Get(), NewMedium(engine, Guid(), u"new.mp3", "new bytes").Get(), 0);
    EXPECT_EQ(copied, KX_OK);
    EXPECT_EQ(ReadBytes(engine.Rip() / "new.mp3"), "new bytes");
    EXPECT_FALSE(copyId.IsNull());

    // The same file again: refused, and the report names the existing item.
    auto [again, againId] = AddReported(library.Get(), NewMedium(engine, Guid(), u"new.mp3", "new bytes").Get(), 0);
    EXPECT_EQ(again, EKX_ALREADY_EXIST);
    EXPECT_EQ(againId, copyId);

    const struct {
        const char* what;
        CKxPtr<IKxObject> object;
        uint32_t flags;
        Result expected;
    } cases[] = {
        {"unknown suffix", NewMedium(engine, Guid(), u"notes.qqq", "x"), 0, EKX_NOT_SUPPORTED_TYPE},
        {"unsupported flag", NewMedium(engine, kTypeAudio, u"flag.mp3", "x"), 0x200, EKX_NOT_SUPPORTED},
        {"a folder changes nothing", NewContainer(engine, FileSystem::kTypeFolder, u"Folder"), 0, KX_OK},
        {"in place, folder ending in /", FileReference(engine, engine.Rip().string() + "/", u"kept.mp3"), 0x8000,
         KX_OK},
        {"in place, outside the Zune folders", FileReference(engine, engine.Home().string(), u"outside.mp3"), 0x8000,
         EKX_FILE_NO_PERMISSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.object);
        EXPECT_EQ(AddReported(library.Get(), c.object.Get(), c.flags).first, c.expected);
    }
    EXPECT_FALSE(fs::exists(engine.Rip() / "flag.mp3"));
    EXPECT_FALSE(fs::exists(engine.Rip() / "kept(1).mp3")); // taken where it lies
    EXPECT_EQ(engine.Names(library.Get()), Set({"kept.mp3", "new.mp3"}));

    // Another file that only shares the name is no duplicate: it is copied
    // under a free name as an item of its own, and the first keeps its bytes.
    auto [other, otherId] = AddReported(library.Get(), NewMedium(engine, Guid(), u"new.mp3", "other bytes").Get(), 0);
    EXPECT_EQ(other, KX_OK);
    EXPECT_NE(otherId, copyId);
    EXPECT_EQ(ReadBytes(engine.Rip() / "new.mp3"), "new bytes");
    EXPECT_EQ(ReadBytes(engine.Rip() / "new(1).mp3"), "other bytes");

    // Deleting an item removes its file from the Zune folder.
    EXPECT_EQ(CommitOne(library.Get(), Op::Delete, nullptr, 0, nullptr, copyId), KX_OK);
    EXPECT_FALSE(fs::exists(engine.Rip() / "new.mp3"));
    EXPECT_EQ(engine.Names(library.Get()), Set({"kept.mp3", "new(1).mp3"}));

    // Without a usable RipDirectory there is nowhere to copy to.
    engine.Settings("RipDirectory=../Music\n");
    EXPECT_EQ(AddReported(library.Get(), NewMedium(engine, kTypeAudio, u"lost.mp3", "x").Get(), 0).first,
              EKX_FOLDER_NOT_FOUND);
}
