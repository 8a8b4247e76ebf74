#pragma once
// The preferences the user edits in the settings view, kept with Qt settings
// of organisation "Halvern" and application "Tandrel": automatic open, sync,
// update and backup, and the proxy credentials of the online services. Open
// and sync have a variant per phone, in a group named by the phone's device
// id. Every key of the application's settings is named here, so it is
// spelled one way.
//
// The proxy credentials are secrets: they live in the user's secret store
// (KxSecretStore.h), never in the settings file nor in a log. Values that an
// older version left in the settings file ("value1", "value2", Base64 of the
// UTF-8 text) are read once and moved to the secret store by the next save.
//
// The manager lives on the GUI thread; other threads read through the
// getters, which take the (recursive) mutex.

#include "KxResult.h"
#include "KxSecretStore.h"

#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <memory>

class QSettings;

namespace Kx::App {

namespace SettingsKeys {
inline constexpr char kOpenAutomatically[] = "OpenAutomatically";            // bool, true; also per phone
inline constexpr char kSyncAutomatically[] = "SyncAutomatically";            // bool, false; also per phone
inline constexpr char kUpdateAutomatically[] = "UpdateAutomatically";        // bool, true
inline constexpr char kBackupAutomatically[] = "BackupAutomatically";        // bool, false
inline constexpr char kProxyUserNameLegacy[] = "value1";                     // read once, then removed
inline constexpr char kProxyPasswordLegacy[] = "value2";                     // read once, then removed
inline constexpr char kCurrentLanguage[] = "CurrentLanguage";                // text, "1033"
inline constexpr char kLogsEnabled[] = "TandrelLogsEnabled";                 // text, "false"; "true" turns the log on
inline constexpr char kLegacyDeviceSupport[] = "LegacyDeviceSupport";        // text, model codes split by ","
inline constexpr char kHideBackupCancelButton[] = "HideBackupCancelButton";  // bool, false
inline constexpr char kDndPromoed[] = "dndPromoed";                          // bool, false
inline constexpr char kFeedback[] = "feedback";                              // byte array, the survey's state
} // namespace SettingsKeys

class SettingsManager : public QObject {
    Q_OBJECT
public:
    // The user's settings (organisation "Halvern", application "Tandrel")
    // and the default secret store.
    explicit SettingsManager(QObject* parent = nullptr);
    // The settings in the INI file `settingsFile` and the given secret store.
    SettingsManager(const QString& settingsFile, std::unique_ptr<KxSecretStore> secrets, QObject* parent = nullptr);
    ~SettingsManager() override;

    bool openAutomatically() const;
    bool syncAutomatically() const;
    bool updateAutomatically() const;
    bool backupAutomatically() const;
    QString proxyUsername() const;
    QString proxyPassword() const;
    QString currentDeviceId() const;

    // Reads the global values and the credentials; emits nothing.
    void load();

    // Keys in the settings file: a phone's group is its device id in the safe
    // form of deviceIdToSafeName.
    static QString deviceKey(const QString& deviceId, const char* key);

signals:
    void settingsUpdated();

public slots:
    void setOpenAutomatically(bool value);
    void setSyncAutomatically(bool value);
    void setUpdateAutomatically(bool value);
    void setBackupAutomatically(bool value);
    void setProxyUsername(const QString& value);
    void setProxyPassword(const QString& value);
    void setAll(bool open, bool sync, bool update, const QString& userName, const QString& password);
    // Writes open and sync to the current phone's group (none without a
    // phone), the update flag and the credentials. Kx::KX_OK only when the
    // settings file and the secret store both took everything;
    // Kx::EKX_FILE_WRITING_FAILED when the settings file could not be
    // written, the store's failure when the store refused.
    Kx::Result save();
    // Writes the backup flag.
    Kx::Result saveBackup();
    void reloadForDevice(const QString& deviceId);

private:
    std::unique_ptr<QSettings> openSettings() const;
    // Flushes `settings`; its failure as a result.
    static Kx::Result flush(QSettings& settings);

    mutable QRecursiveMutex m_mutex;
    bool m_open = true;
    bool m_sync = false;
    bool m_update = true;
    bool m_backup = false;
    QString m_proxyUserName;
    QString m_proxyPassword;
    // False while a credential is unknown: the store could not be read at
    // load and the user has set no new value since. save leaves such a
    // credential as the store holds it rather than overwrite it with "".
    bool m_userNameKnown = true;
    bool m_passwordKnown = true;
    QString m_currentDeviceId;

    QString m_settingsFile;  // empty: the user's settings of Halvern/Tandrel
    std::unique_ptr<KxSecretStore> m_secrets;
};

} // namespace Kx::App
