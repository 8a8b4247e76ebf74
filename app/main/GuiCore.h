#pragma once
// The top-level controller of the user interface, on the GUI thread for the
// life of the application. It owns the tray icon, the main window and one
// GUI flow, and decides with a state machine of two parallel regions when a
// flow is built for the selected phone or for the view without a phone, when
// a downloaded update is installed (device region: NoDevice,
// DeviceSelected, WaitDeviceReboot, InstallUpdate) and when the window is
// shown (UI region: UiHidden, UiVisible). The tray icon is visible exactly
// while the window is not.
//
// Beyond the plain machine: a wait for a rebooting phone ends in NoDevice
// when the phone is reported gone or after kRebootWaitMs; an installation
// that fails shows its reason in the tray and returns to NoDevice, and only
// a successful one ends the event loop with kUpdatedExitCode; Quit tears the
// flow down (saving its phone's settings) before the event loop ends.
//
// On a desktop without a notification area a hidden window could never be
// opened again nor the application quit: there the window is always shown
// (a start hidden by "--noshow" is not honoured) and closing it quits, after
// the user has confirmed it while a backup or restore holds Quit off.

#include "DeviceSettings.h"
#include "GuiFlow.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QState;
class QStateMachine;
class QWidget;

namespace Kx::App {

class HelpBrowser;
class MainWindow;
class TrayIcon;

class GuiCore : public QObject {
    Q_OBJECT
public:
    static constexpr int kUpdatedExitCode = -4;
    static constexpr int kRebootWaitMs = 120000;
    static constexpr char kMainQml[] = "qrc:/main.qml";

    // What the core uses of the rest of the application; empty members take
    // the application's own (the engine starter's settings manager and
    // self-update, the desktop tray, the GUI flow GuiFlowBase).
    struct Services {
        TrayIcon* tray = nullptr; // owned
        GuiFlowFactory flowFactory;
        std::function<bool()> openAutomatically;
        std::function<void(const QString& deviceId)> reloadForDevice;
        std::function<void()> installUpdate;
        std::function<QString()> helpLanguage;
        // Asked before a close without a tray quits while a backup or
        // restore runs; true: quit anyway.
        std::function<bool(QWidget* window)> confirmQuit;
        int rebootWaitMs = kRebootWaitMs;
    };

    explicit GuiCore(bool showAtStart, QObject* parent = nullptr);
    GuiCore(bool showAtStart, QObject* parent, Services services);
    ~GuiCore() override;

    // What the view without a phone says of a transfer (GuiFlow::transferType)
    // that the phone's leaving cut; empty for none.
    static QString cutTransferText(int transferType);

    void setApplicationName(const QString& name) { m_applicationName = name; }
    void showTrayMessage(const QString& title, const QString& text);

    TrayIcon* trayIcon() const { return m_trayIcon; }
    GuiFlow* flow() const { return m_flow; }
    MainWindow* window() const { return m_window; }
    DeviceSettings* pendingDevice() const { return m_pendingDevice; }
    bool isUiVisible() const { return m_uiVisible; }
    bool isUpdateReady() const { return m_updateReady; }
    // The active states' names ("NoDevice", "UiHidden", ...).
    QStringList activeStates() const;

    // The failed installation's text for `status` (non-zero).
    static QString installFailureText(const QString& product, const QString& version, int status);
    // The prompt for the proxy's credentials.
    static QString proxyAuthText(const QString& proxyName);

signals:
    void deviceSelected();
    void deviceDisconnected();
    void waitDeviceReboot();
    void openWindow();
    void closeWindow();
    void showNoDeviceView();
    void changeHelpTopic(QString src);
    void helpFinished();
    void startInstallUpdate();
    void installFailed();
    // The user closed the window where there is no tray: the application ends.
    void quitApplication();

public slots:
    void onDeviceAdded(DeviceSettings* pDeviceSettings);
    void onDeviceRemoved(QString strImei);
    void onKxCrashed();
    void onUpdateInstalled(QString product, QString version, int status);
    void onProxyAuthRequired(QString proxyName);
    void onClearProxyAuthMessage(QString proxyName);
    void onMessageFromInstance(QString message);
    void onNoInitialDevices();
    void onLaunchHelp();
    void onSilentUpdateDownloaded();

private slots:
    void onNoDeviceStateEntered();
    void onDeviceSelectedStateEntered();
    void onUiHiddenStateEntered();
    void onUiVisibleStateEntered();
    void onInstallUpdateStateEntered();
    void onMachineFinished();
    void onWindowQuitRequested();

private:
    void setupStatemachine();
    void createGuiFlow(DeviceSettings* settings);
    void buildFlow(DeviceSettings* settings);
    void connectGuiFlow(GuiFlow* flow);
    void tearDownFlow();

    Services m_services;
    TrayIcon* m_trayIcon = nullptr;
    QString m_applicationName;
    GuiFlow* m_flow = nullptr;
    bool m_updateReady = false;
    bool m_showAtStart = false;
    bool m_deviceFlowActive = false;
    bool m_uiVisible = false;
    bool m_trayAvailable = true;
    QPointer<DeviceSettings> m_pendingDevice;
    MainWindow* m_window = nullptr;
    HelpBrowser* m_helpBrowser = nullptr;
    QString m_helpTopic; // the last topic a view named
    QStateMachine* m_machine = nullptr;
    QTimer m_rebootTimer;
};

} // namespace Kx::App
