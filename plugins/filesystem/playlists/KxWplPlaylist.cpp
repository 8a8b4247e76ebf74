/*
 * Reads and extends playlists whose entries are the src attributes of media elements.
 * ParseWplPlaylist resolves each src against the playlist's own path, while AddWplEntries parses
 * the old bytes, appends to the same seq and saves the whole document again. Both find that seq
 * through FindSeq, and the two file functions only wrap them in reading and rewriting.
 */
#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"

#include <QDomDocument>

namespace Kx::FileSystem {
namespace {

// The first "seq" of the first "body" among the root's children; the root's
// own name does not matter.
QDomElement FindSeq(const QDomDocument& doc)
{
    // A null QDomElement answers firstChildElement with another null one, so a missing body needs
    // no check of its own.
    return doc.documentElement().firstChildElement(QStringLiteral("body")).firstChildElement(QStringLiteral("seq"));
}

} // namespace

Result ParseWplPlaylist(const QByteArray& bytes, const QString& playlistPath, QStringList* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return WithPlaylistXml(bytes, [&](QDomDocument& doc) -> Result {
        QStringList entries;
        for (QDomElement media = FindSeq(doc).firstChildElement(); !media.isNull();
             media = media.nextSiblingElement()) {
            if (media.tagName() != u"media" || !media.hasAttribute(QStringLiteral("src")))
                continue;
            QString resolved;
            CheckResult(ResolvePlaylistEntry(playlistPath, media.attribute(QStringLiteral("src")), &resolved));
            entries.append(resolved);
        }
        // Handed over only when every src has resolved: a failure above leaves the caller's list
        // as it was.
        out->append(entries);
        return Kx::KX_OK;
    });
}

Result ReadWplPlaylist(const QString& path, QStringList* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return ReadPlaylistFile(path, [&](const QByteArray& bytes) { return ParseWplPlaylist(bytes, path, out); });
}

Result AddWplEntries(const QByteArray& document, const QStringList& entries, QByteArray* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    // Checked before any element is made, so one unusable entry means that none is added.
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

// The entries are added behind those already in the file; none is replaced.
Result WriteWplPlaylist(const QString& path, const QStringList& entries)
{
    return RewritePlaylistFile(path, [&](const QByteArray& old, QByteArray* content) {
        return AddWplEntries(old, entries, content);
    });
}

} // namespace Kx::FileSystem
