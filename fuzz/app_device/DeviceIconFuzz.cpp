// Feeds bytes to the phone-picture decoder as a phone would give them.
// Whatever the bytes, nothing reads past them, and the result is either the
// input unchanged or a PNG of a preferred size.
#include "../values_strings/FuzzCheck.h"
#include "DeviceIconDecoder.h"

#include <QBuffer>
#include <QImageReader>

using namespace Kx::App;

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4 * 1024 * 1024)
        return 0;
    qInstallMessageHandler(quiet);
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QByteArray out = in;
    DeviceIconDecoder().decode(out);
    if (out != in) {
        QBuffer buffer(&out);
        KX_FUZZ_CHECK(buffer.open(QIODevice::ReadOnly));
        QImageReader reader(&buffer, "png");
        const QSize picture = reader.size();
        KX_FUZZ_CHECK(picture.width() > 0 && picture.width() <= DeviceIconDecoder::kMaxSide);
        KX_FUZZ_CHECK(picture.height() > 0 && picture.height() <= DeviceIconDecoder::kMaxSide);
    }
    return 0;
}
