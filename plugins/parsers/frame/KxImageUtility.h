#pragma once
// CKxImageUtility: the picture toolbox every parser object carries. It
// measures encoded pictures and turns them into the small JPEG thumbnails
// (longest side ThumbnailEdge pixels, quality 80) that objects keep as
// resources. Pictures stay in memory throughout.

#include "KxResult.h"

#include <QImage>

#include <cstdint>
#include <vector>

class CKxImageUtility {
public:
    CKxImageUtility() = default;
    CKxImageUtility(const CKxImageUtility&) = delete;
    CKxImageUtility& operator=(const CKxImageUtility&) = delete;
    virtual ~CKxImageUtility() = default;

    // The longest side of every thumbnail, in pixels.
    static constexpr uint32_t ThumbnailEdge = 128;
    // Quality of every thumbnail and video picture.
    static constexpr int JpegQuality = 80;

    // Width, height and whole dots per inch of an encoded picture. Bytes that
    // do not decode measure 0, 0, 0, 0; the answer is still true (it is false
    // only when the bytes could not be examined at all).
    bool GetImageInfo(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height, int32_t* dpiX,
                      int32_t* dpiY);
    // Replaces the bytes by a JPEG thumbnail; false (bytes unchanged) when the
    // picture does not decode or is too large.
    bool ScaleToThumbnail(std::vector<uint8_t>& bytes);
    // The same with the reason: KX_OK, EKX_NOT_SUPPORTED_FORMAT for bytes that
    // are no decodable picture, EKX_OUT_OF_RANGE for a picture larger than
    // the decoder accepts (refused before its pixels are allocated).
    Kx::Result MakeThumbnail(std::vector<uint8_t>& bytes);
    // Stretches the picture to width x height (bilinear) and encodes it as
    // JPEG at quality 80.
    bool ResizeToJpeg(const QImage& image, uint32_t width, uint32_t height, std::vector<uint8_t>* out);
};
