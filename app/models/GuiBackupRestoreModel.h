#pragma once
// The backup view's side of backup and restore: the restore points as
// display texts (the current phone's first, newest first, then each other
// phone's under a header row), the backup folder, and the slots the view
// calls to back up, restore, delete backups and open the folder. It is a
// plain QObject with a string list: the view builds its own list from the
// texts and picks a restore point by its row.
//
// The model reaches the phone's backup operation through the look-up its
// maker gives (the flow's answers the engine starter's, a test's its own)
// and hands it its own progress receiver, which the progress display
// follows. Everything runs on the GUI thread.

#include "ProgressInterface.h"

#include <QList>
#include <QObject>
#include <QQmlContext>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>

namespace Kx::App {

class DeviceBackupRestore;

class GuiBackupRestoreModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList restorePoints READ restorePoints NOTIFY restorePointsReady)
    Q_PROPERTY(QString backupFileLocation READ backupFileLocation NOTIFY backupFileLocationReady)
public:
    using OperationLookup = std::function<DeviceBackupRestore*()>;
    using UrlOpener = std::function<bool(const QUrl&)>;

    // The operation comes from `lookup` at each use (none while it answers
    // null, as an empty lookup does); folders open through QDesktopServices
    // unless setUrlOpener says otherwise.
    explicit GuiBackupRestoreModel(QObject* parent, OperationLookup lookup);
    ~GuiBackupRestoreModel() override;

    QStringList restorePoints() const { return m_restorePointTexts; }
    QString backupFileLocation() const;
    // Read by the progress display.
    ProgressInterfaceWrapper* progressWrapper() const { return m_progressWrapper; }
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    // "%1 - %2 KB": the time stamp as "MMMM dd, yyyy (hh:mm)" and the size
    // in whole KB (rounded down).
    static QString restorePointText(const QDateTime& timeStamp, qint64 size);
    // The header row of another phone's restore points, numbered from 2.
    static QString deviceHeaderText(int number);

signals:
    void restorePointsReady();
    void backupFileLocationReady();

public slots:
    void openBackupWidget(QQmlContext* context, const QString& deviceId);
    void startBackup(const QUuid& deviceOid, const QString& deviceId);
    void startRestore(const QUuid& deviceOid, const QString& deviceId, int row);
    void deleteBackup(const QString& deviceId, const QList<int>& rows);
    void openBackupFolder();

private slots:
    void onRestorePointsEnumFinished();

private:
    DeviceBackupRestore* operation() const;

    ProgressInterface* m_progress = nullptr;       // the wrapper holds the model's reference
    ProgressInterfaceWrapper* m_progressWrapper = nullptr;
    QQmlContext* m_context = nullptr;              // kept, not used
    QString m_deviceId;
    QStringList m_fileNames;                       // "" in header rows
    QStringList m_restorePointTexts;
    OperationLookup m_lookup;
    UrlOpener m_openUrl;
};

} // namespace Kx::App
