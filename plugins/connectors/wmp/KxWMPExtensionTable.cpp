/*
 * Sorts file extensions into four media kinds by searching fixed lists in order.
 */
#include "KxWMPExtensionTable.h"

#include "KxWMPIds.h"

#include <array>
#include <initializer_list>

using namespace Kx::WMP;

namespace {

struct KindList {
    Kx::Guid kind;
    std::initializer_list<const char*> extensions;
};

// In the order a kind is looked for when none is wanted.
const std::array<KindList, 4> kLists{{
    {kImageMediaClassId, {"jpg", "jpeg", "png", "gif", "tiff", "tif", "bmp", "hdp", "wdp", "raw"}},
    {kAudioMediaClassId, {"mp3", "aac", "wma", "wav", "m4a", "amr", "asx", "wm", "wmx"}},
    {kVideoMediaClassId, {"avi", "mpeg", "mpg", "wmv", "3gp", "3g2", "mp4", "asf", "rm", "qt", "xvid", "mov", "m4v",
                          "3gpp", "divx", "wm", "m2ts", "m2t", "wtv", "dvr-ms", "mpe", "m1v", "mp2", "mpv2", "mod",
                          "vob"}},
    {kPlaylistTypeId, {"wpl", "m3u", "m3u8"}},
}};

bool Holds(const KindList& list, const QString& extension)
{
    // Only a whole extension matches, letter case aside: "MP3" finds "mp3", but ".mp3" or an empty
    // text finds nothing.
    for (const char* known : list.extensions)
        if (extension.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

Kx::Guid WMPExtensionTable::KindOfExtension(const QString& extension, const Kx::Guid& wanted)
{
    for (const KindList& list : kLists) {
        if (!wanted.IsNull() && wanted != list.kind)
            continue;
        // With no kind wanted, "wm" stops at the audio list; with video wanted, that list was
        // skipped and "wm" gives video.
        if (Holds(list, extension))
            return list.kind;
        // The wanted list was the only candidate: "mp3" wanted as an image ends here.
        if (!wanted.IsNull())
            return Kx::Guid();
    }
    return Kx::Guid();
}
