#include "DeviceBackupRestore.h"

#include "KxAppUtilities.h"
#include "KxFolders.h"
#include "OperationLogging.h"
#include "ProgressInterface.h"

#include "QKxApi.h"
#include "QKxBackups.h"
#include "QKxBusDevice.h"
#include "QKxGuid.h"
#include "QKxObjectFactory.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <sys/stat.h>

#include <memory>

namespace Kx::App {

namespace {

// How long one wait lasts before the run looks at the engine again.
constexpr int kWaitSliceMs = 250;

QString codeText(Kx::Result r) { return resultCodeName(static_cast<uint32_t>(r)); }

qint64 msSince(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
}

// A restore file name names one regular file right in the backup folder:
// not empty, no folder part, no link.
Kx::Result checkRestoreFile(const QString& folder, const QString& name, QString& path)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return Kx::EKX_INVALID_PARAMETER;
    path = folder + name;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Kx::EKX_FILE_NOT_FOUND;
    return S_ISREG(st.st_mode) ? Kx::KX_OK : Kx::EKX_INVALID_PARAMETER;
}

} // namespace

DeviceBackupRestore::DeviceBackupRestore()
{
    qDebug() << "DeviceBackupRestore::DeviceBackupRestore";
    // The runner asks its operations to cancel when it is told to stop: a
    // run waiting for the engine then gives up instead of holding the
    // runner, and with it the application's shut-down.
    connect(this, &KxOperationContainer::cancel, this, &DeviceBackupRestore::onRunnerStopping, Qt::DirectConnection);
}

DeviceBackupRestore::~DeviceBackupRestore()
{
    qDebug() << "DeviceBackupRestore::~DeviceBackupRestore";
}

QString DeviceBackupRestore::backupFolder()
{
    std::string folder;
    if (Kx::Failed(Kx::Platform::ApplicationBackupFolder(&folder)))
        return QString();
    return QFile::decodeName(QByteArray::fromStdString(folder));
}

QString DeviceBackupRestore::backupFileName(const QString& deviceId, const QDateTime& when)
{
    // The id comes from the phone: only letters, digits and '-' go into a
    // file name, so it can neither leave the folder nor hide its "_".
    QString id;
    for (const QChar c : deviceId) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('-'))
            id += c;
    }
    if (id.isEmpty())
        return QString();
    return QStringLiteral("%1_%2%3").arg(id, when.toString(QStringLiteral("yyyyMMddhhmmss")), QStringLiteral(".zbk"));
}

void DeviceBackupRestore::queue(int kind, const QUuid& deviceOid, const QString& deviceId, const QString& restoreFile,
                                ProgressInterface* receiver)
{
    Request request;
    request.receiver = receiver;
    request.kind = kind;
    request.deviceOid = deviceOid;
    request.deviceId = deviceId;
    request.restoreFile = restoreFile;
    enqueue(request);
}

void DeviceBackupRestore::startBackup(const QUuid& deviceOid, const QString& deviceId, ProgressInterface* receiver)
{
    qDebug() << "DeviceBackupRestore::startBackup";
    queue(kBackup, deviceOid, deviceId, QString(), receiver);
}

void DeviceBackupRestore::startRestore(const QUuid& deviceOid, const QString& deviceId, const QString& restoreFile,
                                       ProgressInterface* receiver)
{
    qDebug() << "DeviceBackupRestore::startRestore";
    queue(kRestore, deviceOid, deviceId, restoreFile, receiver);
}

void DeviceBackupRestore::deleteBackup(const QString& deviceId, const QList<int>& indexes, ProgressInterface* receiver)
{
    Q_UNUSED(deviceId);
    Q_UNUSED(indexes);
    Q_UNUSED(receiver);
    qDebug() << "DeviceBackupRestore::deleteBackup";
    qWarning() << "deleteBackup not implemented";
}

void DeviceBackupRestore::clearRestorePoints() { m_restorePoints.clear(); }

RestorePointMap DeviceBackupRestore::restorePointMap() const { return m_restorePoints; }

void DeviceBackupRestore::enumerateRestorePoints(const QString& deviceId, ProgressInterface* receiver)
{
    Q_UNUSED(deviceId); // every phone's files are listed
    qDebug() << "DeviceBackupRestore::enumerateRestorePoints";
    const QString folder = backupFolder();
    if (folder.isEmpty()) {
        qWarning() << "DeviceBackupRestore::enumerateRestorePoints: no backup folder";
    } else {
        // Links are not listed: a restore takes regular files only.
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.zbk")},
                                                               QDir::Files | QDir::NoSymLinks,
                                                               QDir::Time);
        for (const QFileInfo& file : files) {
            const QString name = file.fileName();
            if (name.size() != kFileNameLength) {
                qWarning() << "Discarded backupfile. Length doesn't match" << name;
                continue;
            }
            if (name.indexOf(QLatin1Char('_')) != kDeviceIdLength) {
                qWarning() << "Discarded backupfile. Can't find IMEI " << name;
                continue;
            }
            const QString deviceIdOfFile = name.left(kDeviceIdLength);
            RestorePoint point;
            point.fileName = name;
            point.timeStamp = QDateTime::fromString(name.mid(kDeviceIdLength + 1, 14), QStringLiteral("yyyyMMddhhmmss"));
            if (!point.timeStamp.isValid()) {
                // Not every file system keeps a creation time.
                point.timeStamp = file.birthTime().isValid() ? file.birthTime() : file.lastModified();
            }
            point.size = file.size();
            qDebug() << "RestorePoint" << "FileName:" << name << "size:" << point.size << "timeStamp:" << point.timeStamp;
            m_restorePoints[deviceIdOfFile].append(point);
        }
    }
    // The scan's end goes to its own receiver alone. A backup or restore
    // running meanwhile may report to the same receiver: its connections,
    // its other receivers and its raised cancel stay as they are.
    if (receiver) {
        emit receiver->finished();
        if (receiver != this->receiver())
            receiver->onResetCancelFlag();
    }
}

void DeviceBackupRestore::setWaitLimits(int probeAfterMs, int idleLimitMs)
{
    QMutexLocker lock(&m_waitMutex);
    m_probeAfterMs = probeAfterMs;
    m_idleLimitMs = idleLimitMs;
}

void DeviceBackupRestore::runNextOperation(QKxApi* api)
{
    qDebug() << "DeviceBackupRestore::runNextOperation";
    Request request;
    if (!takeNext(&request))
        return;
    OperationLogging scope(QStringLiteral("DeviceBackupRestore::runNextOperation"), static_cast<quint32>(request.kind));
    resetProgressRange();
    ProgressInterface* receiver = request.receiver;
    setReceiver(receiver);
    if (receiver && !connectSignals(receiver))
        qWarning() << "DeviceBackupRestore::runNextOperation: not every signal reaches the receiver";
    emit operationStarted();

    auto* result = new DeviceBackupRestoreResult();
    result->status = request.kind == kBackup ? runBackup(api, request) : runRestore(api, request);
    const Kx::Result status = result->status;

    if (status < 0) {
        EngineErrorMapper mapper;
        if (request.kind == kBackup)
            mapper.addBackupError(status);
        else
            mapper.addRestoreError(status);
        emit transferFailed(PT_BackupRestore, mapper.firstError(), UidList());
        emit failed(status);
    } else {
        emit transferFinished(PT_BackupRestore, 1, 0, UidList());
    }
    emit progress(progressMaximum(), progressMaximum());
    if (receiver)
        receiver->finishWith(result);
    else
        delete result;
    emit finished();
    setReceiver(nullptr);
    if (receiver) {
        disconnectSignals(receiver);
        receiver->onResetCancelFlag();
        receiver->release();
    }
}

QKxBackupStorage* DeviceBackupRestore::findStorage(QKxApi* api, const QUuid& deviceOid, Kx::Result& code)
{
    QKxStorageList storages;
    code = api ? api->getStorages(deviceOid, guidToQUuid(QKxTypeId::kBackupService), storages)
               : Kx::EKX_INVALID_POINTER;
    QKxBackupStorage* found = nullptr;
    if (Kx::Succeeded(code)) {
        // A service without a storage is "not found", never the first of
        // an empty list.
        if (!storages.isEmpty() && qobject_cast<QKxBackupStorage*>(storages.first()) != nullptr)
            found = static_cast<QKxBackupStorage*>(storages.takeFirst());
        code = found ? Kx::KX_OK : Kx::EKX_NOT_FOUND;
    }
    if (!found)
        qWarning() << "DeviceBackupRestore: no backup storage:" << codeText(code);
    return found;
}

Kx::Result DeviceBackupRestore::runBackup(QKxApi* api, const Request& request)
{
    const QString folder = backupFolder();
    if (folder.isEmpty()) {
        // Without the user's data folder there is no place for the file;
        // it never goes to the root of the file system.
        qWarning() << "Failed to create folder";
        return Kx::EKX_FAILED;
    }
    qDebug() << "Successfully created folder" << folder;
    const QString name = backupFileName(request.deviceId, QDateTime::currentDateTime());
    if (name.isEmpty()) {
        qWarning() << "DeviceBackupRestore: the phone has no usable id:" << request.deviceId;
        return Kx::EKX_INVALID_PARAMETER;
    }
    const QString path = folder + name;
    // The engine writes over a file of the same name: a backup made earlier
    // in this second would be lost. It is kept and this one refused.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        qWarning() << "DeviceBackupRestore: a backup file of this name exists:" << name;
        return Kx::EKX_BUSY;
    }
    Kx::Result code = Kx::KX_OK;
    std::unique_ptr<QKxBackupStorage> storage(findStorage(api, request.deviceOid, code));
    if (!storage)
        return code;
    emit transferStarted(PT_BackupRestore);
    return runCommand(api, storage.get(), true, [&] { return storage->backup(QList<QUuid>(), path); });
}

Kx::Result DeviceBackupRestore::runRestore(QKxApi* api, const Request& request)
{
    // The file is checked before the engine is asked anything.
    QString path;
    const QString folder = backupFolder();
    const Kx::Result checked = folder.isEmpty() ? Kx::EKX_FILE_NOT_FOUND
                                                : checkRestoreFile(folder, request.restoreFile, path);
    if (checked == Kx::EKX_FILE_NOT_FOUND) {
        qWarning() << "Restore file not found:" << folder + request.restoreFile;
        return checked;
    }
    if (Kx::Failed(checked)) {
        qWarning() << "DeviceBackupRestore: not a restore point:" << request.restoreFile;
        return checked;
    }
    Kx::Result code = Kx::KX_OK;
    std::unique_ptr<QKxBackupStorage> storage(findStorage(api, request.deviceOid, code));
    if (!storage)
        return code;
    qDebug() << "Restore point:" << path;
    emit transferStarted(PT_BackupRestore);
    const QList<QUuid> categories{guidToQUuid(QKxBackup::kFullBackup)};
    Kx::Result status = runCommand(api, storage.get(), false, [&] { return storage->restore(path, categories); });
    if (status == Kx::EKX_CANCELLED) {
        qWarning() << "Restore cancelled. Error code changed internally to Kx::EKX_FAILED";
        status = Kx::EKX_FAILED;
    }
    return status;
}

template <class Send>
Kx::Result DeviceBackupRestore::runCommand(QKxApi* api, QKxBackupStorage* storage, bool forBackup, Send send)
{
    {
        QMutexLocker lock(&m_waitMutex);
        m_ended = false;
        m_lastResult = Kx::KX_OK;
        m_cancelSent = false;
        m_runningStorage = forBackup ? storage : nullptr; // a restore is not cancelled from here
        m_lastActivity = std::chrono::steady_clock::now();
    }
    // The reports come on the client library's notification thread.
    connect(storage, &QKxBackupStorage::onBUREOperationStarted, this, &DeviceBackupRestore::onOperationStarted,
            Qt::DirectConnection);
    connect(storage, &QKxBackupStorage::onBUREOperationOngoing, this, &DeviceBackupRestore::onOperationProgress,
            Qt::DirectConnection);
    connect(storage, &QKxBackupStorage::onBUREOperationEnded, this, &DeviceBackupRestore::onOperationFinished,
            Qt::DirectConnection);
    connect(storage, &QKxBackupStorage::onBUREOperationFailed, this, &DeviceBackupRestore::onOperationFailed,
            Qt::DirectConnection);
    Kx::Result status = send();
    bool heardEnd = false;
    if (Kx::Failed(status)) {
        qWarning() << "DeviceBackupRestore: the storage refused the command:" << codeText(status);
    } else {
        status = awaitEnd(api);
        QMutexLocker lock(&m_waitMutex);
        heardEnd = m_ended;
    }
    disconnect(storage, nullptr, this, nullptr);
    {
        QMutexLocker lock(&m_waitMutex);
        m_runningStorage = nullptr;
    }
    // The wrapper stops listening by itself after the end report; without
    // one the run stops it, the engine may be gone.
    if (!heardEnd)
        Kx::IgnoreResult(storage->disableCommandNotifications()); // the run's status already says what went wrong
    return status;
}

Kx::Result DeviceBackupRestore::awaitEnd(QKxApi* api)
{
    QMutexLocker lock(&m_waitMutex);
    auto lastProbe = std::chrono::steady_clock::now();
    while (!m_ended) {
        if (m_stopping.load()) {
            qWarning() << "DeviceBackupRestore: the runner stops; the run is not awaited";
            return Kx::EKX_CANCELLED;
        }
        m_done.wait(&m_waitMutex, kWaitSliceMs);
        if (m_ended)
            break;
        const qint64 quiet = msSince(m_lastActivity);
        if (quiet >= m_idleLimitMs) {
            qWarning() << "DeviceBackupRestore: nothing heard of the run for" << quiet << "ms";
            return Kx::EKX_FAILED_TIMEOUT;
        }
        if (quiet >= m_probeAfterMs && msSince(lastProbe) >= m_probeAfterMs) {
            lastProbe = std::chrono::steady_clock::now();
            // The engine is asked without the lock held: reports go on.
            lock.unlock();
            QKxBus* bus = nullptr;
            const Kx::Result alive = api ? api->getManagedBus(&bus) : Kx::EKX_INVALID_POINTER;
            delete bus;
            lock.relock();
            if (Kx::Failed(alive) && !m_ended) {
                qWarning() << "DeviceBackupRestore: the engine does not answer:" << codeText(alive);
                return Kx::EKX_FAILED;
            }
        }
    }
    return m_lastResult;
}

void DeviceBackupRestore::noteActivity() { m_lastActivity = std::chrono::steady_clock::now(); }

void DeviceBackupRestore::onRunnerStopping()
{
    m_stopping.store(true);
    QMutexLocker lock(&m_waitMutex);
    m_done.wakeAll();
}

void DeviceBackupRestore::onOperationStarted(Kx::KxCmdId, quint32)
{
    QMutexLocker lock(&m_waitMutex);
    noteActivity();
}

void DeviceBackupRestore::onOperationProgress(Kx::KxCmdId, quint32 value)
{
    {
        QMutexLocker lock(&m_waitMutex);
        noteActivity();
        if (m_runningStorage && !m_cancelSent && isCanceled()) {
            qDebug() << "DeviceBackupRestore::Cancelling backup";
            // Answered on this report rather than sent as a command from
            // inside the engine's notification: the storage ends the run.
            if (Kx::Succeeded(m_runningStorage->cancelByAnswer())) {
                m_cancelSent = true;
                qDebug() << "DeviceBackupRestore::Cancelled backup";
            }
        }
    }
    emit transferProgressValueChanged(value, 0);
}

void DeviceBackupRestore::onOperationFinished(Kx::KxCmdId, QUuid)
{
    qDebug() << "BackupRestore finished";
    QMutexLocker lock(&m_waitMutex);
    m_ended = true;
    m_done.wakeAll();
}

void DeviceBackupRestore::onOperationFailed(Kx::KxCmdId, QUuid, Kx::Result result)
{
    qDebug() << "BackupRestore failed:" << codeText(result);
    QMutexLocker lock(&m_waitMutex);
    noteActivity();
    // The first failure of a run is its cause: the run's closing report may
    // follow it with "cancelled" when the phone's leaving also closed the
    // storage.
    if (Kx::Succeeded(m_lastResult))
        m_lastResult = result;
}

} // namespace Kx::App
