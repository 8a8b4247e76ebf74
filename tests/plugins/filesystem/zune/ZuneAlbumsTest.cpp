// The Zune "Album Library": one album per folder below the Zune picture and
// video folders that directly holds media, read-only.
#include "ZuneEngine.h"

using namespace ZuneTest;

TEST(ZuneAlbums, OneAlbumPerMediaFolder)
{
    ZuneEngine engine;
    engine.DefaultSettings();
    WriteFile(engine.Photos() / "top.jpg", kNotSound);                       // the Zune folder itself is no album
    WriteFile(engine.Photos() / "Holiday" / "a.jpg", kNotSound);
    WriteFile(engine.Photos() / "Holiday" / "b.png", kNotSound);
    WriteFile(engine.Photos() / "Holiday" / "notes.txt", kNotSound);
    WriteFile(engine.Photos() / "Holiday" / "Day 2" / "c.jpg", kNotSound);   // its own album, not Holiday's
    WriteFile(engine.Photos() / "Only folders" / "Inner" / "d.jpg", kNotSound);
    WriteFile(engine.Photos() / "  Spaced  " / "e.jpg", kNotSound);
    WriteFile(engine.Photos() / "   " / "f.jpg", kNotSound);                 // a name of spaces: no album
    WriteFile(engine.Photos() / "Text" / "g.txt", kNotSound);
    WriteFile(engine.Videos() / "Clips" / "h.mp4", kNotSound);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.ZuneChild(kZuneAlbumLibraryId);
    ASSERT_TRUE(library);
    EXPECT_EQ(engine.Names(library.Get()), Set({"Holiday", "Day 2", "Inner", "Spaced", "Clips"}));

    CKxPtr<IKxObject> holiday = ChildNamed(engine, library.Get(), "Holiday");
    ASSERT_TRUE(holiday);
    EXPECT_EQ(Text(holiday.Get(), PropKey{FileSystem::kFolderSet, 32}), (engine.Photos() / "Holiday").string());
    // Pictures the engine did not know are taken in where they lie.
    EXPECT_EQ(engine.Names(holiday.Get()), Set({"a.jpg", "b.png"}));
    EXPECT_FALSE(fs::exists(engine.Photos() / "Holiday" / "a(1).jpg"));
    CKxPtr<IKxObject> media = engine.ZuneChild(kZuneMediaLibraryId);
    ASSERT_TRUE(media);
    EXPECT_EQ(engine.Names(media.Get()).count("a.jpg"), 1u);

    // Nothing is added to or removed from the albums.
    EXPECT_EQ(CommitOne(holiday.Get(), Op::Add, NewMedium(engine, kTypeImage, u"x.jpg", "x").Get()), EKX_NOT_SUPPORTED);
    EXPECT_EQ(CommitOne(library.Get(), Op::Delete, nullptr, 0, nullptr, OidOf(holiday.Get())), EKX_NOT_SUPPORTED);
    EXPECT_EQ(CommitOne(library.Get(), Op::Add, NewContainer(engine, kTypeAlbum, u"New").Get()), EKX_NOT_SUPPORTED);
    EXPECT_TRUE(fs::exists(engine.Photos() / "Holiday" / "a.jpg"));

    const std::vector<Guid> ids = ChildIds(engine, library.Get());
    ASSERT_TRUE(engine.Restart());
    library = engine.ZuneChild(kZuneAlbumLibraryId);
    ASSERT_TRUE(library);
    std::vector<Guid> again = ChildIds(engine, library.Get());
    std::vector<Guid> before = ids;
    std::sort(before.begin(), before.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, before);
}
