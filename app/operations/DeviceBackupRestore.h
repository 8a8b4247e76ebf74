#pragma once
// Backs the connected phone up into a file of the backup folder, restores the
// phone from such a file, and lists the backup files as restore points per
// device.
//
// Backups and restores are queued on the GUI thread and run, one at a time,
// on the device runner's thread with its session: the run hands the command
// to the phone's backup storage and then waits for the storage's end report.
// The wait cannot hang the runner: the end report sets a flag under this
// operation's own lock (so a report that comes before the wait begins is not
// lost); while no report comes the run asks the engine whether it is still
// there, and it gives up when the engine has gone, when nothing at all was
// heard for the idle limit, or when the runner is told to stop.
//
// Backup files are named "<device id>_<yyyyMMddhhmmss>.zbk", the device id
// cleaned to letters, digits and '-'. The scan lists only names of that form
// with a 15-character id (34 characters in all) and opens no file.

#include "QKxBackups.h" // Kx::KxCmdId as a Qt meta type
#include "KxCommonOperations.h"
#include "QueueOperation.h"
#include "RestorePoint.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QUuid>
#include <QWaitCondition>

#include <atomic>
#include <chrono>

namespace Kx::App {

// One queued backup (kind 2) or restore (kind 3); the receiver carries one
// reference for the request.
struct DeviceBackupRestoreRequest : QueuedRequest {
    int kind = 2;
    QUuid deviceOid;
    QString deviceId;
    QString restoreFile; // restore only
};

class DeviceBackupRestore : public QueueOperation<DeviceBackupRestoreRequest, KxCommonOperations> {
    Q_OBJECT
public:
    static constexpr int kBackup = 2;
    static constexpr int kRestore = 3;
    // The length of a backup file name the scan accepts, and where its "_"
    // stands.
    static constexpr int kFileNameLength = 34;
    static constexpr int kDeviceIdLength = 15;

    using Request = DeviceBackupRestoreRequest;

    DeviceBackupRestore();
    ~DeviceBackupRestore() override;

    // Queue a backup or a restore and announce it. The caller hands over one
    // reference on the receiver, which the run releases at its end.
    void startBackup(const QUuid& deviceOid, const QString& deviceId, ProgressInterface* receiver);
    void startRestore(const QUuid& deviceOid, const QString& deviceId, const QString& restoreFile,
                      ProgressInterface* receiver);
    // Lists the backup folder into the restore-point map (emptied first by
    // clearRestorePoints); finished() reaches the receiver before it returns.
    void enumerateRestorePoints(const QString& deviceId, ProgressInterface* receiver);
    // Deleting restore points is not offered: logs and leaves every file.
    void deleteBackup(const QString& deviceId, const QList<int>& indexes, ProgressInterface* receiver);

    // The backup folder, ending in '/', made when missing; "" when the user
    // has no data folder or it cannot be made.
    static QString backupFolder();
    // The file name a backup of `deviceId` made at `when` gets; "" when the
    // id has nothing usable in it.
    static QString backupFileName(const QString& deviceId, const QDateTime& when);
    void clearRestorePoints();
    RestorePointMap restorePointMap() const;

    void runNextOperation(QKxApi* api) override;

    // How often the run looks at the engine while no report comes, and how
    // long it waits without hearing anything before it gives up (ms).
    void setWaitLimits(int probeAfterMs, int idleLimitMs);

public slots:
    void onOperationStarted(Kx::KxCmdId command, quint32 value);
    void onOperationProgress(Kx::KxCmdId command, quint32 value);
    void onOperationFinished(Kx::KxCmdId command, QUuid restorePoint);
    void onOperationFailed(Kx::KxCmdId command, QUuid id, Kx::Result result);

private:
    void queue(int kind, const QUuid& deviceOid, const QString& deviceId, const QString& restoreFile,
               ProgressInterface* receiver);
    Kx::Result runBackup(QKxApi* api, const Request& request);
    Kx::Result runRestore(QKxApi* api, const Request& request);
    // The first storage of the device's backup service, or null with the
    // reason in `code`.
    QKxBackupStorage* findStorage(QKxApi* api, const QUuid& deviceOid, Kx::Result& code);
    // Connects the storage's reports, runs `send`, and when the storage took
    // the command waits for its end; the run's status.
    template <class Send>
    Kx::Result runCommand(QKxApi* api, QKxBackupStorage* storage, bool forBackup, Send send);
    Kx::Result awaitEnd(QKxApi* api);
    void noteActivity();
    void onRunnerStopping();

    // The end report of the running command (guarded by m_waitMutex).
    QMutex m_waitMutex;
    QWaitCondition m_done;
    bool m_ended = false;
    Kx::Result m_lastResult = Kx::KX_OK;
    QKxBackupStorage* m_runningStorage = nullptr; // a running backup's storage, for cancel
    bool m_cancelSent = false;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::atomic<bool> m_stopping{false};
    int m_probeAfterMs = 2000;
    int m_idleLimitMs = 600000;

    RestorePointMap m_restorePoints; // GUI thread only
};

} // namespace Kx::App
