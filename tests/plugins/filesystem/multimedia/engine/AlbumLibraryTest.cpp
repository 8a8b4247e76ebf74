// The album libraries of the image, video and memories storages in the
// real engine: albums are made, numbered, replaced and refused by title,
// and a medium added to an album is referred to where the media library
// holds it already, else copied into it first.
#include "CollectionCommit.h"

using namespace MediaTest;

namespace {

CKxPtr<IKxObject> AlbumLibrary(Engine& engine, const Guid& storageId, const Guid& libraryId)
{
    CKxPtr<IKxObject> storage = engine.Storage(storageId);
    return storage ? engine.Child(storage.Get(), libraryId) : CKxPtr<IKxObject>();
}

} // namespace

// Titles: a second "Trip" is refused without a flag, numbered with flag 2
// and replaces the first with
// flag 1; a title of spaces only and an object that is no album are
// refused. Only this library's albums count as a conflict.
TEST(AlbumLibrary, TitlesAreNumberedReplacedOrRefused)
{
    Engine engine;
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> albums = AlbumLibrary(engine, kImageStorageId, kImageAlbumLibraryId);
    ASSERT_TRUE(albums);
    EXPECT_EQ(NameUtf8(albums.Get()), "Album library");
    Guid first;
    ASSERT_EQ(CommitOne(albums.Get(), Op::Add, NewContainer(engine, kTypeAlbum, u"Trip").Get(), 0, &first), KX_OK);
    // The same title in another storage's album library is no conflict.
    CKxPtr<IKxObject> videos = AlbumLibrary(engine, kVideoStorageId, kVideoAlbumLibraryId);
    ASSERT_TRUE(videos);
    EXPECT_EQ(CommitOne(videos.Get(), Op::Add, NewContainer(engine, kTypeAlbum, u"Trip").Get()), KX_OK);

    const struct {
        const char16_t* title;
        Guid type;
        uint32_t flags;
        Result expected;
    } cases[] = {
        {u"Trip", kTypeAlbum, 0x0, EKX_ALREADY_EXIST},
        {u"Trip", kTypeAlbum, 0x2, KX_OK},
        {u"Trip", kTypeAlbum, 0x1, KX_OK},
        {u"   ", kTypeAlbum, 0x0, EKX_INVALID_PARAMETER},
        {u"Songs", kTypePlaylist, 0x0, EKX_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.title).toStdString() + " flags " + std::to_string(c.flags));
        CKxPtr<IKxObject> given = NewContainer(engine, c.type, c.title);
        EXPECT_EQ(CommitOne(albums.Get(), Op::Add, given.Get(), c.flags), c.expected);
    }
    EXPECT_EQ(engine.Names(albums.Get()), Set({"Trip", "Trip(1)"}));
    EXPECT_EQ(engine.Child(albums.Get(), first).Get(), nullptr) << "the first Trip was replaced";
    EXPECT_EQ(engine.Names(videos.Get()), Set({"Trip"}));
}

// A phone photo whose file name and size match a file of the image
// library is referred to and nothing is copied; one of another size is
// copied into the picture folder first. A video does not go into an image
// album; a memories album takes both.
TEST(AlbumLibrary, MediaAreReferredToOrCopiedIntoTheirLibrary)
{
    Engine engine;
    const fs::path pictures = engine.Home() / "Pics";
    const fs::path videos = engine.Home() / "Films";
    engine.UserDirs("XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n");
    const std::string bytes = "a picture of the sea";
    WriteFile(pictures / "Sea.jpg", bytes);
    fs::create_directories(videos);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> images = engine.Child(engine.Storage(kImageStorageId).Get(), kImageLibraryId);
    ASSERT_TRUE(images);
    CKxPtr<IKxObject> sea = ChildNamed(engine, images.Get(), "Sea.jpg");
    ASSERT_TRUE(sea);
    CKxPtr<IKxObject> albums = AlbumLibrary(engine, kImageStorageId, kImageAlbumLibraryId);
    ASSERT_TRUE(albums);
    ASSERT_EQ(CommitOne(albums.Get(), Op::Add, NewContainer(engine, kTypeAlbum, u"Coast").Get()), KX_OK);
    CKxPtr<IKxObject> coast = ChildNamed(engine, albums.Get(), "Coast");
    ASSERT_TRUE(coast);

    ASSERT_EQ(CommitOne(coast.Get(), Op::Add, NewMedium(engine, kTypeImage, u"Sea.jpg", bytes).Get()), KX_OK);
    EXPECT_EQ(ChildIds(engine, coast.Get()), std::vector<Guid>{OidOf(sea.Get())});
    EXPECT_EQ(engine.Names(images.Get()), Set({"Sea.jpg"})) << "nothing was copied";

    // Another picture of the same name is copied under a free name, never
    // taken for the one already there.
    ASSERT_EQ(CommitOne(coast.Get(), Op::Add, NewMedium(engine, kTypeImage, u"Sea.jpg", bytes + " at night").Get()),
              KX_OK);
    EXPECT_EQ(ReadBytes(pictures / "Sea(1).jpg"), bytes + " at night");
    EXPECT_EQ(ReadBytes(pictures / "Sea.jpg"), bytes);
    CKxPtr<IKxObject> night = ChildNamed(engine, images.Get(), "Sea(1).jpg");
    ASSERT_TRUE(night);
    EXPECT_EQ(ChildIds(engine, coast.Get()), (std::vector<Guid>{OidOf(sea.Get()), OidOf(night.Get())}));

    const std::multiset<std::string> before = engine.Names(images.Get());
    EXPECT_EQ(CommitOne(coast.Get(), Op::Add, NewMedium(engine, kTypeVideo, u"Wave.mp4", "video").Get()),
              EKX_NOT_SUPPORTED);
    EXPECT_EQ(engine.Names(images.Get()), before);
    EXPECT_TRUE(fs::is_empty(videos));
    EXPECT_EQ(ChildIds(engine, coast.Get()).size(), 2u);
}
