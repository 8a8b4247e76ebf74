#pragma once
// Finds what is new on the phone for one phone-to-PC transfer rule: refreshes
// the phone's media storage of the rule, reads its change log since the
// rule's anchor, keeps the objects added since then and not deleted again
// (media files only: folders, playlists and libraries are never offered),
// reads their sizes and hands them back with the anchor reached.
//
// Requests are filed on the GUI thread (enumerateChanges) and run one at a
// time, oldest first, on the runner's thread with the runner's session.

#include "KxCommonOperations.h"
#include "QueueOperation.h"
#include "TransferRules.h"

#include <QSet>

namespace Kx::App {

class QKxStorage;

struct DeviceChangelogRequest : QueuedRequest {
    QUuid deviceId;
    QUuid mediaType;
    FromDeviceRule rule;
};

class DeviceChangeEnumerator : public QueueOperation<DeviceChangelogRequest, KxCommonOperations> {
    Q_OBJECT
public:
    DeviceChangeEnumerator();
    ~DeviceChangeEnumerator() override;

    // Queues a request and announces it. The caller hands over one
    // reference on the receiver, which the run releases at its end.
    void enumerateChanges(const QUuid& deviceId, const QUuid& mediaType, ProgressInterface* receiver,
                          const FromDeviceRule& rule);

    void runNextOperation(QKxApi* api) override;

    // The anchor of the last enumeration.
    quint64 anchor() const { return m_anchor; }

private:
    DeviceChangelogResult* enumerateNewContent(QKxApi* api, const QUuid& deviceId, const QUuid& mediaType,
                                               const FromDeviceRule& rule);
    QSet<QUuid> enumerateChangelog(QKxStorage* storage, const FromDeviceRule& rule, Kx::Result& code);
    Kx::Result enumerateChangesAsync(QKxStorage* storage, const QSet<QUuid>& ids, TransferItem& items);

    quint64 m_anchor = 0;
};

} // namespace Kx::App
