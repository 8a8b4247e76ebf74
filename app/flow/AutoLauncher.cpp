/*
 * Emits launchAutoOperation for a due backup once all tracked sources have been idle for the
 * pending delay. createAutoOperations decides whether a backup is due and records it in m_pending,
 * but does not start the timer. started and stopped keep a count per sender in m_busy; a start
 * halts the timer, and the stop that brings every count to zero starts it again if something is
 * pending.
 */
#include "AutoLauncher.h"

#include "DeviceSettings.h"
#include "EngineStarter.h"

#include <QDebug>

namespace Kx::App {

AutoLauncher::AutoLauncher(QObject* parent, Environment environment)
    : QObject(parent), m_environment(std::move(environment))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AutoLauncher::onTimeout);
    if (!m_environment.today)
        m_environment.today = [] { return QDate::currentDate(); };
    if (!m_environment.backupAutomatically)
        m_environment.backupAutomatically = [] {
            return EngineStarter::instance()->settingsManager()->backupAutomatically();
        };
}

bool AutoLauncher::isIdle() const
{
    for (int count : m_busy) {
        if (count > 0)
            return false;
    }
    return true;
}

void AutoLauncher::startTimer(int ms)
{
    if (m_environment.startTimer)
        m_environment.startTimer(ms);
    else
        m_timer.start(ms);
}

void AutoLauncher::stopTimer()
{
    if (m_environment.stopTimer)
        m_environment.stopTimer();
    else
        m_timer.stop();
}

void AutoLauncher::clearPending()
{
    m_pending.clear();
    stopTimer();
}

void AutoLauncher::createAutoOperations(DeviceSettings* settings)
{
    qDebug() << "AutoLauncher::createAutoOperations";
    clearPending();
    if (!settings || settings->phoneType() != kBackupPhoneType)
        return;
    if (!m_environment.backupAutomatically())
        return;
    // daysTo counts calendar days, not spans of 24 hours: a backup made at 23:50 is one day old
    // ten minutes later.
    const QDate latest = settings->getLatestBackupDate();
    // Never backed up counts as due.
    if (latest.isValid() && latest.daysTo(m_environment.today()) < kBackupAgeDays)
        return;
    qDebug() << "Automatic daily backup timer added";
    m_pending.insert(kBackupDelayMs, kBackupOperation);
}

void AutoLauncher::started(const QObject* source)
{
    qDebug() << "AutoLauncher::onOperationStarted";
    stopTimer();
    ++m_busy[source];
}

void AutoLauncher::stopped(const QObject* source)
{
    qDebug() << "AutoLauncher::onOperationStopped";
    auto it = m_busy.find(source);
    // An unmatched stop must not lower the count: from -1 the next real start would only reach 0
    // and look idle.
    if (it == m_busy.end() || it.value() <= 0) {
        qDebug() << "AutoLauncher: a stop without its start is not counted";
        return;
    }
    --it.value();
    if (isIdle() && !m_pending.isEmpty()) {
        // The key is the delay itself, and the map is sorted, so the shortest delay comes first.
        const int delay = m_pending.firstKey();
        qDebug().noquote() << QStringLiteral("Autolauncher::Timer started, timeout: %1").arg(delay);
        startTimer(delay);
    }
}

void AutoLauncher::onOperationStarted() { started(sender()); }
void AutoLauncher::onOperationStopped() { stopped(sender()); }

void AutoLauncher::onSilentMomentForAutoOperation(bool silent)
{
    if (silent)
        stopped(sender());
    else
        started(sender());
}

void AutoLauncher::onTimeout()
{
    qDebug() << "AutoLauncher::onTimeout";
    if (m_pending.isEmpty()) {
        qCritical() << "Autolauncher::No pending operations onTimeout";
        return;
    }
    // Removed before the signal, so a directly connected slot no longer finds it pending.
    m_pending.remove(m_pending.firstKey());
    emit launchAutoOperation();
}

} // namespace Kx::App
