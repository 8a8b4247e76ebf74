/*
 * Holds the preferences and proxy credentials in memory under one mutex and moves them between
 * QSettings and the secret store. The constructor loads the global values; reloadForDevice then
 * replaces open and sync with those of one phone and remembers that phone for later saves. Setters
 * change memory and emit settingsUpdated, while save and saveBackup do the writing. A flag beside
 * each credential records whether its stored state is known, which decides whether save may
 * overwrite it.
 */
#include "SettingsManager.h"

#include "KxAppUtilities.h"
#include "KxDeviceIdName.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSettings>

namespace Kx::App {

namespace {

// Names of the credentials in the secret store.
const QString kSecretUserName = QStringLiteral("proxyUserName");
const QString kSecretPassword = QStringLiteral("proxyPassword");

// An absent key yields an invalid variant, whose byte array is empty, so a missing legacy value
// becomes an empty string.
QString fromLegacyValue(const QVariant& value)
{
    const QByteArray stored = value.toByteArray();
    return stored.isEmpty() ? QString() : QString::fromUtf8(QByteArray::fromBase64(stored));
}

} // namespace

// The empty file name makes openSettings choose the user's own settings instead of an INI file.
SettingsManager::SettingsManager(QObject* parent)
    : SettingsManager(QString(), KxSecretStore::createDefault(), parent)
{
}

SettingsManager::SettingsManager(const QString& settingsFile, std::unique_ptr<KxSecretStore> secrets, QObject* parent)
    : QObject(parent), m_settingsFile(settingsFile), m_secrets(std::move(secrets))
{
    load();
    emit settingsUpdated();
}

SettingsManager::~SettingsManager() = default;

std::unique_ptr<QSettings> SettingsManager::openSettings() const
{
    if (m_settingsFile.isEmpty())
        return std::make_unique<QSettings>(QStringLiteral("Halvern"), QStringLiteral("Tandrel"));
    return std::make_unique<QSettings>(m_settingsFile, QSettings::IniFormat);
}

Kx::Result SettingsManager::flush(QSettings& settings)
{
    // QSettings buffers its writes, so the status tells whether they reached the file only after
    // sync.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning() << "SettingsManager: cannot write" << settings.fileName() << "status" << settings.status();
        return Kx::EKX_FILE_WRITING_FAILED;
    }
    return Kx::KX_OK;
}

// The slash separates group and key in QSettings. Serial "AB12" gives "AB12/SyncAutomatically"; a
// serial "a/b" becomes the group "~612f62", so its own slash opens no further group.
QString SettingsManager::deviceKey(const QString& deviceId, const char* key)
{
    return deviceIdToSafeName(deviceId) + QLatin1Char('/') + QLatin1String(key);
}

void SettingsManager::load()
{
    qDebug() << "SettingsManager::load";
    QMutexLocker lock(&m_mutex);
    const auto settings = openSettings();
    m_open = settings->value(SettingsKeys::kOpenAutomatically, true).toBool();
    m_sync = settings->value(SettingsKeys::kSyncAutomatically, false).toBool();
    m_update = settings->value(SettingsKeys::kUpdateAutomatically, true).toBool();
    m_backup = settings->value(SettingsKeys::kBackupAutomatically, false).toBool();

    // The secret store first; a value an older version left in the settings
    // file counts only while the store holds none.
    const auto readCredential = [&](const QString& secretKey, const char* legacyKey, bool* known) {
        QString value;
        // "Not found" counts as known, since it is a definite answer and save may then write.
        // Without a store, or when it fails, the credential is unknown.
        const Kx::Result found = m_secrets ? m_secrets->lookup(secretKey, &value) : Kx::EKX_NOT_INITIALIZED;
        *known = Kx::Succeeded(found) || found == Kx::EKX_NOT_FOUND;
        if (Kx::Succeeded(found))
            return value;
        if (!*known)
            qWarning() << "SettingsManager::load: the secret store cannot be read:" << resultCodeName(static_cast<uint32_t>(found));
        // While the store is unreadable, a legacy value still serves in memory, but save neither
        // moves it nor removes it from the settings file.
        return fromLegacyValue(settings->value(legacyKey));
    };
    m_proxyUserName = readCredential(kSecretUserName, SettingsKeys::kProxyUserNameLegacy, &m_userNameKnown);
    m_proxyPassword = readCredential(kSecretPassword, SettingsKeys::kProxyPasswordLegacy, &m_passwordKnown);
}

void SettingsManager::reloadForDevice(const QString& deviceId)
{
    qDebug() << "SettingsManager::reloadForDevice";
    QMutexLocker lock(&m_mutex);
    m_currentDeviceId = deviceId;
    const auto settings = openSettings();
    // A phone without its own keys gets the built-in defaults, open true and sync false, not the
    // global values.
    m_open = settings->value(deviceKey(deviceId, SettingsKeys::kOpenAutomatically), true).toBool();
    m_sync = settings->value(deviceKey(deviceId, SettingsKeys::kSyncAutomatically), false).toBool();
    // Emitted with the mutex held. Because the mutex is recursive, a directly connected slot can
    // call the getters without deadlock; the setters rely on this too.
    emit settingsUpdated();
}

Kx::Result SettingsManager::save()
{
    qDebug() << "SettingsManager::save";
    QMutexLocker lock(&m_mutex);
    const auto settings = openSettings();
    // Without a current phone, open and sync stay in memory only. The update flag below is global
    // and is written either way.
    if (!m_currentDeviceId.isEmpty()) {
        settings->setValue(deviceKey(m_currentDeviceId, SettingsKeys::kOpenAutomatically), m_open);
        settings->setValue(deviceKey(m_currentDeviceId, SettingsKeys::kSyncAutomatically), m_sync);
    }
    settings->setValue(SettingsKeys::kUpdateAutomatically, m_update);

    // Each known credential goes to the store; once it is there, nothing of
    // it stays in the plain file. An unknown one is left as it is.
    Kx::Result secrets = Kx::KX_OK;
    const auto storeCredential = [&](const QString& secretKey, const QString& value, bool known, const char* legacyKey) {
        // The first failure also stops the second credential: if the user name is refused, the
        // password is not tried and its legacy value stays.
        if (!known || Kx::Failed(secrets))
            return;
        secrets = m_secrets ? m_secrets->store(secretKey, value) : Kx::EKX_NOT_INITIALIZED;
        // The legacy value goes only after the store has succeeded, so a refused store never costs
        // the only copy.
        if (Kx::Succeeded(secrets))
            settings->remove(legacyKey);
    };
    storeCredential(kSecretUserName, m_proxyUserName, m_userNameKnown, SettingsKeys::kProxyUserNameLegacy);
    storeCredential(kSecretPassword, m_proxyPassword, m_passwordKnown, SettingsKeys::kProxyPasswordLegacy);
    if (Kx::Failed(secrets))
        qWarning() << "SettingsManager::save: the proxy credentials were not stored:"
                   << resultCodeName(static_cast<uint32_t>(secrets));
    // Flushed even when the credentials failed, so the flags still reach the file. If both fail,
    // the settings file's failure is returned.
    const Kx::Result written = flush(*settings);
    return Kx::Failed(written) ? written : secrets;
}

// Writes this one flag and leaves other unsaved changes in memory; save in turn does not write the
// backup flag.
Kx::Result SettingsManager::saveBackup()
{
    qDebug() << "SettingsManager::saveBackup";
    QMutexLocker lock(&m_mutex);
    const auto settings = openSettings();
    settings->setValue(SettingsKeys::kBackupAutomatically, m_backup);
    return flush(*settings);
}

bool SettingsManager::openAutomatically() const
{
    QMutexLocker lock(&m_mutex);
    return m_open;
}

bool SettingsManager::syncAutomatically() const
{
    QMutexLocker lock(&m_mutex);
    return m_sync;
}

bool SettingsManager::updateAutomatically() const
{
    QMutexLocker lock(&m_mutex);
    return m_update;
}

bool SettingsManager::backupAutomatically() const
{
    QMutexLocker lock(&m_mutex);
    return m_backup;
}

// Returns a copy made under the lock, so the caller may keep using it after another thread changes
// the value.
QString SettingsManager::proxyUsername() const
{
    QMutexLocker lock(&m_mutex);
    return m_proxyUserName;
}

QString SettingsManager::proxyPassword() const
{
    QMutexLocker lock(&m_mutex);
    return m_proxyPassword;
}

QString SettingsManager::currentDeviceId() const
{
    QMutexLocker lock(&m_mutex);
    return m_currentDeviceId;
}

void SettingsManager::setOpenAutomatically(bool value)
{
    QMutexLocker lock(&m_mutex);
    m_open = value;
    emit settingsUpdated();
}

void SettingsManager::setSyncAutomatically(bool value)
{
    QMutexLocker lock(&m_mutex);
    m_sync = value;
    emit settingsUpdated();
}

void SettingsManager::setUpdateAutomatically(bool value)
{
    QMutexLocker lock(&m_mutex);
    m_update = value;
    emit settingsUpdated();
}

void SettingsManager::setBackupAutomatically(bool value)
{
    QMutexLocker lock(&m_mutex);
    m_backup = value;
    emit settingsUpdated();
}

void SettingsManager::setProxyUsername(const QString& value)
{
    QMutexLocker lock(&m_mutex);
    m_proxyUserName = value;
    // A value set by the user is known even if load could not read the store. An empty one counts
    // as well: the next save then removes the stored credential.
    m_userNameKnown = true;
    emit settingsUpdated();
}

void SettingsManager::setProxyPassword(const QString& value)
{
    QMutexLocker lock(&m_mutex);
    m_proxyPassword = value;
    m_passwordKnown = true;
    emit settingsUpdated();
}

// Changes five values under one lock and emits once, so listeners react after all are in place.
// The backup flag is not part of it.
void SettingsManager::setAll(bool open, bool sync, bool update, const QString& userName, const QString& password)
{
    QMutexLocker lock(&m_mutex);
    m_open = open;
    m_sync = sync;
    m_update = update;
    m_proxyUserName = userName;
    m_proxyPassword = password;
    // Both credentials become known here, so the next save writes both, even one whose stored
    // value could not be read at load.
    m_userNameKnown = true;
    m_passwordKnown = true;
    emit settingsUpdated();
}

} // namespace Kx::App
