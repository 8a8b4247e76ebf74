/*
 * Copies, streams and totals the media records, and keeps for each artist a per-track log of what
 * was already transferred. An artist's content and log are separate maps with the same album and
 * track ids as keys: setContent replaces only the content, and syncAlbumLog brings an album's log
 * into line before the marking methods write to it. The counting and collecting methods walk the
 * content and ask the log about each track, so a track without a log entry counts as
 * untransferred. Assigning one artist to another merges the logs instead of overwriting. Each
 * readFrom must take the fields in the order its writeTo put them.
 */
#include "ContentItem.h"

#include "KxDataStreamIO.h"

#include <QDataStream>
#include <QDebug>

#include <algorithm>
#include <numeric>

namespace Kx::App {

using namespace KxStreamIO;

// ---------------------------------------------------------------- ContentItem

ContentItem::ContentItem(const ContentItem& other)
{
    *this = other;
}

ContentItem& ContentItem::operator=(const ContentItem& other)
{
    if (this == &other)
        return *this;
    name = other.name;
    id = other.id;
    selected = other.selected;
    fullSize = other.fullSize;
    newSize = other.newSize;
    fullSizes = other.fullSizes;
    newSizes = other.newSizes;
    fullCount = other.fullCount;
    newCount = other.newCount;
    // After assigning an item with anchor 0 to one with anchor 7, the target still has 7, so
    // operator== reports the two as different.
    if (other.anchor != 0)
        anchor = other.anchor;
    return *this;
}

void ContentItem::reset()
{
    name = QString();
    id = QUuid();
    // Cleared explicitly, because assigning a default-constructed item would leave the old anchor
    // in place.
    anchor = 0;
    selected = false;
    fullSize = 0;
    newSize = 0;
    fullSizes.clear();
    newSizes.clear();
    fullCount = 0;
    newCount = 0;
}

void ContentItem::updateTotals()
{
    fullCount = quint32(fullSizes.size());
    // The quint64 start value makes the whole sum 64-bit; a plain 0 would add up in int. Sizes
    // 3000000000 and 2000000000 give fullCount 2 and fullSize 5000000000. The new counts and sizes
    // are not touched.
    fullSize = std::accumulate(fullSizes.cbegin(), fullSizes.cend(), quint64(0));
}

bool ContentItem::writeTo(QDataStream& out) const
{
    out << name << id << selected << fullCount << newCount << fullSize << newSize << anchor;
    writeU64List(out, fullSizes);
    writeU64List(out, newSizes);
    return out.status() == QDataStream::Ok;
}

// A false return can leave the item half replaced, since fields are overwritten as they arrive.
// The counts are taken as read and not compared with the list lengths.
bool ContentItem::readFrom(QDataStream& in)
{
    if (!readString(in, name))
        return false;
    in >> id >> selected >> fullCount >> newCount >> fullSize >> newSize >> anchor;
    if (in.status() != QDataStream::Ok)
        return false;
    return readU64List(in, fullSizes) && readU64List(in, newSizes);
}

bool ContentItem::operator==(const ContentItem& other) const
{
    return name == other.name && id == other.id && anchor == other.anchor && selected == other.selected
           && fullSize == other.fullSize && newSize == other.newSize && fullSizes == other.fullSizes
           && newSizes == other.newSizes && fullCount == other.fullCount && newCount == other.newCount;
}

// ---------------------------------------------------------- ContentArtistItem

ContentArtistItem::ContentArtistItem(const ContentArtistItem& other)
{
    *this = other;
}

ContentArtistItem& ContentArtistItem::operator=(const ContentArtistItem& other)
{
    if (this == &other)
        return *this;
    m_artistName = other.m_artistName;
    m_artistId = other.m_artistId;
    m_albumIds = other.m_albumIds;
    m_albumNames = other.m_albumNames;
    m_mapAlbumContent = other.m_mapAlbumContent;
    // Runs after the name is copied, because the merge logs the artist name. Unlike the content,
    // an empty source log leaves this item's log intact.
    updateTransferLog(other);
    return *this;
}

bool ContentArtistItem::operator==(const ContentArtistItem& other) const
{
    // Content and log play no part, so two states of the same artist compare equal.
    return m_artistId == other.m_artistId;
}

QUuid ContentArtistItem::albumId(int index) const
{
    return index >= 0 && index < m_albumIds.size() ? m_albumIds.at(index) : QUuid();
}

QString ContentArtistItem::albumName(int index) const
{
    // Checked against the name list's own length, not the id list's. The index -1 of a failed
    // indexOf gives an empty name.
    return index >= 0 && index < m_albumNames.size() ? m_albumNames.at(index) : QString();
}

void ContentArtistItem::setContent(const QString& name, const QUuid& id, const QList<QUuid>& albumIds,
                                   const QList<QString>& albumNames, const AlbumContent& albumContent)
{
    m_artistName = name;
    m_artistId = id;
    m_albumIds = albumIds;
    m_albumNames = albumNames;
    m_mapAlbumContent = albumContent;
}

void ContentArtistItem::updateTransferLog(const ContentArtistItem& other)
{
    if (other.m_transferLog.isEmpty())
        return;
    qDebug() << "updateTransferLog --> Artist name = " << m_artistName;
    if (m_transferLog.isEmpty()) {
        // Every album is new here: the other log as it stands, equal keys
        // and their order included.
        m_transferLog = other.m_transferLog;
        return;
    }
    // Only albums in the other log survive the merge; an album known to the old log alone is
    // dropped. The same holds for tracks when the incoming album has some: old {t1 true, t2 false}
    // with new {t1 false, t3 true} becomes {t1 true, t3 true}.
    TransferLog merged;
    for (auto album = other.m_transferLog.cbegin(); album != other.m_transferLog.cend(); ++album) {
        const auto old = m_transferLog.constFind(album.key());
        if (old == m_transferLog.cend()) {
            merged.replace(album.key(), album.value());
        } else if (!album.value().isEmpty()) {
            qDebug() << "updateTransferLog --> copy old TransferLog to new one.";
            TrackLog tracks;
            // The OR means a track once marked as transferred is never unmarked by a newer log
            // that says false.
            for (auto track = album.value().cbegin(); track != album.value().cend(); ++track)
                tracks.replace(track.key(), track.value() || old.value().value(track.key(), false));
            merged.replace(album.key(), tracks);
        } else {
            qDebug() << "updateTransferLog --> assign old TransferLog to new one.";
            // An incoming album without tracks says nothing about them, so the old track marks
            // stay.
            merged.replace(album.key(), old.value());
        }
    }
    m_transferLog = merged;
}

void ContentArtistItem::syncAlbumLog(const QUuid& albumId)
{
    const auto content = m_mapAlbumContent.constFind(albumId);
    if (content == m_mapAlbumContent.cend())
        return;
    const auto log = m_transferLog.constFind(albumId);
    // Only the numbers of entries are compared, not the ids.
    if (log != m_transferLog.cend() && log.value().size() == content.value().size())
        return;
    const TrackLog old = log != m_transferLog.cend() ? log.value() : TrackLog();
    TrackLog synced;
    // Built from the content, so content {t1, t2} with log {t1 true} gives {t1 true, t2 false},
    // and log entries for tracks no longer in the album vanish.
    for (auto track = content.value().cbegin(); track != content.value().cend(); ++track)
        synced.replace(track.key(), old.value(track.key(), false));
    m_transferLog.replace(albumId, synced);
}

void ContentArtistItem::setAlbumTransferred(const QUuid& albumId, bool value)
{
    if (!m_mapAlbumContent.contains(albumId))
        return;
    syncAlbumLog(albumId);
    // No check against end() is needed: for an album with content, syncAlbumLog leaves a log entry
    // in every case, even an empty one.
    auto log = m_transferLog.find(albumId);
    for (auto track = log.value().begin(); track != log.value().end(); ++track)
        track.value() = value;
}

void ContentArtistItem::updateTrackTransferredStatus(QList<QUuid>& trackIds)
{
    qDebug() << "updateTrackTransferredStatus --> Artist name = " << m_artistName;
    qDebug() << "updateTrackTransferredStatus --> Album m_mapAlbumContent.count() = " << m_mapAlbumContent.size();
    for (auto album = m_mapAlbumContent.cbegin(); album != m_mapAlbumContent.cend() && !trackIds.isEmpty(); ++album) {
        qDebug() << "updateTrackTransferredStatus --> Album name = " << albumName(int(m_albumIds.indexOf(album.key())));
        const TrackSizes& tracks = album.value();
        // Tested before syncing, so albums that hold none of the tracks get no new log entry.
        const bool ours = std::any_of(trackIds.cbegin(), trackIds.cend(), [&](const QUuid& id) { return tracks.contains(id); });
        if (!ours)
            continue;
        syncAlbumLog(album.key());
        auto log = m_transferLog.find(album.key());
        if (log == m_transferLog.end())
            continue;
        // The index moves on only when nothing was removed, as removeAt shifts the next id into
        // place i. With [t1, t9, t2] and an album of t1 and t2, the list ends as [t9]. A track
        // found in two albums is marked only in the first one visited, because its id is then
        // gone.
        for (qsizetype i = 0; i < trackIds.size();) {
            auto track = log.value().find(trackIds.at(i));
            if (track != log.value().end()) {
                track.value() = true;
                trackIds.removeAt(i);
            } else {
                ++i;
            }
        }
    }
}

bool ContentArtistItem::isTrackTransferred(const QUuid& albumId, const QUuid& trackId) const
{
    const auto log = m_transferLog.constFind(albumId);
    return log != m_transferLog.cend() && log.value().value(trackId, false);
}

int ContentArtistItem::untransferredTrackCount(int albumIndex) const
{
    int count = 0;
    quint64 size = 0;
    if (albumIndex >= 0 && albumIndex < m_albumIds.size()) {
        // An album without content entry adds nothing.
        const bool known = addUntransferredAmount(m_albumIds.at(albumIndex), count, size);
        Q_UNUSED(known);
    }
    return count;
}

quint64 ContentArtistItem::untransferredTracksSize(int albumIndex) const
{
    int count = 0;
    quint64 size = 0;
    if (albumIndex >= 0 && albumIndex < m_albumIds.size()) {
        const bool known = addUntransferredAmount(m_albumIds.at(albumIndex), count, size);
        Q_UNUSED(known);
    }
    return size;
}

// Appends to both lists in step and never clears them, so a caller can gather several albums.
// False means either an unknown album or one with nothing left to transfer.
bool ContentArtistItem::collectUntransferredTracks(const QUuid& albumId, QList<QUuid>& ids, QList<quint64>& sizes) const
{
    const auto content = m_mapAlbumContent.constFind(albumId);
    if (content == m_mapAlbumContent.cend())
        return false;
    bool appended = false;
    for (auto track = content.value().cbegin(); track != content.value().cend(); ++track) {
        if (isTrackTransferred(albumId, track.key()))
            continue;
        ids.append(track.key());
        sizes.append(track.value());
        appended = true;
    }
    return appended;
}

// Adds to the caller's count and size, which must be initialised. Untransferred tracks of 250 and
// 300 bytes beside a transferred one add 2 and 550. True means the album has content, even when
// nothing was added.
bool ContentArtistItem::addUntransferredAmount(const QUuid& albumId, int& count, quint64& size) const
{
    const auto content = m_mapAlbumContent.constFind(albumId);
    if (content == m_mapAlbumContent.cend())
        return false;
    for (auto track = content.value().cbegin(); track != content.value().cend(); ++track) {
        if (isTrackTransferred(albumId, track.key())) {
            qDebug() << "Album was transferred earlier.";
            continue;
        }
        ++count;
        size += track.value();
    }
    return true;
}

namespace {

template <class V>
void writeInnerMap(QDataStream& out, const QMultiMap<QUuid, V>& map)
{
    writeMapLargestFirst(out, map, [](QDataStream& s, const V& v) { s << v; });
}

template <class V>
bool readInnerMap(QDataStream& in, QMultiMap<QUuid, V>& map)
{
    // sizeof(V) is 8 for the sizes and 1 for the flags, the bytes QDataStream uses for one such
    // value.
    return readMap(in, map, qint64(sizeof(V)), "track map", [](QDataStream& s, V& v) {
        s >> v;
        return s.status() == QDataStream::Ok;
    });
}

} // namespace

bool ContentArtistItem::writeTo(QDataStream& out) const
{
    out << m_artistName << m_artistId;
    writeIdList(out, m_albumIds);
    writeStringList(out, m_albumNames);
    writeMapLargestFirst(out, m_mapAlbumContent, writeInnerMap<quint64>);
    writeMapLargestFirst(out, m_transferLog, writeInnerMap<bool>);
    return out.status() == QDataStream::Ok;
}

bool ContentArtistItem::readFrom(QDataStream& in)
{
    if (!readString(in, m_artistName))
        return false;
    in >> m_artistId;
    if (in.status() != QDataStream::Ok)
        return false;
    // The && chain stops at the first part that fails, leaving the later ones unread.
    return readIdList(in, m_albumIds) && readStringList(in, m_albumNames)
           && readMap(in, m_mapAlbumContent, 4, "album content", readInnerMap<quint64>)
           && readMap(in, m_transferLog, 4, "transfer log", readInnerMap<bool>);
}

// --------------------------------------------------------------- registration

void registerContentItemMetaTypes()
{
    qRegisterMetaType<TransferItem>("TransferItem");
    qRegisterMetaType<ContentItemList>("ContentItemList");
    qRegisterMetaType<QMap<QUuid, ContentItemList>>("QMap<QUuid, ContentItemList>");
    qRegisterMetaType<ContentArtistItem>("ContentArtistItem");
    qRegisterMetaType<ContentArtistItemList>("ContentArtistItemList");
    qRegisterMetaType<QMap<QUuid, ContentArtistItemList>>("QMap<QUuid, ContentArtistItemList>");
    qRegisterMetaType<MapIdTransferItem_t>("MapIdTransferItem_t");
    // The same type under a second name, so that queued signals resolve whether they spell the
    // alias or the full map type.
    qRegisterMetaType<MapIdTransferItem_t>("QMap<QUuid, TransferItem>");
}

} // namespace Kx::App
