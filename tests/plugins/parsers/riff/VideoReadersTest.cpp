// The MPEG program-stream and AVI readers over built files: the header
// fields, the rate tables, the duration estimates and hostile sizes.
#include "KxAVReaders.h"
#include "KxParserIds.h"
#include "KxVideoKeys.h"
#include "RiffTestSupport.h"

using namespace Kx::Parsers;
using namespace Mp3Test;
using namespace RiffTest;

namespace {

using Opt = std::optional<uint64_t>;
// A value that must be there, whatever it is (an estimate from a built
// file's size that the case does not pin).
constexpr uint64_t kAny = UINT64_MAX;

// An empty field means the property must be absent, which differs from 0: a property that is there
// with the value 0. A default VideoValues therefore asks that none of the seven be set.
struct VideoValues {
    Opt width, height, frameRate, videoBitRate, durationMs, sampleRate, audioBitRate;
};

// kAny has its meaning in videoBitRate alone; in another field it would be compared as a plain
// number.
void ExpectValues(IKxObject* o, const VideoValues& v)
{
    EXPECT_EQ(NumberOf(o, kKeyMediaWidth), v.width);
    EXPECT_EQ(NumberOf(o, kKeyMediaHeight), v.height);
    EXPECT_EQ(NumberOf(o, kKeyFrameRate), v.frameRate);
    // An empty videoBitRate does not equal kAny, so it takes the else branch and still demands
    // absence.
    if (v.videoBitRate == kAny) {
        EXPECT_TRUE(NumberOf(o, kKeyVideoBitRate));
    } else {
        EXPECT_EQ(NumberOf(o, kKeyVideoBitRate), v.videoBitRate);
    }
    EXPECT_EQ(NumberOf(o, kKeyDuration), v.durationMs);
    EXPECT_EQ(NumberOf(o, kKeySampleRate), v.sampleRate);
    EXPECT_EQ(NumberOf(o, kKeyBitRate), v.audioBitRate);
}

// A sequence header: 352 x 240, the frame-rate code, the 18-bit rate value.
Bytes Sequence(uint8_t rateCode, uint32_t rateValue = 0x3FFFF)
{
    // The bytes 16 00 F0 hold two 12-bit numbers, 0x160 = 352 and 0x0F0 = 240. The rate value is
    // split 8 + 8 + 2 bits, with 0x20 as the marker bit after it: 1000 gives 00 FA 20 and counts
    // units of 400 bit/s. The explicit length 7 keeps the zero bytes of the literal.
    return Bytes("\0\0\1\xB3\x16\x00\xF0", 7) + char(0x10 | rateCode) + char(rateValue >> 10) + char(rateValue >> 2)
           + char(((rateValue & 3) << 6) | 0x20) + Bytes(4, '\0');
}
// An MPEG-1 audio packet: stuffing, buffer size, a time stamp, then the frame header.
Bytes AudioPacket(const Bytes& header)
{
    const Bytes payload = Bytes("\xFF\xFF\x40\x20\x21\x00\x01\x00\x01", 9) + header + Bytes(8, '\0');
    // The packet length is big-endian and counts only what follows it: 9 + 3 + 8 = 20 bytes for a
    // three-byte header.
    return Bytes("\0\0\1\xC0", 4) + char(payload.size() >> 8) + char(payload.size()) + payload;
}

TEST(MpegPsReader, HeadersAndEstimate)
{
    struct Case {
        const char* name;
        Bytes file;
        VideoValues v;
    };
    const Bytes pack = Bytes("\0\0\1\xBA\x21\0\1\0\1\x80\0\1", 12);
    const Bytes video = Sequence(3, 1000); // 400000 bit/s
    const Bytes audio = AudioPacket("\xFF\xFD\x90"); // MPEG-1 Layer II, 160 kbit/s, 44100 Hz
    Bytes sized = pack + video + audio;
    // 560000 is the sum of both bit rates, so the estimate is 10 s. The zero fill adds no further
    // start codes.
    sized.resize(700000, '\0'); // 8 x 700000 / 560000 s
    // Without a sequence header the video properties are absent, while missing audio gives 0 for
    // both audio values. Frame rates are whole numbers, but not by one rounding rule: 29.97 is
    // expected as 29 and 59.94 as 60. The marker 0x3FFFF is multiplied like any other value:
    // 262143 x 400 = 104857200.
    const Case cases[] = {
        {"video and audio", sized, {352, 240, 25, 400000, 10000, 44100, 160000}},
        {"frame rate 29.97", Sequence(4, 1000), {352, 240, 29, 400000, std::nullopt, 0, 0}},
        {"frame rate 59.94", Sequence(7, 1000), {352, 240, 60, 400000, std::nullopt, 0, 0}},
        {"frame rate 60", Sequence(8, 1000), {352, 240, 60, 400000, std::nullopt, 0, 0}},
        {"frame rate code 0", Sequence(0, 1000), {352, 240, 0, 400000, std::nullopt, 0, 0}},
        {"frame rate code 9", Sequence(9, 1000), {352, 240, 0, 400000, std::nullopt, 0, 0}},
        {"variable rate marker", Sequence(3), {352, 240, 25, 104857200, std::nullopt, 0, 0}},
        {"layer I index 11", pack + AudioPacket("\xFF\xFF\xB0"),
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 44100, 352000}},
        {"MPEG-2 layer III", pack + AudioPacket("\xFF\xF3\x90"),
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 22050, 80000}},
        {"MPEG-2.5 layer III", pack + AudioPacket("\xFF\xE3\x88"),
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 8000, 64000}},
        {"free-format index", pack + AudioPacket("\xFF\xFD\x00"),
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 44100, 0}},
        // A reserved version or layer is no frame header: the scan goes on.
        {"reserved layer passed over", pack + AudioPacket(Bytes("\xFF\xF9\x90\xFF\xFB\x90", 6)),
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 44100, 128000}},
        {"sequence cut short", Bytes("\0\0\1\xB3\x16\x00\xF0\x13", 8),
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRun r = RunReader<MPEGParser>(c.file);
        // A bare sequence header with no pack before it is accepted, and so is one cut short.
        EXPECT_TRUE(r.ok);
        ExpectValues(r.object, c.v);
    }
    // Bytes with no start code of a program stream are not one: nothing set.
    for (const Bytes& other : {Bytes(), Bytes("not a media file"), Bytes(4096, '\xFF'), Bytes("\0\0\1\xB4 other", 10)}) {
        ReaderRun r = RunReader<MPEGParser>(other);
        EXPECT_FALSE(r.ok);
        ExpectValues(r.object, {});
    }
}

TEST(MpegPsReader, NeverWrites)
{
    CKxPtr<CKxGenObject> object = NewObject();
    MPEGParser reader(object);
    CKxPtr<CKxStream> stream = StreamOf(Sequence(3));
    EXPECT_FALSE(reader.Write(object, stream));
    // Starting from 0 means that a GetSize which stored nothing could not pass the comparison
    // below.
    uint64_t size = 0;
    EXPECT_EQ(stream->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, Sequence(3).size());
}

// A main AVI header of the given size.
Bytes Avih(uint32_t width, uint32_t height) { return Chunk("avih", Bytes(32, '\0') + Le32(width) + Le32(height) + Bytes(16, '\0')); }
// The type must be four bytes long, or every later field moves. Rate over scale is the frame rate
// and length x scale / rate the seconds: 1001, 30000 and 300 give 29 frames and 10010 ms.
Bytes Strh(const Bytes& type, uint32_t scale, uint32_t rate, uint32_t length)
{
    return Chunk("strh", type + Bytes(16, '\0') + Le32(scale) + Le32(rate) + Le32(0) + Le32(length) + Bytes(20, '\0'));
}
// The format block is all zeros, so the expected width and height can only come from the main
// header.
Bytes Video(uint32_t scale, uint32_t rate, uint32_t length)
{
    return List("strl", Strh("vids", scale, rate, length) + Chunk("strf", Bytes(40, '\0')));
}
// The last word packs two 16-bit fields, block align 4 and 16 bits per sample. The expected audio
// bit rate is 8 x bytesPerSecond.
Bytes Audio(uint32_t sampleRate, uint32_t bytesPerSecond)
{
    return List("strl", Strh("auds", 1, sampleRate, 0)
                            + Chunk("strf", Le16(1) + Le16(2) + Le32(sampleRate) + Le32(bytesPerSecond) + Le32(0x100004)));
}
Bytes Avi(const Bytes& headerList, size_t movieBytes = 16)
{
    return Riff("AVI ", List("hdrl", headerList) + List("movi", Bytes(movieBytes, '\0')));
}

TEST(AviReader, HeaderListValues)
{
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        VideoValues v;
    };
    // 10000000 bytes of file less its 8-byte header, 10 s, 128 kbit/s audio.
    Bytes tenMb = Avi(Avih(640, 480) + Video(1, 25, 250) + Audio(44100, 16000));
    // The first build only measures the file. Replacing its 16 movie bytes with the difference
    // plus 16 makes the total exactly 10000008, so 8000000 bit/s less 128000 for audio leaves
    // 7872000.
    tenMb = Avi(Avih(640, 480) + Video(1, 25, 250) + Audio(44100, 16000), 10000008 - tenMb.size() + 16);
    // In "audio first" the audio rate alone exceeds what the few hundred bytes of file give over
    // one second, so the video rate must stop at 0 and not wrap round.
    const Case cases[] = {
        {"bit rate from the file size", tenMb, true, {640, 480, 25, 7872000, 10000, 44100, 128000}},
        {"ntsc", Avi(Avih(720, 480) + Video(1001, 30000, 300)), true, {720, 480, 29, kAny, 10010, 0, 0}},
        {"long", Avi(Avih(1, 1) + Video(1, 25, 3000000)), true, {1, 1, 25, kAny, 120000000, 0, 0}},
        {"scale 0 then a usable stream", Avi(Avih(2, 2) + Video(0, 25, 250) + Video(1, 10, 50)), true,
         {2, 2, 10, kAny, 5000, 0, 0}},
        {"rate below scale", Avi(Avih(2, 2) + Video(2, 1, 10)), true, {2, 2, 0, kAny, 20000, 0, 0}},
        // Audio before video: both are read.
        {"audio first", Avi(Avih(3, 3) + Audio(22050, 44100) + Video(1, 25, 25)), true,
         {3, 3, 25, 0, 1000, 22050, 352800}},
        {"no streams", Avi(Avih(4, 4)), true, {4, 4, 0, std::nullopt, std::nullopt, 0, 0}},
        {"stream list cut short", Avi(Avih(5, 5) + ChunkSized("LIST", 0x7FFFFFFF, "strl")), true,
         {5, 5, 0, std::nullopt, std::nullopt, 0, 0}},
        {"header list past end", Riff("AVI ", ChunkSized("LIST", 0xFFFFFFF0, "hdrl" + Avih(6, 6))), true,
         {6, 6, 0, std::nullopt, std::nullopt, 0, 0}},
        {"no main header", Avi(Video(1, 25, 25)), false, {}},
        {"wave", Riff("WAVE", List("hdrl", Avih(7, 7))), false, {}},
        {"form case", Riff("avi ", List("hdrl", Avih(7, 7))), false, {}},
        {"not riff", "JUNK" + Avi(Avih(7, 7)).substr(4), false, {}},
        {"short", "RIFF", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRun r = RunReader<AVIParser>(c.file);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok)
            ExpectValues(r.object, c.v);
        else
            ExpectValues(r.object, {});
    }
}

} // namespace
