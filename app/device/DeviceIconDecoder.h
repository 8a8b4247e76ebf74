#pragma once
// Turns the picture bytes a phone gives for itself into one PNG image of a
// size the views prefer. The bytes are normally an ICO file holding several
// images, each either a PNG stream or a 32-bit bitmap; the decoder keeps
// each image it can read under a size key (a PNG's picture height, a
// bitmap's header height, which counts the mask and so is twice the
// picture's) and picks key 312, else 156.
//
// The bytes come from the phone: every count is read unsigned, every entry
// and bitmap is checked to lie inside the data with 64-bit arithmetic, and
// an image wider or taller than kMaxSide is skipped before anything is
// allocated for it.

#include <QByteArray>
#include <QMap>

namespace Kx::App {

class DeviceIconDecoder {
public:
    static constexpr int kPreferredKey = 312;
    static constexpr int kSecondKey = 156;
    static constexpr int kMaxSide = 1024;

    // Replaces `data` by the preferred PNG when it is an ICO file holding an
    // image of a preferred key; otherwise leaves it as it is.
    void decode(QByteArray& data);

private:
    void decodeEntry(const QByteArray& data, quint32 offset, quint32 length);
    void decodePng(const QByteArray& image);
    void decodeBitmap(const QByteArray& image);

    QMap<int, QByteArray> m_images;
};

} // namespace Kx::App
