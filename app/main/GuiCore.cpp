/*
 * Turns phone, window and update events into the building and tearing down of one window and its
 * flow. Slots for outside events note what happened and emit a signal; the state machine picks the
 * transition, and the entered slots do the work. Signals emitted inside an entered slot are queued
 * and handled in order after it returns. A signal that no active state has a transition for is
 * dropped, which is why m_pendingDevice and m_updateReady remember what is still to be done.
 */
#include "GuiCore.h"

#include "AppLanguage.h"
#include "DeviceSettings.h"
#include "EngineErrorMapper.h"
#include "EngineStarter.h"
#include "HelpBrowser.h"
#include "MainWindow.h"
#include "GuiFlowBase.h"
#include "SelfUpdaterInterface.h"
#include "SystemTrayIcon.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFinalState>
#include <QMessageBox>
#include <QState>
#include <QStateMachine>

namespace Kx::App {

namespace {

QState* namedState(const char* name, QState* parent)
{
    auto* state = new QState(parent);
    state->setObjectName(QLatin1String(name));
    return state;
}

} // namespace

GuiCore::GuiCore(bool showAtStart, QObject* parent) : GuiCore(showAtStart, parent, Services())
{
}

// Fills in only the services the caller left empty; the defaults look up EngineStarter::instance()
// at each use, not here. The state machine is set up last because its transitions refer to the
// tray icon and the reboot timer.
GuiCore::GuiCore(bool showAtStart, QObject* parent, Services services)
    : QObject(parent), m_services(std::move(services)), m_showAtStart(showAtStart)
{
    if (!m_services.flowFactory)
        m_services.flowFactory = [](GuiCore* core, DeviceSettings* settings, MainWindow* window) -> GuiFlow* {
            return new GuiFlowBase(core, settings, window);
        };
    if (!m_services.openAutomatically)
        m_services.openAutomatically = [] { return EngineStarter::instance()->settingsManager()->openAutomatically(); };
    if (!m_services.reloadForDevice)
        m_services.reloadForDevice = [](const QString& id) {
            EngineStarter::instance()->settingsManager()->reloadForDevice(id);
        };
    if (!m_services.installUpdate)
        m_services.installUpdate = [] {
            if (SelfUpdaterInterface* updater = EngineStarter::instance()->selfUpdater())
                updater->installUpdate();
        };
    if (!m_services.helpLanguage)
        m_services.helpLanguage = [] { return uiLanguageCode(); };
    if (!m_services.confirmQuit)
        m_services.confirmQuit = [](QWidget* window) {
            return QMessageBox::question(window, QCoreApplication::applicationName(),
                                         tr("A backup or restore is running. Quit anyway?"))
                   == QMessageBox::Yes;
        };

    m_trayIcon = m_services.tray ? m_services.tray : new SystemTrayIcon();
    m_services.tray = nullptr;
    m_trayAvailable = m_trayIcon->available();
    if (!m_trayAvailable) {
        qDebug() << "GuiCore: the desktop has no notification area: the window stays shown and closing it quits";
        m_showAtStart = true;
    }
    connect(m_trayIcon, &TrayIcon::showMainWindow, this, &GuiCore::openWindow);
    // A view names its topic just before it asks for the help window: the
    // first time, before the window that would take it exists.
    connect(this, &GuiCore::changeHelpTopic, this, [this](const QString& topic) { m_helpTopic = topic; });
    m_trayIcon->setVisible(true);
    m_trayIcon->setDeviceState(TrayIcon::NoPhone);

    m_rebootTimer.setSingleShot(true);
    m_rebootTimer.setInterval(m_services.rebootWaitMs);
    setupStatemachine();
}

GuiCore::~GuiCore()
{
    // No state is entered any more while the rest goes.
    delete m_machine;
    m_machine = nullptr;
    delete m_trayIcon;
    m_trayIcon = nullptr;
    delete m_helpBrowser;
    m_helpBrowser = nullptr;
    // After the event loop no deferred delete runs: what the teardown let go
    // is deleted here, the window first: its views read the flow's objects
    // until they go.
    QPointer<GuiFlow> flow = m_flow;
    QPointer<MainWindow> window = m_window;
    tearDownFlow();
    delete window.data();
    delete flow.data();
}

// Running holds two parallel regions, so phone and window states change independently, and its own
// transitions to Finished apply whichever child states are active. start() is only queued: the
// initial states are entered once the event loop runs, not inside the constructor.
void GuiCore::setupStatemachine()
{
    qDebug() << "GuiCore::setupStatemachine";
    m_machine = new QStateMachine(this);
    QState* running = namedState("Running", m_machine);
    auto* finished = new QFinalState(m_machine);
    finished->setObjectName(QStringLiteral("Finished"));
    m_machine->setInitialState(running);
    running->addTransition(m_trayIcon, &TrayIcon::shutDown, finished);
    running->addTransition(this, &GuiCore::quitApplication, finished);
    connect(m_machine, &QStateMachine::finished, this, &GuiCore::onMachineFinished);
    running->setChildMode(QState::ParallelStates);

    QState* deviceRegion = namedState("DeviceRegion", running);
    QState* uiRegion = namedState("UiRegion", running);

    QState* uiHidden = namedState("UiHidden", uiRegion);
    QState* uiVisible = namedState("UiVisible", uiRegion);
    uiRegion->setInitialState(uiHidden);
    uiHidden->addTransition(this, &GuiCore::openWindow, uiVisible);
    uiVisible->addTransition(this, &GuiCore::closeWindow, uiHidden);
    connect(uiHidden, &QState::entered, this, &GuiCore::onUiHiddenStateEntered);
    connect(uiVisible, &QState::entered, this, &GuiCore::onUiVisibleStateEntered);

    QState* noDevice = namedState("NoDevice", deviceRegion);
    QState* deviceSelectedState = namedState("DeviceSelected", deviceRegion);
    QState* waitReboot = namedState("WaitDeviceReboot", deviceRegion);
    QState* installUpdate = namedState("InstallUpdate", deviceRegion);
    deviceRegion->setInitialState(noDevice);
    noDevice->addTransition(this, &GuiCore::deviceSelected, deviceSelectedState);
    // Only NoDevice reacts to startInstallUpdate, so an update does not interrupt a selected phone
    // or a reboot wait, and a second request during InstallUpdate is dropped.
    noDevice->addTransition(this, &GuiCore::startInstallUpdate, installUpdate);
    deviceSelectedState->addTransition(this, &GuiCore::deviceDisconnected, noDevice);
    deviceSelectedState->addTransition(this, &GuiCore::waitDeviceReboot, waitReboot);
    waitReboot->addTransition(this, &GuiCore::deviceSelected, deviceSelectedState);
    // A phone that never comes back, or is reported gone, does not hold the
    // application in the wait.
    waitReboot->addTransition(this, &GuiCore::deviceDisconnected, noDevice);
    waitReboot->addTransition(&m_rebootTimer, &QTimer::timeout, noDevice);
    connect(waitReboot, &QState::entered, &m_rebootTimer, qOverload<>(&QTimer::start));
    connect(waitReboot, &QState::exited, &m_rebootTimer, &QTimer::stop);
    // A failed installation leaves the application running without a phone.
    installUpdate->addTransition(this, &GuiCore::installFailed, noDevice);
    connect(noDevice, &QState::entered, this, &GuiCore::onNoDeviceStateEntered);
    connect(deviceSelectedState, &QState::entered, this, &GuiCore::onDeviceSelectedStateEntered);
    connect(installUpdate, &QState::entered, this, &GuiCore::onInstallUpdateStateEntered);

    m_machine->start();
}

// Parent states are in the configuration too: with a tray and no phone, the result after the start
// is DeviceRegion, NoDevice, Running, UiHidden, UiRegion. It is empty before the machine runs.
QStringList GuiCore::activeStates() const
{
    QStringList names;
    if (!m_machine)
        return names;
    for (QAbstractState* state : m_machine->configuration())
        names << state->objectName();
    names.sort();
    return names;
}

void GuiCore::showTrayMessage(const QString& title, const QString& text)
{
    qDebug().noquote() << "GuiCore::showTrayMessage" << title << "--" << text;
    if (m_trayIcon)
        m_trayIcon->showMessage(title, text, TrayIcon::kMessageMs);
}

// With no flow or window this only emits closeWindow. m_flow is cleared before destroy(), so a
// slot reached from inside that call finds no flow. The window goes by deleteLater() because
// closing it can lead through UiHidden and InstallUpdate back here while its close event is still
// being handled.
void GuiCore::tearDownFlow()
{
    emit closeWindow();
    if (m_flow) {
        GuiFlow* flow = m_flow;
        m_flow = nullptr;
        flow->destroy();
    }
    if (m_window) {
        m_window->deleteLater();
        m_window = nullptr;
    }
}

// The window comes first because the factory takes it; title and QML follow once the flow is
// connected. m_window is overwritten, so an earlier window must already be torn down. The
// application name is read here: one set later shows only in the next flow.
void GuiCore::buildFlow(DeviceSettings* settings)
{
    m_window = new MainWindow();
    m_window->setQuitOnClose(!m_trayAvailable);
    GuiFlow* flow = m_services.flowFactory(this, settings, m_window);
    connectGuiFlow(flow);
    if (m_flow)
        m_flow->setWndProperties(m_applicationName, QString::fromLatin1(kMainQml));
}

// Null settings leave the present flow and window as they are. Enumerations start last, when the
// new flow is connected and has been given its QML.
void GuiCore::createGuiFlow(DeviceSettings* settings)
{
    if (!settings) {
        qDebug() << "GuiCore::createGuiFlow() : pDeviceSettings is NULL.";
        return;
    }
    if (m_flow)
        tearDownFlow();
    buildFlow(settings);
    if (m_flow)
        m_flow->startEnumerations();
}

// Makes the flow current and links it with m_window, which must already be set. No disconnect is
// needed: Qt drops these connections when the window or the flow is deleted.
void GuiCore::connectGuiFlow(GuiFlow* flow)
{
    if (!flow)
        return;
    m_flow = flow;
    connect(m_window, &MainWindow::MainWindowHidden, this, &GuiCore::closeWindow);
    connect(m_window, &MainWindow::quitRequested, this, &GuiCore::onWindowQuitRequested);
    connect(flow, &GuiFlow::waitForDeviceReboot, this, &GuiCore::waitDeviceReboot);
    connect(this, &GuiCore::showNoDeviceView, flow, &GuiFlow::showDisconnectedView);
    connect(flow, &GuiFlow::preventQuit, m_trayIcon, &TrayIcon::onPreventQuit);
    connect(flow, &GuiFlow::changeHelpTopic, this, &GuiCore::changeHelpTopic);
    connect(this, &GuiCore::helpFinished, flow, &GuiFlow::helpFinished);
    connect(flow, &GuiFlow::helpTriggered, this, &GuiCore::onLaunchHelp);
}

// deviceSelected carries no argument, so the phone waits in m_pendingDevice for the entered slot.
// Its settings are reloaded before the signal because that slot asks openAutomatically(). During
// InstallUpdate the signal is dropped and the phone stays pending until onUpdateInstalled().
void GuiCore::onDeviceAdded(DeviceSettings* pDeviceSettings)
{
    m_pendingDevice = pDeviceSettings;
    if (pDeviceSettings)
        m_services.reloadForDevice(pDeviceSettings->deviceId());
    emit deviceSelected();
}

void GuiCore::onDeviceSelectedStateEntered()
{
    qDebug() << "GuiCore::onDeviceSelectedStateEntered";
    DeviceSettings* device = m_pendingDevice.data();
    qDebug().noquote() << QStringLiteral("GuiCore: Added device %1, %2")
                              .arg(device ? device->friendlyName() : QString(), device ? device->deviceId() : QString());
    const bool wasVisible = m_uiVisible;
    // Set before the old flow goes: that teardown's closeWindow can lead into UiHidden, whose slot
    // asks for a ready update when no phone's flow is active.
    m_deviceFlowActive = true;
    createGuiFlow(device);
    m_trayIcon->setDeviceState(TrayIcon::PhoneConnected);
    // A window that was open is opened again with the new flow: the teardown's closeWindow is
    // handled first, then this openWindow.
    if (m_services.openAutomatically() || wasVisible || !m_trayAvailable)
        emit openWindow();
    m_pendingDevice.clear();
}

// Types 1 and 2 share the sync text; a type outside 1 to 5 gives an empty string.
QString GuiCore::cutTransferText(int transferType)
{
    switch (transferType) {
    case 1:
    case 2:
        return tr("The phone was disconnected during the sync: not every file was copied. Connect the phone and sync "
                  "again.");
    case 3:
        return tr("The phone was disconnected during the backup: the backup is not complete. Connect the phone and "
                  "back it up again.");
    case 4:
        return tr("The phone was disconnected during the restore: the restore is not complete. Connect the phone and "
                  "restore it again.");
    case 5:
        return tr("The phone was disconnected while backups were being deleted.");
    default:
        return QString();
    }
}

// The cut transfer is read before the teardown clears m_flow. At the start and after a failed
// installation m_deviceFlowActive is false, so nothing counts as cut. A phone that leaves during a
// transfer of type 3, for example, gets the backup text shown in the new view.
void GuiCore::onNoDeviceStateEntered()
{
    qDebug() << "GuiCore::onNoDeviceStateEntered";
    // A transfer the phone's leaving cut is told in the view that follows:
    // the phone's flow, which would have reported it, goes now.
    const int cut = m_deviceFlowActive && m_flow ? m_flow->cutTransferType() : 0;
    m_deviceFlowActive = false;
    tearDownFlow();
    m_trayIcon->setDeviceState(TrayIcon::NoPhone);
    // The flow that may have held Quit off is gone and can no longer release it, so it is released
    // here.
    m_trayIcon->onPreventQuit(false);
    if (m_updateReady) {
        emit startInstallUpdate();
        return;
    }
    buildFlow(nullptr);
    emit showNoDeviceView();
    if (m_flow && cut != 0) {
        qDebug() << "GuiCore: the phone left during transfer" << cut;
        m_flow->showNotification(cutTransferText(cut));
    }
    // Without a notification area nothing could bring a hidden window back:
    // the view without a phone takes the phone view's place on the screen.
    if (!m_trayAvailable)
        emit openWindow();
}

// Also runs at the start, as UiHidden is the initial state. An update downloaded while the window
// was open without a phone begins here, when the window closes; with a phone's flow active it
// waits for onNoDeviceStateEntered().
void GuiCore::onUiHiddenStateEntered()
{
    qDebug() << "GuiCore::onUiHiddenStateEntered";
    m_uiVisible = false;
    m_trayIcon->setVisible(true);
    if (!m_deviceFlowActive && m_updateReady)
        emit startInstallUpdate();
}

void GuiCore::onUiVisibleStateEntered()
{
    qDebug() << "GuiCore::onUiVisibleStateEntered";
    m_uiVisible = true;
    if (m_window) {
        m_window->show();
        m_window->activateWindow();
        m_window->raise();
    }
    m_trayIcon->setVisible(false);
}

void GuiCore::onDeviceRemoved(QString strImei)
{
    qDebug() << "MainWindow: Removed device" << strImei;
    // A phone set aside while no flow could take it is no longer there to
    // be selected later.
    if (m_pendingDevice && m_pendingDevice->deviceId() == strImei)
        m_pendingDevice.clear();
    emit deviceDisconnected();
}

// The flow shows the error and learns that the engine is gone, but it stays, and no state changes.
// Quit is released so that a hold set before the crash does not outlast the engine.
void GuiCore::onKxCrashed()
{
    if (m_flow) {
        m_flow->showNotification(EngineErrorMapper::enumerationErrorText());
        m_flow->engineLost();
    }
    if (m_trayIcon)
        m_trayIcon->onPreventQuit(false);
    qDebug() << "MainWindow: KX crashed";
}

// m_showAtStart takes effect only here; with a phone selected, onDeviceSelectedStateEntered()
// decides by its own conditions whether the window opens.
void GuiCore::onNoInitialDevices()
{
    qDebug() << "GuiCore::onNoInitialDevices";
    if (m_showAtStart)
        emit openWindow();
}

void GuiCore::onMessageFromInstance(QString message)
{
    emit openWindow();
    qDebug().noquote() << "GuiCore::onMessageFromInstance" << message;
}

void GuiCore::onLaunchHelp()
{
    // Built at the first request and kept until the destructor, so its language is fixed then. It
    // missed the topics announced before it was connected, hence the stored one is handed over;
    // later ones arrive through the connection, whichever flow is current.
    if (!m_helpBrowser) {
        m_helpBrowser = new HelpBrowser(nullptr, {}, m_services.helpLanguage());
        connect(m_helpBrowser, &HelpBrowser::helpClosed, this, &GuiCore::helpFinished);
        connect(this, &GuiCore::changeHelpTopic, m_helpBrowser, &HelpBrowser::onChangeTopic);
        if (!m_helpTopic.isEmpty())
            m_helpBrowser->onChangeTopic(m_helpTopic);
    }
    m_helpBrowser->show();
    m_helpBrowser->raise();
    m_helpBrowser->activateWindow();
}

// The flag is set whatever the state. With a phone selected the signal is dropped and
// onNoDeviceStateEntered() acts on the flag later; with the window open and no phone,
// onUiHiddenStateEntered() does.
void GuiCore::onSilentUpdateDownloaded()
{
    qDebug() << "GuiCore::onSilentUpdateDownloaded";
    m_updateReady = true;
    if (!m_uiVisible)
        emit startInstallUpdate();
}

void GuiCore::onInstallUpdateStateEntered()
{
    qDebug() << "GuiCore::onInstallUpdateStateEntered";
    tearDownFlow();
    m_trayIcon->setVisible(false);
    m_services.installUpdate();
}

QString GuiCore::installFailureText(const QString& product, const QString& version, int status)
{
    // Qt uses this text as part of the key when it looks up a translation, so changing it, even by
    // a space, can lose the translated reason.
    const char* const comment = "Reason (3) text for (%1 update to version %2 failed due to %3)";
    QString reason;
    switch (status) {
    case -1:
        reason = tr("corrupted or missing package.", comment);
        break;
    case 1:
        reason = tr("user cancellation.", comment);
        break;
    case 2:
        reason = tr("installer error.", "Reason (3) text for (%1 update to version %2 failed due to %3) ");
        break;
    default:
        reason = tr("system error %1", comment).arg(status);
        break;
    }
    // The three-argument arg() replaces the markers in one pass, so a product name that itself
    // contains "%2" stays as it is.
    QString text = tr("%1 update to version %2 failed due to %3",
                      "1=product, 2=version, 3=reason. Reason text translated separately")
                       .arg(product, version, reason);
    // The reinstall advice goes with -1, 2 and a system error such as 5, but not with 1, the
    // user's own cancellation.
    if (status < 0 || status > 1)
        text += QLatin1Char(' ') + EngineErrorMapper::reinstallText();
    return text;
}

void GuiCore::onUpdateInstalled(QString product, QString version, int status)
{
    qDebug() << "GuiCore::onUpdateInstalled";
    if (status == 0) {
        const QString text = tr("%1 successfully updated to version %2", "1 = product name, 2 = version")
                                 .arg(product, version);
        qDebug().noquote() << "installer returned:" << status << text << "restarting...";
        QCoreApplication::exit(kUpdatedExitCode);
        return;
    }
    const QString text = installFailureText(product, version, status);
    qDebug().noquote() << "installer returned:" << status << text;
    // The package is not tried again by itself: the application carries on
    // without a phone, with the reason in the tray.
    m_updateReady = false;
    // The ready flag must be false before installFailed, or entering NoDevice would start the same
    // update again. The icon was hidden for the installation and comes back before its message,
    // unless the window counts as visible.
    m_trayIcon->setVisible(!m_uiVisible);
    showTrayMessage(tr("Update not installed"), text);
    // Has to come before deviceSelected: InstallUpdate has no transition for that signal, while
    // NoDevice has one.
    emit installFailed();
    // A phone that arrived while the installer ran was set aside; it is
    // still there, so it is selected now rather than left unseen.
    if (m_pendingDevice)
        emit deviceSelected();
}

QString GuiCore::proxyAuthText(const QString& proxyName)
{
    return tr("Please set correct user name and password for network proxy (%1).", "1=hostname").arg(proxyName);
}

void GuiCore::onProxyAuthRequired(QString proxyName)
{
    if (m_flow)
        m_flow->showNotification(proxyAuthText(proxyName));
}

// A notification is withdrawn by its text, so this must build exactly what onProxyAuthRequired()
// showed; both therefore use proxyAuthText().
void GuiCore::onClearProxyAuthMessage(QString proxyName)
{
    if (m_flow)
        m_flow->unshowNotification(proxyAuthText(proxyName));
}

// The question is put only while the tray icon holds Quit off; otherwise, or after a yes,
// quitApplication leads to Finished from whatever states are active.
void GuiCore::onWindowQuitRequested()
{
    qDebug() << "GuiCore::onWindowQuitRequested";
    // Quit is held off while a backup or restore runs: the user is asked.
    if (!m_trayIcon->quitEnabled() && !m_services.confirmQuit(m_window)) {
        qDebug() << "GuiCore: the user keeps the application running";
        return;
    }
    emit quitApplication();
}

// Quitting from the tray and from the window both end here, and quit() gives exit code 0, unlike
// the -4 of an installed update.
void GuiCore::onMachineFinished()
{
    // The flow saves its phone's settings while the event loop still runs.
    tearDownFlow();
    QCoreApplication::quit();
}

} // namespace Kx::App
