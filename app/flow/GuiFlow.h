#pragma once
// What the GUI core needs of a GUI flow, the object that drives the views of
// one phone (or of the view without a phone) in one main window, and the
// factory the core builds its flows with. A flow and its window are made
// and torn down together; destroy() disposes of the flow's phone settings on
// the GUI thread and lets the flow go.

#include "DeviceSettings.h"

#include <QObject>
#include <QString>

#include <functional>

namespace Kx::App {

class GuiCore;
class MainWindow;

class GuiFlow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The window's title and the QML the window shows.
    virtual void setWndProperties(const QString& title, const QString& qmlSource) = 0;
    // Starts reading the phone's and the PC's content (device flows only).
    virtual void startEnumerations() = 0;
    // A message the view shows until replaced; unshow removes it only when it
    // is the one shown.
    virtual void showNotification(const QString& text) = 0;
    virtual void unshowNotification(const QString& text) = 0;
    // The engine has ended: whatever holds a session to it lets go, so that
    // the application's next session reaches a new engine.
    virtual void engineLost() {}
    // The transfer that runs now: 0 none, 1 sync, 2 drop, 3 backup,
    // 4 restore, 5 deletion of backups.
    virtual int transferType() const { return 0; }
    // The transfer the phone's leaving would cut or has just cut: the one
    // that runs, or one that ended failed a moment ago (the phone's leaving
    // can end a transfer before it is itself reported); 0 for none.
    virtual int cutTransferType() const { return transferType(); }

signals:
    void waitForDeviceReboot();
    void showDisconnectedView();
    void preventQuit(bool disabled);
    void changeHelpTopic(QString src);
    void helpTriggered();
    void helpFinished();

public slots:
    // Disposes of the phone's settings (saving them) and deletes the flow
    // later; the flow must not be used afterwards.
    virtual void destroy() = 0;
};

// Builds the flow for `settings` (null: the view without a phone) in `window`.
using GuiFlowFactory = std::function<GuiFlow*(GuiCore* core, DeviceSettings* settings, MainWindow* window)>;

} // namespace Kx::App
