/*
 * Sorts files into types by suffix alone, never opening them. The constructor fills one table,
 * which both look-ups scan in order, while the content-type test works from a fixed set of its
 * own.
 */
#include "KxFileTypes.h"

using namespace Kx::FileSystem;

CKxFileTypes::CKxFileTypes()
    : m_lists{{
          {kTypeImage, {"jpg", "jpeg", "png", "gif", "tiff", "tif", "bmp"}},
          {kTypeAudio, {"mp3", "aac", "wma", "wav", "m4a", "amr", "m4p", "aiff", "aif", "aifc", "mpa", "mka"}},
          {kTypeVideo, {"avi",  "mpeg", "mpg",    "wmv",  "3gp",  "3g2", "mp4",  "asf",  "rm",  "qt",    "xvid", "mov",
                        "m4v",  "3gpp", "mpe",    "m1v",  "m2v",  "mpv2", "mp2v", "mp4v", "3gp2", "divx", "wm",   "dvr-ms",
                        "vob",  "wtv",  "m2ts",   "m2t",  "wvx",  "3gpp2", "m75", "m15",  "mpv",  "mkv"}},
          {kTypePlaylist, {"zpl", "wpl", "m3u", "m3u8"}},
          {kTypeContact, {"vcf"}},
          {kTypeMessage, {"vmg", "msg"}},
          {kTypeBookmark, {"bkm"}},
      }}
{
}

Kx::Guid CKxFileTypes::TypeForSuffix(const Kx::Guid& wanted, QStringView suffix) const
{
    for (const List& list : m_lists) {
        // With `wanted` set to audio, "mkv" skips the video list and ends as kTypeFile; with a
        // null `wanted` it is video.
        if (!wanted.IsNull() && wanted != list.type)
            continue;
        for (const QString& s : list.suffixes) {
            if (suffix.compare(s, Qt::CaseInsensitive) == 0)
                return list.type;
        }
    }
    return kTypeFile;
}

QStringList CKxFileTypes::SuffixesOf(const Kx::Guid& type) const
{
    for (const List& list : m_lists)
        if (list.type == type)
            return list.suffixes;
    return {};
}

bool CKxFileTypes::IsContentType(const Kx::Guid& type)
{
    // Playlists have a suffix list but are left out here, so RefreshChild answers KX_OK for an
    // "m3u" without refreshing it.
    return type == kTypeImage || type == kTypeAudio || type == kTypeVideo || type == kTypeContact ||
           type == kTypeMessage || type == kTypeBookmark;
}

const CKxFileTypes& FileTypes()
{
    // Built on the first call; C++ makes concurrent first callers wait until it is complete.
    static const CKxFileTypes table;
    return table;
}
