#pragma once
// Transfer rules: what a sync copies and where, per phone and media type.
// A FromDeviceRule names the PC library or folder that receives the phone's
// new media of one type; a ToDeviceRule holds what the user selected in one
// PC source (a media-player library or a folder). Each rule keeps the
// change-log anchor the next change enumeration starts from and the items
// that a failed transfer had already copied.
//
// The stream records live in the per-device settings file: see writeTo.

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

class QDataStream;

namespace Kx::App {

// Stands, wherever a library id or a selected source is expected, for a
// folder the user chose instead of a media-player library.
inline constexpr QUuid kCustomFolderId(0xC6EAEB3D, 0xEAD7, 0x4AF3, 0x8B, 0x97, 0xA1, 0x03, 0xD9, 0xA9, 0xC4, 0xF3);

class TransferRuleBase {
public:
    // A cleared rule; `valid` as given (the application passes false).
    explicit TransferRuleBase(bool valid = false);
    TransferRuleBase(const TransferRuleBase&) = default;
    TransferRuleBase& operator=(const TransferRuleBase&) = default;
    virtual ~TransferRuleBase() = default;

    // Stores the anchor and returns it.
    virtual quint64 setAnchor(quint64 anchor);
    // Not valid, not enabled, not disabled by the user, anchor 0, null ids,
    // no folder path, no failed items.
    virtual void clear();

    // enabled, disabledByUser, anchor, libraryType, folderLibraryType,
    // libraryId, folderPath, failedItems (count and ids). True when the
    // stream status is still Ok.
    [[nodiscard]] virtual bool writeTo(QDataStream& out) const;
    // The same record. Files before version 17 hold the failed items as a
    // list, which may name an id twice; it is kept once. `valid` becomes
    // whether the status is Ok after this record.
    [[nodiscard]] virtual bool readFrom(QDataStream& in, quint32 version);

    bool isValid() const { return m_valid; }
    void setValid(bool valid) { m_valid = valid; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isDisabledByUser() const { return m_disabledByUser; }
    void setDisabledByUser(bool disabled) { m_disabledByUser = disabled; }
    quint64 anchor() const { return m_anchor; }
    const QUuid& libraryType() const { return m_libraryType; }
    void setLibraryType(const QUuid& type) { m_libraryType = type; }
    const QUuid& folderLibraryType() const { return m_folderLibraryType; }
    void setFolderLibraryType(const QUuid& type) { m_folderLibraryType = type; }
    const QUuid& libraryId() const { return m_libraryId; }
    void setLibraryId(const QUuid& id) { m_libraryId = id; }
    const QString& folderPath() const { return m_folderPath; }
    void setFolderPath(const QString& path) { m_folderPath = path; }
    bool hasFolderPath() const { return !m_folderPath.isEmpty(); }

    // The failed items are a set kept in the order the ids came in, so that
    // a file is written the same way every time (a hash set's order changes
    // from run to run).
    QSet<QUuid> failedItems() const { return m_failedSet; }
    const QList<QUuid>& failedItemsInOrder() const { return m_failedItems; }
    bool isFailedItem(const QUuid& id) const { return m_failedSet.contains(id); }
    // Replaces the set: ids in the list's order, each once.
    void setFailedItems(const QList<QUuid>& ids);
    // Adds the ids not held yet, in the list's order.
    void addFailedItems(const QList<QUuid>& ids);
    void clearFailedItems();

    bool operator==(const TransferRuleBase& other) const;

    // The least bytes the base record takes on a stream.
    static constexpr qint64 kMinStreamBytes = 1 + 1 + 8 + 16 * 3 + 4 + 4;

private:
    bool m_valid = false;
    bool m_enabled = false;
    bool m_disabledByUser = false;
    quint64 m_anchor = 0;
    QUuid m_libraryType;
    QUuid m_folderLibraryType;
    QUuid m_libraryId;
    QString m_folderPath;
    QList<QUuid> m_failedItems;
    QSet<QUuid> m_failedSet;  // the same ids, for look-ups
};

// Phone to PC.
class FromDeviceRule : public TransferRuleBase {
public:
    explicit FromDeviceRule(bool valid = false);

    void clear() override;
    // The base record, then reservedId, deleteAfterCopy.
    [[nodiscard]] bool writeTo(QDataStream& out) const override;
    [[nodiscard]] bool readFrom(QDataStream& in, quint32 version) override;

    // Stored and read back, not otherwise used.
    const QUuid& reservedId() const { return m_reservedId; }
    void setReservedId(const QUuid& id) { m_reservedId = id; }
    // The copied items are moved: removed from the phone.
    bool deleteAfterCopy() const { return m_deleteAfterCopy; }
    void setDeleteAfterCopy(bool value) { m_deleteAfterCopy = value; }

    bool operator==(const FromDeviceRule& other) const;

    static constexpr qint64 kMinStreamBytes = TransferRuleBase::kMinStreamBytes + 16 + 1;

private:
    QUuid m_reservedId;
    bool m_deleteAfterCopy = false;
};

// PC to phone.
class ToDeviceRule : public TransferRuleBase {
public:
    explicit ToDeviceRule(bool valid = false);

    // Also sets every item anchor to `anchor` when the selected-id list is
    // not empty.
    quint64 setAnchor(quint64 anchor) override;
    // Also empties the four id lists (counts, sizes and item anchors stay).
    void clear() override;
    // The base record, then albumIds, artistIds, musicIds, videoIds,
    // totalCount, artistTotalCount, totalSize, artistTotalSize, itemAnchors.
    [[nodiscard]] bool writeTo(QDataStream& out) const override;
    // A record whose item anchors are empty while its selected ids are not
    // gets one anchor 0 per selected id.
    [[nodiscard]] bool readFrom(QDataStream& in, quint32 version) override;

    const QList<QUuid>& albumIds() const { return m_albumIds; }
    void setAlbumIds(const QList<QUuid>& ids) { m_albumIds = ids; }
    const QList<QUuid>& artistIds() const { return m_artistIds; }
    void setArtistIds(const QList<QUuid>& ids) { m_artistIds = ids; }
    const QList<QUuid>& musicIds() const { return m_musicIds; }
    void setMusicIds(const QList<QUuid>& ids) { m_musicIds = ids; }
    const QList<QUuid>& videoIds() const { return m_videoIds; }
    void setVideoIds(const QList<QUuid>& ids) { m_videoIds = ids; }
    quint32 totalCount() const { return m_totalCount; }
    void setTotalCount(quint32 count) { m_totalCount = count; }
    quint32 artistTotalCount() const { return m_artistTotalCount; }
    void setArtistTotalCount(quint32 count) { m_artistTotalCount = count; }
    quint64 totalSize() const { return m_totalSize; }
    void setTotalSize(quint64 size) { m_totalSize = size; }
    quint64 artistTotalSize() const { return m_artistTotalSize; }
    void setArtistTotalSize(quint64 size) { m_artistTotalSize = size; }
    const QList<quint64>& itemAnchors() const { return m_itemAnchors; }
    void setItemAnchors(const QList<quint64>& anchors) { m_itemAnchors = anchors; }

    // The selected ids by media type: albumIds for images, videoIds for
    // videos, musicIds for anything else.
    const QList<QUuid>& selectedIds() const;
    // albumIds, artistIds, musicIds, videoIds concatenated.
    QList<QUuid> allIds() const;

    bool operator==(const ToDeviceRule& other) const;

    static constexpr qint64 kMinStreamBytes = TransferRuleBase::kMinStreamBytes + 4 * 4 + 4 + 4 + 8 + 8 + 4;

private:
    QList<QUuid> m_albumIds;
    QList<QUuid> m_artistIds;
    QList<QUuid> m_musicIds;
    QList<QUuid> m_videoIds;
    quint32 m_totalCount = 0;
    quint32 m_artistTotalCount = 0;
    quint64 m_totalSize = 0;
    quint64 m_artistTotalSize = 0;
    QList<quint64> m_itemAnchors;
};

} // namespace Kx::App
