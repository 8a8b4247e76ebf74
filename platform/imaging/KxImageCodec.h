#pragma once
// ImageCodec: the picture operations the parsers need, on encoded pictures
// held in memory (never on disk).
//
//   Measure        width, height and whole dots per inch of an encoded picture
//   DecodeScaled   decodes straight to a chosen size (JPEG is decoded at a
//                  reduced scale by the decoder itself)
//   Scale          bilinear stretch to a chosen size
//   EncodeJpeg     JPEG bytes at a given quality
//
// Every decode first reads the picture's header and refuses a picture of
// more than kMaxPixels before anything of its size is allocated, so a
// header claiming 65535 x 65535 costs nothing. Decoding never rotates by the
// EXIF orientation: sizes are those the header states.

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kx::Imaging {

// Largest picture decoded at full size (100 megapixels, 400 MB as 32-bit
// pixels).
inline constexpr uint64_t kMaxPixels = 100'000'000;

enum class CodecStatus {
    Ok,
    Undecodable, // not a picture of a known format, or its data is broken
    TooLarge,    // the header states more than kMaxPixels
    EncodeFailed,
};

struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t dpiX = 0; // truncated toward zero
    int32_t dpiY = 0;
};

class ImageCodec {
public:
    // Size and resolution. A picture that cannot be decoded (or is too
    // large) measures 0, 0, 0, 0 and says why.
    static CodecStatus Measure(const uint8_t* data, size_t size, ImageInfo* info);
    // The size the header states (no pixel decoded); false when there is no
    // readable header.
    static bool HeaderSize(const uint8_t* data, size_t size, QSize* out);
    // Decodes the picture at `target` (stretched to it, bilinear). A null
    // image with the reason on failure.
    static QImage DecodeScaled(const uint8_t* data, size_t size, QSize target, CodecStatus* status);
    // Decodes at full size.
    static QImage Decode(const uint8_t* data, size_t size, CodecStatus* status);
    // Bilinear stretch; the aspect ratio is whatever w and h give.
    static QImage Scale(const QImage& image, QSize target);
    // JPEG at `quality` (0-100; -1 the encoder's default), 24-bit RGB.
    static bool EncodeJpeg(const QImage& image, int quality, std::vector<uint8_t>* out);
};

// The thumbnail size for a w x h picture whose longest side becomes `edge`:
// the other side is scaled in proportion and truncated, but never below 1.
// (0, 0) for a picture with no pixels.
QSize ThumbnailSize(uint32_t w, uint32_t h, uint32_t edge);

} // namespace Kx::Imaging
