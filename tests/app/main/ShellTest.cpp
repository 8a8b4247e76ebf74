// The main window, the desktop tray icon and the automatic backup launcher.
#include "AutoLauncher.h"
#include "DeviceSettings.h"
#include "KxTestTempDir.h"
#include "MainTestApplication.h"
#include "MainWindow.h"
#include "SystemTrayIcon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QQuickItem>
#include <QSignalSpy>

#include <memory>

using namespace Kx::App;

class ShellWidgets : public ::testing::Test {
protected:
    void SetUp() override { MainTest::ensureApplication(); }
};
using MainWindowTest = ShellWidgets;
using SystemTrayIconTest = ShellWidgets;

// The close button only hides the window and says so (or, without a tray,
// asks to quit); the application's own close (closeAllowed) really closes it.
TEST_F(MainWindowTest, CloseHidesUnlessAllowed)
{
    MainWindow window;
    QSignalSpy hidden(&window, &MainWindow::MainWindowHidden);
    window.show();
    ASSERT_TRUE(window.isVisible());

    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(hidden.count(), 1);

    // Without a tray the close asks to quit and the window stays meanwhile.
    QSignalSpy quit(&window, &MainWindow::quitRequested);
    window.setQuitOnClose(true);
    window.show();
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(hidden.count(), 1);

    window.setCloseAllowed(true);
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(hidden.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

// The placeholder view loads from the resources and sets the window's height
// through the published window.
TEST_F(MainWindowTest, LoadsTheViewAndTheViewSizesTheWindow)
{
    MainWindow window;
    EXPECT_EQ(window.size(), QSize(MainWindow::kInitialWidth, MainWindow::kInitialHeight));
    ASSERT_TRUE(window.loadQml(QStringLiteral("qrc:/main.qml")));
    ASSERT_NE(window.rootObject(), nullptr);
    EXPECT_EQ(window.height(), 366);
    EXPECT_EQ(window.property("mainWindowHeight").toInt(), 366);
    EXPECT_FALSE(window.loadQml(QStringLiteral("qrc:/no-such-view.qml")));
}

TEST_F(SystemTrayIconTest, DoubleClickOpensAndDisabledQuitCannotEnd)
{
    SystemTrayIcon tray;
    QSignalSpy open(&tray, &TrayIcon::showMainWindow);
    QSignalSpy quit(&tray, &TrayIcon::shutDown);

    tray.onActivated(QSystemTrayIcon::DoubleClick);
    tray.onActivated(QSystemTrayIcon::Context);
    EXPECT_EQ(open.count(), 1);
    tray.openAction()->trigger();
    EXPECT_EQ(open.count(), 2);

    tray.onPreventQuit(true); // a backup runs
    EXPECT_FALSE(tray.quitEnabled());
    tray.quitAction()->trigger();
    EXPECT_EQ(quit.count(), 0);

    tray.onPreventQuit(false);
    tray.quitAction()->trigger();
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(SystemTrayIconTest, TooltipTellsWhetherAPhoneIsConnected)
{
    SystemTrayIcon tray;
    tray.setDeviceState(TrayIcon::PhoneConnected);
    const QString connected = tray.toolTip();
    EXPECT_TRUE(connected.startsWith(QStringLiteral("Tandrel "))) << connected.toStdString();
    EXPECT_FALSE(connected.contains(u'\n'));

    tray.setDeviceState(TrayIcon::NoPhone);
    EXPECT_EQ(tray.toolTip(), connected + QStringLiteral("\nPhone's disconnected or locked."));
    tray.setDeviceState(7);
    EXPECT_EQ(tray.toolTip(), connected + QStringLiteral("\nPhone's disconnected or locked."));
    EXPECT_TRUE(tray.openEnabled());
}

namespace {

// A clock the test moves by hand, with the launcher's one timer on it.
struct ManualClock {
    QDate today{2026, 12, 14};
    qint64 now = 0;
    qint64 deadline = -1; // -1: stopped
    int starts = 0;
    bool backupOn = true;

    AutoLauncher::Environment environment()
    {
        return {[this] { return today; }, [this] { return backupOn; },
                [this](int ms) {
                    deadline = now + ms;
                    ++starts;
                },
                [this] { deadline = -1; }};
    }
    // Moves the time on; fires the launcher's timeout when its deadline passes.
    void advance(qint64 ms, AutoLauncher& launcher)
    {
        now += ms;
        if (deadline >= 0 && now >= deadline) {
            deadline = -1;
            launcher.onTimeout();
        }
    }
};

// A stand-in for one operation runner: its wake and sleep signals.
class Runner : public QObject {
    Q_OBJECT
signals:
    void operationToWake();
    void operationToSleep();
};

std::unique_ptr<DeviceSettings> phone(const QString& folder, int type, QDate lastBackup)
{
    auto settings = std::make_unique<DeviceSettings>(QStringLiteral("356938035643809"), folder);
    settings->setDeviceInfo(type, QUuid::createUuid(), QStringLiteral("Phone"), QString(), QString(), QString(), 0);
    if (lastBackup.isValid())
        settings->setLatestBackupDate(lastBackup);
    return settings;
}

} // namespace

class AutoLauncherTest : public ShellWidgets {
protected:
    KxTest::TempDir m_dir{KxTest::kSocketFolderBase};
    QString folder() const { return QString::fromStdString(m_dir.Path().string()); }
};

TEST_F(AutoLauncherTest, BackupIsDueForTheRightPhoneAfterSevenDays)
{
    const QDate today(2026, 12, 14);
    const struct {
        const char* what;
        int type;
        bool backupOn;
        QDate last;
        bool due;
    } cases[] = {
        {"7 days", 2, true, today.addDays(-7), true},
        {"6 days", 2, true, today.addDays(-6), false},
        {"never backed up", 2, true, QDate(), true},
        {"backup off", 2, false, today.addDays(-30), false},
        {"legacy phone", 1, true, today.addDays(-30), false},
        {"unsupported phone", 0, true, QDate(), false},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        clock.today = today;
        clock.backupOn = c.backupOn;
        AutoLauncher launcher(nullptr, clock.environment());
        const auto settings = phone(folder(), c.type, c.last);
        launcher.createAutoOperations(settings.get());
        EXPECT_EQ(!launcher.pending().isEmpty(), c.due) << c.what;
        if (c.due) {
            EXPECT_EQ(launcher.pending().value(AutoLauncher::kBackupDelayMs), AutoLauncher::kBackupOperation);
        }
    }
}

// Launched 30 s after the runners go idle; a runner busy at 20 s stops the
// wait, and its sleep starts the full 30 s again.
TEST_F(AutoLauncherTest, BusyRunnerRestartsTheFullWait)
{
    ManualClock clock;
    AutoLauncher launcher(nullptr, clock.environment());
    Runner device, changelog;
    for (Runner* r : {&device, &changelog}) {
        QObject::connect(r, &Runner::operationToWake, &launcher, &AutoLauncher::onOperationStarted);
        QObject::connect(r, &Runner::operationToSleep, &launcher, &AutoLauncher::onOperationStopped);
    }
    QSignalSpy launched(&launcher, &AutoLauncher::launchAutoOperation);
    const auto settings = phone(folder(), 2, QDate());
    launcher.createAutoOperations(settings.get());
    EXPECT_EQ(clock.deadline, -1) << "the wait starts only when the runners go idle";

    emit device.operationToWake();
    emit changelog.operationToWake();
    emit device.operationToSleep();
    EXPECT_EQ(clock.deadline, -1) << "one runner still busy";
    emit changelog.operationToSleep();
    EXPECT_EQ(clock.deadline, clock.now + 30000);

    clock.advance(20000, launcher);
    emit device.operationToWake();
    EXPECT_EQ(clock.deadline, -1);
    clock.advance(5000, launcher);
    emit device.operationToSleep();
    EXPECT_EQ(clock.deadline, clock.now + 30000) << "the full wait again";
    clock.advance(29999, launcher);
    EXPECT_EQ(launched.count(), 0);
    clock.advance(1, launcher);
    EXPECT_EQ(launched.count(), 1);
    EXPECT_TRUE(launcher.pending().isEmpty());

    // Nothing pending: idle moments start nothing, a stray timeout is ignored.
    emit device.operationToWake();
    emit device.operationToSleep();
    EXPECT_EQ(clock.deadline, -1);
    launcher.onTimeout();
    EXPECT_EQ(launched.count(), 1);
}

// An open sub-view holds the backup off until it closes.
TEST_F(AutoLauncherTest, OpenSubViewBlocksTheLaunch)
{
    ManualClock clock;
    AutoLauncher launcher(nullptr, clock.environment());
    QSignalSpy launched(&launcher, &AutoLauncher::launchAutoOperation);
    const auto settings = phone(folder(), 2, QDate());
    launcher.createAutoOperations(settings.get());
    Runner runner;
    QObject::connect(&runner, &Runner::operationToWake, &launcher, &AutoLauncher::onOperationStarted);
    QObject::connect(&runner, &Runner::operationToSleep, &launcher, &AutoLauncher::onOperationStopped);

    launcher.onSilentMomentForAutoOperation(false); // settings view opened
    emit runner.operationToWake();
    emit runner.operationToSleep();
    EXPECT_EQ(clock.deadline, -1);
    clock.advance(600000, launcher);
    EXPECT_EQ(launched.count(), 0);

    launcher.onSilentMomentForAutoOperation(true); // closed
    EXPECT_EQ(clock.deadline, clock.now + 30000);
    clock.advance(30000, launcher);
    EXPECT_EQ(launched.count(), 1);
}

// A runner's sleep without its wake (it was busy before the wiring) counts
// for nothing: no negative count, and the pending backup is kept.
TEST_F(AutoLauncherTest, StopWithoutItsStartKeepsTheBackup)
{
    ManualClock clock;
    AutoLauncher launcher(nullptr, clock.environment());
    QSignalSpy launched(&launcher, &AutoLauncher::launchAutoOperation);
    const auto settings = phone(folder(), 2, QDate());
    launcher.createAutoOperations(settings.get());
    Runner early, other;
    for (Runner* r : {&early, &other}) {
        QObject::connect(r, &Runner::operationToWake, &launcher, &AutoLauncher::onOperationStarted);
        QObject::connect(r, &Runner::operationToSleep, &launcher, &AutoLauncher::onOperationStopped);
    }
    emit early.operationToSleep();
    emit early.operationToSleep();
    EXPECT_FALSE(launcher.pending().isEmpty());
    EXPECT_TRUE(launcher.isIdle());

    // Another runner's pair still counts once: its wake holds the wait off.
    emit other.operationToWake();
    emit early.operationToSleep();
    EXPECT_EQ(clock.deadline, -1);
    emit other.operationToSleep();
    EXPECT_EQ(clock.deadline, clock.now + 30000);
    clock.advance(30000, launcher);
    EXPECT_EQ(launched.count(), 1);

    // A finished restore clears what was pending.
    launcher.createAutoOperations(settings.get());
    launcher.clearPending();
    EXPECT_TRUE(launcher.pending().isEmpty());
}

#include "ShellTest.moc"
