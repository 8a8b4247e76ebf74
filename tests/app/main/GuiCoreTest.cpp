// The GUI core's state machine with the recording tray and flows: which flow
// and window exist, when the window shows, and how updates end the loop.
#include "DeviceSettings.h"
#include "EngineErrorMapper.h"
#include "GuiCore.h"
#include "KxTestTempDir.h"
#include "MainTestApplication.h"
#include "MainWindow.h"
#include "RecordingGuiFlow.h"
#include "RecordingTrayIcon.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

using namespace Kx::App;

namespace {

const QStringList kHiddenNoDevice{"DeviceRegion", "NoDevice", "Running", "UiHidden", "UiRegion"};

} // namespace

class GuiCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainTest::ensureApplication();
        EngineErrorMapper::translateMessages();
    }

    // A core with the recording tray and flows, settled in its first states.
    std::unique_ptr<GuiCore> makeCore(bool showAtStart, bool trayAvailable = true)
    {
        m_tray = new RecordingTrayIcon();
        m_tray->setAvailable(trayAvailable);
        GuiCore::Services services;
        services.tray = m_tray;
        services.flowFactory = [this](GuiCore*, DeviceSettings* settings, MainWindow* window) -> GuiFlow* {
            auto* flow = new RecordingGuiFlow(settings, window);
            m_flows.push_back(flow);
            return flow;
        };
        services.openAutomatically = [this] { return m_openAutomatically; };
        services.reloadForDevice = [this](const QString& id) { m_reloaded << id; };
        services.installUpdate = [this] { ++m_installs; };
        services.helpLanguage = [] { return QStringLiteral("en"); };
        services.confirmQuit = [this](QWidget*) {
            ++m_quitQuestions;
            return m_quitAnswer;
        };
        services.rebootWaitMs = 100;
        auto core = std::make_unique<GuiCore>(showAtStart, nullptr, std::move(services));
        core->setApplicationName(QStringLiteral("Tandrel"));
        MainTest::settle();
        return core;
    }

    // A phone's settings in the test's folder; the flow that takes them
    // disposes of them (saving the file).
    DeviceSettings* phone(const QString& id = QStringLiteral("356938035643809"))
    {
        auto* settings = new DeviceSettings(id, QString::fromStdString(m_dir.Path().string()));
        settings->setDeviceInfo(2, QUuid::createUuid(), QStringLiteral("My phone"), QString(), QString(), QString(), 0);
        return settings;
    }

    RecordingGuiFlow* currentFlow(GuiCore& core) { return qobject_cast<RecordingGuiFlow*>(core.flow()); }

    KxTest::TempDir m_dir{KxTest::kSocketFolderBase};
    RecordingTrayIcon* m_tray = nullptr;
    QList<QPointer<RecordingGuiFlow>> m_flows;
    QStringList m_reloaded;
    bool m_openAutomatically = false;
    int m_installs = 0;
    int m_quitQuestions = 0;
    bool m_quitAnswer = false;
};

// At start: no phone, window hidden, the flow without a phone shows the
// disconnected view, and the tray tells there is no phone.
TEST_F(GuiCoreTest, StartsHiddenWithTheFlowWithoutAPhone)
{
    auto core = makeCore(true);
    EXPECT_EQ(core->activeStates(), kHiddenNoDevice);
    ASSERT_NE(currentFlow(*core), nullptr);
    EXPECT_EQ(currentFlow(*core)->calls(),
              (QStringList{"title:Tandrel", "qml:qrc:/main.qml", "disconnectedView"}));
    EXPECT_EQ(currentFlow(*core)->deviceSettings(), nullptr);
    ASSERT_NE(core->window(), nullptr);
    EXPECT_FALSE(core->window()->isVisible());
    EXPECT_TRUE(m_tray->isVisible());
    EXPECT_EQ(m_tray->deviceState(), TrayIcon::NoPhone);
}

// Without a phone the window opens when connectivity finds none, unless the
// start asked for no window; a second start opens it either way.
TEST_F(GuiCoreTest, NoInitialDevicesOpensUnlessHiddenAtStartAndSecondStartOpens)
{
    for (bool showAtStart : {true, false}) {
        auto core = makeCore(showAtStart);
        QSignalSpy open(core.get(), &GuiCore::openWindow);
        core->onNoInitialDevices();
        MainTest::settle();
        EXPECT_EQ(open.count(), showAtStart ? 1 : 0);
        EXPECT_EQ(core->isUiVisible(), showAtStart);
        EXPECT_EQ(core->window()->isVisible(), showAtStart);
        EXPECT_EQ(m_tray->isVisible(), !showAtStart) << "the tray shows exactly while the window does not";

        core->onMessageFromInstance(QStringLiteral("/opt/TandrelMain;--noshow"));
        MainTest::settle();
        EXPECT_TRUE(core->isUiVisible());
        EXPECT_TRUE(core->window()->isVisible());
        EXPECT_FALSE(m_tray->isVisible());

        core->window()->close(); // the close button
        MainTest::settle();
        EXPECT_FALSE(core->isUiVisible());
        EXPECT_TRUE(m_tray->isVisible());
        m_tray->chooseOpen();
        MainTest::settle();
        EXPECT_TRUE(core->window()->isVisible());
    }
}

// A phone arriving builds its flow (enumerations started); the window opens
// when OpenAutomatically is on or it was open, and a visible window is
// replaced by a new one that opens.
TEST_F(GuiCoreTest, PhoneArrivalBuildsDeviceFlowAndOpensAsTheSettingsSay)
{
    const struct {
        const char* what;
        bool open;
        bool visibleBefore;
        bool visibleAfter;
    } cases[] = {
        {"hidden, open off", false, false, false},
        {"hidden, open on", true, false, true},
        {"visible, open off", false, true, true},
    };
    for (const auto& c : cases) {
        m_openAutomatically = c.open;
        m_reloaded.clear();
        auto core = makeCore(false);
        if (c.visibleBefore) {
            emit core->openWindow();
            MainTest::settle();
        }
        QPointer<MainWindow> oldWindow = core->window();
        QPointer<RecordingGuiFlow> oldFlow = currentFlow(*core);
        DeviceSettings* settings = phone();
        core->onDeviceAdded(settings);
        MainTest::settle();

        EXPECT_TRUE(core->activeStates().contains(QStringLiteral("DeviceSelected"))) << c.what;
        EXPECT_EQ(m_reloaded, QStringList{"356938035643809"}) << c.what;
        EXPECT_TRUE(oldFlow.isNull()) << c.what << ": the old flow is gone";
        EXPECT_TRUE(oldWindow.isNull()) << c.what << ": the old window is released";
        ASSERT_NE(currentFlow(*core), nullptr) << c.what;
        EXPECT_EQ(currentFlow(*core)->deviceSettings(), settings) << c.what;
        EXPECT_TRUE(currentFlow(*core)->calls().contains(QStringLiteral("enumerations"))) << c.what;
        EXPECT_EQ(core->window()->isVisible(), c.visibleAfter) << c.what;
        EXPECT_EQ(core->isUiVisible(), c.visibleAfter) << c.what;
        EXPECT_EQ(m_tray->deviceState(), TrayIcon::PhoneConnected) << c.what;
        EXPECT_EQ(core->pendingDevice(), nullptr) << c.what;
    }
}

// A second phone announced while one is selected is not switched to: it
// waits as the pending device, and the first phone's flow stays.
TEST_F(GuiCoreTest, SecondSelectionWhileSelectedIsIgnored)
{
    auto core = makeCore(false);
    core->onDeviceAdded(phone());
    MainTest::settle();
    RecordingGuiFlow* first = currentFlow(*core);
    DeviceSettings* second = phone(QStringLiteral("490154203237518"));
    core->onDeviceAdded(second);
    MainTest::settle();
    EXPECT_EQ(currentFlow(*core), first);
    EXPECT_EQ(core->pendingDevice(), second);
    delete second;
}

// Leaving the phone: back to the flow without a phone and a hidden window;
// its settings were saved by the flow on the GUI thread.
TEST_F(GuiCoreTest, PhoneRemovalReturnsToNoDeviceAndSavesThePhoneSettings)
{
    m_openAutomatically = true;
    auto core = makeCore(false);
    core->onDeviceAdded(phone());
    MainTest::settle();
    ASSERT_TRUE(core->isUiVisible());
    QPointer<RecordingGuiFlow> deviceFlow = currentFlow(*core);
    emit deviceFlow->preventQuit(true);
    EXPECT_FALSE(m_tray->quitEnabled());

    core->onDeviceRemoved(QStringLiteral("356938035643809"));
    MainTest::settle();
    EXPECT_EQ(core->activeStates(), kHiddenNoDevice);
    EXPECT_TRUE(deviceFlow.isNull());
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "356938035643809.dat"));
    EXPECT_TRUE(m_tray->quitEnabled());
    EXPECT_EQ(m_tray->deviceState(), TrayIcon::NoPhone);
    EXPECT_TRUE(currentFlow(*core)->calls().contains(QStringLiteral("disconnectedView")));
}

// Waiting for a rebooting phone: the phone coming back builds a fresh flow;
// a phone reported gone, or one that never comes back, ends the wait.
TEST_F(GuiCoreTest, RebootWaitEndsOnReturnDisconnectOrTimeout)
{
    for (const char* ending : {"returns", "disconnects", "never returns"}) {
        auto core = makeCore(false);
        core->onDeviceAdded(phone());
        MainTest::settle();
        QPointer<RecordingGuiFlow> before = currentFlow(*core);
        emit before->waitForDeviceReboot();
        MainTest::settle();
        ASSERT_TRUE(core->activeStates().contains(QStringLiteral("WaitDeviceReboot"))) << ending;
        EXPECT_EQ(currentFlow(*core), before.data()) << ending << ": the flow stays while waiting";

        const std::string which = ending;
        if (which == "returns") {
            core->onDeviceAdded(phone());
            MainTest::settle();
            EXPECT_TRUE(core->activeStates().contains(QStringLiteral("DeviceSelected")));
            EXPECT_TRUE(before.isNull());
            EXPECT_NE(currentFlow(*core)->deviceSettings(), nullptr);
        } else {
            if (which == "disconnects")
                core->onDeviceRemoved(QStringLiteral("356938035643809"));
            else
                QTest::qWait(250);
            MainTest::settle();
            EXPECT_TRUE(core->activeStates().contains(QStringLiteral("NoDevice"))) << ending;
            EXPECT_EQ(currentFlow(*core)->deviceSettings(), nullptr) << ending;
        }
    }
}

// A silent update downloaded while a phone is connected waits until the
// phone leaves; then no flow is built and the installation runs at once.
// A failed one shows its reason and the application carries on.
TEST_F(GuiCoreTest, SilentUpdateWaitsForThePhoneAndFailureKeepsRunning)
{
    auto core = makeCore(false);
    QSignalSpy install(core.get(), &GuiCore::startInstallUpdate);
    core->onDeviceAdded(phone());
    MainTest::settle();
    core->onSilentUpdateDownloaded();
    MainTest::settle();
    EXPECT_EQ(install.count(), 1) << "asked for, but a selected phone does not take it";
    EXPECT_EQ(m_installs, 0);
    EXPECT_TRUE(core->activeStates().contains(QStringLiteral("DeviceSelected")));

    core->onDeviceRemoved(QStringLiteral("356938035643809"));
    MainTest::settle();
    EXPECT_EQ(install.count(), 2);
    EXPECT_EQ(m_installs, 1);
    EXPECT_TRUE(core->activeStates().contains(QStringLiteral("InstallUpdate")));
    EXPECT_EQ(core->flow(), nullptr);
    EXPECT_EQ(core->window(), nullptr);
    EXPECT_FALSE(m_tray->isVisible());

    // Anything but a phone is ignored while installing.
    emit core->deviceDisconnected();
    MainTest::settle();
    EXPECT_TRUE(core->activeStates().contains(QStringLiteral("InstallUpdate")));

    core->onUpdateInstalled(QStringLiteral("Tandrel"), QStringLiteral("2.0"), 2);
    MainTest::settle();
    EXPECT_TRUE(core->activeStates().contains(QStringLiteral("NoDevice")));
    EXPECT_FALSE(core->isUpdateReady());
    ASSERT_EQ(m_tray->messages.size(), 1);
    EXPECT_TRUE(m_tray->messages[0].contains(QStringLiteral("Tandrel update to version 2.0 failed due to installer error.")))
        << m_tray->messages[0].toStdString();
    EXPECT_TRUE(m_tray->isVisible());
    ASSERT_NE(currentFlow(*core), nullptr);
    EXPECT_EQ(m_installs, 1);
}

// A phone plugged in while an update installs is not lost when the
// installation fails: the core goes on to select it, unless it left again.
TEST_F(GuiCoreTest, PhoneArrivingDuringAFailedInstallIsSelectedAfterIt)
{
    struct Case {
        const char* what;
        bool leaves;
        const char* state;
    };
    for (const Case& c : {Case{"phone stays", false, "DeviceSelected"}, Case{"phone leaves", true, "NoDevice"}}) {
        auto core = makeCore(false);
        core->onSilentUpdateDownloaded();
        MainTest::settle();
        ASSERT_TRUE(core->activeStates().contains(QStringLiteral("InstallUpdate"))) << c.what;

        QPointer<DeviceSettings> settings = phone();
        core->onDeviceAdded(settings);
        MainTest::settle();
        EXPECT_TRUE(core->activeStates().contains(QStringLiteral("InstallUpdate"))) << c.what;
        EXPECT_EQ(core->flow(), nullptr) << c.what;
        if (c.leaves) {
            core->onDeviceRemoved(settings->deviceId());
            MainTest::settle();
        }

        core->onUpdateInstalled(QStringLiteral("Tandrel"), QStringLiteral("2.0"), 2);
        MainTest::settle();
        EXPECT_TRUE(core->activeStates().contains(QLatin1String(c.state)))
            << c.what << ": " << core->activeStates().join(u' ').toStdString();
        ASSERT_NE(currentFlow(*core), nullptr) << c.what;
        EXPECT_EQ(currentFlow(*core)->deviceSettings(), c.leaves ? nullptr : settings.data()) << c.what;
        core.reset();
        // The phone that left was never handed to a flow.
        if (c.leaves)
            delete settings.data();
        m_flows.clear();
    }
}

TEST_F(GuiCoreTest, FailureTextNamesTheReason)
{
    const struct {
        int status;
        const char* reason;
        bool reinstall;
    } cases[] = {
        {-1, "corrupted or missing package.", true},
        {1, "user cancellation.", false},
        {2, "installer error.", true},
        {17, "system error 17", true},
    };
    for (const auto& c : cases) {
        const QString text = GuiCore::installFailureText(QStringLiteral("Tandrel"), QStringLiteral("2.0"), c.status);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Tandrel update to version 2.0 failed due to ")
                                    + QLatin1String(c.reason)))
            << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("reinstall")), c.reinstall) << text.toStdString();
    }
}

// Only a successful installation ends the event loop, with -4.
TEST_F(GuiCoreTest, SuccessfulInstallEndsTheLoopWithRestartCode)
{
    auto core = makeCore(false);
    QTimer::singleShot(0, core.get(), [&] { core->onUpdateInstalled(QStringLiteral("Tandrel"), "2.0", 0); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); }); // guard
    EXPECT_EQ(QApplication::exec(), GuiCore::kUpdatedExitCode);
}

// Quit from the tray ends the loop with 0; the flow is torn down (its phone's
// settings saved) before exec() returns. Quit held off by a backup does not.
TEST_F(GuiCoreTest, QuitEndsTheLoopAfterTheFlowIsTornDown)
{
    auto core = makeCore(false);
    core->onDeviceAdded(phone());
    MainTest::settle();
    QPointer<RecordingGuiFlow> flow = currentFlow(*core);
    emit flow->preventQuit(true);
    m_tray->chooseQuit();
    MainTest::settle();
    EXPECT_FALSE(flow.isNull()) << "Quit is disabled during a backup";

    emit flow->preventQuit(false);
    QTimer::singleShot(0, m_tray, [this] { m_tray->chooseQuit(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); }); // guard
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(flow.isNull() || flow->destroyed());
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "356938035643809.dat"));
}

// Where the desktop has no notification area, a hidden window could not be
// brought back nor the application quit: the window shows whatever the start
// asked for and whatever the settings say when a phone arrives, and closing
// it ends the loop (asking first while a backup or restore runs).
TEST_F(GuiCoreTest, WithoutATrayTheWindowStaysShownAndClosingItQuits)
{
    auto core = makeCore(false, false);
    core->onNoInitialDevices();
    MainTest::settle();
    EXPECT_TRUE(core->window()->isVisible()) << "--noshow is not honoured without a tray";
    core->onDeviceAdded(phone());
    MainTest::settle();
    ASSERT_NE(currentFlow(*core)->deviceSettings(), nullptr);
    EXPECT_TRUE(core->window()->isVisible()) << "OpenAutomatically off, yet there is no other way to the window";

    QPointer<RecordingGuiFlow> flow = currentFlow(*core);
    emit flow->preventQuit(true);
    core->window()->close();
    MainTest::settle();
    EXPECT_EQ(m_quitQuestions, 1) << "a backup runs: the user is asked";
    EXPECT_TRUE(core->window()->isVisible()) << "the user said no: the window stays";
    EXPECT_FALSE(flow.isNull());

    m_quitAnswer = true;
    QTimer::singleShot(0, core->window(), [&] { core->window()->close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); }); // guard
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(m_quitQuestions, 2);
    EXPECT_TRUE(flow.isNull() || flow->destroyed());
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "356938035643809.dat"));
}

// Without a tray a phone that leaves never leaves the user without a window:
// the view without a phone takes the phone view's place, shown, and a
// transfer the leaving cut is told there; with a tray the window closes as
// before (the tray brings it back), the cut transfer still told.
TEST_F(GuiCoreTest, APhoneLeavingKeepsAWindowShownWithoutATrayAndTellsOfACutTransfer)
{
    struct Case {
        bool tray;
        int transfer; // of the phone's flow when the phone leaves
        bool shown;   // the window without a phone
    };
    for (const Case& c : {Case{false, 0, true}, Case{false, 1, true}, Case{false, 4, true}, Case{true, 1, false},
                          Case{true, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "tray " << c.tray << ", transfer " << c.transfer);
        m_openAutomatically = true;
        auto core = makeCore(false, c.tray);
        core->onDeviceAdded(phone());
        MainTest::settle();
        ASSERT_TRUE(core->window()->isVisible());
        currentFlow(*core)->setTransferType(c.transfer);
        core->onDeviceRemoved(QStringLiteral("356938035643809"));
        MainTest::settle();
        RecordingGuiFlow* flow = currentFlow(*core);
        ASSERT_NE(flow, nullptr);
        EXPECT_EQ(flow->deviceSettings(), nullptr);
        EXPECT_TRUE(flow->calls().contains(QStringLiteral("disconnectedView")));
        ASSERT_NE(core->window(), nullptr);
        EXPECT_EQ(core->window()->isVisible(), c.shown);
        EXPECT_EQ(core->isUiVisible(), c.shown);
        const QString told = GuiCore::cutTransferText(c.transfer);
        EXPECT_EQ(flow->notification(), told);
        if (c.transfer != 0) {
            EXPECT_TRUE(told.contains(QLatin1String("disconnected"))) << told.toStdString();
        }
        core.reset();
        MainTest::settle();
    }
}

// With nothing held off, closing without a tray quits without a question.
TEST_F(GuiCoreTest, WithoutATrayAnIdleCloseQuitsWithoutAsking)
{
    auto core = makeCore(true, false);
    core->onNoInitialDevices();
    MainTest::settle();
    ASSERT_TRUE(core->window()->isVisible());
    QTimer::singleShot(0, core->window(), [&] { core->window()->close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); }); // guard
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(m_quitQuestions, 0);
}

// Engine loss and proxy prompts reach the user through the flow.
TEST_F(GuiCoreTest, EngineLossAndProxyPromptsGoToTheFlow)
{
    auto core = makeCore(false);
    RecordingGuiFlow* flow = currentFlow(*core);
    emit flow->preventQuit(true);
    core->onKxCrashed();
    EXPECT_EQ(flow->notification(), EngineErrorMapper::enumerationErrorText());
    EXPECT_TRUE(m_tray->quitEnabled()) << "the user can leave a broken engine";

    core->onProxyAuthRequired(QStringLiteral("proxy.example"));
    const QString prompt = flow->notification();
    EXPECT_TRUE(prompt.contains(QStringLiteral("(proxy.example)"))) << prompt.toStdString();
    core->onClearProxyAuthMessage(QStringLiteral("other.example"));
    EXPECT_EQ(flow->notification(), prompt);
    core->onClearProxyAuthMessage(QStringLiteral("proxy.example"));
    EXPECT_TRUE(flow->notification().isEmpty());
}
