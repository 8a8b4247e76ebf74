#pragma once
// What the photo-gallery connector reads of the gallery and of the system:
// whether the gallery is installed, the folders it watches (its "scoped
// folders"), the user's picture and video folders, the system version text,
// the media extension table and the folder tests both libraries use.
//
// The gallery's settings are read from the settings files of
// platform/config, where another program's registry values are kept:
//
//   machine  [SOFTWARE/Microsoft/Windows Live/Photo Gallery/Capabilities]
//            ApplicationName=...          (installed when it has an entry)
//   user     [Software/Microsoft/Windows Live/Photo Gallery]
//            GalleryScopedFolders=/a, /b   (a list, or one text)
//
// The connector never writes them.

#include "KxGuid.h"
#include "KxResult.h"

#include <QString>
#include <QStringList>

#include <string_view>

namespace Kx::MSLPG {

inline constexpr std::u16string_view kCapabilitiesKey = u"SOFTWARE/Microsoft/Windows Live/Photo Gallery/Capabilities";
inline constexpr std::u16string_view kApplicationNameValue = u"ApplicationName";
inline constexpr std::u16string_view kGalleryKey = u"Software/Microsoft/Windows Live/Photo Gallery";
inline constexpr std::u16string_view kScopedFoldersValue = u"GalleryScopedFolders";

// True when the machine's settings hold "ApplicationName" under the
// gallery's capabilities as a text (even an empty one) or as a list with at
// least one item. Anything else, an unreadable file included, is false.
bool IsPhotoGalleryInstalled();

// The scoped folders exactly as stored: one entry per list item, one for a
// plain text. No value (or no file): an empty list and KX_OK. A settings
// file that cannot be read: EKX_FAILED, and *out is left as it was.
Result ReadGalleryScopedFolders(QStringList* out);

// The user's picture and video folders (platform/folders) in canonical
// form; "" when the folder does not exist.
QString GetPicturesFolder();
QString GetVideosFolder();

// "WV_XP", "WV_WINDOWS7" or "Unknown Windows OS version", after the
// configured system version (platform/config ConfiguredWindowsVersion).
QString GetWindowsVersionText();

// Adding a folder to the gallery's scoped folders is not done: the answer
// is EKX_INVALID_PARAMETER when the system version text is "WV_WINDOWS7",
// else EKX_NOT_IMPLEMENTED. Nothing changes either way.
Result AddGalleryFolder(const QString& folder);

// The gallery's picture and video extensions (lower case, no dot), made once
// for the life of the module.
class MediaExtensionTable {
public:
    static const MediaExtensionTable& Instance();

    // "*.<ext>" for each entry, in table order.
    QStringList ImageNameFilters() const;
    QStringList VideoNameFilters() const;
    // The image filters followed by the video filters: what folder walks use.
    QStringList NameFilters() const;
    // The kind of an extension (any letter case): with a null `wanted`,
    // image before video; with "image" or "video" only that kind; null when
    // the extension is not of the kind (or `wanted` is another kind).
    Guid KindOfExtension(const QString& extension, const Guid& wanted) const;

private:
    MediaExtensionTable();
    QStringList m_images;
    QStringList m_videos;
};

// The media files directly in `folder`: regular files (no links, no
// folders, no hidden entries, as the repository's scans) whose names match
// the table's filters in any letter case, as absolute paths in listing
// order.
QStringList MediaFilesIn(const QString& folder);
// True when MediaFilesIn would list at least one file.
bool FolderHasMedia(const QString& folder);

// The name of the album of `folder` ("\" read as "/"): its last component
// without surrounding white space; "" for a root.
QString AlbumNameOf(const QString& folder);

// Whether `path` (which must exist) lies in one of `folders` or is one of
// them, compared as canonical paths component by component: a link cannot
// lead out, and "/a/bc" is not inside "/a/b".
bool IsInsideFolders(const QString& path, const QStringList& folders);

} // namespace Kx::MSLPG
