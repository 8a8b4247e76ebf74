#include "KxKeepAwake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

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

class LogindKeepAwake : public KeepAwake {
public:
    std::unique_ptr<KeepAwakeHold> Acquire(const std::string& why) override
    {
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
        const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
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
