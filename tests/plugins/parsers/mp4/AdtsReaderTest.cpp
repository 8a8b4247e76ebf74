// The ADTS reader over frames built byte by byte.
#include "KxAVReaders.h"
#include "Mp4TestSupport.h"

using namespace Kx::Parsers;
using namespace Mp4Test;
using Mp3Test::NumberOf;
using Mp3Test::RunReader;

namespace {

// One input file and what AACParser must answer for it: ok is the result of Parse, and an empty
// optional means the property must be absent, not zero.
struct Case {
    const char* name;
    Bytes file;
    bool ok;
    std::optional<uint64_t> rate, ms, bitRate;
};

TEST(AdtsReader, MeasuresFrames)
{
    // 1000 frames of 418 bytes at 44100 Hz: 43.07 frames a second, 23.2 s
    // (whole seconds kept), 18001 bytes a second.
    const Bytes frames = AdtsFrames(1000, 418);
    const Bytes id3 = Mp3Test::Tag(3, Mp3Test::Frame(3, "TIT2", Mp3Test::Text("T")));
    // The first frame starts at offset 3 and is missed; with the filler byte the other ten start
    // at 3 + 418 + 1 = 422, which is even. Ten frames last under a second, so this file has a rate
    // but no duration.
    Bytes odd = Bytes(3, 'x') + AdtsFrame(418) + Bytes(1, 'x') + AdtsFrames(10, 418);
    // The expected numbers follow from 1024 samples in a frame. At 48 kHz that is 46.875 frames a
    // second: 100 frames last 2.13 s, kept as 2000 ms, and 300 * 46.875 = 14062.5 bytes, cut to
    // 14062 before the multiplication by 8 gives 112496.
    const Case cases[] = {
        {"1000 frames", frames, true, 44100, 23000, 144008},
        {"after an ID3v2 tag", id3 + frames, true, 44100, 23000, 144008},
        {"shorter than a second: no duration", AdtsFrames(20, 418), true, 44100, std::nullopt, 144008},
        {"48 kHz", AdtsFrames(100, 300, 3), true, 48000, 2000, 112496},
        {"8 kHz", AdtsFrames(100, 200, 11), true, 8000, 12000, 12496},
        {"a sync at an odd offset is not seen; the walk goes on at the next even one", odd, true, 44100,
         std::nullopt, 144008},
        {"reserved sampling index on the first frame: nothing set", AdtsFrames(100, 300, 13), true, std::nullopt,
         std::nullopt, std::nullopt},
        {"empty", "", false, std::nullopt, std::nullopt, std::nullopt},
        {"no frames (an MP4 file)", Ftyp("M4A ") + Atom("moov", Bytes(64, '\0')), false, std::nullopt,
         std::nullopt, std::nullopt},
        {"a lone sync pattern in other data", Bytes(100, 'a') + "\xFF\xF1" + Bytes(100, 'a'), false, std::nullopt,
         std::nullopt, std::nullopt},
        {"a tag larger than the file", Bytes("ID3\x03\0\0\x7F\x7F\x7F\x7F", 10) + frames.substr(0, 100), false,
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = RunReader<AACParser>(c.file);
        EXPECT_EQ(run.ok, c.ok);
        EXPECT_EQ(NumberOf(run.object, kKeySampleRate), c.rate);
        EXPECT_EQ(NumberOf(run.object, kKeyDuration), c.ms);
        EXPECT_EQ(NumberOf(run.object, kKeyBitRate), c.bitRate);
    }
}

TEST(AdtsReader, WalksALongFileAWindowAtATime)
{
    // 4 MB of frames: never one read of the whole file, each byte read about once.
    const Bytes file = AdtsFrames(10000, 418);
    CKxPtr<CountingStream> stream = CountingStreamOf(file);
    CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
    AACParser reader(object);
    ASSERT_TRUE(reader.Parse(stream));
    EXPECT_LE(stream->largest, 64u * 1024);
    // The slack is two windows of 64 KB, 131072 bytes on a file of 4180000, so a walk that read
    // its windows twice would fail.
    EXPECT_LE(stream->got, file.size() + 2 * 64 * 1024);
    EXPECT_EQ(NumberOf(object, kKeyDuration), 232000u); // 10000 frames at 43.07 a second
    EXPECT_EQ(NumberOf(object, kKeyBitRate), 144008u);
}

TEST(AdtsReader, EveryPrefixIsReadSafelyAndRewinds)
{
    const Bytes file = Mp3Test::Tag(3, "") + AdtsFrames(5, 40) + AdtsFrame(9);
    for (size_t n = 0; n <= file.size(); ++n) {
        CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
        CKxPtr<CKxStream> stream = Mp3Test::StreamOf(file.substr(0, n));
        AACParser reader(object);
        reader.Parse(stream); // either answer; no fault
        // The stream is back at its start for the next reader.
        uint8_t first = 0;
        uint32_t one = 1;
        // The file opens with an ID3v2 tag, so its first byte is 'I'; a stream left at a frame
        // would give 0xFF instead. The empty prefix has no byte to check.
        if (n > 0) {
            ASSERT_EQ(stream->Read(&one, &first, 0), Kx::KX_OK);
            EXPECT_EQ(first, uint8_t('I'));
        }
    }
}

} // namespace
