#include "KxUdisks.h"

#include "KxTextParts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Kx::Platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");

// udisks2 names a block device's object after its kernel name, with every
// character but a letter or digit written as "_" and two hex digits.
QString BlockObjectPath(const std::string& name)
{
    QString path = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
    for (const unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            path += QLatin1Char(static_cast<char>(c));
        else
            path += QStringLiteral("_%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
    }
    return path;
}

// Call options: udisks2 must not start a password dialog on the user's
// screen for a request that gives up after the time-out.
QVariantMap CallOptions()
{
    QVariantMap options;
    options.insert(QStringLiteral("auth.no_user_interaction"), true);
    return options;
}

// A private connection, closed again when the attempt ends, so that no bus
// state outlives it and attempts on several threads never share one.
class BusConnection {
public:
    explicit BusConnection(const std::string& address)
        : m_name(QStringLiteral("kx-volumes-eject-%1").arg(s_next.fetch_add(1)))
        , m_bus(address.empty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_name)
                                : QDBusConnection::connectToBus(QString::fromStdString(address), m_name))
    {
    }
    ~BusConnection() { QDBusConnection::disconnectFromBus(m_name); }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    QDBusConnection& Bus() { return m_bus; }

private:
    static inline std::atomic<unsigned> s_next{0};
    QString m_name;
    QDBusConnection m_bus;
};


// Where the D-Bus library looks for the system bus when nothing says otherwise.
constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

// The socket address of the first entry of a D-Bus address when it is a
// local socket ("unix:path=..." or "unix:abstract=...", %XX escapes
// decoded). false for any other form.
bool LocalBusAddress(std::string_view address, sockaddr_un* out, socklen_t* length)
{
    address = address.substr(0, address.find(';'));
    constexpr std::string_view kUnix = "unix:";
    if (address.substr(0, kUnix.size()) != kUnix)
        return false;
    address.remove_prefix(kUnix.size());
    std::string value;
    bool abstract = false;
    bool found = false;
    ForEachPart(address, ',', [&](std::string_view pair) {
        const size_t equals = pair.find('=');
        if (found || equals == std::string_view::npos)
            return;
        const std::string_view key = pair.substr(0, equals);
        if (key != "path" && key != "abstract")
            return;
        found = true;
        abstract = key == "abstract";
        const std::string_view text = pair.substr(equals + 1);
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
                value.push_back(static_cast<char>((HexDigit(text[i + 1]) << 4) | HexDigit(text[i + 2])));
                i += 2;
            } else {
                value.push_back(text[i]);
            }
        }
    });
    const size_t offset = abstract ? 1 : 0;
    if (!found || value.empty() || value.size() + offset >= sizeof out->sun_path)
        return false;
    std::memset(out, 0, sizeof *out);
    out->sun_family = AF_UNIX;
    std::memcpy(out->sun_path + offset, value.data(), value.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + value.size() + (abstract ? 0 : 1));
    return true;
}

// Whether the bus daemon at `address` answers the opening of the
// handshake within `timeoutMs`. The D-Bus library waits without limit for
// that answer, and Qt's connection set-up with it, so a daemon that accepts
// and then says nothing must be found out before either is asked. An
// address that is not a local socket is left to the library.
bool BusAnswers(const std::string& address, int timeoutMs)
{
    sockaddr_un addr{};
    socklen_t length = 0;
    if (!LocalBusAddress(address, &addr, &length))
        return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const auto wait = [&](short events) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (!wait(POLLOUT) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
    }
    // The credentials byte, then a request the daemon answers either way.
    std::string hello(1, '\0');
    hello += "AUTH EXTERNAL ";
    for (const char c : std::to_string(::geteuid())) {
        static constexpr char kHex[] = "0123456789abcdef";
        hello.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        hello.push_back(kHex[static_cast<unsigned char>(c) & 15]);
    }
    hello += "\r\n";
    size_t sent = 0;
    while (sent < hello.size()) {
        if (!wait(POLLOUT))
            return false;
        const ssize_t n = ::send(fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[256];
    while (answer.find('\n') == std::string::npos && answer.size() < 1024) {
        if (!wait(POLLIN))
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer.compare(0, 3, "OK ") == 0 || answer.compare(0, 8, "REJECTED") == 0;
}

} // namespace

UdisksOutcome EjectThroughUdisks(const std::string& name, const std::string& busAddress, int timeoutMs)
{
    try {
        std::string address = busAddress;
        if (address.empty()) {
            const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
            address = system != nullptr && system[0] != '\0' ? system : kDefaultSystemBus;
        }
        if (!BusAnswers(address, timeoutMs))
            return UdisksOutcome::Unavailable;
        BusConnection connection(busAddress);
        QDBusConnection& bus = connection.Bus();
        if (!bus.isConnected())
            return UdisksOutcome::Unavailable;
        const QString block = BlockObjectPath(name);

        // Which drive holds the device. No answer here means udisks2 is not
        // there or does not know the device.
        QDBusMessage get = QDBusMessage::createMethodCall(kService, block, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.UDisks2.Block") << QStringLiteral("Drive");
        const QDBusMessage driveReply = bus.call(get, QDBus::Block, timeoutMs);
        if (driveReply.type() != QDBusMessage::ReplyMessage || driveReply.arguments().isEmpty())
            return UdisksOutcome::Unavailable;
        const QString drive =
            qvariant_cast<QDBusVariant>(driveReply.arguments().constFirst()).variant().value<QDBusObjectPath>().path();
        if (drive.isEmpty() || drive == QLatin1String("/"))
            return UdisksOutcome::Unavailable;

        // A mounted medium is not ejected under its file system.
        QDBusMessage unmount = QDBusMessage::createMethodCall(kService, block, QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                                                              QStringLiteral("Unmount"));
        unmount << CallOptions();
        const QDBusMessage unmountReply = bus.call(unmount, QDBus::Block, timeoutMs);
        if (unmountReply.type() != QDBusMessage::ReplyMessage
            && unmountReply.errorName() != QLatin1String("org.freedesktop.UDisks2.Error.NotMounted"))
            return UdisksOutcome::Refused;

        QDBusMessage eject = QDBusMessage::createMethodCall(kService, drive, QStringLiteral("org.freedesktop.UDisks2.Drive"),
                                                            QStringLiteral("Eject"));
        eject << CallOptions();
        const QDBusMessage ejectReply = bus.call(eject, QDBus::Block, timeoutMs);
        return ejectReply.type() == QDBusMessage::ReplyMessage ? UdisksOutcome::Ejected : UdisksOutcome::Refused;
    } catch (...) {
        return UdisksOutcome::Refused;
    }
}

} // namespace Kx::Platform
