// The ID3v1 block and the APEv2 tag readers over built bytes.
#include "KxAVReaders.h"
#include "Mp3TestSupport.h"

using namespace Kx::Parsers;
using namespace Mp3Test;
using Kx::PropKey;

namespace {

// Pads with zero bytes to the fixed width; a text longer than the field is cut, so the block's
// length cannot change.
Bytes Field(const Bytes& text, size_t width)
{
    Bytes out = text;
    out.resize(width, '\0');
    return out;
}

// An ID3v1 block; a track makes it ID3v1.1.
Bytes Block(const Bytes& title, const Bytes& year, const Bytes& comment, int track, int genre)
{
    // The mark, three texts and the year make 3 + 90 + 4 = 97 bytes. The 30 bytes of comment and
    // the genre byte bring the block to 128 in both forms.
    Bytes b = "TAG" + Field(title, 30) + Field("Artist", 30) + Field("Album", 30) + Field(year, 4);
    // A negative track selects the older form. Otherwise the comment gives up its last two bytes:
    // a zero, which marks the newer form, and the track number.
    if (track >= 0)
        b += Field(comment, 28) + Bytes(1, '\0') + Bytes(1, char(track));
    else
        b += Field(comment, 30);
    return b + Bytes(1, char(genre));
}

ReaderRun ParseV1(const Bytes& bytes) { return RunReader<ID3v1Parser>(bytes); }

// The cases pin the edges: track 200 must be read as an unsigned byte, genre 147 still has a name
// while 148 and 255 have none, and spaces around a title are trimmed. The Latin-1 byte E9 and its
// UTF-8 form C3 A9 must both give the same text.
TEST(Id3v1Reader, ReadsTheFieldsOfBothForms)
{
    const struct {
        const char* name;
        Bytes block;
        std::optional<std::string> title;
        std::optional<std::string> comment; // a blank field sets nothing
        std::optional<uint64_t> track;
        std::optional<uint64_t> year;
        std::optional<std::string> genre;
    } cases[] = {
        {"v1.1 track 5", Block("Hello", "1999", "Great song", 5, 17), "Hello", "Great song", 5, 1999, "Rock"},
        {"v1.1 track 200", Block("Hello", "1999", "Great song", 200, 147), "Hello", "Great song", 200, 1999,
         "Synth Pop"},
        // A year that is not four digits sets no year.
        {"v1.0 long comment", Block("  Hello  ", "19a9", Bytes(30, 'c'), -1, 148), "Hello", "cccccccccccccccccccccccccccccc",
         std::nullopt, std::nullopt, std::nullopt},
        {"genre 255", Block("T", "2000", "", -1, 255), "T", std::nullopt, std::nullopt, 2000, std::nullopt},
        {"Latin-1 text", Block("Caf\xE9", "2000", "", -1, 0), "Caf\xC3\xA9", std::nullopt, std::nullopt, 2000, "Blues"},
        {"UTF-8 text", Block("Caf\xC3\xA9", "2000", "", -1, 0), "Caf\xC3\xA9", std::nullopt, std::nullopt, 2000, "Blues"},
        {"blank title and year", Block("    ", Bytes(4, '\0'), "", -1, 0), std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, "Blues"},
        {"blank year of spaces", Block("T", "    ", "", -1, 0), "T", std::nullopt, std::nullopt, std::nullopt, "Blues"},
        {"year 0000", Block("T", "0000", "", -1, 0), "T", std::nullopt, std::nullopt, std::nullopt, "Blues"},
    };
    for (const auto& c : cases) {
        // The block goes behind the audio, where it fills the last 128 bytes of the stream.
        const ReaderRun r = ParseV1(Audio(4096) + c.block);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(TextOf(r.object, kKeyTitle), c.title) << c.name;
        EXPECT_EQ(TextOf(r.object, kKeyArtist), "Artist") << c.name;
        EXPECT_EQ(TextOf(r.object, kKeyAlbum), "Album") << c.name;
        EXPECT_EQ(TextOf(r.object, kKeyComment), c.comment) << c.name;
        EXPECT_EQ(NumberOf(r.object, kKeyTrack), c.track) << c.name;
        EXPECT_EQ(NumberOf(r.object, kKeyYear), c.year) << c.name;
        EXPECT_EQ(TextOf(r.object, kKeyGenre), c.genre) << c.name;
        // The version is 11 for both forms, so it cannot be used to tell whether the block had a
        // track.
        EXPECT_EQ(NumberOf(r.object, kKeyTagVersion), 11u) << c.name;
    }
}

TEST(Id3v1Reader, MeasuresTheAudioBesideTheBlock)
{
    // At the end: the whole file, block included, is the audio size.
    ReaderRun r = ParseV1(Audio(4000000 - 128) + Block("End", "2000", "", 1, 0));
    ASSERT_TRUE(r.ok);
    // 4000000 bytes at 128000 bits per second are 250 seconds, given in milliseconds. Leaving out
    // the 128 bytes of the block would give 249992.
    EXPECT_EQ(NumberOf(r.object, kKeyDuration), 250000u);
    EXPECT_EQ(NumberOf(r.object, kKeyBitRate), 128000u);

    // At the start: the frames are read from byte 128.
    r = ParseV1(Block("Start", "2000", "", 1, 0) + Audio(4096, "\xFF\xF3\x80\x00"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(TextOf(r.object, kKeyTitle), "Start");
    // The frame header passed above is MPEG-2 Layer III at 22050 Hz, unlike the 44100 Hz of the
    // default frames, so the value shows that the rate comes from the frames behind the block.
    EXPECT_EQ(NumberOf(r.object, kKeySampleRate), 22050u);

    // A block without audio is still a block.
    r = ParseV1(Block("Alone", "2000", "", 1, 0));
    ASSERT_TRUE(r.ok);
    // There are no frames to measure, so the duration stays unset instead of being zero.
    EXPECT_FALSE(NumberOf(r.object, kKeyDuration));
}

TEST(Id3v1Reader, RefusesStreamsWithoutABlock)
{
    // The three streams are one shorter than a block, one long enough but without the mark, and
    // one that holds the mark and nothing else. None may leave a tag version behind.
    for (const Bytes& bytes : {Bytes(100, 'T'), Audio(4096), Bytes("TAG", 3)}) {
        const ReaderRun r = ParseV1(bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(NumberOf(r.object, kKeyTagVersion));
    }
}

Bytes Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// The size counts the value alone, not the key or the zero byte that ends it. The second number is
// the item's flags, all clear.
Bytes Item(const Bytes& key, const Bytes& value)
{
    return Le32(uint32_t(value.size())) + Le32(0) + key + Bytes(1, '\0') + value;
}

// Eight bytes of mark, four numbers and eight reserved bytes make 32. tagSize and count are
// written as given, so a test can make them disagree with the items.
Bytes Footer(uint32_t tagSize, uint32_t count)
{
    return "APETAGEX" + Le32(2000) + Le32(tagSize) + Le32(count) + Le32(0) + Bytes(8, '\0');
}

// The size in the footer covers the items and the 32-byte footer itself. No header is written
// before the items.
Bytes ApeTag(const Bytes& items, uint32_t count)
{
    return items + Footer(uint32_t(items.size() + 32), count);
}

ReaderRun ParseApe(const Bytes& bytes) { return RunReader<ApetagParser>(bytes); }

TEST(ApeTagReader, ReadsTheNineKeysInAnyCase)
{
    // Eleven items for nine keys: the picture's key is none of the nine and must be stepped over,
    // and the second Title shows that a later item replaces an earlier one.
    const Bytes items = Item("Title", "T\xC3\xADtulo") + Item("ARTIST", "Artist") + Item("album", "Album")
                        + Item("Comment", "Note") + Item("Genre", "Jazz") + Item("Year", "2004-05-06")
                        + Item("Track", "3/12") + Item("Composer", "Comp") + Item("Copyright", "C")
                        + Item("Cover Art (Front)", Bytes(40, '\0')) + Item("Title", "Later title");
    const ReaderRun r = ParseApe(Audio(2048) + ApeTag(items, 11));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(TextOf(r.object, kKeyTitle), "Later title");
    EXPECT_EQ(TextOf(r.object, kKeyArtist), "Artist");
    EXPECT_EQ(TextOf(r.object, kKeyAlbum), "Album");
    EXPECT_EQ(TextOf(r.object, kKeyComment), "Note");
    EXPECT_EQ(TextOf(r.object, kKeyGenre), "Jazz");
    // The year is taken from the front of the full date.
    EXPECT_EQ(NumberOf(r.object, kKeyYear), 2004u);
    EXPECT_EQ(NumberOf(r.object, kKeyTrack), 0u);
    EXPECT_EQ(TextOf(r.object, kKeyComposer), "Comp");
    EXPECT_EQ(TextOf(r.object, kKeyCopyright), "C");
}

TEST(ApeTagReader, MalformedTagsReadOnlyWhatIsThere)
{
    const Bytes good = Item("Title", "Kept");
    const struct {
        const char* name;
        Bytes bytes;
        // True means that a footer was found at the end of the stream, even if its size is
        // unusable and no item can be read. An ID3v1 block behind the tag takes the footer's place
        // at the end, so the reader finds none.
        bool ok;
        std::optional<std::string> title;
    } cases[] = {
        {"count above the items", Audio(100) + ApeTag(good + Le32(1) + Le32(0) + "Artist", 5), true, "Kept"},
        {"value past the tag", Audio(100) + ApeTag(good + Le32(1000) + Le32(0) + Bytes("Artist\0short", 12), 2), true,
         "Kept"},
        {"size below the footer", Audio(100) + Footer(8, 1), true, std::nullopt},
        {"size past the stream", Audio(100) + Footer(0x7FFFFFFF, 1), true, std::nullopt},
        {"ID3v1 after the tag", Audio(100) + ApeTag(good, 1) + Bytes("TAG") + Bytes(125, '\0'), false, std::nullopt},
        {"no footer", Audio(100), false, std::nullopt},
        {"shorter than a footer", Bytes("APETAGEX", 8), false, std::nullopt},
    };
    for (const auto& c : cases) {
        const ReaderRun r = ParseApe(c.bytes);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        // Items before the damaged one keep their values: "Kept" stays although the next item has
        // no end to its key or claims 1000 bytes.
        EXPECT_EQ(TextOf(r.object, kKeyTitle), c.title) << c.name;
    }
}

} // namespace
