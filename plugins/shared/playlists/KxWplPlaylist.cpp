#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"

#include <QDomDocument>
#include <QXmlStreamReader>

namespace Kx::FileSystem {
namespace {

// The first "seq" of the first "body" among the root's children; the root's
// own name does not matter.
QDomElement FindSeq(const QDomDocument& doc)
{
    return doc.documentElement().firstChildElement(QStringLiteral("body")).firstChildElement(QStringLiteral("seq"));
}

} // namespace

Result ParseWplPlaylist(const QByteArray& bytes, const QString& playlistPath, QStringList* out, bool* cut)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (cut)
        *cut = false;
    return Guard([&]() -> Result {
        // The "media" children of the first "seq" of the first "body" below
        // the root, read as they stream by.
        QStringList entries;
        bool bodySeen = false;
        bool seqSeen = false;
        bool inBody = false;
        bool inSeq = false;
        Result resolvedAll = Kx::KX_OK;
        const Result read = StreamPlaylistXml(bytes, [&](QXmlStreamReader& xml, int level) {
            if (xml.isEndElement()) {
                if (level == 2)
                    inBody = false;
                else if (level == 3)
                    inSeq = false;
                return true;
            }
            if (!xml.isStartElement())
                return true;
            const QStringView name = xml.qualifiedName();
            if (level == 2 && !bodySeen && name == u"body") {
                bodySeen = inBody = true;
            } else if (level == 3 && inBody && !seqSeen && name == u"seq") {
                seqSeen = inSeq = true;
            } else if (level == 4 && inSeq && name == u"media") {
                for (const QXmlStreamAttribute& a : xml.attributes()) {
                    if (a.qualifiedName() != u"src")
                        continue;
                    if (entries.size() == kMaxPlaylistEntries) {
                        if (cut)
                            *cut = true;
                        return false;
                    }
                    QString resolved;
                    resolvedAll = ResolvePlaylistEntry(playlistPath, a.value().toString(), &resolved);
                    if (Failed(resolvedAll))
                        return false;
                    entries.append(resolved);
                    break;
                }
            }
            return true;
        });
        if (Failed(read))
            return Kx::EKX_FAILED;
        CheckResult(resolvedAll);
        out->append(entries);
        return Kx::KX_OK;
    });
}

Result ReadWplPlaylist(const QString& path, QStringList* out, bool* cut)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return ReadPlaylistFile(path, [&](const QByteArray& bytes) { return ParseWplPlaylist(bytes, path, out, cut); });
}

Result AddWplEntries(const QByteArray& document, const QStringList& entries, QByteArray* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    for (const QString& entry : entries) {
        if (!IsXmlText(entry))
            return Kx::EKX_INVALID_PARAMETER;
    }
    return WithPlaylistXml(document, [&](QDomDocument& doc) {
        QDomElement seq = FindSeq(doc);
        if (!seq.isNull()) {
            for (const QString& entry : entries) {
                if (entry.isEmpty())
                    continue;
                QDomElement media = doc.createElement(QStringLiteral("media"));
                media.setAttribute(QStringLiteral("src"), entry);
                seq.appendChild(media);
            }
        }
        return SavePlaylistXml(doc, out);
    });
}

Result WriteWplPlaylist(const QString& path, const QStringList& entries)
{
    return RewritePlaylistFile(path, [&](const QByteArray& old, QByteArray* content) {
        return AddWplEntries(old, entries, content);
    });
}

} // namespace Kx::FileSystem
