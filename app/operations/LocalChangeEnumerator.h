#pragma once
// What has changed in the PC's libraries since the last sync, and what of it
// the phone does not hold yet: reads the engine's change log of a PC library
// storage (or of the library kept for a folder of a rule) from the rule's
// anchor, turns the entries into the items to add to the phone and the
// items removed, and drops what the phone already holds (same file name and
// size). It also checks lists computed earlier against the phone again.
//
// Requests are filed on the GUI thread and run one at a time on the runner
// thread with its own engine session.

#include "KxCommonOperations.h"
#include "QueueOperation.h"
#include "TransferRules.h"

#include <QList>
#include <QMap>
#include <QSet>

namespace Kx::App {

class QKxStorage;

struct LocalChangelogQueueOp : QueuedRequest {
    QUuid libraryType;
    QList<ToDeviceRule> rules;
    QList<QUuid> ids;
    bool activeRulesOnly = false;
    int kind = 0;  // 1 enumerate changes, 2 re-check artist/album items, 3 update a change list
    QUuid deviceId;
    QUuid libraryId;
    TransferItem transferItem;
    MapIdString_t mapFileNameItem;
    MapIdTransferItem_t mapItemsAdd;
};

class LocalChangeEnumerator : public QueueOperation<LocalChangelogQueueOp, KxCommonOperations> {
    Q_OBJECT
public:
    LocalChangeEnumerator();
    ~LocalChangeEnumerator() override;

    // Each hands over one reference on the receiver, released at the end of
    // the run.
    void enumerateChanges(const QUuid& deviceId, const QUuid& libraryType, const QList<ToDeviceRule>& rules,
                          ProgressInterface* receiver);
    void enumerateArtistAlbumChanges(const QUuid& libraryId, const QUuid& deviceId, const TransferItem& items,
                                     ProgressInterface* receiver);
    void updateChangelog(const QUuid& deviceId, const QUuid& libraryType, const MapIdString_t& mapFileNameItem,
                         const MapIdTransferItem_t& mapItemsAdd, ProgressInterface* receiver);

    void runNextOperation(QKxApi* api) override;

protected:
    LocalChangelogResult* enumerateChangesPrivate(QKxApi* api, const LocalChangelogQueueOp& op);
    LocalChangelogResult* enumerateArtistAlbumChangesPrivate(QKxApi* api, const LocalChangelogQueueOp& op);
    LocalChangelogResult* updateChangelogPrivate(QKxApi* api, const LocalChangelogQueueOp& op);

    // Checks each item of `items` on the phone storage by file name and size.
    // With `removeFound` the items the phone holds leave the list and the
    // names map and go to `found`; without it the items the phone no longer
    // holds do. A failed search is the answer (the item stays in the list).
    Kx::Result filterOutExistingItemsFromDevice(QKxStorage* storage, TransferItem& items, MapIdString_t& names,
                                                QSet<QUuid>& found, bool removeFound);
    Kx::Result filterTransferItemsOnDevice(QKxApi* api, const QUuid& libraryType, const QUuid& deviceId,
                                           MapIdString_t& names, MapIdTransferItem_t& items, QSet<QUuid>& found);
    // Sleeps (waking for a cancel) until the current second of the clock
    // has ended.
    void waitForTheSecondToEnd() const;
};

} // namespace Kx::App
