#pragma once
// The controller behind the main view while one phone is connected (or
// behind the view without a phone). It owns the six media list models, the
// QML bridge objects and image providers, the progress combiner, the drop
// handler and the automatic-backup launcher; it publishes them to the QML
// as context properties, loads the main QML and turns the root object's
// signals (sync, cancel, backup, restore, help) into requests to the
// operations that run on the runner threads.
//
// One transfer runs at a time: transferType() is 0 when idle, else 1 sync,
// 2 drop, 3 backup, 4 restore, 5 deletion of backups; only an idle flow
// starts one, and the combiner's finished(bool) returns it to idle. The
// flow ends by destroy(): the window closes at once, the flow deletes itself
// 10 ms later or once the running transfer has ended, and its phone's
// settings are saved as it goes.
//
// Everything runs on the GUI thread; results arrive as queued signals of the
// models' and handlers' progress objects.

#include "AutoLauncher.h"
#include "DragDropHandler.h"
#include "ELibraryType.h"
#include "GuiFlow.h"
#include "KxResult.h"
#include "ProgressCombiner.h"
#include "ProgressTask.h"
#include "TaskbarProgress.h"
#include "TransferRules.h"

#include <QDate>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

namespace Kx::App {

class CDeviceImageProvider;
class DeviceBackupRestore;
class DeviceChangeEnumerator;
class DeviceSizeListener;
class DeviceSizeListenerModel;
class GuiBackupRestoreModel;
class GuiModelBase;
class GuiModelBaseLocal;
class GuiMusicModelDevice;
class GuiMusicModelLocal;
class GuiPhotoModelDevice;
class GuiPhotoModelLocal;
class GuiVideoModelDevice;
class GuiVideoModelLocal;
class KxLocalThumbnailReader;
class LocalChangeEnumerator;
class LocalContentEnumerator;
class LocalContentEnumeratorArtist;
class LocalDropTransferOperation;
class LocalEnumerateApps;
class LocalRefreshContent;
class LocalTransferOperation;
class MainWindow;
class NpsInterface;
class QmlStateProxy;
class SettingsManager;
class ThumbnailProvider;
struct TransferItem;

class GuiFlowBase : public GuiFlow {
    Q_OBJECT
public:
    // The transfer that runs.
    enum TransferType { NoTransfer = 0, SyncTransfer = 1, DropTransfer = 2, BackupTransfer = 3,
                        RestoreTransfer = 4, DeleteBackupsTransfer = 5 };
    // How long the application waits for a phone to come back after a
    // successful restore, and the wait's reason code.
    static constexpr quint32 kRebootWaitMs = 120000;
    static constexpr int kRestoreWaitReason = 4;
    // The QML context properties, in the order they are set ("DeviceLibrarySizes"
    // only with a phone).
    static const QStringList& contextPropertyNames();

    // The operations the flow asks, each null when its runner has stopped.
    struct Operations {
        LocalTransferOperation* transfer = nullptr;
        LocalDropTransferOperation* drop = nullptr;
        LocalChangeEnumerator* localChanges = nullptr;
        DeviceChangeEnumerator* deviceChanges = nullptr;
        LocalEnumerateApps* apps = nullptr;
        LocalRefreshContent* refresh = nullptr;
        LocalContentEnumerator* content = nullptr;
        LocalContentEnumeratorArtist* artists = nullptr;
        DeviceSizeListener* sizes = nullptr;
    };

    // What the flow uses of the rest of the application; empty members take
    // the engine starter's and the application's own.
    struct Services {
        // Looked up at each use.
        std::function<Operations()> operations;
        std::function<DeviceBackupRestore*()> backupOperation;
        std::function<SettingsManager*()> settingsManager;
        std::function<NpsInterface*()> nps;
        // Waits for the phone `deviceId` to come back (the connectivity
        // thread's wait).
        std::function<void(const QString& deviceId, quint32 timeoutMs, int reason)> waitForDevice;
        std::function<void(QObject* receiver)> connectRunnerActivity;
        std::function<QString()> languageCode;
        std::function<QDate()> today;
        // The taskbar button of the window; null where there is none.
        std::function<std::unique_ptr<Kx::Shell::TaskbarProgress>(MainWindow* window)> taskbar;
        AutoLauncher::Environment autoLauncher;
        // The thumbnail provider's reader (a new one when null).
        std::function<std::unique_ptr<KxLocalThumbnailReader>()> thumbnailReader;
    };

    GuiFlowBase(QObject* parent, DeviceSettings* settings, MainWindow* window);
    GuiFlowBase(QObject* parent, DeviceSettings* settings, MainWindow* window, Services services);
    ~GuiFlowBase() override;

    // The reason given for a sync that copied nothing because the phone
    // has no memory.
    static QString noPhoneMemoryText();
    // What the view says of a phone settings file the last load could not
    // read (DeviceSettings::unreadableReason).
    static QString unreadableSettingsText(const QString& reason);

    // Content enumeration of one media kind for the active rules (a model
    // whose content went stale asks for it).
    void refreshContent(QUuid mediaFileType);
    void enumerateContent(QUuid mediaFileType, bool bRefreshActiveRulesOnly);

    int transferType() const override { return m_transferType; }
    int cutTransferType() const override;
    // How long a failed transfer counts as cut by a phone reported gone
    // after it: the report can come one round of device connectivity (10 s)
    // after the copy failed.
    static constexpr qint64 kCutWindowMs = 15000;
    bool isEnumerating() const { return m_enumerating; }
    bool isDestroying() const { return m_destroying; }
    DeviceSettings* deviceSettings() const { return m_deviceSettings; }
    MainWindow* window() const { return m_window; }
    GuiMusicModelLocal* musicSource() const { return m_musicSource; }
    GuiPhotoModelLocal* photoSource() const { return m_photoSource; }
    GuiVideoModelLocal* videoSource() const { return m_videoSource; }
    GuiMusicModelDevice* musicTarget() const { return m_musicTarget; }
    GuiPhotoModelDevice* photoTarget() const { return m_photoTarget; }
    GuiVideoModelDevice* videoTarget() const { return m_videoTarget; }
    // The six models in construction order (music, photo, video source, then
    // target); a missing one is left out.
    QList<GuiModelBase*> models() const;
    GuiBackupRestoreModel* backupModel() const { return m_backupModel; }
    ProgressCombiner* progressCombiner() const { return m_progressCombiner; }
    DragDropHandler* dragDrop() const { return m_dragDrop; }
    QmlStateProxy* flowState() const { return m_flowState; }
    DeviceSizeListenerModel* deviceSizes() const { return m_deviceSizes; }
    AutoLauncher* autoLauncher() const { return m_autoLauncher; }

signals:
    void initCompleted();
    void musicInitProgress(int value);
    void imageInitProgress(int value);
    void videoInitProgress(int value);
    void showNotificationString(QString text);
    void showNotificationStringTimeout(QString text);
    void unshowNotificationString(QString text);
    void disableSettings();

public slots:
    void destroy() override;
    void startEnumerations() override;
    void showNotification(const QString& text) override;
    virtual void showNotificationTimeout(const QString& text);
    void unshowNotification(const QString& text) override;
    // Stops the thumbnail reader, the flow's own engine session; the flow
    // made for the phone on the new engine reads thumbnails again.
    void engineLost() override;
    void setWndProperties(const QString& strWndTitle, const QString& strMainQmlPath) override;

    bool showBackupCancelButton() const { return m_showBackupCancel; }

protected slots:
    void onSyncClicked();
    void onCancelClicked();
    void onStartEnumerateChangelog(ProgressTask eModelType);
    void onStartEnumerateArtistAlbumChangelog();
    void onStartUpdateChangelog(ProgressTask eModelType, QMap<QUuid, QString> mapFileNameItem,
                                QMap<QUuid, TransferItem> mapItemsAdd);
    void onEnumerationFinished();
    void onTransfersFinished(bool failed);
    void onStorageRefreshed(ELibraryType eType);
    void onFilesDropped(QStringList lstFiles);
    [[nodiscard]] bool syncIfNeeded();
    void onBackupClicked();
    void onBackupStartClicked();
    void onRestoreStartClicked(int index);
    void onDeleteBackupClicked(QList<int> restorePointIndexList);
    void onFailed(ProgressTask progressTask, qint32 errorCode);
    void onLaunchAutoOperation();
    void onSettingsUpdated();
    void onModelSyncReadyStatusChanged();
    void onWin7ProgressStarted();
    void onWin7ProgressFailed(QString info);
    void onWin7ProgressFinished();
    void onWin7ProgressUpdated(int value);

private:
    // True when nothing was started for the model.
    [[nodiscard]] bool startModelTransfer(GuiModelBase* model, const QUuid& sourceId, const QUuid& targetId,
                                          const QUuid& mediaFileType);
    // Starts a backup (3), restore (4) or deletion (5) when the flow is idle
    // and has window, backup model and phone; false when it did not.
    [[nodiscard]] bool beginBackupTransfer(int type);
    // Ends the running backup, restore or deletion as failed with `code`
    // from the event loop.
    void failBackupTransferSoon(Kx::Result code);
    bool hasPhone() const { return m_deviceSettings != nullptr; }
    // Idle, with a phone, and not going.
    bool canStartTransfer() const;
    bool anyModelSyncReady() const;
    void returnToIdle();
    Operations operations() const;
    QUuid phoneId() const;
    QString phoneDeviceId() const;
    QList<ToDeviceRule> toDeviceRules(const QUuid& mediaFileType) const;
    FromDeviceRule fromDeviceRule(const QUuid& mediaFileType) const;
    void requestLocalChanges(GuiModelBase* model, const QUuid& mediaFileType);
    void requestDeviceChanges(GuiModelBase* model, const QUuid& mediaFileType);
    void connectRootObject();
    void connectTaskbar();

    Services m_services;
    QPointer<DeviceSettings> m_deviceSettings;
    QPointer<MainWindow> m_window;
    TransferRulesContainer* m_rules = nullptr;
    GuiMusicModelLocal* m_musicSource = nullptr;
    GuiPhotoModelLocal* m_photoSource = nullptr;
    GuiVideoModelLocal* m_videoSource = nullptr;
    GuiMusicModelDevice* m_musicTarget = nullptr;
    GuiPhotoModelDevice* m_photoTarget = nullptr;
    GuiVideoModelDevice* m_videoTarget = nullptr;
    DeviceSizeListenerModel* m_deviceSizes = nullptr;
    GuiBackupRestoreModel* m_backupModel = nullptr;
    QPointer<ProgressCombiner> m_progressCombiner;
    QPointer<DragDropHandler> m_dragDrop;
    QmlStateProxy* m_flowState = nullptr;
    QPointer<CDeviceImageProvider> m_deviceImageProvider;
    QPointer<ThumbnailProvider> m_thumbnailProvider;
    // Not yet handed to a QML engine, which would own them.
    bool m_providersOwned = true;
    QPointer<AutoLauncher> m_autoLauncher;
    QAtomicInt m_cancelling = 0;
    bool m_enumerating = false;
    bool m_destroying = false;
    bool m_showBackupCancel = false;
    int m_transferType = NoTransfer;
    int m_failedTransfer = NoTransfer; // the last transfer, when it ended failed
    bool m_failureReported = false;    // by the running transfer
    QElapsedTimer m_failedAt;
    std::unique_ptr<Kx::Shell::TaskbarProgress> m_taskbar;
    int m_taskbarValue = 0;
};

} // namespace Kx::App
