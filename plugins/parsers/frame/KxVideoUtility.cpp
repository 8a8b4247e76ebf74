/*
 * Grabs one frame through a VideoFrameSource, wraps its RGB bytes in a QImage and encodes that as
 * JPEG twice, at thumbnail size and at full size.
 */
#include "KxVideoUtility.h"

#include "KxImageCodec.h"
#include "KxString.h"
#include "KxVideoFrameSource.h"

using Kx::VideoFrames::GrabStatus;

Kx::Result CKxVideoUtility::GrabVideoFrame(const std::u16string& path, std::vector<uint8_t>* thumbnail,
                                           std::vector<uint8_t>* frame, bool start)
{
    if (!thumbnail || !frame)
        return Kx::EKX_INVALID_POINTER;
    Kx::VideoFrames::VideoFrameSource source;
    if (source.Open(Kx::ToUtf8String(path)) != GrabStatus::Ok)
        return Kx::EKX_FAILED;
    // Stored before the grab, so the rate is known even when the clip has no frame at the
    // requested time.
    FrameRate = source.FrameRate();

    Kx::VideoFrames::RgbFrame rgb;
    const GrabStatus grabbed = source.GrabAt(start ? 0.0 : 0.5, &rgb);
    if (grabbed == GrabStatus::NotAvailable)
        return Kx::EKX_NOT_AVAILABLE;
    if (grabbed != GrabStatus::Ok)
        return Kx::EKX_FAILED;

    // The image borrows the pixels of rgb, which must outlive it. The stride is given because rows
    // are packed at width * 3 bytes, not padded to 4.
    const QImage image(rgb.rgb.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height),
                       static_cast<qsizetype>(rgb.width) * 3, QImage::Format_RGB888);
    const QSize small = Kx::Imaging::ThumbnailSize(rgb.width, rgb.height, ThumbnailEdge);
    std::vector<uint8_t> bytes;
    if (ResizeToJpeg(image, static_cast<uint32_t>(small.width()), static_cast<uint32_t>(small.height()), &bytes))
        *thumbnail = std::move(bytes);
    if (ResizeToJpeg(image, rgb.width, rgb.height, &bytes))
        *frame = std::move(bytes);
    return Kx::KX_OK;
}
