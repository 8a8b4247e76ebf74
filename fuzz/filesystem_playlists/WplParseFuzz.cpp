// Feeds bytes to the WPL reader and writer as a file's content. The writer
// refuses every document the reader refuses (and may refuse one that it
// could not write back readably); what it makes is read again and holds the
// old entries plus, when there was a seq, the new one.
#include "../values_strings/FuzzCheck.h"
#include "KxPlaylistFiles.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    using namespace Kx::FileSystem;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString playlist = QStringLiteral("/lists/a.wpl");
    QStringList entries;
    const Kx::Result read = ParseWplPlaylist(bytes, playlist, &entries);
    KX_FUZZ_CHECK(read == Kx::KX_OK || read == Kx::EKX_FAILED);
    KX_FUZZ_CHECK(Kx::Succeeded(read) || entries.isEmpty());

    const QString added = QStringLiteral("/new/Tom & \"Jerry\" <1>.mp3");
    QByteArray written;
    const Kx::Result write = AddWplEntries(bytes, {added}, &written);
    KX_FUZZ_CHECK(write == read || (Kx::Succeeded(read) && write == Kx::EKX_FAILED));
    if (Kx::Failed(write))
        return 0;
    QStringList again;
    KX_FUZZ_CHECK(ParseWplPlaylist(written, playlist, &again) == Kx::KX_OK);
    KX_FUZZ_CHECK(again == entries || again == entries + QStringList{added});
    return 0;
}
