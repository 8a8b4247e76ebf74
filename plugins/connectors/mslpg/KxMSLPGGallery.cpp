/*
 * Reads the gallery's settings through platform/config and answers the folder and media-type
 * questions that the connector's walks and writes depend on. Nothing is cached here except the
 * extension table, which feeds both the name filters of the folder listings and the kind test of a
 * single extension. Paths are compared in canonical form, so an empty canonical path stands for
 * "does not exist" and is tested before it is used.
 */
#include "KxMSLPGGallery.h"

#include "KxConfig.h"
#include "KxFolders.h"
#include "KxMSLPGIds.h"

#include <QDir>
#include <QFileInfo>

namespace P = Kx::Platform;

namespace Kx::MSLPG {

namespace {

QStringList ToStringList(const std::vector<std::u16string>& items)
{
    QStringList out;
    for (const std::u16string& item : items)
        out << QString::fromStdU16String(item);
    return out;
}

QString CanonicalMediaFolder(P::UserMedia kind)
{
    const QString folder = QString::fromStdString(P::UserMediaFolder(kind));
    return folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
}

QStringList Filters(const QStringList& extensions)
{
    QStringList out;
    for (const QString& extension : extensions)
        out << QStringLiteral("*.") + extension.trimmed();
    return out;
}

} // namespace

bool IsPhotoGalleryInstalled()
{
    std::vector<std::u16string> names;
    return P::ReadConfigKeyStrings(P::ConfigScope::Machine, kCapabilitiesKey, kApplicationNameValue, &names) ==
               Kx::KX_OK &&
           !names.empty();
}

Result ReadGalleryScopedFolders(QStringList* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    // Read into a local first, so `*out` changes only once the result is known.
    std::vector<std::u16string> folders;
    const Result r = P::ReadConfigKeyStrings(P::ConfigScope::User, kGalleryKey, kScopedFoldersValue, &folders);
    if (r == KX_OK) {
        *out = ToStringList(folders);
        return KX_OK;
    }
    // A missing value and a missing file both mean that no folders are scoped, which is an answer;
    // other results become EKX_FAILED, so a caller can tell "none" from "unknown".
    if (r == EKX_NOT_FOUND || r == EKX_FILE_NOT_FOUND) {
        out->clear();
        return KX_OK;
    }
    return EKX_FAILED;
}

QString GetPicturesFolder() { return CanonicalMediaFolder(P::UserMedia::Pictures); }

QString GetVideosFolder() { return CanonicalMediaFolder(P::UserMedia::Videos); }

QString GetWindowsVersionText()
{
    // XP and Seven have texts of their own; every other value falls out of the switch to the text
    // below it.
    switch (P::ConfiguredWindowsVersion()) {
    case P::WindowsVersion::XP:
        return QStringLiteral("WV_XP");
    case P::WindowsVersion::Seven:
        return QStringLiteral("WV_WINDOWS7");
    case P::WindowsVersion::Other:
        break;
    }
    return QStringLiteral("Unknown Windows OS version");
}

Result AddGalleryFolder(const QString&)
{
    return GetWindowsVersionText() == QLatin1String("WV_WINDOWS7") ? EKX_INVALID_PARAMETER : EKX_NOT_IMPLEMENTED;
}

// ---- the extension table ----------------------------------------------------------

MediaExtensionTable::MediaExtensionTable()
    : m_images{"bmp", "gif", "jfif", "jpe", "jpeg", "jpg", "png", "tif", "tiff"},
      m_videos{"avi", "mpeg", "mpg", "wmv",  "3gp",  "3g2", "mp4",    "asf", "xvid", "mov",
               "m4v", "3gpp", "divx", "wm", "m2ts", "m2t", "wtv", "dvr-ms", "mpe", "m1v",
               "mpv2", "mod", "vob", "m2v", "mp2v", "mpa", "mp4v", "wvx"}
{
}

const MediaExtensionTable& MediaExtensionTable::Instance()
{
    // C++ initialises a function-local static once even when several threads arrive together, and
    // the table is const, so it is shared without a lock.
    static const MediaExtensionTable table;
    return table;
}

QStringList MediaExtensionTable::ImageNameFilters() const { return Filters(m_images); }

QStringList MediaExtensionTable::VideoNameFilters() const { return Filters(m_videos); }

QStringList MediaExtensionTable::NameFilters() const { return ImageNameFilters() + VideoNameFilters(); }

Guid MediaExtensionTable::KindOfExtension(const QString& extension, const Guid& wanted) const
{
    // The extension comes without its dot: "JPG" with a null `wanted` gives kImageTypeId, the same
    // text with kVideoTypeId gives a null id, and ".jpg" matches neither list.
    const QString lower = extension.toLower();
    const bool image = m_images.contains(lower, Qt::CaseInsensitive);
    const bool video = m_videos.contains(lower, Qt::CaseInsensitive);
    if (wanted.IsNull())
        return image ? kImageTypeId : video ? kVideoTypeId : Guid();
    if (wanted == kImageTypeId)
        return image ? kImageTypeId : Guid();
    if (wanted == kVideoTypeId)
        return video ? kVideoTypeId : Guid();
    return Guid();
}

// ---- folders --------------------------------------------------------------------------

QStringList MediaFilesIn(const QString& folder)
{
    QDir dir(folder);
    dir.setNameFilters(MediaExtensionTable::Instance().NameFilters());
    // Leaving out QDir::CaseSensitive lets "*.jpg" match "A.JPG", and leaving out QDir::Hidden
    // skips hidden entries.
    dir.setFilter(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    dir.setSorting(QDir::Unsorted);
    QStringList out;
    for (const QFileInfo& entry : dir.entryInfoList())
        out << entry.absoluteFilePath();
    return out;
}

bool FolderHasMedia(const QString& folder)
{
    // Filters and flags must stay the same as in MediaFilesIn, or a folder could pass this test
    // and then list no files.
    QDir dir(folder);
    dir.setNameFilters(MediaExtensionTable::Instance().NameFilters());
    dir.setFilter(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    dir.setSorting(QDir::Unsorted);
    return !dir.entryList().isEmpty();
}

QString AlbumNameOf(const QString& folder)
{
    QString path = folder;
    path.replace(u'\\', u'/');
    return QDir(path).dirName().trimmed();
}

bool IsInsideFolders(const QString& path, const QStringList& folders)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // `path` itself is not turned from "\" to "/" here, so callers do that beforehand.
    if (canonical.isEmpty())
        return false;
    for (QString folder : folders) {
        folder.replace(u'\\', u'/');
        QString root = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        // A folder that is not there cannot contain the path; the remaining ones are still tried.
        if (root.isEmpty())
            continue;
        if (canonical == root)
            return true;
        // The root "/" already ends in a slash; adding another would give "//", which no canonical
        // path starts with.
        if (!root.endsWith(u'/'))
            root += u'/';
        if (canonical.startsWith(root))
            return true;
    }
    return false;
}

} // namespace Kx::MSLPG
