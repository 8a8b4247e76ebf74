// The views with the real GUI flow (no engine: the flow's own test
// services): every view loads with what the flow publishes, with and
// without a phone, without a QML warning; the root's signals reach the flow
// and what the flow's combiner says reaches the notification bar.
#include "GuiCore.h"
#include "GuiFlowTestSupport.h"
#include "RecordingTrayIcon.h"
#include "ViewCatalogue.h"

#include "LocalDropTransferOperation.h"
#include "LocalTransferOperation.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Kx::App;

using namespace FlowTest;

namespace {

class RealFlowViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<SettingsManager>(dir.filePath("Tandrel.ini"),
                                                     std::make_unique<MemorySecretStore>(std::make_shared<MemorySecrets>()));
        builder.settings = settings.get();
        builder.log = &log;
        builder.ops.transfer = &transfer;
        builder.ops.drop = &drop;
        startRecordingViewWarnings();
    }
    void TearDown() override
    {
        tearDownLikeTheCore();
        const QStringList warnings = stopRecordingViewWarnings();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    }
    void make(bool withPhone)
    {
        window = new MainWindow();
        if (withPhone) {
            phone = new DeviceSettings(QStringLiteral("350000000000042"), dir.path());
            phone->setDeviceInfo(2, QUuid::createUuid(), QStringLiteral("Test phone"), QStringLiteral("1.0"),
                                 QStringLiteral("TD-420"), QStringLiteral("Tirra 420"), 0);
            // A phone with memory: a sync with nothing selected has nothing
            // to copy (one without memory would say that instead).
            phone->setTotalSpace(quint64(8) << 30);
        }
        flow = new GuiFlowBase(nullptr, phone.data(), window, builder.build());
        log.watch(flow);
        flow->setWndProperties(QStringLiteral("Tandrel"), QStringLiteral("qrc:/main.qml"));
        ASSERT_NE(window->rootObject(), nullptr);
        window->show();
        ASSERT_TRUE(waitForSettledHeight(*window));
    }
    // As the GUI core does: the window goes first, then the flow, whose
    // objects the views read until then.
    void tearDownLikeTheCore()
    {
        delete window.data();
        delete flow.data();
        delete phone.data();
        settle();
    }
    QString notification()
    {
        QQuickItem* text = findItem(*window, QStringLiteral("notificationText"));
        return text ? text->property("text").toString() : QStringLiteral("<none>");
    }
    void emitFromRoot(const char* signal)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window->rootObject(), signal));
        settle();
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsManager> settings;
    LocalTransferOperation transfer;
    LocalDropTransferOperation drop;
    ServicesBuilder builder;
    FlowLog log;
    QPointer<MainWindow> window;
    QPointer<DeviceSettings> phone;
    QPointer<GuiFlowBase> flow;
};

TEST_F(RealFlowViews, EveryViewLoadsWithAndWithoutAPhone)
{
    for (bool withPhone : {true, false}) {
        SCOPED_TRACE(withPhone ? "with a phone" : "without a phone");
        make(withPhone);
        for (const ViewCase& view : viewCatalogue()) {
            if (view.withPhone != withPhone && *view.subView == 0)
                continue;
            SCOPED_TRACE(view.name);
            ASSERT_TRUE(openView(*window, view.subView));
        }
        EXPECT_EQ(window->width(), 547);
        EXPECT_EQ(notShown(*window, {withPhone ? "phoneName" : "disconnectedTitle"}), QStringList());
        tearDownLikeTheCore();
    }
}

TEST_F(RealFlowViews, RootSignalsReachTheFlowAndItsAnswersTheBar)
{
    make(true);
    QSignalSpy help(flow.data(), &GuiFlow::helpTriggered);
    QSignalSpy topic(flow.data(), &GuiFlow::changeHelpTopic);

    // Nothing is selected: the sync starts and ends at once.
    emitFromRoot("syncClicked");
    EXPECT_EQ(log.lines, (QStringList{"started 1", "preventQuit false", "finished true"}));
    EXPECT_EQ(notification(), QStringLiteral("Nothing to copy."));

    emitFromRoot("cancelClicked"); // nothing runs: nothing to cancel
    emitFromRoot("launchHelp");
    EXPECT_EQ(help.count(), 1);
    ASSERT_TRUE(QMetaObject::invokeMethod(window->rootObject(), "changeHelpTopic",
                                          Q_ARG(QString, QStringLiteral("settings.html"))));
    settle();
    ASSERT_EQ(topic.count(), 1);
    EXPECT_EQ(topic.at(0).at(0).toString(), QStringLiteral("settings.html"));

    // A backup starts (and the bar says so) even where the operation is
    // missing, and then ends as failed: the flow is free again, never left
    // waiting for an operation that does not exist.
    log.lines.clear();
    emitFromRoot("backupStartClicked");
    settle();
    ASSERT_FALSE(log.lines.isEmpty());
    EXPECT_EQ(log.lines.first(), QStringLiteral("started 3"));
    EXPECT_EQ(log.count(QStringLiteral("failed")), 1) << log.lines.join(", ").toStdString();
    EXPECT_EQ(flow->transferType(), 0);

    // The flow's own notifications.
    flow->showNotification(QStringLiteral("Phone is full"));
    EXPECT_EQ(notification(), QStringLiteral("Phone is full"));
    flow->unshowNotification(QStringLiteral("Phone is full"));
    EXPECT_EQ(notification(), QString());
}

// The GUI core that ends with its window and flow still there (the event
// loop is over, so nothing deferred runs) lets the window go before the
// flow, whose objects the views read until then.
TEST_F(RealFlowViews, CoreEndingWithTheViewsShownLeavesThemQuiet)
{
    GuiCore::Services services;
    services.tray = new RecordingTrayIcon();
    services.flowFactory = [this](GuiCore* core, DeviceSettings* settings, MainWindow* shown) -> GuiFlow* {
        return new GuiFlowBase(core, settings, shown, builder.build());
    };
    services.openAutomatically = [] { return true; };
    services.reloadForDevice = [](const QString&) {};
    services.installUpdate = [] {};
    services.helpLanguage = [] { return QStringLiteral("en"); };
    auto core = std::make_unique<GuiCore>(true, nullptr, std::move(services));
    settle();
    ASSERT_NE(core->window(), nullptr);
    ASSERT_NE(core->window()->rootObject(), nullptr);
    core.reset();
}

} // namespace
