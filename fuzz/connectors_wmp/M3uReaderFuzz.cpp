// Feeds bytes to the connector's M3U reading as a playlist file's content,
// and writes the entries back. Every entry is one non-empty line; writing
// refuses exactly the lists with an entry holding CR or LF, and what it
// writes reads back as the same entries.
#include "../values_strings/FuzzCheck.h"
#include "KxPlaylistFiles.h"
#include "KxWMPPlaylistFile.h"

#include <QStringList>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString playlist = QStringLiteral("/music/lists/a.m3u");
    QStringList entries;
    KX_FUZZ_CHECK(Kx::FileSystem::ParseM3uPlaylist(bytes, playlist, &entries) == Kx::KX_OK);
    const bool breaks = std::any_of(entries.begin(), entries.end(), [](const QString& e) {
        return e.contains(u'\r') || e.contains(u'\n');
    });
    QByteArray written;
    const Kx::Result built = Kx::WMP::BuildM3uContent(entries, &written);
    KX_FUZZ_CHECK(built == (breaks ? Kx::EKX_INVALID_PARAMETER : Kx::KX_OK));
    if (breaks)
        return 0;
    for (const QString& entry : entries) {
        KX_FUZZ_CHECK(!entry.isEmpty());
        // Text that is not valid UTF-16, or a leading U+FEFF read back as a
        // byte-order mark, cannot come back unchanged.
        if (!QStringView(entry).isValidUtf16())
            return 0;
    }
    if (!entries.isEmpty() && entries.first().startsWith(QChar(0xFEFF)))
        return 0;
    QStringList again;
    KX_FUZZ_CHECK(Kx::FileSystem::ParseM3uPlaylist(written, playlist, &again) == Kx::KX_OK);
    KX_FUZZ_CHECK(again == entries);
    return 0;
}
