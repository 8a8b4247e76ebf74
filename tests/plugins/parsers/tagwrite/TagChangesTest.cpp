// The change lists of a tag write: the three stored lists when the object
// has any of them, else every key with a value as added.
#include "KxTagChanges.h"
#include "TagWriteSupport.h"

using namespace TagWriteTest;
using namespace Kx::Parsers;
using Change = KxTagChanges::Change;

TEST(TagChanges, TakesTheStoredListsAndFallsBackToEveryValueOnlyWithoutThem)
{
    TagObject listed;
    listed.Text(kKeyTitle, u"T").Text(kKeyArtist, u"A").Text(kKeyAlbum, u"B");
    listed.Lists({kKeyTitle}, {kKeyArtist, CoverChangeKey()}, {kKeyGenre});
    const KxTagChanges c = KxTagChanges::Collect(listed.object);
    EXPECT_FALSE(c.TakesAllValues());
    EXPECT_EQ(c.Of(kKeyTitle), Change::Set);
    EXPECT_EQ(c.Of(kKeyArtist), Change::Set);
    EXPECT_EQ(c.Of(kKeyAlbum), Change::None); // has a value, but did not change
    EXPECT_EQ(c.Of(kKeyGenre), Change::Removed);
    EXPECT_EQ(c.OfCover(), Change::Set);

    // Empty lists are still lists: nothing changed, nothing taken.
    TagObject empty;
    empty.Text(kKeyTitle, u"T").Lists({}, {}, {});
    const KxTagChanges none = KxTagChanges::Collect(empty.object);
    EXPECT_FALSE(none.TakesAllValues());
    EXPECT_TRUE(none.Empty());

    TagObject fresh;
    fresh.Text(kKeyTitle, u"T").Text(kKeyArtist, u"A");
    const KxTagChanges all = KxTagChanges::Collect(fresh.object);
    EXPECT_TRUE(all.TakesAllValues());
    EXPECT_EQ(all.Of(kKeyTitle), Change::Set);
    EXPECT_EQ(all.Of(kKeyArtist), Change::Set);
    EXPECT_EQ(all.Of(kKeyAlbum), Change::None);
    EXPECT_EQ(all.OfCover(), Change::None);

    EXPECT_TRUE(KxTagChanges::Collect(nullptr).Empty());
}
