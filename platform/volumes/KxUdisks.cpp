#include "KxUdisks.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

#include <atomic>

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

} // namespace

UdisksOutcome EjectThroughUdisks(const std::string& name, const std::string& busAddress, int timeoutMs)
{
    try {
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
