/*
 * Builds two kinds of folder name lists when constructed and answers whether a name is in them.
 * Both classes choose their entries from the library format, the media list also from the phone
 * family, and share one comparison. The lists do not change afterwards.
 */
#include "WpdMediaFolderNames.h"

#include "WpdFileKeys.h"

namespace Kx::Wpd {

namespace {

// Both sides are lowered, since an entry may hold capitals, as ".Trashes" does. "Images" matches
// "images"; "images2" does not.
bool ContainsLower(const QStringList& names, QString name)
{
    name = name.toLower();
    for (const QString& entry : names)
        if (entry.toLower() == name)
            return true;
    return false;
}

} // namespace

WpdSkipList::WpdSkipList(const Guid& format)
{
    m_names = {u"cities"_qs, u"private"_qs, u"system"_qs,    u"sys"_qs,     u"installs"_qs,
               u"resource"_qs, u"games"_qs, u"others"_qs, u".Trashes"_qs};
    // The names of other media kinds come on top of the nine common ones; an unlisted format keeps
    // just those nine. "dcim" is skipped for music and playlists but not for images and videos,
    // whose media lists can contain it.
    if (format == kKxFormatMusicLibrary)
        m_names << u"myimages"_qs << u"myvideos"_qs << u"images"_qs << u".images"_qs << u"pictures"_qs
                << u"videos"_qs << u"movies"_qs << u"playlists"_qs << u"dcim"_qs;
    else if (format == kKxFormatImageLibrary)
        m_names << u"mymusic"_qs << u"myvideos"_qs << u"music"_qs << u"videos"_qs << u".videos"_qs << u"movies"_qs
                << u"sounds"_qs << u".sounds"_qs << u"playlists"_qs;
    else if (format == kKxFormatVideoLibrary)
        m_names << u"mymusic"_qs << u"myimages"_qs << u"music"_qs << u"images"_qs << u".images"_qs
                << u"pictures"_qs << u"sounds"_qs << u".sounds"_qs << u"playlists"_qs;
    else if (format == kKxFormatPlaylistLibrary)
        m_names << u"myvideos"_qs << u"myimages"_qs << u"videos"_qs << u".videos"_qs << u"movies"_qs
                << u"images"_qs << u".images"_qs << u"pictures"_qs << u"dcim"_qs;
    else if (format == kKxFormatMemoriesLibrary)
        m_names << u"mymusic"_qs << u"music"_qs << u".sounds"_qs << u"playlists"_qs;
}

bool WpdSkipList::Contains(QString name) const { return ContainsLower(m_names, std::move(name)); }

WpdMediaFolderList::WpdMediaFolderList(const Guid& family, const Guid& format)
{
    // Two families get extra names: music has three entries, and ".sounds" as a fourth on these.
    // Playlists are the same for every family, and an unlisted format leaves the list empty, so
    // nothing matches.
    const bool wide = family == kFamilyTirra || family == kFamilySundo;
    if (format == kKxFormatMusicLibrary) {
        m_names << u"mymusic"_qs << u"music"_qs << u"sounds"_qs;
        if (wide)
            m_names << u".sounds"_qs;
    } else if (format == kKxFormatImageLibrary) {
        m_names << u"myimages"_qs << u"images"_qs;
        if (wide)
            m_names << u"dcim"_qs << u".images"_qs << u"pictures"_qs;
    } else if (format == kKxFormatVideoLibrary) {
        m_names << u"myvideos"_qs << u"videos"_qs;
        if (wide)
            m_names << u"dcim"_qs << u".videos"_qs << u"movies"_qs;
    } else if (format == kKxFormatPlaylistLibrary) {
        m_names << u"myplaylists"_qs << u"playlists"_qs;
    }
}

bool WpdMediaFolderList::Contains(QString name) const { return ContainsLower(m_names, std::move(name)); }

} // namespace Kx::Wpd
