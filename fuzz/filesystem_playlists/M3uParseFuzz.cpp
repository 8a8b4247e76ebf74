// Feeds bytes to the M3U reader as the content of a ".m3u" and a ".m3u8"
// file. Whatever the bytes, every entry is one non-empty line, and the
// entries written back as an M3U file read back unchanged: a resolved entry
// resolves to itself.
#include "../values_strings/FuzzCheck.h"
#include "KxPlaylistFiles.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const char* path : {"/lists/a.m3u", "/lists/a.m3u8"}) {
        const QString playlist = QString::fromLatin1(path);
        QStringList entries;
        KX_FUZZ_CHECK(Kx::FileSystem::ParseM3uPlaylist(bytes, playlist, &entries) == Kx::KX_OK);
        QByteArray written;
        bool writable = true;
        for (const QString& entry : entries) {
            KX_FUZZ_CHECK(!entry.isEmpty() && !entry.contains(u'\n'));
            writable = writable && QStringView(entry).isValidUtf16();
            written += entry.toUtf8() + "\r\n";
        }
        // A first entry starting with U+FEFF would be written as a byte-order
        // mark, which the reader takes away again.
        if (!writable || (!entries.isEmpty() && entries.first().startsWith(QChar(0xFEFF))))
            continue;
        QStringList again;
        KX_FUZZ_CHECK(Kx::FileSystem::ParseM3uPlaylist(written, playlist, &again) == Kx::KX_OK);
        KX_FUZZ_CHECK(again == entries);
    }
    return 0;
}
