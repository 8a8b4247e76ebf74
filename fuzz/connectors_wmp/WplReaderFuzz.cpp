// Feeds bytes to the connector's WPL handling as a playlist file's content:
// the smart-playlist test, and the rewrite of the entries. A rewrite either
// refuses the document or gives one that loads again, whose first seq holds
// exactly the new entries and which a second rewrite accepts.
#include "../values_strings/FuzzCheck.h"
#include "KxPlaylistIo.h"
#include "KxWMPPlaylistFile.h"

#include <QDomDocument>
#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)Kx::WMP::IsSmartPlaylistDocument(bytes); // any answer, but an answer

    const QStringList entries{QStringLiteral("/m/Tom & \"Jerry\" <1>.mp3"), QString(), QStringLiteral("/m/b.wma")};
    QByteArray written;
    const Kx::Result r = Kx::WMP::SetWplEntries(bytes, entries, &written);
    KX_FUZZ_CHECK(r == Kx::KX_OK || r == Kx::EKX_FAILED);
    if (Kx::Failed(r))
        return 0;
    QDomDocument doc;
    KX_FUZZ_CHECK(Kx::Succeeded(Kx::FileSystem::LoadPlaylistXml(written, &doc)));
    const QDomElement seq = doc.elementsByTagName(QStringLiteral("seq")).item(0).toElement();
    if (!seq.isNull()) {
        int media = 0;
        for (QDomNode n = seq.firstChild(); !n.isNull(); n = n.nextSibling()) {
            KX_FUZZ_CHECK(n.isElement() && n.nodeName() == u"media");
            ++media;
        }
        KX_FUZZ_CHECK(media == 2);
    }
    QByteArray twice;
    KX_FUZZ_CHECK(Kx::WMP::SetWplEntries(written, entries, &twice) == Kx::KX_OK);
    return 0;
}
