/*
 * Moves the settings between the manager and the view's copy: revert() loads and announces each
 * field, commit() hands the edits back and saves. A change signalled by the manager arrives
 * through settingsUpdated() and replaces edits not yet committed. Both storing paths, commit() and
 * the backup flag, report through noteSave().
 */
#include "QmlSettingsProxy.h"

#include "KxAppUtilities.h"
#include "SettingsManager.h"

#include <QDebug>

namespace Kx::App {

QmlSettingsProxy::QmlSettingsProxy(SettingsManager* settings, QObject* parent) : QObject(parent), m_settings(settings)
{
    // Queued, so the reload runs from the event loop and not inside setAll(), while commit() is
    // still at work.
    if (m_settings)
        connect(m_settings, &SettingsManager::settingsUpdated, this, &QmlSettingsProxy::settingsUpdated,
                Qt::QueuedConnection);
    revert();
}

void QmlSettingsProxy::settingsUpdated()
{
    revert();
}

void QmlSettingsProxy::revert()
{
    if (!m_settings)
        return;
    // Each getter takes the manager's lock.
    m_open = m_settings->openAutomatically();
    emit openAutomaticallyChanged();
    m_sync = m_settings->syncAutomatically();
    emit syncAutomaticallyChanged();
    m_update = m_settings->updateAutomatically();
    emit updateAutomaticallyChanged();
    m_backup = m_settings->backupAutomatically();
    emit backupAutomaticallyChanged();
    m_userName = m_settings->proxyUsername();
    emit proxyUsernameChanged();
    // The typed text and a pending clear are dropped together, so a reload also cancels a
    // clearProxyPassword() that was not committed.
    m_password.clear();
    m_clearPassword = false;
    emit proxyPasswordChanged();
    m_passwordSet = !m_settings->proxyPassword().isEmpty();
    emit proxyPasswordSetChanged();
}

void QmlSettingsProxy::commit()
{
    if (!m_settings)
        return;
    QString password = m_settings->proxyPassword();
    // With nothing typed and no clear pending, the stored password is written back unchanged.
    if (m_clearPassword)
        password.clear();
    if (!m_password.isEmpty())
        password = m_password;
    // setAll announces the change; the queued reload then shows what was
    // stored.
    m_settings->setAll(m_open, m_sync, m_update, m_userName, password);
    noteSave(m_settings->save());
}

void QmlSettingsProxy::setOpenAutomatically(bool open)
{
    m_open = open;
    emit openAutomaticallyChanged();
}

void QmlSettingsProxy::setSyncAutomatically(bool sync)
{
    m_sync = sync;
    emit syncAutomaticallyChanged();
}

void QmlSettingsProxy::setUpdateAutomatically(bool update)
{
    m_update = update;
    emit updateAutomaticallyChanged();
}

void QmlSettingsProxy::setBackupAutomatically(bool backup, bool fromUI)
{
    m_backup = backup;
    emit backupAutomaticallyChanged();
    // With fromUI false only the shown value changes and nothing is stored.
    if (fromUI && m_settings) {
        m_settings->setBackupAutomatically(backup);
        noteSave(m_settings->saveBackup());
    }
}

void QmlSettingsProxy::setProxyUsername(QString un)
{
    m_userName = un;
    emit proxyUsernameChanged();
}

void QmlSettingsProxy::setProxyPassword(QString pw)
{
    m_password = pw;
    // An empty text leaves a pending clear standing, so a field that writes back its emptied text
    // does not undo clearProxyPassword().
    if (!pw.isEmpty())
        m_clearPassword = false;
    emit proxyPasswordChanged();
}

void QmlSettingsProxy::clearProxyPassword()
{
    m_password.clear();
    m_clearPassword = true;
    emit proxyPasswordChanged();
}

void QmlSettingsProxy::noteSave(Kx::Result result)
{
    // Recorded before the signal, so a handler of saveFailed() can already read lastSaveResult().
    m_lastSave = result;
    if (Kx::Failed(result)) {
        qWarning() << "QmlSettingsProxy: the settings were not stored:" << resultCodeName(static_cast<uint32_t>(result));
        emit saveFailed();
    }
}

} // namespace Kx::App
