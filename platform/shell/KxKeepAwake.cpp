#include "KxKeepAwake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace Kx::Shell {

namespace {

class NoHold : public KeepAwakeHold {};

// logind keeps the inhibitor while its file descriptor stays open.
class FdHold : public KeepAwakeHold {
public:
    explicit FdHold(int fd) : m_fd(fd) {}
    ~FdHold() override { ::close(m_fd); }

private:
    int m_fd;
};

// Longest a hold waits on the system bus, to connect or for the answer.
constexpr int kBusWaitMs = 5000;

// Connecting to the system bus registers with it without a time-out: a bus
// that takes the connection and never answers would hold the caller (and
// the phone lock it is taken under) for ever. The connection is made on a
// helper thread and waited for at most kBusWaitMs from the attempt's start;
// while an attempt is still stuck no other begins, and holds do nothing.
class BusConnector {
public:
    bool Connected()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_busy) {
            m_busy = true;
            m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusWaitMs);
            std::thread([this] {
                const bool up = QDBusConnection::systemBus().isConnected();
                std::lock_guard<std::mutex> done(m_lock);
                m_busy = false;
                m_connected = up;
                m_ready.notify_all();
            }).detach();
        }
        if (!m_ready.wait_until(hold, m_deadline, [&] { return !m_busy; }))
            return false;
        return m_connected;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    bool m_busy = false;
    bool m_connected = false;
    std::chrono::steady_clock::time_point m_deadline{};
};

// Never destroyed: a helper thread stuck on the bus may outlive every caller.
BusConnector& Connector()
{
    static BusConnector* connector = new BusConnector();
    return *connector;
}

class LogindKeepAwake : public KeepAwake {
public:
    std::unique_ptr<KeepAwakeHold> Acquire(const std::string& why) override
    {
        if (!Connector().Connected())
            return std::make_unique<NoHold>();
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return std::make_unique<NoHold>();
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep:idle") << QStringLiteral("Kestrix") << QString::fromStdString(why)
             << QStringLiteral("block");
        // A system bus that does not answer in time leaves the computer as
        // it was; holding a phone never waits on it for long.
        const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kBusWaitMs);
        if (!reply.isValid() || !reply.value().isValid())
            return std::make_unique<NoHold>();
        const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return std::make_unique<NoHold>();
        return std::make_unique<FdHold>(fd);
    }
};

std::mutex g_lock;
std::shared_ptr<KeepAwake> g_current;

} // namespace

std::shared_ptr<KeepAwake> CurrentKeepAwake()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_current)
        g_current = std::make_shared<LogindKeepAwake>();
    return g_current;
}

void SetKeepAwake(std::shared_ptr<KeepAwake> keepAwake)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_current = std::move(keepAwake);
}

} // namespace Kx::Shell
