// The MPEG audio frame scan: the header tables, the Xing and Info frames,
// and the headers and rates that must never index a table or divide by zero.
#include "KxAVReaders.h"
#include "Mp3TestSupport.h"

using namespace Kx::Parsers;
using namespace Mp3Test;
using Kx::PropKey;

namespace {

// A first frame with a Xing (or Info) frame after a side information of
// `side` bytes.
Bytes XingFrame(const Bytes& header, size_t side, const char* tag, uint32_t flags, uint32_t frames, uint32_t bytes)
{
    Bytes out = header + Bytes(side, '\0') + tag + Be32(flags);
    if (flags & 1)
        out += Be32(frames);
    if (flags & 2)
        out += Be32(bytes);
    out.resize(1024, '\0');
    return out;
}

std::optional<MpegAudioInfo> Measure(const Bytes& bytes, uint64_t audioSize)
{
    MpegAudioInfo info;
    if (!MeasureMpegAudio(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), audioSize, &info))
        return std::nullopt;
    return info;
}

TEST(MpegFrameScan, MeasuresFromTheFirstUsableHeader)
{
    const struct {
        const char* name;
        Bytes bytes;
        uint64_t audioSize;
        uint32_t bitRate, sampleRate;
        uint64_t duration;
    } cases[] = {
        {"MPEG-1 L3 128k 44100", Audio(1024), 4000000, 128000, 44100, 250000},
        {"MPEG-1 L3 320k 48000", Audio(1024, "\xFF\xFB\xE4\x00"), 400000, 320000, 48000, 10000},
        {"MPEG-2 L3 64k 22050", Audio(1024, "\xFF\xF3\x80\x00"), 80000, 64000, 22050, 10000},
        {"MPEG-2.5 L3 8k 11025", Audio(1024, "\xFF\xE3\x10\x00"), 10000, 8000, 11025, 10000},
        {"MPEG-1 L2 192k 44100", Audio(1024, "\xFF\xFD\xA0\x00"), 240000, 192000, 44100, 10000},
        {"MPEG-1 L1 byte FF", Audio(1024, "\xFF\xFF\x10\x00"), 4000, 32000, 44100, 1000},
        // Junk first: the sync is searched byte by byte, also at odd offsets.
        {"after FF FF", "\xFF" + Audio(1023), 4000001, 128000, 44100, 250000},
        {"reserved headers passed over",
         Bytes("\xFF\xF9\x90\x00" "\xFF\xFB\xF0\x00" "\xFF\xFB\x9C\x00" "\xFF\xEB\x90\x00" "\xFF\xFB\x00\x00", 20)
             + Audio(1004),
         4000020, 128000, 44100, 250000},
    };
    for (const auto& c : cases) {
        const auto info = Measure(c.bytes, c.audioSize);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->bitRate, c.bitRate) << c.name;
        EXPECT_EQ(info->sampleRate, c.sampleRate) << c.name;
        EXPECT_EQ(info->durationMs, c.duration) << c.name;
    }
}

TEST(MpegFrameScan, RefusesBytesWithoutAUsableHeader)
{
    const Bytes cases[] = {
        Bytes(),
        Bytes(1024, '\0'),
        Bytes(1024, '\xFF'),
        Bytes("\xFF\xF9\x90\x00", 4) + Bytes(100, '\0'), // layer 00
        Bytes("\xFF\xFB\xF0\x00", 4) + Bytes(100, '\0'), // bit-rate index 15
        Bytes("\xFF\xFB\x0C\x00", 4) + Bytes(100, '\0'), // free format
        Bytes("\xFF\xFB\x9C\x00", 4) + Bytes(100, '\0'), // sample-rate index 3
        Bytes("\xFF\xEB\x90\x00", 4) + Bytes(100, '\0'), // version 01
        Bytes("\xFF\xFB\x90", 3),                        // cut short
    };
    for (const Bytes& b : cases)
        EXPECT_FALSE(Measure(b, 1000000)) << testing::PrintToString(b.substr(0, 4));
}

TEST(MpegFrameScan, TakesRateAndLengthFromAXingFrame)
{
    const Bytes mpeg1 = "\xFF\xFB\x90\x00";
    // 1000 frames of 1152 samples at 44100 Hz, 417000 bytes: 127706 bit/s
    // and 26122 ms whatever the file size says.
    auto info = Measure(XingFrame(mpeg1, 32, "Xing", 3, 1000, 417000), 999999);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bitRate, 127706u);
    EXPECT_EQ(info->durationMs, 26122u);

    // MPEG-2 Layer III frames hold 576 samples.
    info = Measure(XingFrame("\xFF\xF3\x80\x00", 17, "Xing", 3, 1000, 200000), 1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->durationMs, 26122u);
    EXPECT_EQ(info->bitRate, uint32_t((200000ull * 8 * 22050 + 576000 / 2) / 576000));

    // Without a byte count the header's own rate stands; the frame count
    // still gives the length.
    info = Measure(XingFrame(mpeg1, 32, "Xing", 1, 1000, 0), 999999);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bitRate, 128000u);
    EXPECT_EQ(info->durationMs, 26122u);

    // An Info frame (constant rate) keeps the header's rate.
    info = Measure(XingFrame(mpeg1, 32, "Info", 3, 1000, 417000), 999999);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bitRate, 128000u);
    EXPECT_EQ(info->durationMs, 26122u);

    // Directly after the four header bytes it is no Xing frame.
    info = Measure(XingFrame(mpeg1, 0, "Xing", 3, 1000, 417000), 4000000);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bitRate, 128000u);
    EXPECT_EQ(info->durationMs, 250000u);
}

TEST(MpegFrameScan, ExtremeXingCountsNeitherDivideByZeroNorOverflow)
{
    const Bytes mpeg1 = "\xFF\xFB\x90\x00";
    const struct {
        const char* name;
        uint32_t frames, bytes;
    } cases[] = {
        {"rate below 1000 bit/s", 0xFFFFFFFF, 1},
        {"huge byte count", 1, 0xFFFFFFFF},
        {"negative frame count", 0x80000000, 417000},
    };
    for (const auto& c : cases) {
        const auto info = Measure(XingFrame(mpeg1, 32, "Xing", 3, c.frames, c.bytes), UINT64_MAX);
        ASSERT_TRUE(info) << c.name;
        EXPECT_GT(info->bitRate, 0u) << c.name;
    }
    // The whole size of an enormous stream at 8 kbit/s.
    const auto info = Measure(Audio(1024, "\xFF\xE3\x10\x00"), UINT64_MAX);
    ASSERT_TRUE(info);
    EXPECT_GT(info->durationMs, 0u);
}

TEST(MpegFrameScan, LooksABoundedStretchPastTheWindowForTheFirstFrame)
{
    // A first frame 10 000 bytes into the audio is found ...
    CKxPtr<CKxGenObject> object = NewObject();
    ID3v2Parser reader(object);
    reader.SetTagRequired(false);
    CKxPtr<CKxStream> stream = StreamOf(Bytes(10000, '\0') + Audio(100000));
    ASSERT_TRUE(reader.Parse(stream));
    EXPECT_EQ(NumberOf(object, kKeyBitRate), 128000u);
    EXPECT_EQ(NumberOf(object, kKeyDuration), 100000u * 8 / 128);

    // ... one past the search limit is not.
    CKxPtr<CKxGenObject> far = NewObject();
    ID3v2Parser farReader(far);
    farReader.SetTagRequired(false);
    stream = StreamOf(Bytes(kMpegSyncSearchLimit, '\0') + Audio(1000));
    EXPECT_FALSE(farReader.Parse(stream));
    EXPECT_FALSE(NumberOf(far, kKeyBitRate));
}

} // namespace
