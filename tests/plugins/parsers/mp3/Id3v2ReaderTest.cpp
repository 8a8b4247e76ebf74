// The ID3v2 reader over built tags: frames into properties, the size and
// flag forms of the versions, the attached picture, and the text decoding.
#include "KxAVReaders.h"
#include "Mp3TestSupport.h"

using namespace Kx::Parsers;
using namespace Mp3Test;
using Kx::PropKey;

namespace {

// Holds the object beside the result, so that a test can also look at what a failed parse has set.
struct Parsed {
    bool ok = false;
    CKxPtr<CKxGenObject> object;
};

Parsed ParseV2(const Bytes& bytes, bool tagRequired = true)
{
    Parsed p;
    p.object = NewObject();
    ID3v2Parser reader(p.object);
    // The choice has to be made before Parse: it decides whether a stream without a tag is refused
    // or read for its frames alone.
    reader.SetTagRequired(tagRequired);
    CKxPtr<CKxStream> stream = StreamOf(bytes);
    p.ok = reader.Parse(stream);
    return p;
}

// Goes behind the built tags so that the reader also finds audio frames. By default they are 128
// kbit/s at 44100 Hz.
const Bytes kAudio = Audio(4096);

TEST(Id3v2Reader, ReadsTheCommonFramesOfVersion3)
{
    // A text frame holds one encoding byte and then the text. The link frame has a description
    // ended by a zero byte before the address, and the lyrics frame also has a three-letter
    // language, so both show that these parts are stepped over.
    const Bytes frames = Frame(3, "TIT2", Text("Title")) + Frame(3, "TPE1", Text("Artist"))
                         + Frame(3, "TALB", Text("Album")) + Frame(3, "TYER", Text("2004"))
                         + Frame(3, "TRCK", Text("3/12")) + Frame(3, "TPE2", Text("Band"))
                         + Frame(3, "TCOM", Text("Composer")) + Frame(3, "TCOP", Text("(c)"))
                         + Frame(3, "TENC", Text("Enc")) + Frame(3, "TIT1", Text("Group"))
                         + Frame(3, "WXXX", Bytes("\0desc\0http://x.example/", 23))
                         + Frame(3, "USLT", Bytes("\0eng", 4) + Bytes("d\0Words", 7));
    const Parsed p = ParseV2(Tag(3, frames) + kAudio);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(TextOf(p.object, kKeyTitle), "Title");
    EXPECT_EQ(TextOf(p.object, kKeyArtist), "Artist");
    EXPECT_EQ(TextOf(p.object, kKeyAlbum), "Album");
    EXPECT_EQ(NumberOf(p.object, kKeyYear), 2004u);
    // "3/12" gives the number before the slash; the total is dropped.
    EXPECT_EQ(NumberOf(p.object, kKeyTrack), 3u);
    EXPECT_EQ(TextOf(p.object, kKeyAlbumArtist), "Band");
    EXPECT_EQ(TextOf(p.object, kKeyComposer), "Composer");
    EXPECT_EQ(TextOf(p.object, kKeyCopyright), "(c)");
    EXPECT_EQ(TextOf(p.object, kKeyEncoder), "Enc");
    EXPECT_EQ(TextOf(p.object, kKeyDescription), "Group");
    EXPECT_EQ(TextOf(p.object, kKeyUrl), "http://x.example/");
    EXPECT_EQ(TextOf(p.object, kKeyLyrics), "Words");
    // The version is written as two digits, so 23 stands for 2.3; versions 2 and 4 give 22 and 24.
    EXPECT_EQ(NumberOf(p.object, kKeyTagVersion), 23u);
    EXPECT_EQ(NumberOf(p.object, kKeyBitRate), 128000u);
    EXPECT_EQ(NumberOf(p.object, kKeySampleRate), 44100u);
}

TEST(Id3v2Reader, ReadsVersion2FramesAndVersion4Dates)
{
    // Version 2 names its frames with three letters, and its frame header is shorter than the
    // later ones, so a walk with the wrong header length would lose the frames after the first.
    const Parsed v2 = ParseV2(Tag(2, Frame(2, "TT2", Text("Two")) + Frame(2, "TYE", Text("1998"))
                                         + Frame(2, "TRK", Text("9")) + Frame(2, "TCO", Text("(17)")))
                              + kAudio);
    ASSERT_TRUE(v2.ok);
    EXPECT_EQ(TextOf(v2.object, kKeyTitle), "Two");
    EXPECT_EQ(NumberOf(v2.object, kKeyYear), 1998u);
    EXPECT_EQ(NumberOf(v2.object, kKeyTrack), 9u);
    EXPECT_EQ(TextOf(v2.object, kKeyGenre), "Rock");
    EXPECT_EQ(NumberOf(v2.object, kKeyTagVersion), 22u);

    // A full recording date gives its year.
    const Parsed v4 = ParseV2(Tag(4, Frame(4, "TDRC", Text("2004-05-06"))) + kAudio);
    ASSERT_TRUE(v4.ok);
    EXPECT_EQ(NumberOf(v4.object, kKeyYear), 2004u);
    EXPECT_EQ(NumberOf(v4.object, kKeyTagVersion), 24u);
}

TEST(Id3v2Reader, KeepsTheLastFrameTheFirstPictureAndEveryComment)
{
    auto comm = [](const Bytes& text) { return Frame(3, "COMM", Bytes("\0eng", 4) + Bytes("\0", 1) + text); };
    // The last comment is UTF-16 with a byte order mark on both its empty description and its
    // text. Its first literal ends after \x01 because the "e" of "eng" is a hex digit and would be
    // drawn into the escape.
    const Bytes frames = Frame(3, "TIT2", Text("First")) + Frame(3, "TIT2", Text("Second")) + comm("one")
                         + comm("two") + Frame(3, "COMM", Bytes("\x01" "eng\xFF\xFE\0\0\xFF\xFEt\0h\0", 14))
                         + Frame(3, "TCON", Text("Blues"));
    const Parsed p = ParseV2(Tag(3, frames) + kAudio);
    ASSERT_TRUE(p.ok);
    // A repeated text frame overwrites the earlier value, while a repeated comment does not.
    EXPECT_EQ(TextOf(p.object, kKeyTitle), "Second");
    EXPECT_EQ(TextOf(p.object, kKeyComment), "one");
    // The first comment takes the normal key. Later ones go to numbered keys in the same category,
    // 337 for the second and 338 for the third.
    EXPECT_EQ(TextOf(p.object, PropKey(kKeyComment.category, 337)), "two");
    EXPECT_EQ(TextOf(p.object, PropKey(kKeyComment.category, 338)), "th");
    EXPECT_EQ(TextOf(p.object, kKeyGenre), "Blues");
}

TEST(Id3v2Reader, GenreNumbersInParenthesesNameTheGenre)
{
    // A number counts just when it stands in parentheses, and 0 and 146 are the edges tried:
    // "(147)" and "(-1)" stay as they were written, and so does a bare "17".
    const struct {
        const char* tcon;
        const char* genre;
    } cases[] = {
        {"(17)", "Rock"}, {"(17)Rock", "Rock"}, {"Rock", "Rock"}, {"(147)", "(147)"},
        {"(-1)", "(-1)"}, {"17", "17"},         {"(0)", "Blues"}, {"(146)", "Jpop"},
    };
    for (const auto& c : cases) {
        const Parsed p = ParseV2(Tag(3, Frame(3, "TCON", Text(c.tcon))) + kAudio);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(TextOf(p.object, kKeyGenre), c.genre) << c.tcon;
    }
}

TEST(Id3v2Reader, UserTextsSetTheirOwnValues)
{
    // One zero byte ends the description, which suits the single-byte encodings and UTF-8 but not
    // UTF-16. The UTF-16 frame further down is therefore spelled out by hand.
    auto txxx = [](const Bytes& description, const Bytes& value, char encoding = 0) {
        return Frame(3, "TXXX", Bytes(1, encoding) + description + Bytes(1, '\0') + value);
    };
    // The descriptions mix upper and lower case on purpose: they are matched without regard to
    // case. The one with encoding 3 shows that UTF-8 frames are matched too.
    const Bytes frames = txxx("qilo/ALBUMID", "album") + txxx("Halvern/ArtistId", "artist")
                         + txxx("Qilo/EntityId", "entity") + txxx("HALVERN/GENREID", "genre")
                         + txxx("mcdi", "toc") + txxx("ShopTrackId", "shop", 3) + txxx("Other", "ignored");
    const Parsed p = ParseV2(Tag(3, frames) + kAudio);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(TextOf(p.object, kKeyAlbumId), "album");
    EXPECT_EQ(TextOf(p.object, kKeyArtistId), "artist");
    EXPECT_EQ(TextOf(p.object, kKeyEntityId), "entity");
    EXPECT_EQ(TextOf(p.object, kKeyGenreId), "genre");
    EXPECT_EQ(TextOf(p.object, kKeyMcdi), "toc");
    EXPECT_EQ(TextOf(p.object, kKeyShopTrackId), "shop");

    // A UTF-16 description is decoded before it is compared.
    const Bytes utf16 = Frame(3, "TXXX", Bytes("\x01\xFF\xFEQ\0i\0l\0o\0/\0A\0l\0b\0u\0m\0I\0d\0\0\0\xFF\xFEx\0", 33));
    // The description ends with two zero bytes and the value has a byte order mark of its own, so
    // each half has to be decoded separately.
    const Parsed w = ParseV2(Tag(3, utf16) + kAudio);
    EXPECT_EQ(TextOf(w.object, kKeyAlbumId), "x");
}

TEST(Id3v2Reader, UndoesTheSizeAndFlagFormsOfTheVersions)
{
    // Version 4: sync-safe frame sizes. 00 00 01 00 is 128 bytes.
    const Bytes body128 = Text(Bytes(127, 'a'));
    // The 128 bytes are the encoding byte and 127 letters. Taken as a plain number the same size
    // field would be 256, and the walk would run over the artist frame behind it.
    const Bytes v4 = Bytes("TIT2") + Bytes("\0\0\x01\0", 4) + Bytes(2, '\0') + body128 + Frame(4, "TPE1", Text("After"));
    Parsed p = ParseV2(Tag(4, v4) + kAudio);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(TextOf(p.object, kKeyTitle), Bytes(127, 'a'));
    EXPECT_EQ(TextOf(p.object, kKeyArtist), "After");

    // Version 4 written with plain sizes by an old writer: 0x80 bytes.
    const Bytes plain = Bytes("TIT2") + Be32(0x80) + Bytes(2, '\0') + Text(Bytes(0x7F, 'b')) + Frame(4, "TPE1", Text("P"));
    p = ParseV2(Tag(4, plain) + kAudio);
    // A sync-safe byte has its top bit clear, so 80 cannot be one and the size has to be taken as
    // it stands. The artist is found just if the step over the title is exactly 128 bytes.
    EXPECT_EQ(TextOf(p.object, kKeyArtist), "P");

    // An extended header is stepped over (version 3: size without itself).
    const Bytes ext3 = Be32(6) + Bytes(6, '\0') + Frame(3, "TIT2", Text("Ext3"));
    p = ParseV2(Tag(3, ext3, 0x40) + kAudio);
    EXPECT_EQ(TextOf(p.object, kKeyTitle), "Ext3");
    // In version 4 the size counts its own four bytes: 6 covers the size and the two bytes after
    // it. The version 3 header above takes 4 + 6 = 10 bytes for the same number.
    const Bytes ext4 = SyncSafe(6) + Bytes("\x01\0", 2) + Frame(4, "TIT2", Text("Ext4"));
    p = ParseV2(Tag(4, ext4, 0x40) + kAudio);
    EXPECT_EQ(TextOf(p.object, kKeyTitle), "Ext4");

    // Unsynchronisation: the whole tag in version 3, each frame in version 4.
    const std::string expected = "\xC3\xBF\xC3\xA0"; // the bytes FF E0 as text
    // The frame says 3 bytes but 4 are stored: 00 FF 00 E0 becomes 00 FF E0 once the zero after FF
    // is dropped. The zeros must therefore go before the frames are walked, or the text would lose
    // its last byte.
    const Bytes area = Bytes("TIT2\0\0\0\x03\0\0", 10) + Bytes("\0\xFF\0\xE0", 4) + Bytes(1, '\0');
    p = ParseV2(Bytes("ID3\x03\0\x80", 6) + SyncSafe(uint32_t(area.size())) + area + kAudio);
    EXPECT_EQ(TextOf(p.object, kKeyTitle), expected);
    // Here the flag stands on the frame and not in the tag header, and the frame's size counts the
    // 4 bytes as stored. The undoing has to come after the frame is cut out.
    p = ParseV2(Tag(4, Frame(4, "TIT2", Bytes("\0\xFF\0\xE0", 4), 0x02)) + kAudio);
    EXPECT_EQ(TextOf(p.object, kKeyTitle), expected);

    // Compressed and encrypted frames are passed over, the rest is read.
    p = ParseV2(Tag(3, Frame(3, "TIT2", Text("zip"), 0x80) + Frame(3, "TPE1", Text("Kept"))) + kAudio);
    // A skipped frame leaves its property unset; its raw bytes must not show up as a title.
    EXPECT_FALSE(TextOf(p.object, kKeyTitle));
    EXPECT_EQ(TextOf(p.object, kKeyArtist), "Kept");
}

TEST(Id3v2Reader, RefusesBadHeadersAfterNamingTheVersion)
{
    // Each header breaks one rule. 7F 7F 7F is 2097151 in sync-safe form, far more than the stream
    // holds, and 80 has the top bit that a sync-safe byte keeps clear.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"version 5", Bytes("ID3\x05\0\0\0\0\0\x10", 10) + Bytes(16, '\0') + kAudio},
        {"size 0", Bytes("ID3\x03\0\0\0\0\0\0", 10) + kAudio},
        {"size past the stream", Bytes("ID3\x03\0\0\0\x7F\x7F\x7F", 10) + kAudio},
        {"size not sync-safe", Bytes("ID3\x03\0\0\0\0\0\x80", 10) + kAudio},
    };
    for (const auto& c : cases) {
        const Parsed p = ParseV2(c.bytes);
        EXPECT_FALSE(p.ok) << c.name;
        // The version is set before the header is refused, so a caller that finds a version cannot
        // conclude that the parse succeeded.
        EXPECT_TRUE(NumberOf(p.object, kKeyTagVersion)) << c.name;
        EXPECT_FALSE(TextOf(p.object, kKeyTitle)) << c.name;
    }
}

TEST(Id3v2Reader, WithoutATagReadsTheFramesOnlyWhenAsked)
{
    Parsed p = ParseV2(Audio(4000000));
    EXPECT_FALSE(p.ok);
    // With no tag at all not even the version is set, and the audio is not measured either,
    // although good frames are there.
    EXPECT_FALSE(NumberOf(p.object, kKeyTagVersion));
    EXPECT_FALSE(NumberOf(p.object, kKeyDuration));

    p = ParseV2(Audio(4000000), false);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(NumberOf(p.object, kKeyBitRate), 128000u);
    EXPECT_EQ(NumberOf(p.object, kKeySampleRate), 44100u);
    EXPECT_EQ(NumberOf(p.object, kKeyDuration), 250000u);

    // Dropping the need for a tag does not make all input acceptable: bytes without a frame header
    // still fail.
    p = ParseV2(Bytes(4096, 'x'), false);
    EXPECT_FALSE(p.ok);
}

TEST(Id3v2Reader, SkipsStackedTagsBeforeTheAudio)
{
    const Bytes second = Tag(3, Frame(3, "TIT2", Text("Second tag")));
    // The second tag must be stepped over to reach the audio, but its title must not replace the
    // one from the first.
    const Parsed p = ParseV2(Tag(3, Frame(3, "TIT2", Text("First tag"))) + second + Audio(4096));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(TextOf(p.object, kKeyTitle), "First tag");
    EXPECT_EQ(NumberOf(p.object, kKeyBitRate), 128000u);
    // 4096 bytes at 128 kbit/s are 256 ms. Counting either tag as audio would make it longer.
    EXPECT_EQ(NumberOf(p.object, kKeyDuration), 4096u * 8 / 128);
}

TEST(Id3v2Reader, MalformedFramesEndTheWalkQuietly)
{
    // An oversized frame is cut at the end of the tag and its text still used. A header of three
    // bytes, an empty frame or a zero where an ID should start gives no artist; the zero counts as
    // padding, so the good frame behind it is not read.
    const struct {
        const char* name;
        Bytes frames;
        std::optional<std::string> artist;
    } cases[] = {
        {"size past the end", Frame(3, "TIT2", Text("ok")) + Bytes("TPE1", 4) + Be32(0xFFFFFFF0) + Bytes(2, '\0') + Text("Cut"),
         "Cut"},
        {"short header", Frame(3, "TIT2", Text("ok")) + Bytes("TPE", 3), std::nullopt},
        {"zero size", Frame(3, "TIT2", Text("ok")) + Frame(3, "TPE1", ""), std::nullopt},
        {"zero first byte", Frame(3, "TIT2", Text("ok")) + Bytes(1, '\0') + Frame(3, "TPE1", Text("No")), std::nullopt},
    };
    for (const auto& c : cases) {
        const Parsed p = ParseV2(Tag(3, c.frames, 0, 0) + kAudio);
        // Damage inside the frames does not fail the parse, and the title read before it is kept.
        EXPECT_TRUE(p.ok) << c.name;
        EXPECT_EQ(TextOf(p.object, kKeyTitle), "ok") << c.name;
        EXPECT_EQ(TextOf(p.object, kKeyArtist), c.artist) << c.name;
    }
}

// The attached picture: the MIME types taken, the 100-byte floor, the first
// of two, and the three-letter format of version 2.
TEST(Id3v2Reader, HandsOverOneAttachedPicture)
{
    // Builds the encoding byte, the MIME type, a picture type of 3, the description and then the
    // image. `size` counts the image bytes alone, which is also what the 100-byte floor is
    // measured on.
    auto apic = [](const Bytes& mime, size_t size, char fill = 'p') {
        return Frame(3, "APIC", Bytes(1, '\0') + mime + Bytes(1, '\0') + Bytes(1, 3) + "Cover" + Bytes(1, '\0')
                                    + Bytes(size, fill));
    };
    const struct {
        const char* name;
        Bytes frames;
        // Zero stands for a picture that must be refused. The two pictures of the last case differ
        // in length, so 120 shows which one was kept.
        uint32_t length;
    } cases[] = {
        {"jpeg 100", apic("image/jpeg", 100), 100},
        {"jpeg 99", apic("image/jpeg", 99), 0},
        {"png 100", apic("IMAGE/PNG", 100), 100},
        {"jpg 100", apic("image/jpg", 100), 100},
        {"gif 100", apic("image/gif", 100), 0},
        {"first of two", apic("image/png", 120, 'a') + apic("image/png", 130, 'b'), 120},
    };
    for (const auto& c : cases) {
        CKxPtr<CKxGenObject> object = NewObject();
        // ParseV2 is no help here: it gives back the object alone, and the picture has to be asked
        // of the reader while it still exists.
        ID3v2Parser reader(object);
        CKxPtr<CKxStream> stream = StreamOf(Tag(3, c.frames) + kAudio);
        ASSERT_TRUE(reader.Parse(stream)) << c.name;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(reader.GetPicture(&data, &length), c.length != 0) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        if (c.length) {
            EXPECT_EQ(reader.GetPictureDescription(), u"Cover") << c.name;
        }
    }
    // Version 2 names its format with three letters.
    CKxPtr<CKxGenObject> object = NewObject();
    ID3v2Parser reader(object);
    CKxPtr<CKxStream> stream =
        StreamOf(Tag(2, Frame(2, "PIC", Bytes("\0JPG\x03", 5) + "Cover" + Bytes(1, '\0') + Bytes(150, 'j'))) + kAudio);
    ASSERT_TRUE(reader.Parse(stream));
    // The 150 bytes leave out the encoding, the three letters, the type and the description with
    // its end byte.
    EXPECT_EQ(reader.PictureLength, 150u);
}

TEST(Id3v2Reader, DecodesTheFourTextEncodings)
{
    // Encoding 0 is read as Windows-1252, so 80 is the euro sign and the unassigned 81 becomes
    // U+FFFD; the unknown encoding 9 is read the same way. UTF-16 without a mark is little-endian
    // under encoding 1 and big-endian under 2, where an odd last byte is dropped. A UTF-8 sequence
    // cut short gives one U+FFFD.
    const struct {
        uint8_t encoding;
        Bytes bytes;
        std::u16string text;
    } cases[] = {
        {0, "caf\xE9 \x80\x81\x9F", u"caf\u00E9 \u20AC\uFFFD\u0178"},
        {9, "\x93q\x94", u"\u201Cq\u201D"},
        {1, Bytes("\xFF\xFE\xAC\x20", 4), u"\u20AC"},
        {1, Bytes("\xFE\xFF\x20\xAC", 4), u"\u20AC"},
        {1, Bytes("\xAC\x20", 2), u"\u20AC"},
        {2, Bytes("\x20\xAC\x00", 3), u"\u20AC"},
        {3, "\xE2\x82\xAC", u"\u20AC"},
        {3, "\xE2\x82", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        // The length is passed on its own because the UTF-16 samples can hold zero bytes, which
        // would end a plain C string early.
        EXPECT_EQ(ID3v2Parser::DecodeTagText(c.encoding, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.text)
            << int(c.encoding) << " " << c.bytes;
    }
}

TEST(Id3v2Reader, EveryGenreHasItsListedName)
{
    // Samples from the start, the middle and the end of the table catch an entry added or lost in
    // between, since that would shift the later names. The spellings are compared as they stand,
    // so changing one in the table fails here.
    EXPECT_EQ(std::u16string(Id3GenreNames[0]), u"Blues");
    EXPECT_EQ(std::u16string(Id3GenreNames[17]), u"Rock");
    EXPECT_EQ(std::u16string(Id3GenreNames[67]), u"Psychadelic");
    EXPECT_EQ(std::u16string(Id3GenreNames[123]), u"A capella");
    EXPECT_EQ(std::u16string(Id3GenreNames[133]), u"Negerping");
    EXPECT_EQ(std::u16string(Id3GenreNames[144]), u"Trash Metal");
    EXPECT_EQ(std::u16string(Id3GenreNames[146]), u"Jpop");
    EXPECT_EQ(std::u16string(Id3GenreNames[147]), u"Synth Pop");
}

} // namespace
