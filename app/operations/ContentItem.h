#pragma once
// The values that carry what the application knows about media content
// between the runner threads, the transfer rules and the list models:
// ContentItem (one library, playlist, album or folder of the PC with the
// sizes of its children), ContentArtistItem (one music artist with albums,
// tracks and which tracks were already copied to the phone) and TransferItem
// (item ids with their sizes, handed from a change list to a transfer).
// All are values, copied freely across threads.

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QMultiMap>
#include <QString>
#include <QUuid>

class QDataStream;

namespace Kx::App {

class ContentItem {
public:
    ContentItem() = default;
    // Reset, then assignment (so a copy of an item with anchor 0 has anchor 0).
    ContentItem(const ContentItem& other);
    // Copies every field but the anchor, which it copies only when the
    // source's is not 0: an item that was not given an anchor never clears
    // the one the target recorded.
    ContentItem& operator=(const ContentItem& other);
    virtual ~ContentItem() = default;

    void reset();
    // fullCount becomes the number of fullSizes, fullSize their sum.
    void updateTotals();

    // name, id, selected, fullCount, newCount, fullSize, newSize, anchor,
    // fullSizes, newSizes. True when the stream status is still Ok.
    [[nodiscard]] bool writeTo(QDataStream& out) const;
    // The same fields in the same order, every one of them replaced.
    [[nodiscard]] bool readFrom(QDataStream& in);

    bool operator==(const ContentItem& other) const;

    // The least bytes one item takes on a stream (all strings and lists empty).
    static constexpr qint64 kMinStreamBytes = 4 + 16 + 1 + 4 + 4 + 8 + 8 + 8 + 4 + 4;

    QString name;
    QUuid id;
    quint64 anchor = 0;  // change-log anchor recorded for the item, 0 for none
    bool selected = false;
    quint64 fullSize = 0;  // bytes of all children
    quint64 newSize = 0;   // bytes of the children not yet transferred
    QList<quint64> fullSizes;
    QList<quint64> newSizes;
    quint32 fullCount = 0;
    quint32 newCount = 0;
};

using ContentItemList = QList<ContentItem>;

class ContentArtistItem {
public:
    // Album id to (track id to byte size), and album id to (track id to
    // "copied to the phone"). Multi-maps: a file may hold a key twice, and
    // what it holds is written back as it was. Look-ups take the entry the
    // file gave last for a key.
    using TrackSizes = QMultiMap<QUuid, quint64>;
    using AlbumContent = QMultiMap<QUuid, TrackSizes>;
    using TrackLog = QMultiMap<QUuid, bool>;
    using TransferLog = QMultiMap<QUuid, TrackLog>;

    ContentArtistItem() = default;
    // Default construction, then assignment: the copy gets the whole log.
    ContentArtistItem(const ContentArtistItem& other);
    // Copies name, id, album ids, album names and content, then merges the
    // source's log into this one (updateTransferLog).
    ContentArtistItem& operator=(const ContentArtistItem& other);
    virtual ~ContentArtistItem() = default;

    // Equal artist ids.
    bool operator==(const ContentArtistItem& other) const;

    const QString& artistName() const { return m_artistName; }
    const QUuid& artistId() const { return m_artistId; }
    const QList<QUuid>& albumIds() const { return m_albumIds; }
    const QList<QString>& albumNames() const { return m_albumNames; }
    const AlbumContent& albumContent() const { return m_mapAlbumContent; }
    const TransferLog& transferLog() const { return m_transferLog; }
    // A null id or an empty name for an index outside the album list.
    QUuid albumId(int index) const;
    QString albumName(int index) const;

    // Replaces the five content fields; the log stays.
    void setContent(const QString& name, const QUuid& id, const QList<QUuid>& albumIds, const QList<QString>& albumNames,
                    const AlbumContent& albumContent);

    void setTransferLog(const TransferLog& log) { m_transferLog = log; }
    // Merges the other item's log (the new one) into this item's (the old).
    void updateTransferLog(const ContentArtistItem& other);
    // Makes the album's log hold exactly the album's tracks, keeping the
    // values it had, unless it already holds as many tracks.
    void syncAlbumLog(const QUuid& albumId);
    void setAlbumTransferred(const QUuid& albumId, bool value);
    // Marks the tracks of `trackIds` that belong to this artist's albums as
    // transferred and removes them from the list; the others stay.
    void updateTrackTransferredStatus(QList<QUuid>& trackIds);

    bool isTrackTransferred(const QUuid& albumId, const QUuid& trackId) const;
    int untransferredTrackCount(int albumIndex) const;
    quint64 untransferredTracksSize(int albumIndex) const;
    // Appends each untransferred track of the album in ascending id order;
    // true when one was appended.
    [[nodiscard]] bool collectUntransferredTracks(const QUuid& albumId, QList<QUuid>& ids, QList<quint64>& sizes) const;
    [[nodiscard]] bool addUntransferredAmount(const QUuid& albumId, int& count, quint64& size) const;

    // artist name, artist id, album ids, album names, album content, log.
    [[nodiscard]] bool writeTo(QDataStream& out) const;
    [[nodiscard]] bool readFrom(QDataStream& in);

    static constexpr qint64 kMinStreamBytes = 4 + 16 + 4 + 4 + 4 + 4;

private:
    QString m_artistName;
    QUuid m_artistId;
    QList<QUuid> m_albumIds;
    QList<QString> m_albumNames;
    AlbumContent m_mapAlbumContent;
    TransferLog m_transferLog;
};

using ContentArtistItemList = QList<ContentArtistItem>;

struct TransferItem {
    QList<QUuid> m_lstItemIDs;
    QList<quint64> m_lstItemSizes;  // parallel to the ids
};

using MapIdTransferItem_t = QMap<QUuid, TransferItem>;

// Registers the queued-signal names of these types ("TransferItem",
// "ContentItemList", "QMap<QUuid, ContentItemList>", ...). Start-up calls it.
void registerContentItemMetaTypes();

} // namespace Kx::App

Q_DECLARE_METATYPE(Kx::App::ContentItem)
Q_DECLARE_METATYPE(Kx::App::ContentArtistItem)
Q_DECLARE_METATYPE(Kx::App::TransferItem)
