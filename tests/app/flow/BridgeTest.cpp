// The QML bridge objects over real settings: edits wait for commit and
// revert restores them, the backup box stores at once, the stored proxy
// password never reaches the view, the sync button and the hint flag.
#include "FlowTestApplication.h"

#include "AppVersion.h"
#include "KxSecretStoreTestSupport.h"
#include "QmlApplicationInfoProxy.h"
#include "QmlSettingsProxy.h"
#include "QmlStateProxy.h"
#include "SettingsManager.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Kx::App;

namespace {

// Holds the storage, a settings file and a secret map, apart from the managers that use it. A test
// can thus write through one manager and check with another. gtest makes a new fixture for each
// test, so no stored value carries over.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlowTest::ensureApplication();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(dir.isValid());
        // Only forms the path. The file does not exist until something stores a setting.
        file = dir.filePath("Tandrel.ini");
        secrets = std::make_shared<MemorySecrets>();
        secrets->values[QStringLiteral("proxyUserName")] = QStringLiteral("alice");
        secrets->values[QStringLiteral("proxyPassword")] = QStringLiteral("s3cret");
    }
    // Each call gives a separate manager over the same file and secrets. Asking a new one shows
    // what was really stored, not what the manager under test still remembers.
    std::unique_ptr<SettingsManager> manager()
    {
        return std::make_unique<SettingsManager>(file, std::make_unique<MemorySecretStore>(secrets));
    }

    QTemporaryDir dir;
    QString file;
    // Shared with the stores handed to the managers, so the values outlive a manager and a test
    // can switch failures on while one is in use.
    std::shared_ptr<MemorySecrets> secrets;
};

} // namespace

TEST_F(Bridge, SettingsEditsWaitForCommitAndRevertRestoresThem)
{
    // Declared before the proxy, which gets a bare pointer to it, and so destroyed after it.
    auto settings = manager();
    settings->reloadForDevice(QStringLiteral("356938035643809"));
    QmlSettingsProxy proxy(settings.get());
    EXPECT_TRUE(proxy.openAutomatically());
    EXPECT_EQ(proxy.proxyUsername(), QStringLiteral("alice"));

    // Cancel path: edits, then revert.
    proxy.setProperty("openAutomatically", false);
    proxy.setProperty("syncAutomatically", true);
    proxy.setProxyUsername(QStringLiteral("bob"));
    // The edit to false lives in the proxy alone; the manager still answers true.
    EXPECT_TRUE(settings->openAutomatically());
    // Attached after the edits, so the single signal counted below is the one from revert, which
    // turns the value from false back to true.
    QSignalSpy announced(&proxy, &QmlSettingsProxy::openAutomaticallyChanged);
    proxy.revert();
    EXPECT_EQ(announced.size(), 1);
    EXPECT_TRUE(proxy.openAutomatically());
    EXPECT_FALSE(proxy.syncAutomatically());
    EXPECT_EQ(proxy.proxyUsername(), QStringLiteral("alice"));

    // Confirm path: edits, then commit writes them.
    proxy.setSyncAutomatically(true);
    proxy.setUpdateAutomatically(false);
    proxy.setProxyUsername(QStringLiteral("bob"));
    proxy.commit();
    EXPECT_EQ(proxy.lastSaveResult(), Kx::KX_OK);
    // A second manager with the same device identifier reads the values back from storage.
    auto reread = manager();
    reread->reloadForDevice(QStringLiteral("356938035643809"));
    EXPECT_TRUE(reread->syncAutomatically());
    EXPECT_FALSE(reread->updateAutomatically());
    EXPECT_EQ(reread->proxyUsername(), QStringLiteral("bob"));

    // The backup box stores at once, without commit.
    proxy.setProperty("backupAutomatically", true);
    EXPECT_TRUE(manager()->backupAutomatically());
    // With false as second argument the box changes without being stored, so a new manager still
    // reads true.
    proxy.setBackupAutomatically(false, false);
    EXPECT_TRUE(manager()->backupAutomatically());

    // A change made elsewhere replaces edits not yet committed.
    proxy.setOpenAutomatically(false);
    // Goes to the manager directly, past the proxy. Once the events have run, the proxy has
    // reloaded: the uncommitted false for openAutomatically is gone and the new
    // updateAutomatically shows.
    settings->setUpdateAutomatically(true);
    FlowTest::settle();
    EXPECT_TRUE(proxy.openAutomatically());
    EXPECT_TRUE(proxy.updateAutomatically());
}

TEST_F(Bridge, TheStoredProxyPasswordNeverReachesTheView)
{
    auto settings = manager();
    QmlSettingsProxy proxy(settings.get());
    // Read by property name, as QML does. The view learns that a password exists, but not its
    // text.
    EXPECT_TRUE(proxy.property("proxyPassword").toString().isEmpty());
    EXPECT_TRUE(proxy.property("proxyPasswordSet").toBool());

    struct Case {
        const char* what;
        std::function<void()> edit;
        QString stored;
    };
    // The rows share one proxy and one store and depend on their order: each starts from what the
    // row before left. The stored password runs s3cret, s3cret, n3w, then nothing. An empty field
    // means no change, which is why removal has a call of its own.
    const Case cases[] = {
        {"left alone", [] {}, QStringLiteral("s3cret")},
        {"an empty field", [&] { proxy.setProxyPassword(QString()); }, QStringLiteral("s3cret")},
        {"a new one", [&] { proxy.setProxyPassword(QStringLiteral("n3w")); }, QStringLiteral("n3w")},
        {"removed", [&] { proxy.clearProxyPassword(); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        proxy.commit();
        FlowTest::settle();
        EXPECT_EQ(manager()->proxyPassword(), c.stored);
        // Holds also after the row that typed n3w: once committed, the typed text is no longer
        // readable from the proxy.
        EXPECT_TRUE(proxy.proxyPassword().isEmpty());
        EXPECT_EQ(proxy.proxyPasswordSet(), !c.stored.isEmpty());
    }
}

TEST_F(Bridge, SettingsThatCannotBeStoredSaySo)
{
    struct Case {
        const char* what;
        QString file;
        bool secretsFail;
        // Takes the proxy as a parameter because each row builds its own manager and proxy inside
        // the loop.
        std::function<void(QmlSettingsProxy&)> store;
    };
    const Case cases[] = {
        {"the credential store refuses the password", file, true,
         [](QmlSettingsProxy& p) {
             p.setProxyPassword(QStringLiteral("n3w"));
             p.commit();
         }},
        // A read-only mount: the file cannot be written, also for root.
        {"the settings file cannot be written", QStringLiteral("/proc/sys/Tandrel.ini"), false,
         [](QmlSettingsProxy& p) { p.setBackupAutomatically(true); }},
        {"nor committed", QStringLiteral("/proc/sys/Tandrel.ini"), false,
         [](QmlSettingsProxy& p) {
             p.setUpdateAutomatically(false);
             p.commit();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The store works while the manager and proxy are built and starts to fail only
        // afterwards, so the failure counted is that of the write and not of the initial load.
        secrets->failing = false;
        SettingsManager settings(c.file, std::make_unique<MemorySecretStore>(secrets));
        QmlSettingsProxy proxy(&settings);
        QSignalSpy failed(&proxy, &QmlSettingsProxy::saveFailed);
        secrets->failing = c.secretsFail;
        c.store(proxy);
        EXPECT_EQ(failed.size(), 1);
        EXPECT_TRUE(Kx::Failed(proxy.lastSaveResult()));
    }
    secrets->failing = false;
    // Looks into the map directly, not through a store: the refused n3w has not replaced the old
    // password.
    EXPECT_EQ(secrets->values.value(QStringLiteral("proxyPassword")), QStringLiteral("s3cret"));
}

TEST_F(Bridge, StateProxyPressesSyncOnlyWhenAllowedAndStoresTheHintOnce)
{
    {
        // The inner block destroys this object, which writes the file out before the state proxy
        // reads it.
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("dndPromoed"), false);
    }
    QmlStateProxy state(nullptr, file);
    EXPECT_FALSE(state.dndPromoShown());
    QSignalSpy pressed(&state, &QmlStateProxy::triggerSyncButton);
    QSignalSpy allowed(&state, &QmlStateProxy::syncTransferAllowedChanged);
    // Not allowed yet, so the click is dropped without a signal, and it is not made up for when
    // syncing becomes allowed.
    state.clickSyncButton();
    EXPECT_TRUE(pressed.isEmpty());
    // The repeated call changes nothing and stays silent, hence one signal for two calls.
    state.setSyncTransferAllowed(true);
    state.setSyncTransferAllowed(true);
    EXPECT_EQ(allowed.size(), 1);
    state.clickSyncButton();
    EXPECT_EQ(pressed.size(), 1);

    // Shown twice: written once (the second call finds the flag set and
    // leaves the file alone), announced twice.
    QSignalSpy hint(&state, &QmlStateProxy::dndPromoShownChanged);
    state.setProperty("dndPromoShown", true);
    EXPECT_TRUE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("dndPromoed")).toBool());
    // Replaces the stored true by a marker, since writing true over true could not be noticed.
    // QVariant converts this text to true, so the flag still counts as set when read from the
    // file.
    QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("dndPromoed"), QStringLiteral("untouched"));
    state.setDndPromoShown(true);
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("dndPromoed")).toString(),
              QStringLiteral("untouched"));
    EXPECT_EQ(hint.size(), 2);
    // A new proxy reads the marker text from the file and takes it as shown.
    EXPECT_TRUE(QmlStateProxy(nullptr, file).dndPromoShown());

    EXPECT_FALSE(state.property("isMacOS").toBool());
    state.setTransferType(QmlStateProxy::DragDrop);
    // The enum reaches QML as a plain number, so DragDrop has to stay 2.
    EXPECT_EQ(state.property("transferType").toInt(), 2);

    QmlApplicationInfoProxy info;
    EXPECT_EQ(info.telumaVersion(), moduleVersionText());
}
