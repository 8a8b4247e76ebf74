#include "KxSecretStore.h"
#include "SettingsManager.h"

#include "KxTestFirstLine.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace Kx::App;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class FileSecretStoreTest : public ::testing::Test {
protected:
    KxTest::TempDir m_dir;
    std::string m_folder = m_dir.String() + "/Halvern";
    std::string m_path = m_folder + "/Tandrel.secrets";
    KxFileSecretStore m_store{QString::fromStdString(m_path)};
};

} // namespace

TEST_F(FileSecretStoreTest, KeepsSecretsInAPrivateFile)
{
    QString value;
    EXPECT_EQ(m_store.lookup("user", &value), Kx::EKX_NOT_FOUND);
    // Removing what is not there makes no file.
    EXPECT_EQ(m_store.store("user", QString()), Kx::KX_OK);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(m_folder)));
    ASSERT_EQ(m_store.store("user", QString::fromUtf8("Jürgen")), Kx::KX_OK);
    ASSERT_EQ(m_store.store("password", QString::fromUtf8("a\tb\nc ✓")), Kx::KX_OK);
    EXPECT_EQ(modeOf(m_folder), 0700u);
    EXPECT_EQ(modeOf(m_path), 0600u);

    KxFileSecretStore again(QString::fromStdString(m_path));
    ASSERT_EQ(again.lookup("password", &value), Kx::KX_OK);
    EXPECT_EQ(value, QString::fromUtf8("a\tb\nc ✓"));
    ASSERT_EQ(again.lookup("user", &value), Kx::KX_OK);
    EXPECT_EQ(value, QString::fromUtf8("Jürgen"));

    // Replacing one keeps the other; an empty secret removes its key.
    ASSERT_EQ(again.store("user", "other"), Kx::KX_OK);
    ASSERT_EQ(again.store("password", QString()), Kx::KX_OK);
    EXPECT_EQ(m_store.lookup("password", &value), Kx::EKX_NOT_FOUND);
    EXPECT_TRUE(value.isEmpty());
    ASSERT_EQ(m_store.lookup("user", &value), Kx::KX_OK);
    EXPECT_EQ(value, "other");
    EXPECT_EQ(modeOf(m_path), 0600u);
}

TEST_F(FileSecretStoreTest, RefusesAFileOthersCouldReadOrALink)
{
    ASSERT_EQ(m_store.store("user", "me"), Kx::KX_OK);
    ASSERT_EQ(::chmod(m_path.c_str(), 0644), 0);
    QString value = "unchanged";
    EXPECT_EQ(m_store.lookup("user", &value), Kx::EKX_FILE_NO_PERMISSION);
    EXPECT_TRUE(value.isEmpty());
    EXPECT_EQ(m_store.store("user", "you"), Kx::EKX_FILE_NO_PERMISSION);

    // A link in its place is not followed, for reading or for writing.
    const std::string target = m_dir.String() + "/elsewhere";
    ASSERT_EQ(::rename(m_path.c_str(), target.c_str()), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(target.c_str(), m_path.c_str()), 0);
    EXPECT_TRUE(Kx::Failed(m_store.lookup("user", &value)));
    EXPECT_TRUE(Kx::Failed(m_store.store("user", "you")));
    QFile kept(QString::fromStdString(target));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("user\t") + QByteArray("me").toBase64() + "\n");
}

TEST_F(FileSecretStoreTest, AStoreThatCannotWriteSaysSo)
{
    // A folder where the file should be: nothing can be written over it.
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(m_path.c_str(), 0700), 0);
    EXPECT_TRUE(Kx::Failed(m_store.store("user", "me")));
    // A blocked folder: the settings report the store's failure.
    SettingsManager manager(QString::fromStdString(m_dir.String() + "/Tandrel.conf"),
                            std::make_unique<KxFileSecretStore>(QString::fromStdString(m_path)));
    manager.setProxyUsername("me");
    EXPECT_TRUE(Kx::Failed(manager.save()));
}

namespace {

// A message bus of the test's own, with no services: the secret service is
// not there, so every store must fail and say so.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& folder)
    {
        const QString config = QString::fromStdString(folder + "/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" + QByteArray::fromStdString(folder) + "</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            return;
        m_address = QString::fromUtf8(KxTest::StartAndReadFirstLine(
            m_process, daemon, {"--config-file=" + config, "--nofork", "--print-address=1"}));
    }
    ~PrivateBus()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(20000);
        }
    }
    const QString& address() const { return m_address; }

private:
    QProcess m_process;
    QString m_address;
};

} // namespace

// One bus for the whole test: the secret service client keeps its
// connection to the session bus for the life of the process.
TEST(LibsecretStore, FailsWithoutASecretServiceAndRoundTripsThroughOne)
{
    std::unique_ptr<KxSecretStore> store = createLibsecretStore();
    if (!store)
        GTEST_SKIP() << "built without libsecret: the file store is the only one";
    KxTest::TempDir dir(KxTest::kSocketFolderBase);
    const QString secretsFile = QString::fromStdString(dir.String() + "/secrets/Tandrel.secrets");
    const QString settingsFile = QString::fromStdString(dir.String() + "/Tandrel.conf");
    QString value = "unchanged";

    // A bus address that leads nowhere: there is no secret service to reach,
    // and the default store keeps the secret in its file.
    ASSERT_TRUE(qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + dir.String().c_str() + "/no-bus"));
    EXPECT_EQ(store->store("user", "me"), Kx::EKX_NOT_AVAILABLE);
    {
        auto fallback = KxSecretStore::createDefault(secretsFile);
        ASSERT_EQ(fallback->store("user", "me"), Kx::KX_OK);
        ASSERT_EQ(fallback->lookup("user", &value), Kx::KX_OK);
        EXPECT_EQ(value, "me");
        ASSERT_EQ(fallback->store("user", QString()), Kx::KX_OK);
    }

    PrivateBus bus(dir.String());
    if (bus.address().isEmpty())
        GTEST_SKIP() << "no private message bus could be started (dbus-daemon missing or failing)";
    ASSERT_TRUE(qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8()));

    // The choice of store follows the bus.
    EXPECT_TRUE(KxSecretStore::sessionBusAvailable());
    EXPECT_EQ(dynamic_cast<KxFileSecretStore*>(KxSecretStore::createDefault().get()), nullptr);

    // No secret service on the bus: libsecret's calls say there is none.
    EXPECT_EQ(store->store("user", "me"), Kx::EKX_NOT_AVAILABLE);
    value = "unchanged";
    EXPECT_EQ(store->lookup("user", &value), Kx::EKX_NOT_AVAILABLE);
    EXPECT_TRUE(value.isEmpty());
    {
        // The settings over the default store save the credentials in the
        // private file instead, and find them there again.
        SettingsManager manager(settingsFile, KxSecretStore::createDefault(secretsFile));
        manager.setProxyUsername("file-user");
        manager.setProxyPassword("file-pw");
        EXPECT_EQ(manager.save(), Kx::KX_OK);
    }
    EXPECT_EQ(modeOf(secretsFile.toStdString()), 0600u);
    {
        SettingsManager manager(settingsFile, KxSecretStore::createDefault(secretsFile));
        EXPECT_EQ(manager.proxyUsername(), "file-user");
        EXPECT_EQ(manager.proxyPassword(), "file-pw");
    }

#ifdef KX_FAKE_SECRET_SERVICE
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);  // its complaints land in the test's log
    ASSERT_EQ(KxTest::StartAndReadFirstLine(service, QStringLiteral(KX_FAKE_SECRET_SERVICE), {}), "ready");

    {
        // With the service running, what the file kept is still found, and
        // the next save moves it into the service and out of the file.
        SettingsManager manager(settingsFile, KxSecretStore::createDefault(secretsFile));
        EXPECT_EQ(manager.proxyPassword(), "file-pw");
        EXPECT_EQ(manager.save(), Kx::KX_OK);
        KxFileSecretStore file(secretsFile);
        EXPECT_EQ(file.lookup("proxyPassword", &value), Kx::EKX_NOT_FOUND);
        EXPECT_EQ(file.lookup("proxyUserName", &value), Kx::EKX_NOT_FOUND);
        ASSERT_EQ(store->lookup("proxyPassword", &value), Kx::KX_OK);
        EXPECT_EQ(value, "file-pw");
    }

    ASSERT_EQ(store->store("user", QString::fromUtf8("Jürgen")), Kx::KX_OK);
    ASSERT_EQ(store->store("password", "first"), Kx::KX_OK);
    ASSERT_EQ(store->store("password", "second"), Kx::KX_OK);
    ASSERT_EQ(store->lookup("user", &value), Kx::KX_OK);
    EXPECT_EQ(value, QString::fromUtf8("Jürgen"));
    ASSERT_EQ(store->lookup("password", &value), Kx::KX_OK);
    EXPECT_EQ(value, "second");
    ASSERT_EQ(store->store("password", QString()), Kx::KX_OK);
    EXPECT_EQ(store->lookup("password", &value), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(store->store("password", QString()), Kx::KX_OK);  // nothing left to clear
    ASSERT_EQ(store->lookup("user", &value), Kx::KX_OK);

    {
        SettingsManager manager(settingsFile, createLibsecretStore());
        manager.setProxyUsername(QString::fromUtf8("Jürgen"));
        manager.setProxyPassword("pw");
        EXPECT_EQ(manager.save(), Kx::KX_OK);
    }
    SettingsManager again(settingsFile, createLibsecretStore());
    EXPECT_EQ(again.proxyUsername(), QString::fromUtf8("Jürgen"));
    EXPECT_EQ(again.proxyPassword(), "pw");
    QFile plain(settingsFile);
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    const QByteArray plainBytes = plain.readAll();
    EXPECT_FALSE(plainBytes.contains("value") || plainBytes.contains("pw"));
    service.kill();
    service.waitForFinished(20000);
#else
    std::printf("no secret service program was built (Qt D-Bus missing): the round trip is not run\n");
#endif
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(SecretStoreChoice, WithoutASessionBusTheFileStore)
{
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    KxTest::TempDir runtime;  // holds no "bus"
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.String()));
    EXPECT_FALSE(KxSecretStore::sessionBusAvailable());
    auto store = KxSecretStore::createDefault();
    auto* file = dynamic_cast<KxFileSecretStore*>(store.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path(), KxSecretStore::defaultFilePath());
    EXPECT_TRUE(file->path().endsWith("/Halvern/Tandrel.secrets"));
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (!saved.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}
