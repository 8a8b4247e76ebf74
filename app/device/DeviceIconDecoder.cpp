/*
 * Unpacks an icon container into PNG images and picks one of them. decode checks the header and
 * walks the directory; decodeEntry cuts out one image's bytes and sends them by their signature to
 * decodePng or decodeBitmap, which encode what they can read through pngOf and file it in
 * m_images. An entry that cannot be used is dropped without a message and the walk goes on, so one
 * broken image does not cost the others. The choice by key comes after the walk, so the order of
 * the entries does not decide between the two keys.
 */
#include "DeviceIconDecoder.h"

#include <QBuffer>
#include <QDebug>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>

namespace Kx::App {

namespace {

constexpr qsizetype kHeaderSize = 6;
constexpr qsizetype kEntrySize = 16;
constexpr qsizetype kBitmapHeaderSize = 40;
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// Little-endian readers; the caller has checked that the bytes exist.
quint16 u16At(const QByteArray& data, qsizetype at)
{
    return static_cast<quint16>(static_cast<quint8>(data[at]) | static_cast<quint8>(data[at + 1]) << 8);
}

// The low half comes first: the bytes 38 01 00 00 give 0x0138, which is 312.
quint32 u32At(const QByteArray& data, qsizetype at)
{
    return static_cast<quint32>(u16At(data, at)) | static_cast<quint32>(u16At(data, at + 2)) << 16;
}

// The PNG form of an image; empty when encoding fails.
QByteArray pngOf(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return {};
    return out;
}

bool sideFits(qint64 side)
{
    return side > 0 && side <= DeviceIconDecoder::kMaxSide;
}

} // namespace

void DeviceIconDecoder::decode(QByteArray& data)
{
    if (data.size() < 7) {
        qWarning() << "File too small to contain icons";
    } else if (u16At(data, 0) != 0 || u16At(data, 2) != 1) {
        qWarning() << "Not valid ICO file";
    } else {
        const quint16 count = u16At(data, 4);
        for (quint32 i = 0; i < count; ++i) {
            // Entry 2, for example, starts at 6 + 2 * 16 = 38 and needs 54 bytes of data.
            const qint64 entry = kHeaderSize + static_cast<qint64>(i) * kEntrySize;
            // The directory itself must lie inside the data: past its end
            // there is nothing more to read.
            if (entry + kEntrySize > data.size())
                break;
            // Within an entry the length stands at byte 8 and the offset at byte 12, so the later
            // field is passed first.
            decodeEntry(data, u32At(data, entry + 12), u32At(data, entry + 8));
        }
    }
    if (m_images.contains(kPreferredKey))
        data = m_images.value(kPreferredKey);
    else if (m_images.contains(kSecondKey))
        data = m_images.value(kSecondKey);
}

void DeviceIconDecoder::decodeEntry(const QByteArray& data, quint32 offset, quint32 length)
{
    // In 32 bits an offset of 0xFFFFFFFF with length 2 would wrap to 1 and pass this check.
    if (static_cast<quint64>(offset) + length > static_cast<quint64>(data.size()))
        return;
    const QByteArray image = data.mid(offset, length);
    if (image.size() >= 8 && std::memcmp(image.constData(), kPngSignature, 8) == 0)
        decodePng(image);
    else
        decodeBitmap(image);
}

void DeviceIconDecoder::decodePng(const QByteArray& image)
{
    QBuffer buffer;
    buffer.setData(image);
    if (!buffer.open(QIODevice::ReadOnly))
        return;
    QImageReader reader(&buffer, "png");
    // The header's size, before any pixel is allocated.
    const QSize size = reader.size();
    if (!sideFits(size.width()) || !sideFits(size.height()))
        return;
    QImage picture;
    if (!reader.read(&picture) || picture.isNull())
        return;
    const QByteArray png = pngOf(picture);
    if (!png.isEmpty())
        m_images.insert(picture.height(), png);
}

void DeviceIconDecoder::decodeBitmap(const QByteArray& image)
{
    if (image.size() < kBitmapHeaderSize)
        return;
    const qint64 width = static_cast<qint32>(u32At(image, 4));
    const qint64 heightField = static_cast<qint32>(u32At(image, 8));
    const quint16 bitsPerPixel = u16At(image, 14);
    const quint32 compression = u32At(image, 16);
    const quint32 coloursUsed = u32At(image, 32);
    if (bitsPerPixel != 32 || compression != 0 || coloursUsed != 0)
        return;
    // A header height of 312 means a picture 156 rows high, which is still filed under key 312. A
    // negative height fails sideFits and the image is skipped.
    const qint64 height = heightField / 2;
    if (!sideFits(width) || !sideFits(height))
        return;
    const qint64 rowBytes = width * 4;
    if (kBitmapHeaderSize + rowBytes * height > image.size())
        return;
    // Rows are stored bottom-up; the bytes of a pixel (blue, green, red,
    // alpha) are ARGB32's memory order on this little-endian machine.
    const QImage view(reinterpret_cast<const uchar*>(image.constData()) + kBitmapHeaderSize, static_cast<int>(width),
                      static_cast<int>(height), static_cast<qsizetype>(rowBytes), QImage::Format_ARGB32);
    // The view borrows the bytes of image and copies nothing, so image must outlive it; mirrored
    // makes the upright copy that is encoded.
    const QByteArray png = pngOf(view.mirrored(false, true));
    if (!png.isEmpty())
        m_images.insert(static_cast<int>(heightField), png);
}

} // namespace Kx::App
