#pragma once
// A tray icon for tests (no tray exists offscreen): it keeps what the GUI
// core set and the balloons it asked for, and offers the user's Open, Quit
// and double-click as calls.

#include "TrayIcon.h"

#include <QStringList>

class RecordingTrayIcon : public Kx::App::TrayIcon {
public:
    using Kx::App::TrayIcon::TrayIcon;

    void setDeviceState(int state) override
    {
        const QString tip = toolTipFor(state, QStringLiteral("test"));
        if (!tip.isEmpty())
            m_toolTip = tip;
        m_deviceState = state;
        m_openEnabled = true;
    }
    QString toolTip() const override { return m_toolTip; }
    void setVisible(bool visible) override { m_visible = visible; }
    bool isVisible() const override { return m_visible; }
    bool quitEnabled() const override { return m_quitEnabled; }
    bool openEnabled() const override { return m_openEnabled; }
    bool available() const override { return m_available; }
    void setAvailable(bool available) { m_available = available; }
    void showMessage(const QString& title, const QString& text, int) override { messages << title + u'|' + text; }
    void onPreventQuit(bool disabled) override { m_quitEnabled = !disabled; }

    // The user's acts, as the desktop's icon would pass them on.
    void chooseOpen() { emit showMainWindow(); }
    void chooseQuit()
    {
        if (m_quitEnabled)
            emit shutDown();
    }

    int deviceState() const { return m_deviceState; }
    QStringList messages;

private:
    QString m_toolTip;
    int m_deviceState = 0;
    bool m_visible = false;
    bool m_quitEnabled = true;
    bool m_openEnabled = true;
    bool m_available = true;
};
