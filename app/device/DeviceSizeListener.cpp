/*
 * Measures a phone's libraries and memory in queued runs. A request comes from refresh or from the
 * model's doRefresh signal; both end in onRefresh, which only puts the phone's id in the queue.
 * runNextOperation later takes one request and lets refreshPrivate ask the engine, first for the
 * three media storages and then for the file storage. The figures leave as signals, which setModel
 * has connected to the model.
 */
#include "DeviceSizeListener.h"

#include "DeviceSizeListenerModel.h"
#include "KxAppUtilities.h"
#include "KxObjectIds.h"
#include "OperationLogging.h"
#include "QKxApi.h"
#include "QKxEnumContext.h"
#include "QKxGuid.h"
#include "QKxLibraries.h"

#include <QDebug>
#include <QThread>

#include <memory>

namespace Kx::App {

namespace {

// Takes the first storage of that type out of the device's service; null
// when there is none (the others are deleted with the list).
std::unique_ptr<QKxStorage> takeStorageOfType(QKxApi* api, const QUuid& deviceId, const Kx::Guid& service,
                                              const Kx::Guid& type)
{
    QKxStorageList storages;
    const Kx::Result got = api->getStorages(deviceId, guidToQUuid(service), storages);
    qDebug() << "QKxApi getStorages status:" << got << resultCodeName(got);
    if (got != Kx::KX_OK)
        return {};
    for (qsizetype i = 0; i < storages.size(); ++i) {
        // takeAt removes the pointer from the list, so that the list does not delete the storage
        // the caller now owns.
        if (guidEqualsQUuid(type, storages[i]->getType()))
            return std::unique_ptr<QKxStorage>(storages.takeAt(i));
    }
    return {};
}

} // namespace

DeviceSizeListener::DeviceSizeListener()
{
    qDebug() << "DeviceSizeListener::DeviceSizeListener";
}

DeviceSizeListener::~DeviceSizeListener()
{
    qDebug() << "DeviceSizeListener::~DeviceSizeListener";
}

void DeviceSizeListener::setModel(DeviceSizeListenerModel* model)
{
    m_model = model;
    if (!model)
        return;
    connect(this, &DeviceSizeListener::librarySizeChanged, model, &DeviceSizeListenerModel::onLibrarySizeChanged);
    connect(this, &DeviceSizeListener::phoneMemorySizes, model, &DeviceSizeListenerModel::onPhoneMemorySizes);
    connect(model, &DeviceSizeListenerModel::doRefresh, this, &DeviceSizeListener::onRefresh);
}

void DeviceSizeListener::refresh()
{
    qDebug() << "DeviceSizeListener::refresh";
    // Without a model the request is still queued, with a null id.
    onRefresh(m_model ? m_model->deviceId() : QUuid());
}

void DeviceSizeListener::onRefresh(QUuid uidDevice)
{
    qDebug() << "DeviceSizeListener::onRefresh";
    DeviceSizeListenerQueueOp op;
    // The id travels in the request, so a model that turns to another phone does not redirect a
    // read already waiting.
    op.deviceId = uidDevice;
    enqueue(op);
}

void DeviceSizeListener::runNextOperation(QKxApi* api)
{
    qDebug() << "DeviceSizeListener::runNextOperation";
    DeviceSizeListenerQueueOp op;
    // With nothing waiting, neither progress nor finished is emitted.
    if (!takeNext(&op))
        return;
    OperationLogging scope(QStringLiteral("DeviceSizeListener::runNextOperation"), kOperationId);
    // Starts each run's count afresh: receivers see progress (0, 0) and then (0, 1) from
    // refreshPrivate.
    m_progressMaximum = 0;
    emit progress(0, 0);
    refreshPrivate(api, op.deviceId);
    emit finished();
}

quint64 DeviceSizeListener::librarySize(QKxStorage* storage)
{
    QKxEnumContext context;
    const Kx::Result listed = storage->enumObjects(kEnumFlags, context);
    if (listed != Kx::KX_OK || context.getCount() == 0)
        return 0;
    QKxObject* first = nullptr;
    if (context.getNextAt(0, &first) != Kx::KX_OK)
        return 0;
    // Takes ownership at once, so each return below frees the child. library points to the same
    // object and must not outlive it.
    const std::unique_ptr<QKxObject> child(first);
    auto* library = qobject_cast<QKxMediaLibrary*>(child.get());
    if (!library)
        return 0;
    quint64 size = 0;
    const Kx::Result read = library->getLibrarySize(size);
    if (read != Kx::KX_OK) {
        qDebug() << "DeviceSizeListener: library size not read:" << resultCodeName(read);
        return 0;
    }
    qDebug() << "Library size update:" << library->getName() << size;
    return size;
}

void DeviceSizeListener::refreshPrivate(QKxApi* api, const QUuid& deviceId)
{
    qDebug() << QStringLiteral("DeviceSizeListener::refreshPrivate, thread: %1").arg(QThread::currentThread()->objectName());
    emit progress(0, ++m_progressMaximum);
    // An early return here or below still ends in finished, which runNextOperation emits
    // afterwards.
    if (!api)
        return;
    for (const Kx::Guid& id : {KX_STORAGE_MUSIC, KX_STORAGE_IMAGES, KX_STORAGE_VIDEO}) {
        const std::unique_ptr<QKxStorage> storage = takeStorageOfType(api, deviceId, KX_SERVICE_MULTIMEDIA, id);
        // The id sent is the storage type, by which the model picks the figure to change. A
        // storage that is not found sends nothing and the model keeps its old figure, while one
        // whose size cannot be read sends 0.
        if (storage)
            emit librarySizeChanged(guidToQUuid(id), librarySize(storage.get()));
    }
    const std::unique_ptr<QKxStorage> memory = takeStorageOfType(api, deviceId, KX_SERVICE_FILES, KX_TYPE_STORAGE);
    if (!memory)
        return;
    const quint64 total = memory->getStorageSizeTotal();
    const quint64 free = memory->getStorageSizeFree();
    qDebug() << "Total memory size update:" << total;
    qDebug() << "Free memory size update:" << free;
    emit phoneMemorySizes(usedBytes(total, free), free, total);
}

} // namespace Kx::App
