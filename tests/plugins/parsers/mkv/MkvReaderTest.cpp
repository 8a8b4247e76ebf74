// The Matroska reader over built files: duration and bit rate under each
// time scale, the title and its fall-back to the object's name, the track
// values, and files whose sizes, lengths or nesting are hostile.
#include "KxAVReaders.h"
#include "KxObjectItf.h"
#include "KxParserIds.h"
#include "MkvTestSupport.h"

#include <gtest/gtest.h>

using namespace Kx::Parsers;
using namespace MkvTest;
using Mp3Test::NumberOf;
using Mp3Test::RunReader;
using Mp3Test::TextOf;

namespace {

// The bit rate the reader leaves on the object is read back through this key, in bits per second.
constexpr Kx::PropKey kBitRate{kSetCommon, 480};
// The key under which a test stores an object's name before parsing, so that the reader has
// something to fall back on when the file holds no title.
constexpr Kx::PropKey kObjectName{Kx::kObjectCategory, 96};

Bytes Info(const Bytes& children) { return El(kMkvInfo, children); }
Bytes Tracks(const Bytes& children) { return El(kMkvTracks, children); }
// `more` goes into the track entry after the Video element and after the track type, so a frame
// duration passed here is met once the reader can know the track is video.
Bytes VideoTrack(uint64_t width, uint64_t height, const Bytes& more = {})
{
    return El(kMkvTrackEntry, UInt(kMkvTrackType, 1) + El(kMkvVideo, UInt(kMkvPixelWidth, width) + UInt(kMkvPixelHeight, height)) + more);
}

} // namespace

// A duration is a float counted in units of the time scale, which is in nanoseconds. 5000000 units
// of 1000 ns and 5000 units of the default 1000000 ns both come to 5000 ms.
TEST(MkvReader, DurationFollowsTheTimeScaleAndBitRateIsInBitsPerSecond)
{
    struct Case {
        const char* name;
        Bytes info;
        size_t fileSize; // the file is padded with a Void to this size (0: as built)
        uint64_t ms;
        // In a row with a nonzero duration, nullopt means the bit rate is not checked; with a zero
        // duration it means there must be none.
        std::optional<uint64_t> bitRate;
    };
    // The scale counts only if it stands before the duration: applied afterwards, 1000 would turn
    // 5000 ms into 5. Fractions are cut, so 1500.5 gives 1500, and a negative duration reads as 0.
    // The rate covers the whole file: 625000 bytes * 8 / 5 s = 1000000.
    const Case cases[] = {
        {"default scale", Float8(kMkvDuration, 5000.0), 0, 5000, std::nullopt},
        {"microsecond scale", UInt(kMkvTimecodeScale, 1000) + Float8(kMkvDuration, 5000000.0), 0, 5000, std::nullopt},
        {"single precision", Float4(kMkvDuration, 1500.5f), 0, 1500, std::nullopt},
        {"625000 bytes over 5 s", Float8(kMkvDuration, 5000.0), 625000, 5000, 1000000},
        {"a later scale leaves the duration", Float8(kMkvDuration, 5000.0) + UInt(kMkvTimecodeScale, 1000), 0, 5000,
         std::nullopt},
        {"a zero scale keeps the default", UInt(kMkvTimecodeScale, 0) + Float8(kMkvDuration, 5000.0), 0, 5000,
         std::nullopt},
        {"zero duration, no bit rate", Float8(kMkvDuration, 0.0), 0, 0, std::nullopt},
        {"negative duration", Float8(kMkvDuration, -5.0), 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = File(Info(c.info));
        if (c.fileSize) {
            // The file is first built without padding to learn its size, then rebuilt with a Void
            // filling the difference. This works only while the larger Segment keeps a size field
            // of the same width, which the assertion below confirms.
            file = File(Info(c.info) + Void(c.fileSize - file.size()));
            ASSERT_EQ(file.size(), c.fileSize);
        }
        auto r = RunReader<MKAVParser>(file);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(NumberOf(r.object, kKeyDuration), c.ms);
        if (c.bitRate) {
            EXPECT_EQ(NumberOf(r.object, kBitRate), c.bitRate);
        } else if (c.ms == 0) {
            EXPECT_EQ(NumberOf(r.object, kBitRate), std::nullopt);
        }
    }
}

TEST(MkvReader, TitleComesFromTheFileElseFromTheObjectName)
{
    // From the file; zero padding after it is not part of it.
    auto r = RunReader<MKAVParser>(File(Info(El(kMkvTitle, Bytes("Test\0\0", 6)))));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(TextOf(r.object, kKeyTitle), "Test");

    // Parses into an object that already has a name and, if `title` is not null, a title. Both
    // must be set before Parse, as the fall-back is decided there.
    const auto withName = [](const Bytes& file, const char16_t* title) {
        CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
        CKxPtr<CKxVariant> name(new CKxVariant(u"Clip name"));
        EXPECT_EQ(object->SetProperty(kObjectName, name), Kx::KX_OK);
        if (title) {
            CKxPtr<CKxVariant> t(new CKxVariant(title));
            EXPECT_EQ(object->SetProperty(kKeyTitle, t), Kx::KX_OK);
        }
        MKAVParser reader(object);
        EXPECT_TRUE(reader.Parse(Mp3Test::StreamOf(file)));
        return TextOf(object, kKeyTitle);
    };
    // The three calls fix the order: the name is used only when neither the file nor the object
    // has a title, a title already on the object survives a file without one, and a title in the
    // file beats the name.
    EXPECT_EQ(withName(File(Info(Float8(kMkvDuration, 1.0))), nullptr), "Clip name");
    EXPECT_EQ(withName(File(Info(Float8(kMkvDuration, 1.0))), u"Kept"), "Kept");
    EXPECT_EQ(withName(File(Info(El(kMkvTitle, "Inside"))), nullptr), "Inside");
}

TEST(MkvReader, TracksGiveSizeFrameRateAndSampleRate)
{
    // If this frame duration were taken for a video one it would give 1000000000 / 21333333 = 46
    // frames per second, so a wrong reading would show, both alone and after the video track's 25.
    const Bytes audio = El(kMkvTrackEntry, UInt(kMkvTrackType, 2) + UInt(kMkvDefaultDuration, 21333333)
                                               + El(kMkvAudio, Float8(kMkvSamplingFrequency, 44100.0)));
    struct Case {
        const char* name;
        Bytes tracks;
        std::optional<uint64_t> width, height, frameRate, sampleRate;
    };
    // Values from several tracks gather on one object, so a size and a frame rate may come from
    // different entries. A frame duration is in nanoseconds, 1000000000 / 40000000 = 25, and a
    // rate of 29.97 is cut to 29.
    const Case cases[] = {
        {"video with a frame rate", VideoTrack(1280, 720) + El(kMkvTrackEntry, El(kMkvVideo, Float4(kMkvFrameRate, 29.97f))),
         1280, 720, 29, std::nullopt},
        {"frame rate from the frame duration", VideoTrack(640, 480, UInt(kMkvDefaultDuration, 40000000)) + audio, 640, 480,
         25, 44100},
        {"an audio frame duration is no frame rate", audio, std::nullopt, std::nullopt, std::nullopt, 44100},
        {"a later track replaces an earlier one", VideoTrack(320, 240) + VideoTrack(1920, 1080), 1920, 1080,
         std::nullopt, std::nullopt},
        {"a track of unknown size runs to the end of Tracks",
         Id(kMkvTrackEntry) + Bytes("\xFF", 1) + El(kMkvVideo, UInt(kMkvPixelWidth, 99)), 99, std::nullopt,
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RunReader<MKAVParser>(File(Info(Float8(kMkvDuration, 1000.0)) + Tracks(c.tracks)));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(NumberOf(r.object, kKeyMediaWidth), c.width);
        EXPECT_EQ(NumberOf(r.object, kKeyMediaHeight), c.height);
        EXPECT_EQ(NumberOf(r.object, kKeyFrameRate), c.frameRate);
        EXPECT_EQ(NumberOf(r.object, kKeySampleRate), c.sampleRate);
    }
}

TEST(MkvReader, TheFirstInfoOfASegmentIsItsInfo)
{
    // A second Info is what a title write cut short leaves; other readers
    // take the first, and so does this one. A second Segment has its own.
    const Bytes first = Info(UInt(kMkvTimecodeScale, 1000000) + Float8(kMkvDuration, 1000.0) + El(kMkvTitle, "First"));
    // Five units of 1000 ns are far below a millisecond, so a scale or duration taken from this
    // Info would spoil the 1000 ms expected below.
    const Bytes second = Info(UInt(kMkvTimecodeScale, 1000) + Float8(kMkvDuration, 5.0) + El(kMkvTitle, "Second"));
    auto one = RunReader<MKAVParser>(File(first + Tracks(VideoTrack(4, 3)) + second));
    EXPECT_TRUE(one.ok);
    EXPECT_EQ(TextOf(one.object, kKeyTitle), "First");
    EXPECT_EQ(NumberOf(one.object, kKeyDuration), 1000u);
    // Two complete files end to end: the first-Info rule starts afresh with the second Segment,
    // whose title then replaces the earlier one.
    auto two = RunReader<MKAVParser>(File(first) + File(second));
    EXPECT_TRUE(two.ok);
    EXPECT_EQ(TextOf(two.object, kKeyTitle), "Second");
}

TEST(MkvReader, HostileStructureIsRefusedOrCutWithoutOverreach)
{
    const Bytes info = Info(Float8(kMkvDuration, 1000.0) + El(kMkvTitle, "T"));
    // Cutting this at 20 bytes stops inside the 32-byte block, and at 3 bytes inside the four-byte
    // cluster id.
    const Bytes cluster = El(0x1F43B675, UInt(0xE7, 0) + El(0xA3, Bytes(32, 'x')));
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        // Independent of `ok`: a title met before the walk fails stays on the object even though
        // Parse returns false.
        bool titleRead;
    };
    // What matters is which end an element overruns. Running past the end of the file within a
    // Segment is a cut and still succeeds, while running past a Segment that is all there is
    // refused. The 5 GiB Void also needs more than 32 bits for its size.
    const Case cases[] = {
        {"not EBML", Bytes("RIFF") + File(info).substr(4), false, false},
        {"empty", Bytes(), false, false},
        {"plain file", File(info), true, true},
        {"unknown-size Segment runs to the end",
         kEbmlHeader + Id(kMkvSegment) + Bytes("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + info, true, true},
        {"unknown-size cluster before Info is entered",
         kEbmlHeader + Id(kMkvSegment) + Bytes("\xFF", 1) + Id(0x1F43B675) + Bytes("\xFF", 1) + El(0xA3, "abc") + info,
         true, true},
        {"unknown size outside a Segment", kEbmlHeader + Id(0x1F43B675) + Bytes("\xFF", 1) + File(info), false, false},
        // A file cut short (a download that stopped) keeps what it holds.
        {"Segment larger than the file", kEbmlHeader + Id(kMkvSegment) + Size(1000, 8) + info, true, true},
        {"file cut inside a cluster", kEbmlHeader + Id(kMkvSegment) + Size(1000, 8) + info + cluster.substr(0, 20),
         true, true},
        {"file cut inside a header", kEbmlHeader + Id(kMkvSegment) + Size(1000, 8) + info + cluster.substr(0, 3),
         true, true},
        {"unknown-size Segment cut inside a cluster",
         kEbmlHeader + Id(kMkvSegment) + Bytes("\xFF", 1) + info + cluster.substr(0, 20), true, true},
        {"file cut inside Info", kEbmlHeader + Id(kMkvSegment) + Size(1000, 8) + info.substr(0, 8), true, false},
        {"cut element outside a Segment", kEbmlHeader + El(0xEC, Bytes(8, '\0')).substr(0, 5), false, false},
        // What an Info added at the end by a write cut short leaves.
        {"cut element after a Segment", File(info) + info.substr(0, 9), true, true},
        {"cut header after a Segment", File(info) + info.substr(0, 2), true, true},
        {"element past the Segment", File(Id(kMkvVoid) + Size(5ull << 30) + info), false, false},
        {"Info larger than the Segment", File(Id(kMkvInfo) + Size(info.size() + 1) + info.substr(5)), false, false},
        {"size field of nine bytes", File(info + Id(kMkvVoid) + Bytes(1, '\0') + Bytes(9, '\x80')), false, true},
        {"id of five bytes after Info", File(info + Bytes("\x08\x11\x22\x33\x44\x80", 6)), false, true},
        {"clusters skipped by their sizes", File(info + cluster + cluster), true, true},
        {"Info of unknown size", File(Id(kMkvInfo) + Bytes("\xFF", 1) + El(kMkvTitle, "T")), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RunReader<MKAVParser>(c.file);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(TextOf(r.object, kKeyTitle).has_value(), c.titleRead);
    }

    // Deep nesting inside Tracks stops at the cap; the walk still ends.
    Bytes nested = UInt(kMkvPixelWidth, 7);
    // Builds from the inside out, so the width lies under 200 nested elements.
    for (int i = 0; i < 200; ++i)
        nested = El(i % 2 ? kMkvVideo : kMkvTrackEntry, nested);
    auto deep = RunReader<MKAVParser>(File(Tracks(nested)));
    EXPECT_TRUE(deep.ok);
    EXPECT_EQ(NumberOf(deep.object, kKeyMediaWidth), std::nullopt);

    // A child that claims more than its parent holds ends that walk.
    auto overrun = RunReader<MKAVParser>(
        File(Tracks(El(kMkvTrackEntry, Id(kMkvVideo) + Size(50) + UInt(kMkvPixelWidth, 7)) + VideoTrack(1, 2))));
    // Unlike an overrun directly in a Segment, one inside Tracks does not fail the parse. It does
    // end the walk there, so the sound 1 by 2 track after it is not read either.
    EXPECT_TRUE(overrun.ok);
    EXPECT_EQ(NumberOf(overrun.object, kKeyMediaWidth), std::nullopt);
}
