/*
 * Measures encoded pictures and makes JPEGs from encoded or decoded ones, with ImageCodec doing
 * the pixel work. MakeThumbnail goes from the header's size to a target size, a scaled decode and
 * an encode; ScaleToThumbnail reduces its result to yes or no. Nothing is kept between calls.
 */
#include "KxImageUtility.h"

#include "KxImageCodec.h"

using Kx::Imaging::CodecStatus;
using Kx::Imaging::ImageCodec;

bool CKxImageUtility::GetImageInfo(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height,
                                   int32_t* dpiX, int32_t* dpiY)
{
    // A null output pointer is the one case answered with false.
    if (!width || !height || !dpiX || !dpiY)
        return false;
    Kx::Imaging::ImageInfo info;
    // Whatever the outcome the measures hold: zeros for what does not decode.
    (void)ImageCodec::Measure(bytes.data(), bytes.size(), &info);
    *width = info.width;
    *height = info.height;
    *dpiX = info.dpiX;
    *dpiY = info.dpiY;
    return true;
}

bool CKxImageUtility::ScaleToThumbnail(std::vector<uint8_t>& bytes) { return MakeThumbnail(bytes) == Kx::KX_OK; }

Kx::Result CKxImageUtility::MakeThumbnail(std::vector<uint8_t>& bytes)
{
    QSize full;
    if (!ImageCodec::HeaderSize(bytes.data(), bytes.size(), &full))
        return Kx::EKX_NOT_SUPPORTED_FORMAT;
    const QSize target = Kx::Imaging::ThumbnailSize(static_cast<uint32_t>(full.width()),
                                                    static_cast<uint32_t>(full.height()), ThumbnailEdge);
    // Decoded straight at the thumbnail's size: a 12-megapixel JPEG never
    // exists at full size here.
    CodecStatus status = CodecStatus::Ok;
    const QImage image = ImageCodec::DecodeScaled(bytes.data(), bytes.size(), target, &status);
    // Tested before the null image, so that a refusal for size keeps its own result code.
    if (status == CodecStatus::TooLarge)
        return Kx::EKX_OUT_OF_RANGE;
    if (image.isNull())
        return Kx::EKX_NOT_SUPPORTED_FORMAT;
    std::vector<uint8_t> jpeg;
    if (!ImageCodec::EncodeJpeg(image, JpegQuality, &jpeg))
        return Kx::EKX_FAILED;
    // The caller's bytes are replaced only here, after the last step that can fail.
    bytes = std::move(jpeg);
    return Kx::KX_OK;
}

bool CKxImageUtility::ResizeToJpeg(const QImage& image, uint32_t width, uint32_t height, std::vector<uint8_t>* out)
{
    // QSize takes int sides, so a larger value would not survive the casts below.
    if (!out || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return false;
    const QSize target(static_cast<int>(width), static_cast<int>(height));
    // A picture already of the wanted size goes to the encoder without resampling.
    const QImage scaled = image.size() == target ? image : ImageCodec::Scale(image, target);
    return ImageCodec::EncodeJpeg(scaled, JpegQuality, out);
}
