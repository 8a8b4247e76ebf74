#pragma once
// Whether the computer is on a network, for the online services (self-update
// and the feedback survey), which talk to their servers only while it is.
//
// Every 5 s the monitor asks the network probe (KxNetworkProbe.h) which kinds
// of working interface there are (up, not loopback, with an address) and
// reports the answer, also when it has not changed: networkStateUpdated with
// the ConnectionState, then connectionStateChanged(state != NotConnected).
// An interface of a dial-up kind (PPP, SLIP, a phone link) counts as a modem,
// any other as a local network.
//
// The monitor is made on the GUI thread and moved to the network thread; its
// poll timer stays on the creating thread and reaches the monitor through a
// queued connection, so every poll runs on the monitor's thread.

#include "KxNetworkProbe.h"

#include <QMetaType>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

namespace Kx::App {

enum ConnectionState : int {
    NotConnected = 1,
    ModemOnly = 2,
    LanOnly = 4,
    LanAndModem = 5,
};

class LanMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 5000;

    // Asks `probe`, or the process's probe when it is null.
    explicit LanMonitor(std::shared_ptr<const Kx::Network::NetworkProbe> probe = nullptr);
    ~LanMonitor() override;

    // The state the links give.
    static ConnectionState stateOf(const Kx::Network::ActiveLinks& links);

    // For tests: a shorter poll interval.
    void setPollInterval(int ms) { m_pollTimer.setInterval(ms); }
    int pollInterval() const { return m_pollTimer.interval(); }
    bool isPolling() const { return m_pollTimer.isActive(); }
    bool isMonitoring() const { return m_monitoring; }

signals:
    void networkStateUpdated(ConnectionState state);
    void connectionStateChanged(bool connected);

public slots:
    // Queues startNetworkMonitoring onto the monitor's thread and returns.
    void startMonitoring();
    // Runs stopNetworkMonitoring on the monitor's thread and waits for it.
    void stopMonitoring();
    // One poll.
    void doNetworkStateUpdate();

protected slots:
    void startNetworkMonitoring();
    void stopNetworkMonitoring();

private:
    std::shared_ptr<const Kx::Network::NetworkProbe> m_probe;
    // Not a child: it stays on the creating thread when the monitor moves.
    QTimer m_pollTimer;
    std::atomic<bool> m_monitoring{false};
};

} // namespace Kx::App

Q_DECLARE_METATYPE(Kx::App::ConnectionState)
