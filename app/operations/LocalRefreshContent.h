#pragma once
// Asks the engine to rescan the media-player library storages of the PC:
// those an enabled rule uses (without updating metadata), or all of them.
// Runs on the change-log runner's thread and takes the change enumeration's
// request record.

#include "LocalChangeEnumerator.h"

namespace Kx::App {

class LocalRefreshContent : public QueueOperation<LocalChangelogQueueOp, KxCommonOperations> {
    Q_OBJECT
public:
    static constexpr quint32 kOperationCode = 0xAAAF;

    LocalRefreshContent();
    ~LocalRefreshContent() override;

    // Hands over one reference on the receiver, released at the end of the
    // run. `libraryTypes` selects the rules of each type in turn.
    void refreshStorages(const QList<QUuid>& libraryTypes, const QList<ToDeviceRule>& rules, bool activeRulesOnly,
                         ProgressInterface* receiver);

    void runNextOperation(QKxApi* api) override;

protected:
    LocalRefreshContentResult* refreshStoragesPrivate(QKxApi* api, const LocalChangelogQueueOp& op);
};

} // namespace Kx::App
