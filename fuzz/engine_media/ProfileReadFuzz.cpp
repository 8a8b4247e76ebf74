// Feeds bytes to the profile file readers as the contents of the file. Every
// read ends; a profile answers a list of known parameter ids only, and the
// supported list never holds more entries than the text has `type` elements.
#include "../values_strings/FuzzCheck.h"
#include "KxDeviceXCodingProfiles.h"
#include "KxMediaIds.h"
#include "KxParamList.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Kx::Media;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const Kx::Guid pairs[][2] = {{kTypeVideo, kFormatMp4}, {kTypeAudio, kFormatAac}, {kTypeImage, kFormatJpeg}};
    for (const auto& pair : pairs) {
        for (uint32_t level : {1u, 3u}) {
            QBuffer file;
            file.setData(bytes);
            file.open(QIODevice::ReadOnly);
            CKxPtr<IKxParamList> out;
            KX_FUZZ_CHECK(ReadProfile(file, "TD-100", level, pair[0], pair[1], out.ResetForOutput()) == Kx::KX_OK);
            KX_FUZZ_CHECK(out && out->GetCount() <= 9);
            for (uint32_t id : {0u, 9u, 10u, 11u, 12u, 14u}) {
                CKxPtr<IKxVariant> value;
                KX_FUZZ_CHECK(out->GetParam(id, value.ResetForOutput()) != Kx::KX_OK);
            }
        }
        QBuffer file;
        file.setData(bytes);
        file.open(QIODevice::ReadOnly);
        const auto formats = ReadSupportedFormats(file, "TD-100", pair[0]);
        KX_FUZZ_CHECK(formats.size() <= static_cast<size_t>(bytes.count("type")));
    }
    return 0;
}
