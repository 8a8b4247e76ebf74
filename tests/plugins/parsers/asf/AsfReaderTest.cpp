// The ASF reader over built headers: what each object sets, the forms of
// the attribute values, and headers whose sizes and counts lie.
#include "AsfTestSupport.h"
#include "KxAVReaders.h"
#include "KxVideoKeys.h"

using namespace AsfTest;
using namespace Kx::Parsers;
using Mp3Test::NumberOf;
using Mp3Test::TextOf;

namespace {

// Hand-built headers go through ASFParser and what it leaves behind is compared with expected
// values. Read() parses one byte string into a fresh object and copies the reader's own results
// (picture, media kind, identifiers) into a ParseRun, because the reader is gone once Read()
// returns; tag values stay on the object and are fetched with the property helpers. Most tests run
// a table of cases, each with its own parse, so nothing set by one case can satisfy the next. A
// refused parse is a result here, not a test failure, so callers check ok themselves.
struct ParseRun {
    bool ok = false;
    CKxPtr<CKxGenObject> object;
    std::string picture;
    bool isVideo = false, kindKnown = false;
    std::u16string contentId, collectionId, groupId;
};

ParseRun Read(const Bytes& file)
{
    ParseRun r;
    r.object = Mp3Test::NewObject();
    ASFParser reader(r.object);
    r.ok = reader.Parse(Mp3Test::StreamOf(file));
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // The reader lends a pointer to its own bytes, so they are copied while it is still alive.
    if (reader.GetPicture(&data, &length))
        r.picture.assign(reinterpret_cast<const char*>(data), length);
    // isVideo keeps its false when the kind is unknown; it means something only together with
    // kindKnown.
    r.kindKnown = reader.GetMediaKind(&r.isVideo);
    r.contentId = reader.ContentId;
    r.collectionId = reader.CollectionId;
    r.groupId = reader.CollectionGroupId;
    return r;
}

// A missing property and one that does not convert to a bool both give nullopt, so a property
// stored as false stays distinct from one that was not set.
std::optional<bool> BoolOf(IKxObject* o, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> v;
    bool b = false;
    if (Kx::Failed(o->GetProperty(key, v.ResetForOutput())) || !v || Kx::Failed(v->GetBool(&b)))
        return std::nullopt;
    return b;
}

// Fetched as 8 bits and widened, so the result lies between 0 and 255.
std::optional<uint64_t> Rating(IKxObject* o)
{
    CKxPtr<IKxVariant> v;
    uint8_t n = 0;
    if (Kx::Failed(o->GetProperty(Asf::kKeyRating, v.ResetForOutput())) || !v || Kx::Failed(v->GetUInt8(&n)))
        return std::nullopt;
    return n;
}

// A failed or missing id list counts as 0 too.
uint32_t PropertyCount(IKxObject* o)
{
    CKxPtr<IKxPropIdList> ids;
    if (Kx::Failed(o->GetPropertyIds(1, ids.ResetForOutput(), nullptr)) || !ids)
        return 0;
    return ids->GetCount();
}

TEST(AsfReader, RefusesWhatHoldsNoWholeHeader)
{
    const Bytes good = File({Cd(u"T")});
    Bytes otherId = good;
    // One flipped bit in the first GUID byte; the sizes and children stay valid, so the object id
    // alone causes the refusal.
    otherId[0] ^= 1;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The header size is the 8 bytes at offset 16, so keeping bytes 0 to 15 and resuming at 24
    // swaps that field alone. The sizes tried are 2^40, 12 (less than the 30-byte preamble) and
    // 2^64 - 5, which would wrap if an offset were added to it. The last case has a sound child
    // first, then one that claims 8 bytes where the id and size already take 24.
    const Case cases[] = {
        {"empty", ""},
        {"other first id", otherId},
        {"cut in the preamble", good.substr(0, 20)},
        {"header size past the file", good.substr(0, 16) + Le(1ull << 40, 8) + good.substr(24)},
        {"header size below its preamble", good.substr(0, 16) + Le(12, 8) + good.substr(24)},
        {"header size near 2^64", good.substr(0, 16) + Le(~0ull - 4, 8) + good.substr(24)},
        {"a child smaller than its own head", File({Cd(u"T"), GuidBytes(Asf::kCodecList) + Le(8, 8) + Bytes(40, 'x')})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseRun r = Read(c.bytes);
        EXPECT_FALSE(r.ok);
        // Children are handled in file order, so the title before the bad child may already be set
        // when the parse fails; the other cases must leave the object untouched.
        if (std::string(c.name) != "a child smaller than its own head") {
            EXPECT_EQ(PropertyCount(r.object), 0u);
        }
    }
}

TEST(AsfReader, AnEmptyHeaderParsesAndSetsNothing)
{
    // The header is its 30-byte preamble alone, with a count of 0.
    const ParseRun r = Read(File({}, 0));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(PropertyCount(r.object), 0u);
    EXPECT_FALSE(r.kindKnown);
}

TEST(AsfReader, ContentDescriptionFieldsAndRating)
{
    const ParseRun r = Read(File({Cd(u"Caf\u00e9", u"Band", u"(c) Me", u"Note", u"-1")}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(TextOf(r.object, kKeyTitle), "Caf\u00e9");
    EXPECT_EQ(TextOf(r.object, Asf::kKeyAuthor), "Band");
    EXPECT_EQ(TextOf(r.object, kKeyCopyright), "(c) Me");
    EXPECT_EQ(TextOf(r.object, kKeyComment), "Note");
    EXPECT_EQ(Rating(r.object), 255u); // -1 in its low 8 bits

    // A field whose length runs past the object is an empty text.
    const Bytes body = Le(4, 2) + Le(200, 2) + Le(0, 2) + Le(0, 2) + Le(0, 2) + W(u"A");
    // The title's 4 bytes (one character and its NUL) use up the body, so the author's 200 bytes
    // have nothing behind them. The parse still succeeds, and the author is present as an empty
    // text, not missing.
    const ParseRun cut = Read(File({Obj(Asf::kContentDescription, body)}));
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(TextOf(cut.object, kKeyTitle), "A");
    EXPECT_EQ(TextOf(cut.object, Asf::kKeyAuthor), "");
}

TEST(AsfReader, AttributeValueForms)
{
    struct Case {
        const char* name;
        Bytes descriptor;
        Kx::PropKey key;
        // A case fills in text or number; the one left empty is not checked.
        std::optional<std::string> text;
        std::optional<uint64_t> number;
    };
    // Numbers keep the low bits of their width: 70000 - 65536 = 4464 for a track, and 0x12345
    // under type 5 gives 0x2345. A value shorter than its type is read from the bytes it has, so
    // 02 01 as a DWORD is 0x0102. Track and year texts yield their leading number, "7/12" giving
    // 7; an empty track stays an empty text, while "x" becomes 0.
    const Case cases[] = {
        {"name in capitals", Text(u"WM/ALBUMTITLE", u"Album"), kKeyAlbum, "Album", {}},
        {"album artist", Text(u"WM/AlbumArtist", u"Artist"), kKeyArtist, "Artist", {}},
        {"track text with total", Text(u"WM/TrackNumber", u"7/12"), kKeyTrack, {}, 7},
        {"track DWORD cut to 16 bits", Dword(u"WM/TrackNumber", 70000), kKeyTrack, {}, 4464},
        {"track empty text", Text(u"WM/TrackNumber", u""), kKeyTrack, "", {}},
        {"track not a number", Text(u"WM/TrackNumber", u"x"), kKeyTrack, {}, 0},
        {"year from a date", Text(u"WM/Year", u"2004-06-30"), kKeyYear, {}, 2004},
        {"year text", Text(u"WM/Year", u"1999"), kKeyYear, {}, 1999},
        {"year DWORD", Dword(u"WM/Year", 1999), kKeyYear, {}, 0},
        {"identifier", Text(u"Halvern/AlbumId", u"A-1"), kKeyAlbumId, "A-1", {}},
        {"MCDI bytes as text", Descriptor(u"WM/MCDI", 1, W(u"B+96")), kKeyMcdi, "B+96", {}},
        {"WORD value", Descriptor(u"WM/Genre", 5, Le(0x12345, 4)), kKeyGenre, {}, 0x2345},
        {"QWORD value", Descriptor(u"WM/Genre", 4, Le(1ull << 40, 8)), kKeyGenre, {}, 1ull << 40},
        {"short DWORD", Descriptor(u"WM/Genre", 3, Le(0x0102, 2)), kKeyGenre, {}, 0x0102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseRun r = Read(File({Ecd({c.descriptor})}));
        ASSERT_TRUE(r.ok);
        if (c.text) {
            EXPECT_EQ(TextOf(r.object, c.key), *c.text);
        }
        if (c.number) {
            EXPECT_EQ(NumberOf(r.object, c.key), *c.number);
        }
    }
    const ParseRun vbr = Read(File({Ecd({Descriptor(u"IsVBR", 2, Le(1, 4))})}));
    EXPECT_EQ(BoolOf(vbr.object, Asf::kKeyVbr), true);
    // The text "1" does not count as true, yet the property is still set, to false.
    const ParseRun notVbr = Read(File({Ecd({Text(u"IsVBR", u"1")})}));
    EXPECT_EQ(BoolOf(notVbr.object, Asf::kKeyVbr), false);
}

TEST(AsfReader, DescriptorsThatLieAboutTheirLengthsAreNotRead)
{
    // A count above what is there, a value length past the body, an
    // unknown type skipped: the descriptors before stay read.
    const Bytes good = Text(u"WM/Genre", u"Rock");
    const Bytes past = Le(18, 2) + W(u"WM/Composer") + Le(0, 2) + Le(60000, 2) + W(u"x");
    // The type 9 descriptor also bears the mood's name. The walk has to step over its two value
    // bytes to reach the text that follows, which supplies "Calm".
    const ParseRun r = Read(File({Ecd({good, Descriptor(u"WM/Mood", 9, "zz"), Text(u"WM/Mood", u"Calm"), past})}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(TextOf(r.object, kKeyGenre), "Rock");
    EXPECT_EQ(TextOf(r.object, Asf::kKeyMood), "Calm");
    EXPECT_EQ(TextOf(r.object, kKeyComposer), std::nullopt);
    // The count says 500 and one descriptor follows; running out of descriptors does not fail the
    // parse.
    Bytes body = Le(500, 2) + good;
    EXPECT_TRUE(Read(File({Obj(Asf::kExtendedContentDescription, body)})).ok);
}

TEST(AsfReader, PicturesTheLastWinsAndOneThatDoesNotFitFails)
{
    const ParseRun two = Read(File({Ecd({Descriptor(u"WM/Picture", 1, PictureValue("first")),
                                    Descriptor(u"WM/Picture", 1, PictureValue("second"))})}));
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(two.picture, "second");
    Bytes bad = PictureValue("abc");
    // Byte 0 of a picture value is its type and bytes 1 to 4 are the picture length, here 1000
    // with 3 bytes present. This fails the whole parse, unlike a descriptor that overruns the
    // body.
    bad.replace(1, 4, Le(1000, 4));
    EXPECT_FALSE(Read(File({Ecd({Descriptor(u"WM/Picture", 1, bad)})})).ok);
}

TEST(AsfReader, StreamsDurationAndBitRates)
{
    // 5.1 s of play with 3.1 s of preroll: 2 s of sound.
    const Bytes file = File({FileProps(40000, 51000000, 3100), AudioStream(44100, 100)});
    // The built file is 344 bytes long: 230 of header and 114 of data object. Two seconds at 100
    // bytes take 200, leaving 144, or 72 a second, so the video rate is 576 bits. The real length
    // is used; the 40000 in the file properties plays no part.
    const ParseRun audio = Read(file);
    ASSERT_TRUE(audio.ok);
    EXPECT_EQ(NumberOf(audio.object, kKeyDuration), 2000u);
    EXPECT_EQ(NumberOf(audio.object, kKeySampleRate), 44100u);
    EXPECT_EQ(NumberOf(audio.object, kKeyBitRate), 800u);
    // What the file holds beyond the audio, per second, in bits.
    EXPECT_EQ(NumberOf(audio.object, kKeyVideoBitRate), 8 * ((file.size() - 2 * 100) / 2));

    struct Case {
        const char* name;
        std::vector<Bytes> children;
        // ~0 marks a case where the property must not be set at all.
        uint64_t videoBitRate;
    };
    // Two seconds at 8000 bytes are 16000, far more than the 344 bytes of the second file; the
    // difference has to stop at 0, since an unsigned result would wrap to a huge rate.
    const Case cases[] = {
        {"audio before the file properties", {AudioStream(44100, 8000), FileProps(40000, 51000000, 3100)}, 0},
        {"audio larger than the file, never negative", {FileProps(100, 51000000, 3100), AudioStream(44100, 8000)}, 0},
        {"one bit-rate record sets nothing", {Bitrates({64000})}, ~0ull},
        {"the second bit-rate record", {Bitrates({64000, 200000})}, 200000},
        {"extended stream properties, last wins",
         {Bitrates({64000, 200000}),
          Obj(Asf::kExtendedStreamProperties, Bytes(16, '\0') + Le(300000, 4) + Bytes(32, '\0') + Le(400000, 8) + Bytes(4, '\0'))},
         300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseRun r = Read(File(c.children));
        ASSERT_TRUE(r.ok);
        if (c.videoBitRate == ~0ull) {
            EXPECT_EQ(NumberOf(r.object, kKeyVideoBitRate), std::nullopt);
        } else {
            EXPECT_EQ(NumberOf(r.object, kKeyVideoBitRate), c.videoBitRate);
        }
    }
    const ParseRun esp = Read(File({Obj(Asf::kExtendedStreamProperties,
                                   Bytes(16, '\0') + Le(300000, 4) + Bytes(32, '\0') + Le(400000, 8) + Bytes(4, '\0'))}));
    // 400000 units of 100 ns are 40 ms a frame, hence 25 frames a second.
    EXPECT_EQ(NumberOf(esp.object, kKeyFrameRate), 25u);

    const ParseRun video = Read(File({VideoStream(640, 480)}));
    EXPECT_EQ(NumberOf(video.object, kKeyMediaWidth), 640u);
    EXPECT_EQ(NumberOf(video.object, kKeyMediaHeight), 480u);
}

TEST(AsfReader, CodecListGivesTheKindAndOverridesTheRates)
{
    // The audio stream alone would give 64000 bits (8000 * 8) and 44100 Hz; the description in the
    // codec list comes later and replaces both.
    const ParseRun r = Read(File({AudioStream(44100, 8000), Codecs({{2, u"128 kbps, 48 kHz, stereo 1-pass CBR"}})}));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.kindKnown);
    EXPECT_FALSE(r.isVideo);
    EXPECT_EQ(NumberOf(r.object, kKeyBitRate), 128000u);
    EXPECT_EQ(NumberOf(r.object, kKeySampleRate), 48000u);

    // One video entry (type 1) makes the file a video even after an audio entry (type 2). "44 kHz"
    // is taken literally as 44000, not rounded to the usual 44100.
    const ParseRun v = Read(File({Codecs({{2, u"64 kbps, 44 kHz, stereo"}, {1, u""}})}));
    EXPECT_TRUE(v.kindKnown);
    EXPECT_TRUE(v.isVideo);
    EXPECT_EQ(NumberOf(v.object, kKeyBitRate), 64000u);
    EXPECT_EQ(NumberOf(v.object, kKeySampleRate), 44000u);

    // A count far above the entries there: the walk stops at the body's end.
    Bytes body = Bytes(16, '\0') + Le(0xFFFFFFFF, 4) + Le(2, 2) + Le(1, 2) + W(u"");
    EXPECT_TRUE(Read(File({Obj(Asf::kCodecList, body)})).ok);
}

TEST(AsfReader, EncryptionAndIdentifiers)
{
    // Without an encryption object the property is absent, not false.
    const ParseRun plain = Read(File({Cd(u"T")}));
    EXPECT_EQ(BoolOf(plain.object, Asf::kKeyDrm), std::nullopt);
    const ParseRun drm = Read(File({Obj(Asf::kContentEncryption, Bytes(16, '\0'))}));
    EXPECT_EQ(BoolOf(drm.object, Asf::kKeyDrm), true);

    // One metadata library record: two zero fields, the name's length in bytes with its NUL, type
    // 6, a 32-bit value length of 16, then the name and the GUID.
    auto record = [](const std::u16string& name, const Kx::Guid& g) {
        const Bytes n = W(name);
        return Le(0, 2) + Le(0, 2) + Le(n.size(), 2) + Le(6, 2) + Le(16, 4) + n + GuidBytes(g);
    };
    const Kx::Guid id = Kx::Guid::FromString("{01234567-89ab-cdef-0123-456789abcdef}");
    const Bytes library = Obj(Asf::kMetadataLibrary, Le(3, 2) + record(u"WM/WMContentID", id)
                                                         + record(u"WM/wmcollectionid", id)
                                                         + record(u"WM/WMCollectionGroupID", id));
    // The library is nested: the extension body has 18 bytes and a 32-bit length before its inner
    // objects, so the reader must descend into it to find the records.
    const Bytes extension = Obj(Asf::kHeaderExtension, Bytes(16, '\0') + Le(6, 2) + Le(library.size(), 4) + library);
    const ParseRun r = Read(File({extension}));
    ASSERT_TRUE(r.ok);
    // Identifiers are members of the reader, not properties, and hold the GUID as text in braces.
    EXPECT_EQ(r.contentId, u"{01234567-89ab-cdef-0123-456789abcdef}");
    EXPECT_EQ(r.collectionId, u""); // names are matched exactly
    EXPECT_EQ(r.groupId, u"{01234567-89ab-cdef-0123-456789abcdef}");
}

} // namespace
