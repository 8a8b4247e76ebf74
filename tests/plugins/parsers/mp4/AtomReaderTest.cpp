// The MP4 and QuickTime readers over atoms built byte by byte: which files
// they admit, what the tracks and the tag list give, and hostile sizes.
#include "KxAVReaders.h"
#include "KxMp4Atoms.h"
#include "KxParserIds.h"
#include "Mp4TestSupport.h"

#include <bit>
#include <tuple>

using namespace Kx::Parsers;
using namespace Mp4Test;
using Mp3Test::NumberOf;
using Mp3Test::RunReader;
using Mp3Test::StreamOf;
using Mp3Test::TextOf;

namespace {

// Keys spelled out by set and number. The average bit rate is a property apart from kKeyBitRate,
// and the tests below expect a file to set at most one of the two.
const Kx::PropKey kAverageBitRate{kSetCommon, 480};
const Kx::PropKey kDisc{kSetAudio, 176};
const Kx::PropKey kRating{kSetRating, 80};

// A sound track that lasts duration / timescale seconds, 5000 / 1000 = 5 s by default. The version
// selects the mdhd layout, with 32-bit times in version 0 and a 64-bit duration in version 1.
Bytes AudioTrack(uint32_t timescale = 1000, uint64_t duration = 5000, int version = 0)
{
    return Trak("soun", Header("mdhd", version, timescale, duration), Stbl(44100, 0, {100}));
}

// One file given to both readers: mp4 is the answer expected of MPG4Parser and mov that of
// MOVParser. In the table a file that the first admits is admitted by the second too, but not the
// other way round.
struct Admission {
    const char* name;
    Bytes file;
    bool mp4;
    bool mov;
};

TEST(AtomReaders, AdmitFilesByBrandAndTopLevelAtoms)
{
    const Bytes moov = Atom("moov", AudioTrack());
    const Bytes mdat = Atom("mdat", Bytes(32, 'x'));
    // An atom's size counts its own header. Size 1 moves the real size into 8 bytes after the
    // name, hence 16 + 32 for a 16-byte header and 32 bytes of data; size 0 runs to the end of the
    // file; 7 is less than the 8-byte header and is refused. MPG4Parser goes by the major brand,
    // so "abcd" with a compatible "isom" fails there.
    const Admission cases[] = {
        {"moov after mdat", Ftyp("M4A ") + Atom("free", "") + mdat + moov, true, true},
        {"moov first", Ftyp("mp42") + moov + mdat, true, true},
        {"isom brand", Ftyp("isom") + mdat + moov, true, true},
        {"3gp brand", Ftyp("3gp4") + mdat + moov, true, true},
        {"m4v brand", Ftyp("M4V ") + mdat + moov, true, true},
        {"audio-book brand", Ftyp("M4B ") + mdat + moov, true, true},
        {"QuickTime brand", Ftyp("qt  ") + mdat + moov, true, true},
        {"unknown brand with a known compatible one", Ftyp("abcd", "isom") + mdat + moov, false, true},
        {"no ftyp", Atom("wide", "") + mdat + moov, false, true},
        {"skip before moov", Ftyp("isom") + Atom("skip", "") + mdat + moov, false, true},
        {"uuid before moov", Ftyp("isom") + Atom("uuid", Bytes(16, 'u')) + mdat + moov, false, false},
        {"pnot before moov", Ftyp("qt  ") + Atom("pnot", Bytes(12, '\0')) + moov, false, true},
        {"64-bit mdat size", Ftyp("isom") + Be32(1) + "mdat" + Be64(16 + 32) + Bytes(32, 'x') + moov, true, true},
        {"moov to the end (size 0)", Ftyp("isom") + mdat + Be32(0) + "moov" + AudioTrack(), true, true},
        {"mdat to the end (size 0): no moov after it", Ftyp("isom") + Be32(0) + "mdat" + Bytes(40, 'x'), false, false},
        {"no moov", Ftyp("isom") + mdat, false, false},
        {"moov cut short", Ftyp("isom") + mdat + moov.substr(0, moov.size() - 1), false, false},
        {"mdat larger than the file", Ftyp("isom") + Be32(4000) + "mdat" + Bytes(8, 'x') + moov, false, false},
        {"size below its header", Ftyp("isom") + Be32(7) + "free" + moov, false, false},
        {"empty", "", false, false},
        {"ftyp cut short", Ftyp("isom").substr(0, 10), false, false},
    };
    for (const Admission& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunReader<MPG4Parser>(c.file).ok, c.mp4);
        EXPECT_EQ(RunReader<MOVParser>(c.file).ok, c.mov);
    }
}

TEST(AtomReaders, RefuseMovieAtomOverTheCapWithoutReadingIt)
{
    // The stream claims 8 GB so that both atoms, just under 2 GB by the 32-bit size and 6 GB by
    // the 64-bit one, fit inside it. The refusal then has to come from the cap and not from an
    // atom that passes the end.
    for (const Bytes& head : {Atom("wide", "") + Be32(0x7FFFFFF0) + "moov",
                              Atom("wide", "") + Be32(1) + "moov" + Be64(6ull << 30)}) {
        // The stream claims to be far larger than it is.
        CKxPtr<CountingStream> stream = CountingStreamOf(head, 8ull << 30);
        CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
        MOVParser reader(object);
        EXPECT_FALSE(reader.Parse(stream));
        // The headers take 8 + 8 = 16 bytes in the first case and 8 + 16 = 24 in the second, so 64
        // leaves room to read them again but not to ask for a body.
        EXPECT_LE(stream->asked, 64u); // headers only
    }
}

TEST(AtomReaders, TrackDurationAndBitRate)
{
    struct Case {
        const char* name;
        Bytes track;
        std::optional<uint64_t> ms;
        std::optional<uint64_t> bitRate;
    };
    // The rates follow from this size: 1000000 * 8 / 5 s = 1600000 bit/s, and for 0x80000000 ms,
    // about 2147483 s, 8000000 / 2147483 = 3.7, kept as 3.
    const size_t kStream = 1000000;
    const Case cases[] = {
        {"version 0", AudioTrack(1000, 5000, 0), 5000, 1600000},
        {"version 1 (64-bit duration)", AudioTrack(1000, 5000, 1), 5000, 1600000},
        {"duration of 2^31 or more reads unsigned", AudioTrack(1000, 0x80000000u, 0), 0x80000000ull, 3},
        {"timescale 0: nothing", AudioTrack(0, 5000, 0), std::nullopt, std::nullopt},
        {"duration 0: duration, no bit rate", AudioTrack(1000, 0, 0), 0, std::nullopt},
        {"no mdhd", Trak("soun", "", Stbl(44100, 0, {1})), std::nullopt, std::nullopt},
        {"neither sound nor video: skipped", Trak("text", Header("mdhd", 0, 1000, 5000), ""), std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first build only measures the file. The second sets the filler so that the total
        // comes to kStream; the 16 puts back the filler that the first size already counted, and
        // the assertion below checks the sum.
        Bytes file = File(c.track, "M4A ");
        file = File(c.track, "M4A ", kStream - file.size() + 16);
        ASSERT_EQ(file.size(), kStream);
        const auto run = RunReader<MPG4Parser>(file);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(NumberOf(run.object, kKeyDuration), c.ms);
        EXPECT_EQ(NumberOf(run.object, kKeyBitRate), c.bitRate);
        EXPECT_EQ(NumberOf(run.object, kAverageBitRate), std::nullopt);
    }
}

TEST(AtomReaders, SoundAndVideoTracks)
{
    // 10 s of video: 300 samples give 30 frames per second, 299 give 29.
    for (uint32_t samples : {300u, 299u}) {
        // The sample counts are split over two table entries, 200 + 100 or 199 + 100, so the frame
        // rate is right only if the reader adds them. The track lasts 6000 / 600 = 10 s.
        const Bytes video = Trak("vide", Header("mdhd", 0, 600, 6000), Stbl(320, 240, {samples - 100, 100}));
        const Bytes sound = Trak("soun", Header("mdhd", 0, 48000, 480000), Stbl(48000, 0, {469}));
        CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
        MPG4Parser reader(object);
        // The movie header is all zeros and still 10000 ms is expected, so MPG4Parser has to take
        // the duration from the tracks.
        const Bytes file = File(Atom("mvhd", Bytes(100, '\0')) + video + sound, "isom");
        ASSERT_TRUE(reader.Parse(StreamOf(file)));
        bool isVideo = false;
        EXPECT_TRUE(reader.GetMediaKind(&isVideo));
        EXPECT_TRUE(isVideo);
        EXPECT_EQ(NumberOf(object, kKeyMediaWidth), 320u);
        EXPECT_EQ(NumberOf(object, kKeyMediaHeight), 240u);
        EXPECT_EQ(NumberOf(object, kKeyFrameRate), samples / 10);
        EXPECT_EQ(NumberOf(object, kKeySampleRate), 48000u);
        EXPECT_EQ(NumberOf(object, kKeyDuration), 10000u);
        // Any video track sends the bit rate to the average rate.
        EXPECT_EQ(NumberOf(object, kAverageBitRate), file.size() * 8 / 10);
        EXPECT_EQ(NumberOf(object, kKeyBitRate), std::nullopt);
    }
    // A sample rate above 16 bits leaves the entry's field 0: the media's
    // time scale gives it, for either reader; a field that holds the rate wins.
    for (const auto& [field, scale, expected] : {std::tuple<uint16_t, uint32_t, uint64_t>{0, 96000, 96000},
                                                 std::tuple<uint16_t, uint32_t, uint64_t>{44100, 1000, 44100}}) {
        // The duration equals the time scale, so each track lasts one second. With 0 in the field
        // the rate falls back to 96000; with 44100 in the field the scale of 1000 is ignored.
        const Bytes track = Trak("soun", Header("mdhd", 1, scale, scale), Stbl(field, 0, {1}));
        EXPECT_EQ(NumberOf(RunReader<MPG4Parser>(File(track)).object, kKeySampleRate), expected);
        EXPECT_EQ(NumberOf(RunReader<MOVParser>(Atom("moov", track)).object, kKeySampleRate), expected);
    }
    // QuickTime's version-2 sound description: 1 in the 16-bit field, the
    // rate as a 64-bit float after it.
    const Bytes v2 = Atom("lpcm", Bytes(6, '\0') + Be16(1) + Be16(2) + Bytes(6, '\0') + Be16(3) + Be16(16)
                                      + Be16(0xFFFE) + Be16(0) + Be32(0x10000) + Be32(72)
                                      + Be64(std::bit_cast<uint64_t>(96000.0)) + Be32(2) + Bytes(20, '\0'));
    // There is no mdhd here, so the rate cannot come from a time scale and has to be read from the
    // description itself. The two words before the entry are the version with its flags and the
    // entry count.
    const Bytes v2Track = Trak("soun", "", Atom("stbl", Atom("stsd", Be32(0) + Be32(1) + v2)));
    EXPECT_EQ(NumberOf(RunReader<MOVParser>(Atom("moov", v2Track)).object, kKeySampleRate), 96000u);

    // An audio-only file leaves the media kind unknown.
    CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
    MPG4Parser reader(object);
    ASSERT_TRUE(reader.Parse(StreamOf(File(AudioTrack()))));
    bool isVideo = false;
    EXPECT_FALSE(reader.GetMediaKind(&isVideo));
}

TEST(AtomReaders, QuickTimeTakesDurationFromTheMovieHeader)
{
    // 6000 units at 600 per second: 10 s; a 2 500 000-byte stream gives 2 000 000 bit/s.
    for (int version : {0, 1}) {
        SCOPED_TRACE(version);
        // The three durations differ, 10 s in the movie header, 99 s and 1 s in the tracks, so
        // only the header's gives the expected results: 250 samples / 10 s = 25 frames per second,
        // where the video track's own second would give 250.
        const Bytes moov = Header("mvhd", version, 600, 6000) + AudioTrack(1000, 99000)
                           + Trak("vide", Header("mdhd", 0, 1000, 1000), Stbl(64, 48, {250}));
        // Built first with an empty mdat to measure the rest, then with an mdat that fills the
        // file to 2500000 bytes.
        Bytes file = Atom("wide", "") + Atom("mdat", "") + Atom("moov", moov);
        file = Atom("wide", "") + Atom("mdat", Bytes(2500000 - file.size(), '\0')) + Atom("moov", moov);
        const auto run = RunReader<MOVParser>(file);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(NumberOf(run.object, kKeyDuration), 10000u);
        EXPECT_EQ(NumberOf(run.object, kAverageBitRate), 2000000u);
        EXPECT_EQ(NumberOf(run.object, kKeyBitRate), std::nullopt);
        EXPECT_EQ(NumberOf(run.object, kKeyFrameRate), 25u);
    }
    // No movie header before the track: frame rate 0.
    const auto run = RunReader<MOVParser>(Atom("moov", Trak("vide", "", Stbl(64, 48, {250}))));
    ASSERT_TRUE(run.ok);
    // The property is there with the value 0, unlike those the reader leaves unset.
    EXPECT_EQ(NumberOf(run.object, kKeyFrameRate), 0u);
}

Bytes TagFile(const Bytes& items) { return File(AudioTrack() + Udta(items)); }

TEST(AtomReaders, TagListValues)
{
    // Some names are split into two literals because a hex escape takes every hex digit that
    // follows it, and A, a, c and d are hex digits. The track and disk values hold zero bytes, so
    // their length is given: they say 5 of 12 and 2 of 3.
    const Bytes items = Item("\xA9nam", "Title") + Item("\xA9" "ART", "Artist") + Item("\xA9" "alb", "Album")
                        + Item("\xA9wrt", "Composer") + Item("\xA9" "cmt", "Comment") + Item("\xA9url", "http://x")
                        + Item("\xA9too", "Encoder") + Item("desc", "Description") + Item("\xA9lyr", "Lyrics")
                        + Item("\xA9grp", "Grouping") + Item("trkn", Bytes("\0\0\0\x05\0\x0C\0\0", 8), 0)
                        + Item("disk", Bytes("\0\0\0\x02\0\x03", 6), 0) + Item("rtng", Bytes(1, '\x04'), 21)
                        + Item("\xA9nam", "Caf\xC3\xA9");
    const auto run = RunReader<MPG4Parser>(TagFile(items));
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(TextOf(run.object, kKeyTitle), "Café"); // the later atom wins
    EXPECT_EQ(TextOf(run.object, kKeyArtist), "Artist");
    EXPECT_EQ(TextOf(run.object, kKeyAlbum), "Album");
    EXPECT_EQ(TextOf(run.object, kKeyComposer), "Composer");
    EXPECT_EQ(TextOf(run.object, kKeyComment), "Comment");
    EXPECT_EQ(TextOf(run.object, kKeyUrl), "http://x");
    EXPECT_EQ(TextOf(run.object, kKeyEncoder), "Encoder");
    EXPECT_EQ(TextOf(run.object, kKeyDescription), "Description");
    EXPECT_EQ(TextOf(run.object, kKeyLyrics), "Lyrics");
    EXPECT_EQ(NumberOf(run.object, kKeyTrack), 5u);
    EXPECT_EQ(NumberOf(run.object, kDisc), 2u);
    // A one-byte rating is that byte, not the byte after the atom.
    EXPECT_EQ(UInt8Of(run.object, kRating), 4u);
}

TEST(AtomReaders, GenreAndYearForms)
{
    struct Case {
        Bytes item;
        std::optional<std::string> genre;
        std::optional<uint64_t> year;
    };
    // A gnre number is the ID3 genre plus one: 1 is genre 0, Blues, and 148 is genre 147. Numbers
    // 0 and 149 lie outside the list and set nothing. A date gives the year from its leading
    // digits; one without digits sets the year to 0 rather than leaving it absent.
    const Case cases[] = {
        {Item("gnre", Be16(1), 0), "Blues", std::nullopt},
        {Item("gnre", Be16(147), 0), "Jpop", std::nullopt},
        {Item("gnre", Be16(148), 0), "Synth Pop", std::nullopt}, // the last ID3 genre is reachable
        {Item("gnre", Be16(0), 0), std::nullopt, std::nullopt},
        {Item("gnre", Be16(149), 0), std::nullopt, std::nullopt},
        {Item("\xA9gen", "Ska"), "Ska", std::nullopt},
        {Item("\xA9" "day", "2011-10-13T00:00:00Z"), std::nullopt, 2011},
        {Item("\xA9" "day", "2011"), std::nullopt, 2011},
        {Item("\xA9" "day", "soon"), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const auto run = RunReader<MPG4Parser>(TagFile(c.item));
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(TextOf(run.object, kKeyGenre), c.genre);
        EXPECT_EQ(NumberOf(run.object, kKeyYear), c.year);
    }
}

TEST(AtomReaders, FreeFormCopyrightNeverOverwrites)
{
    struct Case {
        const char* name;
        Bytes items;
        std::optional<std::string> mp4;
        std::optional<std::string> mov;
    };
    const Bytes free = FreeForm("copyright", "Free");
    const Case cases[] = {
        {"alone", free, "Free", std::nullopt},
        {"cprt after it replaces it", free + Item("cprt", "Plain"), "Plain", "Plain"},
        {"cprt before it blocks it", Item("cprt", "Plain") + free, "Plain", "Plain"},
        {"other free-form names", FreeForm("iTunNORM", " 0000"), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextOf(RunReader<MPG4Parser>(TagFile(c.items)).object, kKeyCopyright), c.mp4);
        // MOVParser needs no ftyp, so a bare movie atom with the same track and items is enough.
        const Bytes mov = Atom("moov", AudioTrack() + Udta(c.items));
        EXPECT_EQ(TextOf(RunReader<MOVParser>(mov).object, kKeyCopyright), c.mov);
    }
}

TEST(AtomReaders, CoverPicture)
{
    const Bytes jpeg = "\xFF\xD8\xFF\xE0 picture";
    // The payload of a data atom follows two words, the type (13 for JPEG, 14 for PNG) and a
    // locale. With two data atoms the first is the cover, and an empty one counts as no picture.
    for (const auto& [items, expected] : std::initializer_list<std::pair<Bytes, Bytes>>{
             {Item("covr", jpeg, 13), jpeg},
             {Atom("covr", Atom("data", Be32(13) + Be32(0) + jpeg) + Atom("data", Be32(14) + Be32(0) + "second")), jpeg},
             {Item("covr", "", 13), ""},
         }) {
        CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
        MPG4Parser reader(object);
        ASSERT_TRUE(reader.Parse(StreamOf(TagFile(items))));
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (expected.empty()) {
            EXPECT_FALSE(reader.GetPicture(&data, &length));
            EXPECT_EQ(reader.PictureLength, 0u);
            continue;
        }
        ASSERT_TRUE(reader.GetPicture(&data, &length));
        // Length and bytes are compared together, so the 8 bytes of type and locale must not be
        // part of what comes back.
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(data), length), expected);
    }
}

TEST(AtomReaders, MetaWithoutVersionAndChildrenPastTheirParent)
{
    // QuickTime's meta has no version word before its children.
    const Bytes plainMeta = Atom("udta", Atom("meta", Hdlr("mdir") + Atom("ilst", Item("\xA9nam", "Plain"))));
    // The children follow the meta header directly here; a reader that skipped four bytes
    // regardless would land inside the hdlr atom and miss the list.
    EXPECT_EQ(TextOf(RunReader<MPG4Parser>(File(AudioTrack() + plainMeta)).object, kKeyTitle), "Plain");

    // An item whose size runs past the list is clipped to it: its value is
    // read from what is there and nothing outside the list.
    const Bytes item = Item("\xA9nam", "Clipped");
    // Replaces the item's own size in its first 4 bytes; the name and the data after it stay as
    // they are.
    Bytes longItem = Be32(uint32_t(item.size() + 1000)) + item.substr(4);
    Bytes longData = item;
    // Offset 8 is just past the item's header, where the data atom's size stands; its true value
    // is item.size() - 8.
    longData.replace(8, 4, Be32(uint32_t(item.size() + 500)));
    for (const Bytes& items : {longItem, longData}) {
        const auto run = RunReader<MPG4Parser>(TagFile(items));
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(TextOf(run.object, kKeyTitle), "Clipped");
    }
}

TEST(AtomReaders, EveryPrefixOfAFileIsReadSafely)
{
    // Cut anywhere, the file is refused or read, never read past its end
    // (the sanitizers watch); cut inside the movie it is refused.
    const Bytes moov = Atom("moov", Header("mvhd", 0, 600, 600) + AudioTrack()
                                        + Trak("vide", Header("mdhd", 1, 600, 600), Stbl(64, 48, {25}))
                                        + Udta(Item("\xA9nam", "T") + Item("covr", "pic") + FreeForm("copyright", "c")));
    const Bytes file = Ftyp("isom") + Atom("mdat", "xx") + moov;
    for (size_t n = 0; n <= file.size(); ++n) {
        // The movie is the last atom, so each shorter prefix lacks it or holds it cut, and only
        // the whole file is admitted.
        EXPECT_EQ(RunReader<MPG4Parser>(file.substr(0, n)).ok, n == file.size()) << n;
        RunReader<MOVParser>(file.substr(0, n)); // answers either way
        // The movie's body alone, cut anywhere, is walked without a fault.
        CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
        MPG4Parser reader(object);
        // The 8 dropped bytes are the moov header. Going straight to ParseMoov gets past the check
        // that refuses a cut movie; once n passes the body's length the whole body is used.
        const Bytes body = moov.substr(8, n < moov.size() - 8 ? n : moov.size() - 8);
        reader.ParseMoov(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    }
}

TEST(AtomReaders, WriteIsRefusedAndLeavesTheFile)
{
    const Bytes file = Atom("moov", AudioTrack());
    CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
    CKxPtr<CKxStream> stream = StreamOf(file);
    MOVParser reader(object);
    EXPECT_FALSE(reader.Write(object, stream));
    uint64_t size = 0;
    ASSERT_EQ(stream->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, file.size());
}

} // namespace
