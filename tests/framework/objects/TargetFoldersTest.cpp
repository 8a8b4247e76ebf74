// Target folders from a folder rule: which rule is read, how each value
// becomes a folder name, where the walk stops, the 250-unit limit, the
// relative path (cleaned piece by piece; traversal refused) and the join
// under a root that never leaves it. The time zone is pinned so that dates
// made from UTC times are the same on every machine.

#include "KxTargetFolders.h"

#include "KxDate.h"
#include "KxPropIdList.h"
#include "KxTransfer.h"
#include "TransferTestItems.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>

namespace {

namespace T = Kx::Transfer;
using namespace KxTransferTest;

// Tests give values to the first three as text; a key left unset on the item counts as a missing
// value.
const Kx::PropKey kArtist = T::kKeyMediaArtist;
const Kx::PropKey kAlbum = T::kKeyMediaAlbum;
const Kx::PropKey kTitle = T::kKeyMediaTitle;
// Unlike the three above, this key is given a 64-bit number here, not text.
const Kx::PropKey kYear{T::kMediaCategory, 400};

// Each test gets its own target, which carries the rules, and its own audio item, which carries
// the values; Rule fills the first and Build reads both.
class TargetFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nine hours east of UTC, with no rules that need the zone database.
        setenv("TZ", "JST-9", 1);
        // POSIX counts the offset westward, so minus nine lies east of UTC. localtime_r need not
        // look at TZ again by itself, hence this call. Nothing puts the old value back, so the
        // zone stays in force for whatever runs later in the same process.
        tzset();
        target = new Holder;
        item = new MediaItem(T::kTypeAudio, T::kFormatMp3, u"song.mp3");
        item->SetText(kTitle, u"Title"); // has metadata: no refresh
    }

    // Stores the keys, in order, as the rule under one key of the target. A second call with the
    // same key takes the place of the first, which the tests that walk several rules rely on.
    void Rule(std::initializer_list<Kx::PropKey> keys, const Kx::PropKey& under = T::kKeyFolderRule)
    {
        CKxPtr<CKxPropIdList> list(new CKxPropIdList);
        // A key may come twice: one test lists the title before and after a missing value, so Add
        // has to accept it again.
        for (const Kx::PropKey& k : keys)
            EXPECT_EQ(list->Add(k), Kx::KX_OK);
        CKxPtr<CKxVariant> value(new CKxVariant);
        EXPECT_EQ(value->SetPropIdList(list), Kx::KX_OK);
        target->Set(under, value);
    }

    // With the default key, BuildTargetFolders picks the rule itself: the folder rule first, then
    // the one for the item's type.
    Kx::Result Build(QStringList& out, Kx::PropKey key = Kx::PropKey())
    {
        return T::BuildTargetFolders(target, item, out, key);
    }

    CKxPtr<Holder> target;
    CKxPtr<MediaItem> item;
};

// The artist varies and a fixed album follows it, so the result shows both the cleaned name and
// whether the walk went on. Reserved characters turn into underscores, control characters vanish
// and outer spaces go. Dots depend on their place: ".hidden" loses its single leading dot, "..x"
// keeps both, and each trailing dot of "name..." becomes an underscore.
TEST_F(TargetFolders, CleansEachValueIntoOneFolderName)
{
    struct Case {
        const char16_t* value;
        // What the artist alone adds. An empty list means nothing was left of the value, which
        // ends the walk before the album.
        QStringList expected;
    } cases[] = {
        {u"AC/DC", {"AC_DC"}},
        {u".hidden", {"hidden"}},
        {u"..x", {"..x"}},
        {u"name...", {"name___"}},
        {u".", {"_"}},
        {u"..", {"__"}},
        {u"...", {"___"}},
        {u"   ", {}},
        {u"  Spaced Out  ", {"Spaced Out"}},
        {u"a\\b?c:d*e<f>g\"h|i", {"a_b_c_d_e_f_g_h_i"}},
        {u"line\r\nbreak", {"linebreak"}},
        {u"tab\tbell\x07" u"del\x7f" u"c1\x85" u"end\n", {"tabbelldelc1end"}},
        {u"\r\n", {}},
        {u"../../etc", {".._.._etc"}},
    };
    Rule({kArtist, kAlbum});
    item->SetText(kAlbum, u"Album");
    for (const Case& c : cases) {
        item->SetText(kArtist, c.value);
        // The old entry must be gone afterwards, even when the walk adds nothing.
        QStringList out{"stale"};
        EXPECT_EQ(Build(out), Kx::KX_OK) << QString::fromUtf16(c.value).toStdString();
        QStringList expected = c.expected;
        if (!expected.isEmpty())
            expected.append("Album"); // the walk goes on after a name
        EXPECT_EQ(out, expected) << QString::fromUtf16(c.value).toStdString();
    }
}

TEST_F(TargetFolders, ValueTypesAndWhereTheWalkStops)
{
    CKxPtr<CKxVariant> u16(new CKxVariant), u32(new CKxVariant), date(new CKxVariant), time(new CKxVariant),
        flag(new CKxVariant(true));
    ASSERT_EQ(u16->SetUInt16(65535), Kx::KX_OK);
    // Above 2147483647, so a conversion through a signed 32-bit number would show up as a negative
    // name.
    ASSERT_EQ(u32->SetUInt32(4000000000u), Kx::KX_OK);
    // The year sits in the upper 16 bits, the month in the next byte and the day in the lowest:
    // 2009, 7 and 4 give "20090704", with month and day padded to two digits.
    ASSERT_EQ(date->SetDateValue((2009u << 16) | (7u << 8) | 4u), Kx::KX_OK);
    ASSERT_EQ(time->SetDateTimeValue(1700000000), Kx::KX_OK); // 2023-11-14 22:13:20 UTC, the 15th in the pinned zone
    const Kx::PropKey k16{T::kMediaCategory, 500}, k32{T::kMediaCategory, 516}, kDate{T::kMediaCategory, 532},
        kTime{T::kMediaCategory, 548}, kFlag{T::kMediaCategory, 564};
    item->Set(k16, u16);
    item->Set(k32, u32);
    item->Set(kDate, date);
    item->Set(kTime, time);
    item->Set(kFlag, flag);
    // The largest 64-bit value; read as signed it would come out as -1.
    item->SetU64(kYear, 18446744073709551615ull);

    Rule({k16, k32, kYear, kDate, kTime, kFlag, kTitle});
    QStringList out;
    EXPECT_EQ(Build(out), Kx::KX_OK);
    // Seven keys give five folders: the boolean yields no name, so the walk stops at the sixth key
    // and the title, though set, is left out.
    EXPECT_EQ(out, (QStringList{"65535", "4000000000", "18446744073709551615", "20090704", "20231115"}));

    // A missing value ends the walk.
    Rule({kTitle, kAlbum, kTitle});
    EXPECT_EQ(Build(out), Kx::KX_OK);
    // The album is unset, so the third key is not reached although it has a value.
    EXPECT_EQ(out, QStringList{"Title"});
}

// Nothing sets this key on the item; the value comes from the clock. Its form has hyphens, unlike
// the "20090704" of a date value.
TEST_F(TargetFolders, TransferDateIsTodaysLocalDate)
{
    Rule({T::kKeyTransferDate, kTitle});
    const time_t now = ::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char today[16];
    strftime(today, sizeof today, "%Y-%m-%d", &local);
    QStringList out;
    EXPECT_EQ(Build(out), Kx::KX_OK);
    EXPECT_EQ(out, (QStringList{QString::fromLatin1(today), "Title"}));
}

// The names alone are counted, not the separators between them: 200 + 50 is 250 and passes, 200 +
// 51 is 251 and fails. The name that would go over is not added, but those before it stay in the
// list.
TEST_F(TargetFolders, PathLongerThan250UnitsIsRefusedKeepingEarlierParts)
{
    Rule({kArtist, kAlbum});
    item->SetText(kArtist, QString(200, 'a').toStdU16String().c_str());
    item->SetText(kAlbum, QString(50, 'b').toStdU16String().c_str());
    QStringList out;
    EXPECT_EQ(Build(out), Kx::KX_OK);
    EXPECT_EQ(out.size(), 2);

    item->SetText(kAlbum, QString(51, 'b').toStdU16String().c_str());
    EXPECT_EQ(Build(out), Kx::EKX_FOLDER_PATH_TOO_LONG);
    EXPECT_EQ(out, QStringList{QString(200, 'a')});

    // Relative-path pieces count toward the same limit.
    Rule({kArtist, T::kKeyRelativePath});
    item->SetText(kArtist, QString(249, 'a').toStdU16String().c_str());
    item->SetText(T::kKeyRelativePath, u"b/c");
    EXPECT_EQ(Build(out), Kx::EKX_FOLDER_PATH_TOO_LONG);
    // 249 + 1 reaches 250 with "b"; "c" would make 251, so the walk fails between two pieces of
    // one relative path.
    EXPECT_EQ(out, (QStringList{QString(249, 'a'), "b"}));
}

// The artist comes after the relative path in the rule and must not appear in any result, even
// when the path is empty.
TEST_F(TargetFolders, RelativePathPiecesAreCleanedAndEndTheWalk)
{
    struct Case {
        const char16_t* path;
        QStringList expected;
    } cases[] = {
        {u"Music/Rock", {"Music", "Rock"}},
        {u"  DCIM/Camera  ", {"DCIM", "Camera"}},
        {u".thumbs/x.", {"thumbs", "x_"}},
        {u"a\x01" u"b/c\r\nd", {"ab", "cd"}},
        {u"what?/a:b", {"what_", "a_b"}},
        {u"...", {"___"}},
        {u"", {}},
        {u"   ", {}},
    };
    Rule({kTitle, T::kKeyRelativePath, kArtist});
    item->SetText(kArtist, u"never");
    for (const Case& c : cases) {
        item->SetText(T::kKeyRelativePath, c.path);
        QStringList out;
        EXPECT_EQ(Build(out), Kx::KX_OK) << QString::fromUtf16(c.path).toStdString();
        // Spaces are trimmed at the ends of the whole path, and each piece then follows the rules
        // for single names: ".thumbs/x." gives "thumbs" and "x_".
        EXPECT_EQ(out, QStringList{"Title"} + c.expected) << QString::fromUtf16(c.path).toStdString();
    }

    // A relative path that is no text adds nothing and still ends the walk.
    item->SetU64(T::kKeyRelativePath, 7);
    QStringList out;
    EXPECT_EQ(Build(out), Kx::KX_OK);
    EXPECT_EQ(out, QStringList{"Title"});
}

// A value of ".." is cleaned when it comes from a plain key, but refused as a piece of a relative
// path. The backslash counts as a separator in this check. A piece that is empty, or becomes so
// once control characters go, is refused too, while a wholly empty path is accepted.
TEST_F(TargetFolders, RelativePathThatCouldLeaveTheTargetIsRefused)
{
    const char16_t* refused[] = {
        u"..",          u"../x",   u"a/../../b", u".",        u"./a",         u"a/./b",
        u"a//b",        u"a/b/",   u"/etc/passwd", u"/",      u"a\\..\\b",    u"..\\x",
        u"\x01/a",      u"a/\r\n",
    };
    Rule({kTitle, T::kKeyRelativePath});
    for (const char16_t* path : refused) {
        item->SetText(T::kKeyRelativePath, path);
        QStringList out;
        EXPECT_EQ(Build(out), Kx::EKX_INVALID_FOLDER_NAME) << QString::fromUtf16(path).toStdString();
        // The path is judged as a whole before a piece is added: "a/../../b" does not leave "a"
        // behind.
        EXPECT_EQ(out, QStringList{"Title"}) << QString::fromUtf16(path).toStdString();
    }
}

// Each rule leads to a different list of names, so the result tells which one was read.
TEST_F(TargetFolders, WhichRuleIsRead)
{
    Rule({kArtist}, T::kKeyMusicFolderRule);
    Rule({kAlbum}, T::kKeyImageFolderRule);
    Rule({kTitle}, T::kKeyVideoFolderRule);
    const Kx::PropKey custom{T::kSettingsCategory, 1000};
    Rule({kTitle, kArtist}, custom);
    item->SetText(kArtist, u"Artist");
    item->SetText(kAlbum, u"Album");
    QStringList out;
    // No folder rule: the rule of the item's type.
    EXPECT_EQ(Build(out), Kx::KX_OK);
    EXPECT_EQ(out, QStringList{"Artist"});
    EXPECT_EQ(Build(out, T::kKeyFolderRule), Kx::KX_OK);
    // Asking for the folder rule by name while it is unset still falls back to the rule of the
    // type.
    EXPECT_EQ(out, QStringList{"Artist"});
    ASSERT_EQ(item->SetType(T::kTypeImage), Kx::KX_OK);
    EXPECT_EQ(Build(out), Kx::KX_OK);
    EXPECT_EQ(out, QStringList{"Album"});
    ASSERT_EQ(item->SetType(T::kTypeVideo), Kx::KX_OK);
    EXPECT_EQ(Build(out), Kx::KX_OK);
    EXPECT_EQ(out, QStringList{"Title"});
    // A type with no rule of its own is no error: the result is an empty list.
    ASSERT_EQ(item->SetType(Kx::Guid::FromString("{00000009-0000-0000-0000-000000000000}")), Kx::KX_OK);
    EXPECT_EQ(Build(out), Kx::KX_OK);
    EXPECT_TRUE(out.isEmpty());

    // The folder rule comes first; an explicit key is read as it is.
    ASSERT_EQ(item->SetType(T::kTypeAudio), Kx::KX_OK);
    Rule({kAlbum, kArtist});
    EXPECT_EQ(Build(out), Kx::KX_OK);
    EXPECT_EQ(out, (QStringList{"Album", "Artist"}));
    EXPECT_EQ(Build(out, custom), Kx::KX_OK);
    EXPECT_EQ(out, (QStringList{"Title", "Artist"}));
    EXPECT_EQ(Build(out, Kx::PropKey{T::kSettingsCategory, 2000}), Kx::KX_OK);
    // Another explicit key has no such fallback: without a rule under it the list is empty,
    // although a folder rule exists by now.
    EXPECT_TRUE(out.isEmpty());

    // A rule that is no key list, and a null item, are reported.
    CKxPtr<CKxVariant> text(new CKxVariant(u"Artist"));
    target->Set(T::kKeyFolderRule, text);
    EXPECT_TRUE(Kx::Failed(Build(out)));
    EXPECT_EQ(T::BuildTargetFolders(target, nullptr, out, Kx::PropKey()), Kx::EKX_INVALID_POINTER);
}

TEST_F(TargetFolders, ItemWithoutMetadataIsRefreshedFirst)
{
    Rule({kTitle});
    CKxPtr<MediaItem> bare(new MediaItem(T::kTypeImage, T::kFormatJpeg, u"p.jpg"));
    QStringList out;
    EXPECT_EQ(T::BuildTargetFolders(target, bare, out, Kx::PropKey()), Kx::KX_OK);
    // One refresh for the whole build. The image has no title afterwards either, which just ends
    // the walk and is no failure.
    EXPECT_EQ(bare->refreshes, (std::vector<uint32_t>{3}));

    // A value in the category of its own type counts as metadata.
    CKxPtr<MediaItem> tagged(new MediaItem(T::kTypeImage, T::kFormatJpeg, u"p.jpg"));
    tagged->SetU64(Kx::PropKey{T::kImageCategory, 16}, 640);
    EXPECT_EQ(T::BuildTargetFolders(target, tagged, out, Kx::PropKey()), Kx::KX_OK);
    EXPECT_TRUE(tagged->refreshes.empty());

    // The first build left the item without metadata, so it is refreshed again, and a failing
    // refresh becomes the result of the build.
    bare->refreshResult = Kx::EKX_DEVICE_NOT_FOUND;
    EXPECT_EQ(T::BuildTargetFolders(target, bare, out, Kx::PropKey()), Kx::EKX_DEVICE_NOT_FOUND);
}

// The join checks every name itself and does not count on names cleaned by BuildTargetFolders. A
// slash at the end of the root is not doubled, and no folders at all give the root.
TEST(TargetPath, JoinStaysInsideTheRoot)
{
    QString path;
    EXPECT_EQ(T::JoinTargetPath("/music", {"Artist", "Album"}, &path), Kx::KX_OK);
    EXPECT_EQ(path, "/music/Artist/Album");
    EXPECT_EQ(T::JoinTargetPath("/music/", {"..x", "__"}, &path), Kx::KX_OK);
    EXPECT_EQ(path, "/music/..x/__");
    EXPECT_EQ(T::JoinTargetPath("/", {"a"}, &path), Kx::KX_OK);
    EXPECT_EQ(path, "/a");
    EXPECT_EQ(T::JoinTargetPath("/music", {}, &path), Kx::KX_OK);
    EXPECT_EQ(path, "/music");

    const QStringList refused[] = {{".."}, {"a", ".."}, {"."}, {""}, {"a/b"}, {"/abs"}, {"a\\b"}, {"a\nb"},
                                   {QString(QChar(0x85))}};
    for (const QStringList& folders : refused) {
        // A refused join must leave the caller's string as it was.
        path = "unchanged";
        EXPECT_EQ(T::JoinTargetPath("/music", folders, &path), Kx::EKX_INVALID_FOLDER_NAME) << folders.join('|').toStdString();
        EXPECT_EQ(path, "unchanged");
    }
    // The root has to be absolute; a relative or empty one is a wrong parameter, not a wrong
    // folder name.
    EXPECT_EQ(T::JoinTargetPath("music", {"a"}, &path), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(T::JoinTargetPath("", {"a"}, &path), Kx::EKX_INVALID_PARAMETER);
}

// Runs both steps in a row: ".." becomes "__", "../../etc" becomes one name with underscores for
// its slashes, and ".ssh" loses its dot, so three plain folders lie under the root.
TEST_F(TargetFolders, HostileMetadataNeverLeavesTheRoot)
{
    Rule({kArtist, kAlbum, T::kKeyRelativePath});
    item->SetText(kArtist, u"..");
    item->SetText(kAlbum, u"../../etc");
    item->SetText(T::kKeyRelativePath, u".ssh");
    QStringList out;
    ASSERT_EQ(Build(out), Kx::KX_OK);
    QString path;
    ASSERT_EQ(T::JoinTargetPath("/home/u/Music", out, &path), Kx::KX_OK);
    EXPECT_EQ(path, "/home/u/Music/__/.._.._etc/ssh");
}

} // namespace
