#pragma once
// The application's notification-area icon as the GUI core sees it: shown
// while the main window is hidden, its tooltip telling whether a phone is
// connected, its menu offering Open and Quit (Quit can be held off while a
// backup or restore runs), and its balloon messages. SystemTrayIcon is the
// desktop's; a test stands in a recorder where no tray exists.

#include <QObject>
#include <QString>

namespace Kx::App {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    enum DeviceState { PhoneConnected = 1, NoPhone = 2 };
    static constexpr int kMessageMs = 10000;

    using QObject::QObject;

    // PhoneConnected or NoPhone sets the tooltip; any other value leaves it.
    // Open is enabled afterwards in every case.
    virtual void setDeviceState(int state) = 0;
    virtual QString toolTip() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
    virtual bool quitEnabled() const = 0;
    virtual bool openEnabled() const = 0;
    // Whether the desktop has a notification area to show the icon in.
    virtual bool available() const = 0;
    // A balloon with the information icon.
    virtual void showMessage(const QString& title, const QString& text, int ms = kMessageMs) = 0;

    // "Tandrel <version>" and, without a phone, the no-phone line.
    static QString toolTipFor(int state, const QString& version);

signals:
    // Open chosen or the icon double-clicked.
    void showMainWindow();
    // Quit chosen (only while it is enabled).
    void shutDown();

public slots:
    // Quit is disabled exactly while `disabled` is true.
    virtual void onPreventQuit(bool disabled) = 0;
};

} // namespace Kx::App
