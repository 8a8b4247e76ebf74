#pragma once
// "SettingsInterface": an editable copy of the application settings for
// the Settings view. Edits stay here until commit() writes them through the
// settings manager; revert() (and any change of the settings made
// elsewhere) reloads them. The automatic-backup flag is the exception: the
// Backup view's box stores it at once.
//
// The stored proxy password never reaches the QML: proxyPassword reads
// only what the view typed since the last reload, and proxyPasswordSet says
// whether one is stored. An empty password from the view leaves the stored
// one as it is; clearProxyPassword() removes it at the next commit.

#include "KxResult.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace Kx::App {

class SettingsManager;

class QmlSettingsProxy : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool openAutomatically READ openAutomatically WRITE setOpenAutomatically NOTIFY openAutomaticallyChanged)
    Q_PROPERTY(bool syncAutomatically READ syncAutomatically WRITE setSyncAutomatically NOTIFY syncAutomaticallyChanged)
    Q_PROPERTY(bool updateAutomatically READ updateAutomatically WRITE setUpdateAutomatically NOTIFY
                   updateAutomaticallyChanged)
    Q_PROPERTY(bool backupAutomatically READ backupAutomatically WRITE setBackupAutomaticallyFromUi NOTIFY
                   backupAutomaticallyChanged)
    Q_PROPERTY(QString proxyUsername READ proxyUsername WRITE setProxyUsername NOTIFY proxyUsernameChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(bool proxyPasswordSet READ proxyPasswordSet NOTIFY proxyPasswordSetChanged)
public:
    explicit QmlSettingsProxy(SettingsManager* settings, QObject* parent = nullptr);

    bool openAutomatically() const { return m_open; }
    bool syncAutomatically() const { return m_sync; }
    bool updateAutomatically() const { return m_update; }
    bool backupAutomatically() const { return m_backup; }
    QString proxyUsername() const { return m_userName; }
    QString proxyPassword() const { return m_password; }
    bool proxyPasswordSet() const { return m_passwordSet; }

    // The result of the last commit or backup-flag store (Kx::KX_OK before
    // any).
    Kx::Result lastSaveResult() const { return m_lastSave; }

signals:
    void openAutomaticallyChanged();
    void syncAutomaticallyChanged();
    void updateAutomaticallyChanged();
    void backupAutomaticallyChanged();
    void proxyUsernameChanged();
    void proxyPasswordChanged();
    void proxyPasswordSetChanged();
    // A commit or backup-flag store that did not reach the disk.
    void saveFailed();

public slots:
    void commit();
    void revert();
    void setOpenAutomatically(bool open);
    void setSyncAutomatically(bool sync);
    void setUpdateAutomatically(bool update);
    void setBackupAutomatically(bool backup, bool fromUI = true);
    void setProxyUsername(QString un);
    void setProxyPassword(QString pw);
    void clearProxyPassword();

protected slots:
    void settingsUpdated();

private:
    void setBackupAutomaticallyFromUi(bool backup) { setBackupAutomatically(backup, true); }
    void noteSave(Kx::Result result);

    QPointer<SettingsManager> m_settings;
    bool m_open = true;
    bool m_sync = false;
    bool m_update = true;
    bool m_backup = false;
    QString m_userName;
    QString m_password;  // typed in the view since the last reload
    bool m_clearPassword = false;
    bool m_passwordSet = false;
    Kx::Result m_lastSave = Kx::KX_OK;
};

} // namespace Kx::App
