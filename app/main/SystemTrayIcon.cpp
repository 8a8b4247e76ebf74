/*
 * Shows the application in the desktop's notification area and turns what the user does there into
 * the signals showMainWindow and shutDown. Changes of the phone's state come in through
 * setDeviceState and end up as tooltip text; onPreventQuit holds back the Quit entry. Whether Open
 * or Quit can be chosen is stored in the menu actions themselves, so the getters read it back from
 * them.
 */
#include "SystemTrayIcon.h"

#include "AppVersion.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>

namespace Kx::App {

// An unknown state gives an empty string, which setDeviceState takes as "keep the tooltip". State
// 1 with version "2.0" gives "Tandrel 2.0"; state 2 adds a second line to it.
QString TrayIcon::toolTipFor(int state, const QString& version)
{
    const QString base = QStringLiteral("Tandrel ") + version;
    if (state == PhoneConnected)
        return base;
    if (state == NoPhone)
        return base + QLatin1Char('\n')
               + QCoreApplication::translate("SystemTrayIcon", "Phone's disconnected or locked.",
                                             "System tray notification when no device connected.");
    return QString();
}

// The menu has no parent: a QMenu takes a QWidget as parent, which a plain QObject is not, and
// setContextMenu does not take ownership. Hence the unique_ptr.
SystemTrayIcon::SystemTrayIcon(QObject* parent)
    : TrayIcon(parent), m_menu(std::make_unique<QMenu>()), m_icon(new QSystemTrayIcon(this))
{
    m_icon->setIcon(QIcon(QStringLiteral(":/resources/icon_application.png")));
    m_icon->setToolTip(QStringLiteral("Tandrel"));
    connect(m_icon, &QSystemTrayIcon::activated, this, &SystemTrayIcon::onActivated);
    m_icon->setContextMenu(m_menu.get());

    m_openAction = new QAction(QCoreApplication::translate("SystemTrayIcon", "Open", "tray menu item"), this);
    connect(m_openAction, &QAction::triggered, this, &TrayIcon::showMainWindow);
    m_menu->addAction(m_openAction);
    m_quitAction = new QAction(QCoreApplication::translate("SystemTrayIcon", "Quit", "tray men item"), this);
    connect(m_quitAction, &QAction::triggered, this, &TrayIcon::shutDown);
    m_menu->addAction(m_quitAction);
}

SystemTrayIcon::~SystemTrayIcon()
{
    // The menu goes after the icon that shows it.
    delete m_icon;
    // Deleting a child takes it out of its parent's list, so the QObject destructor does not
    // delete the icon again. m_menu is destroyed after this body, as members are.
    m_icon = nullptr;
}

void SystemTrayIcon::setDeviceState(int state)
{
    const QString tip = toolTipFor(state, applicationVersionText());
    if (!tip.isEmpty())
        m_icon->setToolTip(tip);
    m_openAction->setEnabled(true);
}

QString SystemTrayIcon::toolTip() const { return m_icon->toolTip(); }
void SystemTrayIcon::setVisible(bool visible) { m_icon->setVisible(visible); }
bool SystemTrayIcon::isVisible() const { return m_icon->isVisible(); }
bool SystemTrayIcon::quitEnabled() const { return m_quitAction->isEnabled(); }
bool SystemTrayIcon::openEnabled() const { return m_openAction->isEnabled(); }
bool SystemTrayIcon::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void SystemTrayIcon::showMessage(const QString& title, const QString& text, int ms)
{
    m_icon->showMessage(title, text, QSystemTrayIcon::Information, ms);
}

void SystemTrayIcon::onPreventQuit(bool disabled)
{
    // A disabled action cannot be triggered from the menu, so shutDown is not emitted from there
    // while Quit is held off.
    m_quitAction->setEnabled(!disabled);
}

void SystemTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A double-click asks for the window whether or not Open is enabled; a single click shows the
    // balloon just while Open is disabled.
    if (reason == QSystemTrayIcon::DoubleClick) {
        emit showMainWindow();
    } else if (reason == QSystemTrayIcon::Trigger && !m_openAction->isEnabled()) {
        showMessage(QCoreApplication::translate("SystemTrayIcon", "Tandrel", "DO NOT TRANSLATE"),
                    QCoreApplication::translate("SystemTrayIcon",
                                                "\nYour phone is either disconnected or\nlocked with the security "
                                                "code.\n\nPlease reconnect the phone with the\ncomputer or enter the "
                                                "security code\non your phone."));
    }
}

} // namespace Kx::App
