// The PNG and GIF readers: signature search within the first 64000 bytes,
// the chunk walk, the header fields and the depth rules, and the stream
// failures.
#include "ImageReaderSupport.h"

#include <cstring>

using namespace Kx::Parsers;
using namespace KxImageTest;

namespace {

void PutU32BE(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// A PNG signature and chunks (checksums left zero: the reader skips them).
std::vector<uint8_t> Png(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks)
{
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& [type, data] : chunks) {
        PutU32BE(out, static_cast<uint32_t>(data.size()));
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), data.begin(), data.end());
        PutU32BE(out, 0);
    }
    return out;
}

std::vector<uint8_t> Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType)
{
    std::vector<uint8_t> data;
    PutU32BE(data, w);
    PutU32BE(data, h);
    data.insert(data.end(), {depth, colourType, 0, 0, 0});
    return data;
}

std::vector<uint8_t> Prefixed(size_t junk, const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> out(junk, 'x');
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

struct Expect {
    int32_t state;
    std::optional<uint32_t> width, height, depth;
};

void Check(IKxObject* object, const Expect& e)
{
    EXPECT_EQ(U32(object, kKeyMediaWidth), e.width);
    EXPECT_EQ(U32(object, kKeyMediaHeight), e.height);
    EXPECT_EQ(U32(object, kKeyBitDepth), e.depth);
}

} // namespace

TEST(PngReader, HeaderGivesSizeAndDepthByColourType)
{
    const struct {
        const char* file;
        Expect e;
    } cases[] = {
        {"png/rgb.png", {0, 20, 10, 24}},
        {"png/rgba.png", {0, 21, 11, 32}},
        {"png/palette.png", {0, 22, 12, 24}}, // a palette is 24 bits whatever its index depth
        {"png/grey16.png", {0, 23, 13, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto object = NewObject();
        EXPECT_EQ(RunReader<PNGParser>(FixtureBytes(c.file), object), c.e.state);
        Check(object, c.e);
    }
}

TEST(PngReader, SignatureSearchAndChunkWalk)
{
    const auto rgb = FixtureBytes("png/rgb.png");
    // A chunk too large for the 64000 bytes read, after the header.
    std::vector<uint8_t> big(rgb.begin(), rgb.begin() + 33);
    PutU32BE(big, 70000);
    big.insert(big.end(), {'z', 'z', 'Z', 'z'});
    big.resize(big.size() + 70004, 0);
    big.insert(big.end(), rgb.begin() + 33, rgb.end());

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        Expect e;
    } cases[] = {
        {"after 100 bytes of other data", Prefixed(100, rgb), {0, 20, 10, 24}},
        {"larger than what is read", big, {1, 20, 10, 24}},
        // The signature fits at 63990, its chunks do not.
        {"signature at 63990", Prefixed(63990, rgb), {1, {}, {}, {}}},
        {"signature at 64001", Prefixed(64001, rgb), {2, {}, {}, {}}},
        {"shorter than a signature", {0x89, 'P', 'N', 'G'}, {2, {}, {}, {}}},
        {"no signature", std::vector<uint8_t>(500, 'p'), {2, {}, {}, {}}},
        {"no header chunk", Png({{"tEXt", {'a'}}, {"IEND", {}}}), {0, {}, {}, {}}},
        {"header cut short: width only", Png({{"IHDR", {0, 0, 1, 0, 9}}}), {0, 256, {}, {}}},
        {"unknown colour type", Png({{"IHDR", Ihdr(5, 6, 8, 7)}}), {0, 5, 6, {}}},
        {"depth 0", Png({{"IHDR", Ihdr(5, 6, 0, 2)}}), {0, 5, 6, {}}},
        {"grey with alpha", Png({{"IHDR", Ihdr(1, 1, 8, 4)}}), {0, 1, 1, 16}},
        // A length whose + 12 wraps in 32 bits is a chunk that is not all there.
        {"chunk length near 2^32", Png({{"IHDR", Ihdr(2, 3, 8, 2)}, {"huge", {}}}), {1, 2, 3, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        if (std::string(c.name) == "chunk length near 2^32") {
            // The "huge" chunk's length field: after signature and IHDR.
            const size_t at = 8 + 12 + 13;
            bytes[at] = bytes[at + 1] = bytes[at + 2] = 0xFF;
            bytes[at + 3] = 0xF8;
        }
        auto object = NewObject();
        EXPECT_EQ(RunReader<PNGParser>(bytes, object), c.e.state);
        Check(object, c.e);
    }
}

TEST(PngReader, StreamFailuresSetNothing)
{
    const auto rgb = FixtureBytes("png/rgb.png");
    auto shortStream = StreamOf<LyingStream>(rgb);
    shortStream->extra = 10; // delivers fewer bytes than its size says
    auto unsized = StreamOf<LyingStream>(rgb);
    unsized->failSize = true;
    for (IKxResStream* stream : {static_cast<IKxResStream*>(shortStream.Get()), static_cast<IKxResStream*>(unsized.Get()),
                                 static_cast<IKxResStream*>(nullptr)}) {
        auto object = NewObject();
        PNGParser reader(object);
        EXPECT_EQ(reader.Parse(stream), kImageStreamFailed);
        Check(object, {});
    }
}

TEST(GifReader, ScreenDescriptorGivesSizeAndDepthFromTheFlags)
{
    const struct {
        const char* file;
        Expect e;
    } cases[] = {
        {"gif/flags-f7-89a.gif", {0, 3, 2, 8}}, // 256-entry global table
        {"gif/flags-80-89a.gif", {0, 4, 3, 1}}, // 2-entry global table
        {"gif/flags-70-87a.gif", {0, 5, 4, 8}}, // no table: colour resolution 8 bits
        {"gif/flags-00-87a.gif", {0, 6, 5, 1}},
        {"gif/zero-screen.gif", {0, 0, 0, 1}},  // a 0 x 0 screen still sets both
        {"gif/junk500.gif", {0, 7, 6, 3}},      // found after 500 bytes of other data
        {"gif/convert89a.gif", {0, 24, 14, 4}}, // convert kept 16 colours (flags 0xF3)
        {"gif/convert87a.gif", {0, 25, 15, 2}}, // 4 colours (flags 0xF1)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto object = NewObject();
        EXPECT_EQ(RunReader<GIFParser>(FixtureBytes(c.file), object), c.e.state);
        Check(object, c.e);
    }
}

TEST(GifReader, NoHeaderOrNoStreamSetsNothing)
{
    const std::string tenBytes = "GIF89a\x10\x00\x10\x00";
    std::vector<uint8_t> late(64000 - 12, 'g');
    const auto gif = FixtureBytes("gif/flags-80-89a.gif");
    late.insert(late.end(), gif.begin(), gif.end()); // the header straddles 64000
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"ten bytes", std::vector<uint8_t>(tenBytes.begin(), tenBytes.end())},
        {"no signature", std::vector<uint8_t>(64100, 'G')},
        {"header past the bytes read", late},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = NewObject();
        EXPECT_EQ(RunReader<GIFParser>(c.bytes, object), kImageNoSignature);
        Check(object, {});
    }
    GIFParser reader(nullptr);
    EXPECT_EQ(reader.Parse(nullptr), kImageMalformed);
}
