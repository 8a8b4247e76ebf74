#include "KxSystemVolumes.h"
#include "KxTestProgram.h"
#include "KxTestTempDir.h"
#include "KxTestWait.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>

namespace fs = std::filesystem;
namespace P = Kx::Platform;

namespace {

const QString kDrive = QStringLiteral("/org/freedesktop/UDisks2/drives/Fake_Stick");

// Stands in for udisks2 on a private bus: answers which drive holds a
// device, unmounts and ejects as told, and records every call.
class FakeUdisks : public QDBusVirtualObject {
public:
    struct Call {
        QString path;
        QString interface;
        QString member;
        bool quiet = false; // the call asked for no password dialog
        bool operator==(const Call&) const = default;
    };

    // Error names to answer Unmount and Eject with ("" for success), and
    // whether to answer nothing at all; the calls recorded so far are dropped.
    void Answer(const QString& unmountError, const QString& ejectError, bool hang = false)
    {
        std::lock_guard lock(m_lock);
        m_unmountError = unmountError;
        m_ejectError = ejectError;
        m_hang = hang;
        m_calls.clear();
    }

    std::vector<Call> Calls()
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        Call call{message.path(), message.interface(), message.member()};
        if (!message.arguments().isEmpty() && message.arguments().constLast().canConvert<QDBusArgument>()) {
            const auto options = qdbus_cast<QVariantMap>(message.arguments().constLast());
            call.quiet = options.value(QStringLiteral("auth.no_user_interaction")).toBool();
        }
        std::lock_guard lock(m_lock);
        m_calls.push_back(call);
        if (m_hang)
            return true;
        if (call.member == QLatin1String("Get")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath(kDrive))))));
        } else {
            const QString& error = call.member == QLatin1String("Unmount") ? m_unmountError : m_ejectError;
            connection.send(error.isEmpty() ? message.createReply() : message.createErrorReply(error, QStringLiteral("no")));
        }
        return true;
    }

private:
    std::mutex m_lock;
    QString m_unmountError;
    QString m_ejectError;
    bool m_hang = false;
    std::vector<Call> m_calls;
};

// A private bus daemon with the stand-in registered under udisks2's name.
class EjectThroughTheBus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_platform_volumes";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    void SetUp() override
    {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon is not installed";
        const fs::path socket = m_root / "bus";
        std::ofstream(m_root / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=" << socket.string() << "</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
        ASSERT_TRUE(m_daemon.Start("/usr/bin/dbus-daemon", {"--config-file=" + (m_root / "bus.conf").string(), "--nofork",
                                                            "--nopidfile"}));
        m_address = "unix:path=" + socket.string();
        // The socket file appears when the daemon binds it, a moment before
        // it listens: a connection is tried until one is taken.
        const QString name = QStringLiteral("fake-udisks");
        ASSERT_TRUE(KxTest::WaitUntil("the bus daemon to take a connection", [&] {
            if (!fs::exists(socket))
                return false;
            if (QDBusConnection::connectToBus(QString::fromStdString(m_address), name).isConnected())
                return true;
            QDBusConnection::disconnectFromBus(name);
            return false;
        }));
        m_service = std::make_unique<QDBusConnection>(name);
        ASSERT_TRUE(m_service->isConnected());
        ASSERT_TRUE(m_service->registerService(QStringLiteral("org.freedesktop.UDisks2")));
        ASSERT_TRUE(m_service->registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &m_fake,
                                                     QDBusConnection::SubPath));
        // Calls reach the stand-in in its own thread, while the test's
        // thread waits for the answer.
        m_fake.moveToThread(&m_thread);
        m_thread.start();
    }

    void TearDown() override
    {
        if (m_service) {
            m_service->unregisterObject(QStringLiteral("/org/freedesktop/UDisks2"), QDBusConnection::UnregisterTree);
            m_service.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-udisks"));
        }
        m_thread.quit();
        m_thread.wait();
    }

    // Ejects `name` through the bus with the given time-out, giving up on
    // the test (not hanging it) if the answer never comes.
    Kx::Result Eject(const std::string& name, int timeoutMs = 5000)
    {
        P::SystemVolumeBackend::Options options;
        options.deviceRoot = m_root.string(); // the kernel, if asked, finds no device there
        options.busAddress = m_address;
        options.busTimeoutMs = timeoutMs;
        P::BlockDevice device;
        device.name = name;
        device.disk = "sdb";
        auto result = std::async(std::launch::async, [options, device] {
            P::SystemVolumeBackend backend(options);
            return backend.EjectMedium(P::Volume{}, device);
        });
        EXPECT_TRUE(KxTest::WaitUntil("the eject to answer", [&] {
            return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        return result.get();
    }

    // The bus's socket lies in it: a short path.
    KxTest::TempDir m_dir{KxTest::kSocketFolderBase};
    const fs::path m_root = m_dir.Path();
    std::string m_address;
    KxTest::Program m_daemon;
    QThread m_thread;
    FakeUdisks m_fake;
    std::unique_ptr<QDBusConnection> m_service;
};

} // namespace

TEST_F(EjectThroughTheBus, UnmountsThenEjectsTheDriveAndTellsTheOutcome)
{
    const QString block = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1");
    const QString filesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
    const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");
    const FakeUdisks::Call get{block, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get")};
    const FakeUdisks::Call unmount{block, filesystem, QStringLiteral("Unmount"), true};
    const FakeUdisks::Call eject{kDrive, driveInterface, QStringLiteral("Eject"), true};

    const struct {
        const char* why;
        QString unmountError;
        QString ejectError;
        Kx::Result result;
        std::vector<FakeUdisks::Call> calls;
    } kCases[] = {
        {"ejected", {}, {}, Kx::KX_OK, {get, unmount, eject}},
        {"already unmounted", QStringLiteral("org.freedesktop.UDisks2.Error.NotMounted"), {}, Kx::KX_OK, {get, unmount, eject}},
        {"busy file system", QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"), {}, Kx::EKX_FAILED, {get, unmount}},
        {"eject refused", {}, QStringLiteral("org.freedesktop.UDisks2.Error.Failed"), Kx::EKX_FAILED, {get, unmount, eject}},
    };
    for (const auto& c : kCases) {
        m_fake.Answer(c.unmountError, c.ejectError);
        EXPECT_EQ(Eject("sdb1"), c.result) << c.why;
        EXPECT_EQ(m_fake.Calls(), c.calls) << c.why;
    }

    // A name with characters an object path cannot hold is escaped.
    m_fake.Answer({}, {});
    EXPECT_EQ(Eject("dm-0"), Kx::KX_OK);
    ASSERT_FALSE(m_fake.Calls().empty());
    EXPECT_EQ(m_fake.Calls().front().path, QStringLiteral("/org/freedesktop/UDisks2/block_devices/dm_2d0"));
}

TEST_F(EjectThroughTheBus, AnUdisksThatDoesNotAnswerOrIsAbsentIsAFailureNotAHang)
{
    m_fake.Answer({}, {}, true);
    EXPECT_EQ(Eject("sdb1", 300), Kx::EKX_FAILED);
    EXPECT_EQ(m_fake.Calls().size(), 1u);

    ASSERT_TRUE(m_service->unregisterService(QStringLiteral("org.freedesktop.UDisks2")));
    m_fake.Answer({}, {});
    EXPECT_EQ(Eject("sdb1"), Kx::EKX_FAILED);
    EXPECT_TRUE(m_fake.Calls().empty());
}

// A bus daemon that takes the connection and then says nothing (stopped,
// or stuck) is no udisks2 either: the eject gives up on it rather than
// waiting for it.
TEST(EjectThroughAStuckBus, GivesUpWithinTheTimeOut)
{
    const KxTest::TempDir dir(KxTest::kSocketFolderBase);
    const std::string socketPath = dir.String() + "/bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0); // connections queue, nobody answers

    P::SystemVolumeBackend::Options options;
    options.deviceRoot = dir.String(); // the kernel, if asked, finds no device there
    options.busAddress = "unix:path=" + socketPath;
    options.busTimeoutMs = 300;
    P::BlockDevice device;
    device.name = "sdb1";
    device.disk = "sdb";
    auto result = std::async(std::launch::async, [options, device] {
        P::SystemVolumeBackend backend(options);
        return backend.EjectMedium(P::Volume{}, device);
    });
    ASSERT_TRUE(KxTest::WaitUntil("the eject to give up", [&] {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(result.get(), Kx::EKX_FAILED);
    ::close(listener);
}
