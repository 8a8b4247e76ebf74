// The Zune storage below "MyMultimedia": present while the uninstall key is
// in the machine-wide settings, with its three libraries and the smart
// views, the same ids after a restart, and no change to its libraries.
#include "ZuneEngine.h"

using namespace ZuneTest;

TEST(ZuneStorage, AbsentWithoutTheUninstallKey)
{
    ZuneEngine engine(false);
    engine.DefaultSettings();
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> service = engine.Service(kMultimediaServiceTypeId);
    ASSERT_TRUE(service);
    EXPECT_EQ(engine.Names(service.Get()), Set({"MyMusic", "MyVideos", "MyImages"}));
}

TEST(ZuneStorage, ListsItsLibrariesInOrderWithFixedIds)
{
    ZuneEngine engine;
    engine.DefaultSettings();
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> service = engine.Service(kMultimediaServiceTypeId);
    ASSERT_TRUE(service);
    EXPECT_EQ(engine.Names(service.Get()), Set({"MyMusic", "MyVideos", "MyImages", "Zune"}));
    CKxPtr<IKxObject> zune = engine.Zune();
    ASSERT_TRUE(zune);
    Guid format;
    EXPECT_EQ(zune->GetFormat(&format), KX_OK);
    EXPECT_EQ(format, kFormatZuneStorage);

    std::vector<std::string> names;
    for (auto& child : engine.Children(zune.Get()))
        names.push_back(NameUtf8(child.Get()));
    EXPECT_EQ(names, (std::vector<std::string>{"Multimedia Library", "Album Library", "Playlist Library",
                                                "SmartView library"}));
    auto idsOf = [&] {
        const std::vector<Guid> listed = ChildIds(engine, zune.Get());
        return std::set<Guid>(listed.begin(), listed.end());
    };
    const std::set<Guid> ids = idsOf();
    EXPECT_EQ(ids.size(), 4u);
    for (const Guid& id : {kZuneMediaLibraryId, kZuneAlbumLibraryId, kZunePlaylistLibraryId})
        EXPECT_EQ(ids.count(id), 1u);
    // A second listing adds nothing.
    EXPECT_EQ(engine.Children(zune.Get()).size(), 4u);

    // The libraries are the storage's own: an update is taken and changes
    // nothing, an add or a delete is refused.
    CKxPtr<IKxObject> library = engine.ZuneChild(kZuneMediaLibraryId);
    ASSERT_TRUE(library);
    EXPECT_EQ(CommitOne(zune.Get(), Op::Update, library.Get()), KX_OK);
    EXPECT_EQ(CommitOne(zune.Get(), Op::Add, NewContainer(engine, kTypeMediaLibrary, u"Mine").Get()),
              EKX_NOT_SUPPORTED);
    EXPECT_EQ(CommitOne(zune.Get(), Op::Delete, nullptr, 0, nullptr, kZuneMediaLibraryId), EKX_NOT_SUPPORTED);

    ASSERT_TRUE(engine.Restart());
    zune = engine.Zune();
    ASSERT_TRUE(zune);
    EXPECT_EQ(idsOf(), ids);
}
