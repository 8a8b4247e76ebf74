// Feeds bytes to the player's library file loader. Whatever the bytes, a
// refusal leaves the caller's list untouched and says why, and a file that
// loads is in its one exact form: written again it gives the same bytes.
#include "../values_strings/FuzzCheck.h"
#include "KxMediaPlayerStore.h"

using namespace Kx::MediaPlayer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4 * 1024 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const MediaRecord sentinel{QStringLiteral("/kept"), QStringLiteral("kept"), QStringLiteral("other")};
    std::vector<MediaRecord> records{sentinel};
    QString why;
    const Code c = ParseStore(bytes, &records, &why);
    if (Failed(c)) {
        KX_FUZZ_CHECK(c == kFileOpenFailed || c == kStoreVersion);
        KX_FUZZ_CHECK(!why.isEmpty());
        KX_FUZZ_CHECK(records.size() == 1 && records[0] == sentinel);
        return 0;
    }
    KX_FUZZ_CHECK(c == kOk);
    for (const MediaRecord& r : records)
        KX_FUZZ_CHECK(r.url.startsWith(u'/') && IsMediaType(r.type));
    KX_FUZZ_CHECK(SerializeStore(records) == bytes);
    return 0;
}
