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
#include "TransferRules.h"

#include <QList>
#include <QMutex>
#include <QSet>

class QKxStorage;

struct DeviceChangelogRequest {
    QUuid deviceId;
    QUuid mediaType;
    ProgressInterface* receiver = nullptr;  // one reference held for the request
    FromDeviceRule rule;
};

class DeviceChangeEnumerator : public KxCommonOperations {
    Q_OBJECT
public:
    DeviceChangeEnumerator();
    ~DeviceChangeEnumerator() override;

    // Queues a request and announces it. The caller hands over one
    // reference on the receiver, which the run releases at its end.
    void enumerateChanges(const QUuid& deviceId, const QUuid& mediaType, ProgressInterface* receiver,
                          const FromDeviceRule& rule);

    int pendingOperations() override;
    void runNextOperation(QKxApi* api) override;
    void failNextOperation(Kx::Result code) override;

    // The anchor of the last enumeration.
    quint64 anchor() const { return m_anchor; }

private:
    bool takeNext(DeviceChangelogRequest* out);
    DeviceChangelogResult* enumerateNewContent(QKxApi* api, const QUuid& deviceId, const QUuid& mediaType,
                                               const FromDeviceRule& rule);
    QSet<QUuid> enumerateChangelog(QKxStorage* storage, const FromDeviceRule& rule, Kx::Result& code);
    Kx::Result enumerateChangesAsync(QKxStorage* storage, const QSet<QUuid>& ids, TransferItem& items);

    QMutex m_mutex;
    QList<DeviceChangelogRequest> m_queue;
    quint64 m_anchor = 0;
};
