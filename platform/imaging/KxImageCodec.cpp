#include "KxImageCodec.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kx::Imaging {

namespace {

// Qt's own allocation guard, raised so that it never refuses what kMaxPixels
// lets through (32-bit pixels).
constexpr int kAllocationLimitMb = static_cast<int>(kMaxPixels * 4 / (1024 * 1024)) + 1;

// A reader over the caller's bytes (not copied; the bytes outlive it).
class MemoryReader {
public:
    MemoryReader(const uint8_t* data, size_t size)
        : m_bytes(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))),
          m_buffer(&m_bytes)
    {
        m_buffer.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_buffer);
        m_reader.setDecideFormatFromContent(true);
        m_reader.setAutoTransform(false);
        m_reader.setAllocationLimit(kAllocationLimitMb);
    }
    QImageReader& Reader() { return m_reader; }

    // The header's size after checking it against the cap.
    CodecStatus CheckedSize(QSize* out)
    {
        if (!m_reader.canRead())
            return CodecStatus::Undecodable;
        const QSize size = m_reader.size();
        if (!size.isValid() || size.isEmpty())
            return CodecStatus::Undecodable;
        if (static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) > kMaxPixels)
            return CodecStatus::TooLarge;
        *out = size;
        return CodecStatus::Ok;
    }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QImageReader m_reader;
};

bool ValidInput(const uint8_t* data, size_t size)
{
    return data && size > 0 && size <= static_cast<size_t>(std::numeric_limits<qsizetype>::max());
}

// Resolution of pictures that state none: the customary screen's.
constexpr int32_t kUnstatedDpi = 96;

// Qt keeps resolutions as whole dots per metre, so 72 dots per inch comes
// back as 2834 (71.98...). A twentieth of a dot per inch covers that loss
// before the value is truncated like any other (299.9 stays 299).
int32_t DotsPerInch(int dotsPerMeter, int unstated)
{
    if (dotsPerMeter == unstated)
        return kUnstatedDpi;
    return dotsPerMeter > 0 ? static_cast<int32_t>(dotsPerMeter * 0.0254 + 0.05) : 0;
}

} // namespace

CodecStatus ImageCodec::Measure(const uint8_t* data, size_t size, ImageInfo* info)
{
    *info = ImageInfo{};
    if (!ValidInput(data, size))
        return CodecStatus::Undecodable;
    MemoryReader memory(data, size);
    QSize full;
    const CodecStatus header = memory.CheckedSize(&full);
    if (header != CodecStatus::Ok)
        return header;
    // The resolution lives in the decoded picture. A tiny decode is enough
    // to learn it (JPEG decodes at an eighth of its size for that) and proves
    // the data decodes.
    memory.Reader().setScaledSize(ThumbnailSize(static_cast<uint32_t>(full.width()),
                                                static_cast<uint32_t>(full.height()), 8));
    const QImage image = memory.Reader().read();
    if (image.isNull())
        return CodecStatus::Undecodable;
    info->width = static_cast<uint32_t>(full.width());
    info->height = static_cast<uint32_t>(full.height());
    // Readers leave a new image's own resolution where the file states none.
    const QImage plain(1, 1, QImage::Format_RGB32);
    info->dpiX = DotsPerInch(image.dotsPerMeterX(), plain.dotsPerMeterX());
    info->dpiY = DotsPerInch(image.dotsPerMeterY(), plain.dotsPerMeterY());
    return CodecStatus::Ok;
}

bool ImageCodec::HeaderSize(const uint8_t* data, size_t size, QSize* out)
{
    if (!ValidInput(data, size))
        return false;
    MemoryReader memory(data, size);
    if (!memory.Reader().canRead())
        return false;
    const QSize s = memory.Reader().size();
    if (!s.isValid() || s.isEmpty())
        return false;
    *out = s;
    return true;
}

QImage ImageCodec::DecodeScaled(const uint8_t* data, size_t size, QSize target, CodecStatus* status)
{
    *status = CodecStatus::Undecodable;
    if (!ValidInput(data, size) || (target.isValid() && target.isEmpty()))
        return QImage();
    MemoryReader memory(data, size);
    QSize full;
    *status = memory.CheckedSize(&full);
    if (*status != CodecStatus::Ok)
        return QImage();
    if (target.isValid() && target != full)
        memory.Reader().setScaledSize(target);
    QImage image = memory.Reader().read();
    if (image.isNull()) {
        *status = CodecStatus::Undecodable;
        return QImage();
    }
    // Readers that scale by themselves may stop short of the exact size.
    if (target.isValid() && image.size() != target)
        image = Scale(image, target);
    return image;
}

QImage ImageCodec::Decode(const uint8_t* data, size_t size, CodecStatus* status)
{
    return DecodeScaled(data, size, QSize(), status);
}

QImage ImageCodec::Scale(const QImage& image, QSize target)
{
    if (image.isNull() || target.isEmpty())
        return QImage();
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool ImageCodec::EncodeJpeg(const QImage& image, int quality, std::vector<uint8_t>* out)
{
    out->clear();
    if (image.isNull())
        return false;
    const QImage rgb = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(rgb) || bytes.isEmpty())
        return false;
    out->assign(reinterpret_cast<const uint8_t*>(bytes.constData()),
                reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
    return true;
}

QSize ThumbnailSize(uint32_t w, uint32_t h, uint32_t edge)
{
    if (w == 0 || h == 0 || edge == 0)
        return QSize(0, 0);
    // In floating point and truncated, as the stored thumbnails always were;
    // a side that would truncate to 0 keeps one pixel.
    double other;
    if (w >= h) {
        other = std::trunc(static_cast<double>(h) / static_cast<double>(w) * edge);
        return QSize(static_cast<int>(edge), std::max(1, static_cast<int>(other)));
    }
    other = std::trunc(static_cast<double>(w) / static_cast<double>(h) * edge);
    return QSize(std::max(1, static_cast<int>(other)), static_cast<int>(edge));
}

} // namespace Kx::Imaging
