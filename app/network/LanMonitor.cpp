#include "LanMonitor.h"

#include <QDebug>
#include <QThread>

namespace Kx::App {

LanMonitor::LanMonitor(std::shared_ptr<const Kx::Network::NetworkProbe> probe) : m_probe(std::move(probe))
{
    qDebug() << "LanMonitor::LanMonitor";
    qRegisterMetaType<ConnectionState>("ConnectionState");
    // The timer lives on this (the creating) thread; once the monitor has
    // moved, the automatic connection queues every poll onto its thread.
    connect(&m_pollTimer, &QTimer::timeout, this, &LanMonitor::doNetworkStateUpdate);
    m_pollTimer.setSingleShot(false);
    m_pollTimer.setInterval(kPollIntervalMs);
    m_pollTimer.start();
}

LanMonitor::~LanMonitor()
{
    qDebug() << "LanMonitor::~LanMonitor";
    m_pollTimer.stop();
}

ConnectionState LanMonitor::stateOf(const Kx::Network::ActiveLinks& links)
{
    if (links.lan && links.modem)
        return LanAndModem;
    if (links.lan)
        return LanOnly;
    if (links.modem)
        return ModemOnly;
    return NotConnected;
}

void LanMonitor::startMonitoring()
{
    QMetaObject::invokeMethod(this, "startNetworkMonitoring", Qt::QueuedConnection);
}

void LanMonitor::stopMonitoring()
{
    // A blocking call into a thread that does not run its loop would never
    // return; the monitor's own thread, or a stopped one, runs it here.
    QThread* own = thread();
    if (own == QThread::currentThread() || !own->isRunning()) {
        stopNetworkMonitoring();
        return;
    }
    QMetaObject::invokeMethod(this, "stopNetworkMonitoring", Qt::BlockingQueuedConnection);
}

void LanMonitor::startNetworkMonitoring()
{
    // The probe holds nothing between questions: starting only marks the
    // monitor as running on its thread.
    qDebug() << "LanMonitor::startNetworkMonitoring";
    m_monitoring = true;
}

void LanMonitor::stopNetworkMonitoring()
{
    qDebug() << "LanMonitor::stopNetworkMonitoring";
    m_monitoring = false;
}

void LanMonitor::doNetworkStateUpdate()
{
    const Kx::Network::ActiveLinks links = m_probe ? m_probe->Links() : Kx::Network::ActiveNetworkLinks();
    const ConnectionState state = stateOf(links);
    emit networkStateUpdated(state);
    emit connectionStateChanged(state > NotConnected);
}

} // namespace Kx::App
