#pragma once
// Which PC applications (media-player library storages, by format id)
// offer a library type. Runs on the change-log runner's thread and takes
// the change enumeration's request record.

#include "LocalChangeEnumerator.h"

namespace Kx::App {

class LocalEnumerateApps : public QueueOperation<LocalChangelogQueueOp, KxCommonOperations> {
    Q_OBJECT
public:
    static constexpr quint32 kOperationCode = 0xAAAE;

    LocalEnumerateApps();
    ~LocalEnumerateApps() override;

    // Hands over one reference on the receiver, released at the end of the
    // run.
    void enumerateApps(const QUuid& libraryType, ProgressInterface* receiver);

    void runNextOperation(QKxApi* api) override;

protected:
    LocalEnumerateAppsResult* enumerateAppsPrivate(QKxApi* api, const LocalChangelogQueueOp& op);
};

} // namespace Kx::App
