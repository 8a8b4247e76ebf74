/*
 * Holds the flow's state in memory for the views; only the hint flag outlives the run. That flag
 * is read once at construction and written when it changes, each time through a short-lived
 * QSettings object opened on the same store.
 */
#include "QmlStateProxy.h"

#include "SettingsManager.h"

#include <QDebug>
#include <QSettings>

#include <memory>

namespace Kx::App {

namespace {

std::unique_ptr<QSettings> applicationSettings(const QString& file)
{
    if (file.isEmpty())
        return std::make_unique<QSettings>(QStringLiteral("Halvern"), QStringLiteral("Tandrel"));
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace

QmlStateProxy::QmlStateProxy(QObject* parent, const QString& settingsFile)
    : QObject(parent), m_settingsFile(settingsFile),
      m_dndPromoShown(applicationSettings(settingsFile)->value(QLatin1String(SettingsKeys::kDndPromoed), false).toBool())
{
}

void QmlStateProxy::setSyncTransferAllowed(bool allowed)
{
    // An unchanged value is not announced here, whereas the other setters signal on every call.
    if (allowed == m_syncTransferAllowed)
        return;
    m_syncTransferAllowed = allowed;
    emit syncTransferAllowedChanged();
}

void QmlStateProxy::setFriendlyName(const QString& name)
{
    m_friendlyName = name;
    emit friendlyNameChanged();
}

void QmlStateProxy::clickSyncButton()
{
    // While no sync is allowed the click is dropped, not kept for later.
    if (m_syncTransferAllowed)
        emit triggerSyncButton();
}

void QmlStateProxy::setTransferType(int type)
{
    m_transferType = type;
    emit transferTypeChanged();
}

void QmlStateProxy::setDndPromoShown(bool shown)
{
    if (shown != m_dndPromoShown) {
        const auto settings = applicationSettings(m_settingsFile);
        settings->setValue(QLatin1String(SettingsKeys::kDndPromoed), shown);
        // Writes at once, so that status() below tells how this write went.
        settings->sync();
        // The view shows the hint once more next time; nothing else is lost.
        if (settings->status() != QSettings::NoError)
            qWarning() << "QmlStateProxy::setDndPromoShown, the setting was not written:" << settings->status();
        // Set even after a failed write, so the new value holds for the rest of this run.
        m_dndPromoShown = shown;
    }
    emit dndPromoShownChanged();
}

void QmlStateProxy::setTirraConnected(bool tirra)
{
    m_isTirra = tirra;
    emit isTirraChanged();
}

} // namespace Kx::App
