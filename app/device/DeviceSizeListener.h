#pragma once
// Reads how much of the phone's memory its music, photo and video libraries
// take and how much memory is used, free and in all, on the device
// operations runner ("DeviceOpRunner") with that runner's engine session,
// and reports the figures through its signals to DeviceSizeListenerModel.
// Requests have no progress receiver: a run only reports through signals,
// and never makes its result class (DeviceSizeListenerResult).

#include "OperationResults.h"
#include "QueueOperation.h"

#include <QUuid>

namespace Kx::App {

class DeviceSizeListenerModel;
class QKxApi;
class QKxStorage;

struct DeviceSizeListenerQueueOp : QueuedRequest {
    QUuid deviceId;
};

class DeviceSizeListener : public QueueOperation<DeviceSizeListenerQueueOp> {
    Q_OBJECT
public:
    static constexpr quint32 kOperationId = 0xAAAB;
    // Children listed without a metadata update or a refresh.
    static constexpr quint32 kEnumFlags = 4;

    // Used memory: total less free, and 0 when a phone reports more free
    // than total memory (never a wrapped-around figure).
    static quint64 usedBytes(quint64 total, quint64 free) { return free > total ? 0 : total - free; }

    DeviceSizeListener();
    ~DeviceSizeListener() override;

    // Remembers the model (not owned) and connects the figures to it and
    // its refresh request to onRefresh.
    void setModel(DeviceSizeListenerModel* model);
    // A read for the model's phone.
    void refresh();

    void runNextOperation(QKxApi* api) override;

signals:
    void librarySizeChanged(QUuid uidDevice, quint64 nnSize);
    void phoneMemorySizes(quint64 nnUsed, quint64 nnFree, quint64 nnTotal);

protected slots:
    void onRefresh(QUuid uidDevice);

private:
    void refreshPrivate(QKxApi* api, const QUuid& deviceId);
    // The size of the first library of the storage; 0 when its first child
    // is no media library or it has none.
    quint64 librarySize(QKxStorage* storage);

    DeviceSizeListenerModel* m_model = nullptr;
    quint32 m_progressMaximum = 0;
};

} // namespace Kx::App
