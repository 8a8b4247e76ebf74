/*
 * Checks how SettingsManager splits its state between an INI file and a secret store: flags go to
 * the file, proxy credentials to the store. The tests build managers over one file path and one
 * shared MemorySecrets, so a second manager acts as a restart of the application and sees only
 * what the first one saved. Besides the getters, they look straight into the file and the map, so
 * a value in the wrong place shows. Setting m_secrets->failing makes the store refuse its calls,
 * which drives the tests of failure and retry.
 */
#include "SettingsManager.h"

#include "KxSecretStoreTestSupport.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>

using namespace Kx::App;

namespace {

// Every message the code under test logs, to prove no secret reaches one.
QStringList g_messages;
// Qt takes a plain function as its process-wide message handler, so the text has to go to a global
// list. It takes no lock and so suits code that logs from one thread.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

class SettingsManagerTest : public ::testing::Test {
protected:
    // The list outlives the fixture, so without this a message of one test would count in the
    // next.
    void SetUp() override { g_messages.clear(); }

    // Each manager owns a new store object, but these share m_secrets, so what one manager saves
    // is there for the next.
    std::unique_ptr<SettingsManager> makeManager()
    {
        return std::make_unique<SettingsManager>(m_file, std::make_unique<MemorySecretStore>(m_secrets));
    }
    // Sorted, so a test can compare with a literal list. Keys inside a group come as "group/key".
    QStringList keysInFile() const
    {
        QSettings settings(m_file, QSettings::IniFormat);
        QStringList keys = settings.allKeys();
        keys.sort();
        return keys;
    }
    // The raw bytes show a secret under whatever key it was written. A file that cannot be opened
    // gives an empty array, which would also pass a "does not contain" check, so prove first that
    // the file holds something.
    QByteArray fileBytes() const
    {
        QFile file(m_file);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Must stay ahead of m_file: members are initialised in the order of their declaration, and
    // m_file is built from this path.
    KxTest::TempDir m_dir;
    QString m_file = QString::fromStdString(m_dir.String()) + "/Tandrel.conf";
    std::shared_ptr<MemorySecrets> m_secrets = std::make_shared<MemorySecrets>();
};

} // namespace

TEST_F(SettingsManagerTest, FirstStartGivesTheDefaultsAndWritesNothing)
{
    auto manager = makeManager();
    EXPECT_TRUE(manager->openAutomatically());
    EXPECT_FALSE(manager->syncAutomatically());
    EXPECT_TRUE(manager->updateAutomatically());
    EXPECT_FALSE(manager->backupAutomatically());
    EXPECT_TRUE(manager->proxyUsername().isEmpty());
    EXPECT_TRUE(manager->proxyPassword().isEmpty());
    // Destroying the manager before the checks shows that its end writes nothing either.
    manager.reset();
    EXPECT_FALSE(QFile::exists(m_file));
    // The count rises with every call that succeeds, removals included, so zero means the store
    // was not even asked to clear a key.
    EXPECT_EQ(m_secrets->stores, 0);
}

TEST_F(SettingsManagerTest, SaveBeforeAnyPhoneWritesTheUpdateFlagAndStoresTheCredentials)
{
    qInstallMessageHandler(captureMessage);
    auto manager = makeManager();
    manager->setAll(false, true, false, QStringLiteral("proxyuser"), QStringLiteral("s3cret-pw"));
    manager->setBackupAutomatically(true);
    EXPECT_EQ(manager->save(), Kx::KX_OK);
    qInstallMessageHandler(nullptr);

    // The open and sync flags belong to a phone and none was loaded, so save() leaves them out.
    // The backup flag waits for saveBackup() below.
    EXPECT_EQ(keysInFile(), QStringList{"UpdateAutomatically"});
    EXPECT_FALSE(QSettings(m_file, QSettings::IniFormat).value("UpdateAutomatically").toBool());
    EXPECT_EQ(m_secrets->values.value("proxyUserName"), "proxyuser");
    EXPECT_EQ(m_secrets->values.value("proxyPassword"), "s3cret-pw");
    const QByteArray bytes = fileBytes();
    // Base64 is checked too, because it would hide the password from a plain search.
    EXPECT_FALSE(bytes.contains("s3cret-pw") || bytes.contains(QByteArray("s3cret-pw").toBase64()));
    EXPECT_FALSE(g_messages.join('\n').contains("s3cret-pw"));
    // With nothing captured, the check above would pass without proving anything.
    EXPECT_FALSE(g_messages.isEmpty());

    EXPECT_EQ(manager->saveBackup(), Kx::KX_OK);
    EXPECT_EQ(keysInFile(), (QStringList{"BackupAutomatically", "UpdateAutomatically"}));
}

TEST_F(SettingsManagerTest, NonAsciiCredentialsRoundTrip)
{
    // Letters beyond Latin-1, and a tab and a newline in the password, show that neither the
    // encoding nor a separator cuts the value.
    const QString user = QString::fromUtf8("Jürgen Ölçü 山田");
    const QString password = QString::fromUtf8("pä\tss\nwörd ✓");
    {
        auto manager = makeManager();
        manager->setProxyUsername(user);
        manager->setProxyPassword(password);
        ASSERT_EQ(manager->save(), Kx::KX_OK);
    }
    auto again = makeManager();
    EXPECT_EQ(again->proxyUsername(), user);
    EXPECT_EQ(again->proxyPassword(), password);
}

// Credentials an older version kept in the file (Base64 of UTF-8) are read
// once and moved to the secret store; clearing the password removes it.
TEST_F(SettingsManagerTest, LegacyCredentialsMoveToTheStoreAndAClearedPasswordIsRemoved)
{
    {
        // The block ends before a manager is made because QSettings writes its pending values when
        // it is destroyed.
        QSettings legacy(m_file, QSettings::IniFormat);
        legacy.setValue("value1", QString::fromUtf8("Jürgen").toUtf8().toBase64());
        legacy.setValue("value2", QByteArray("oldpass").toBase64());
    }
    auto manager = makeManager();
    EXPECT_EQ(manager->proxyUsername(), QString::fromUtf8("Jürgen"));
    EXPECT_EQ(manager->proxyPassword(), "oldpass");

    manager->setProxyPassword(QString());
    ASSERT_EQ(manager->save(), Kx::KX_OK);
    // Both old keys are gone after one successful save, although the test changed only the
    // password.
    EXPECT_EQ(keysInFile(), QStringList{"UpdateAutomatically"});
    // The user name was only read from the file, never set, and still has to reach the store.
    EXPECT_EQ(m_secrets->values.value("proxyUserName"), QString::fromUtf8("Jürgen"));
    EXPECT_FALSE(m_secrets->values.contains("proxyPassword"));

    auto again = makeManager();
    EXPECT_EQ(again->proxyUsername(), QString::fromUtf8("Jürgen"));
    EXPECT_TRUE(again->proxyPassword().isEmpty());
}

TEST_F(SettingsManagerTest, AFailingSecretStoreIsReportedAndNothingIsLost)
{
    {
        QSettings legacy(m_file, QSettings::IniFormat);
        legacy.setValue("value2", QByteArray("oldpass").toBase64());
    }
    // Set before the manager exists, so its first lookup fails as well and the password can only
    // come from the file.
    m_secrets->failing = true;
    auto manager = makeManager();
    EXPECT_EQ(manager->proxyPassword(), "oldpass");
    manager->setProxyPassword(QStringLiteral("newpass"));
    manager->setUpdateAutomatically(false);
    EXPECT_EQ(manager->save(), Kx::EKX_FAILED);
    // The flag is written; the old password stays where it was, the new one
    // stays in memory for another try.
    EXPECT_FALSE(QSettings(m_file, QSettings::IniFormat).value("UpdateAutomatically").toBool());
    EXPECT_TRUE(keysInFile().contains("value2"));
    EXPECT_EQ(manager->proxyPassword(), "newpass");

    m_secrets->failing = false;
    EXPECT_EQ(manager->save(), Kx::KX_OK);
    // The old entry goes only once the store has accepted the new password; removing it earlier
    // would lose the sole saved copy.
    EXPECT_FALSE(keysInFile().contains("value2"));
    EXPECT_EQ(m_secrets->values.value("proxyPassword"), "newpass");
}

// Credentials the store could not give at start are unknown, not empty: a
// later save keeps what the store holds unless the user set new ones.
TEST_F(SettingsManagerTest, CredentialsThatCouldNotBeReadAreNotOverwrittenWithNothing)
{
    m_secrets->values = {{"proxyUserName", "me"}, {"proxyPassword", "pw"}};
    m_secrets->failing = true;
    auto manager = makeManager();
    EXPECT_TRUE(manager->proxyPassword().isEmpty());
    m_secrets->failing = false;  // the store is back by the time the application ends

    manager->setUpdateAutomatically(false);
    EXPECT_EQ(manager->save(), Kx::KX_OK);
    EXPECT_EQ(m_secrets->values.value("proxyUserName"), "me");
    EXPECT_EQ(m_secrets->values.value("proxyPassword"), "pw");

    // What the user sets is saved; the other one is still left alone.
    manager->setProxyPassword("new");
    EXPECT_EQ(manager->save(), Kx::KX_OK);
    EXPECT_EQ(m_secrets->values.value("proxyUserName"), "me");
    EXPECT_EQ(m_secrets->values.value("proxyPassword"), "new");
    // Setting empty strings counts as the user's choice, unlike the unread values above, so both
    // keys are removed.
    manager->setAll(true, false, true, QString(), QString());
    EXPECT_EQ(manager->save(), Kx::KX_OK);
    EXPECT_TRUE(m_secrets->values.isEmpty());
}

TEST_F(SettingsManagerTest, SaveReportsASettingsFileThatCannotBeWritten)
{
    ASSERT_TRUE(QDir().mkpath(m_file));  // a folder where the file should be
    auto manager = makeManager();
    manager->setUpdateAutomatically(false);
    // The secret store works here, so the error can only come from the file.
    EXPECT_EQ(manager->save(), Kx::EKX_FILE_WRITING_FAILED);
    EXPECT_EQ(manager->saveBackup(), Kx::EKX_FILE_WRITING_FAILED);
}

TEST_F(SettingsManagerTest, PhonesKeepTheirOwnOpenAndSyncFlags)
{
    {
        // Both values are the opposite of the defaults, so one that leaked into a phone's settings
        // would show.
        QSettings global(m_file, QSettings::IniFormat);
        global.setValue("OpenAutomatically", false);
        global.setValue("SyncAutomatically", true);
    }
    auto manager = makeManager();
    EXPECT_FALSE(manager->openAutomatically());
    EXPECT_TRUE(manager->syncAutomatically());

    // A phone never seen before gets the defaults, whatever the global values.
    QSignalSpy updated(manager.get(), &SettingsManager::settingsUpdated);
    manager->reloadForDevice(QStringLiteral("354000000000001"));
    EXPECT_EQ(updated.count(), 1);
    EXPECT_TRUE(manager->openAutomatically());
    EXPECT_FALSE(manager->syncAutomatically());

    manager->setOpenAutomatically(false);
    manager->setSyncAutomatically(true);
    ASSERT_EQ(manager->save(), Kx::KX_OK);
    EXPECT_FALSE(QSettings(m_file, QSettings::IniFormat).value("354000000000001/OpenAutomatically").toBool());

    // A serial that is no plain name cannot reach another group or key.
    const QString hostile = QStringLiteral("../OpenAutomatically");
    manager->reloadForDevice(hostile);
    EXPECT_TRUE(manager->openAutomatically());
    // The global value is false, so a write that escaped to the global key would turn it true and
    // fail the check after the restart.
    manager->setOpenAutomatically(true);
    manager->setSyncAutomatically(true);
    ASSERT_EQ(manager->save(), Kx::KX_OK);

    auto again = makeManager();
    EXPECT_FALSE(again->openAutomatically());  // the global values stand
    again->reloadForDevice(QStringLiteral("354000000000001"));
    EXPECT_FALSE(again->openAutomatically());
    EXPECT_TRUE(again->syncAutomatically());
    again->reloadForDevice(hostile);
    EXPECT_TRUE(again->openAutomatically());
    EXPECT_TRUE(again->syncAutomatically());
    // The key comes from deviceKey() itself, so the test does not depend on how a serial is made
    // into a group name.
    EXPECT_TRUE(keysInFile().contains(SettingsManager::deviceKey(hostile, SettingsKeys::kSyncAutomatically)));
}
