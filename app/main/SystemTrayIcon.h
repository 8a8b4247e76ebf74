/*
 * Puts the TrayIcon interface on top of QSystemTrayIcon: calls coming in change the icon or its
 * menu, and the user's choices go out through the inherited signals.
 */
#pragma once
// The desktop's tray icon (QSystemTrayIcon) with its Open/Quit menu.

#include "TrayIcon.h"

#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QMenu;

namespace Kx::App {

class SystemTrayIcon : public TrayIcon {
    Q_OBJECT
public:
    explicit SystemTrayIcon(QObject* parent = nullptr);
    ~SystemTrayIcon() override;

    void setDeviceState(int state) override;
    QString toolTip() const override;
    void setVisible(bool visible) override;
    bool isVisible() const override;
    bool quitEnabled() const override;
    bool openEnabled() const override;
    bool available() const override;
    void showMessage(const QString& title, const QString& text, int ms = kMessageMs) override;

    QAction* openAction() const { return m_openAction; }
    QAction* quitAction() const { return m_quitAction; }

public slots:
    void onPreventQuit(bool disabled) override;
    void onActivated(QSystemTrayIcon::ActivationReason reason);

private:
    // Held here because QSystemTrayIcon does not own its context menu.
    std::unique_ptr<QMenu> m_menu;
    // A child of this object, yet deleted in the destructor so that it goes before m_menu.
    QSystemTrayIcon* m_icon;
    QAction* m_openAction;
    QAction* m_quitAction;
};

} // namespace Kx::App
