#pragma once
// The sync transfer: copies what the transfer rules select between the PC
// and the phone. A request names the two devices, the media type and the
// rule records to run; each record becomes one manage-context batch of copy
// (or, for a phone-to-PC rule that deletes after copying, move) operations,
// committed synchronously on the runner's thread ("DeviceOpRunner").
//
// Phone to PC: the phone's storage of the media type is the source; the
// target is the engine library kept for the rule's PC folder, or the media
// library of the rule's PC application. PC to phone: the PC folder's or
// application's storage is the source; the target is the phone's music,
// playlist, image or video library.
//
// Progress per item and overall, the end of the transfer and its error go to
// the request's ProgressInterface; the result is a LocalTransferResult.

#include "KxCommonOperations.h"
#include "QueueOperation.h"
#include "TransferRules.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QUuid>

#include <memory>

namespace Kx::App {

class QKxResultList;

// One rule record of a sync: the source-side ids to copy (with their sizes,
// same order) and the rule of the direction the request runs in.
struct TransferItemRule {
    QList<QUuid> itemIds;
    QList<quint64> itemSizes;
    FromDeviceRule fromDeviceRule;
    ToDeviceRule toDeviceRule;
};
using TransferItemRuleList = QList<TransferItemRule>;

struct LocalTransferQueueOp : QueuedRequest {
    QUuid sourceDeviceId;
    QUuid targetDeviceId;  // the PC's id: phone to PC; anything else: PC to phone
    QUuid libraryType;     // the media type (music, image or video file)
    TransferItemRuleList items;
};

class LocalTransferOperation : public QueueOperation<LocalTransferQueueOp, KxCommonOperations> {
    Q_OBJECT
public:
    // Copy options the engine reads with each queued copy or move.
    static constexpr quint32 kCopyPlaylist = 0x1;
    static constexpr quint32 kCopyIntoFolderLibrary = 0x2;
    static constexpr quint32 kCopyFromMediaPlayer = 0x8;
    static constexpr quint32 kCopyQueued = 0x10;

    LocalTransferOperation();
    ~LocalTransferOperation() override;

    // GUI thread: queues the request and announces it. The caller hands over
    // one reference on the receiver; the run releases it.
    void transferContent(const QUuid& sourceDeviceId, const QUuid& targetDeviceId, const QUuid& libraryType,
                         const TransferItemRuleList& items, ProgressInterface* receiver);

    void runNextOperation(QKxApi* api) override;

    // The phone storage that holds a media type; null for any other type.
    static QUuid phoneStorageOf(const QUuid& mediaType);
    // A new batch context with notifications whose progress and per-item
    // answers reach the operation's commit slots directly (added items in
    // add mode, else copies and moves); an item's progress within the item
    // at a bounded rate.
    static std::unique_ptr<QKxManageContext> makeTransferContext(KxCommonOperations* operation, bool addMode);

protected:
    // Runs one request; the caller owns the result.
    LocalTransferResult* transferContentPrivate(QKxApi* api, LocalTransferQueueOp& request);
    // One batch of the record's items from `source` into `target`, in both
    // directions; the commit's results go to `results`.
    Kx::Result copyObjectsToLocal(QKxApi* api, TransferItemRule* record, QKxObject* source, QKxObject* target,
                                  QKxResultList* results, quint32 options, const QUuid& targetDeviceId, bool move,
                                  bool addMode);
    // The properties by which the engine files each copied item into folders.
    void setAutoGenerateFolders(QKxApi* api, TransferItemRule* record, QKxObject* mediaLibrary,
                                const QUuid& targetDeviceId);
    // Evaluates a commit: collects the codes, lists the source ids that
    // transferred, records the error of a failure; the status afterwards.
    Kx::Result createResult(QKxObject* sourceStorage, Kx::Result status, QSet<Kx::KxResult>& resultCodes,
                            QKxResultList* results, UidList& transferredIds);
    // Drops the failed entries whose source object is of another media type.
    void filterSubResultsByType(const QUuid& mediaType, QKxObject* sourceStorage, QKxResultList* subResults);

private:
    // One record of each direction; the record's status (the request's
    // status as it was when the record did nothing).
    Kx::Result transferToLocal(QKxApi* api, LocalTransferQueueOp& request, TransferItemRule& record,
                               const QUuid& phoneStorage, Kx::Result status, QSet<Kx::KxResult>& resultCodes,
                               QKxResultList* results, UidList& transferredIds);
    Kx::Result transferToDevice(QKxApi* api, LocalTransferQueueOp& request, TransferItemRule& record,
                                const QUuid& phoneStorage, Kx::Result status, QSet<Kx::KxResult>& resultCodes,
                                QKxResultList* results, UidList& transferredIds);
    // Opens the batch of a move on the library that holds the first item
    // the source storage resolves.
    Kx::Result openMoveBatch(TransferItemRule* record, QKxObject* source, QKxManageContext& context);
};

// Registers "TransferItemRuleList" for queued connections.
void registerTransferItemRuleMetaTypes();

} // namespace Kx::App

Q_DECLARE_METATYPE(Kx::App::TransferItemRule)
