/*
 * Carries out little of a real flow but logs each request in m_calls, so the order of the core's
 * calls can be read back. It shares the window with the core through a QPointer and holds the
 * phone's settings until destroy() or the destructor disposes of them.
 */
#include "RecordingGuiFlow.h"

#include "DeviceSettings.h"
#include "MainWindow.h"

#include <QDebug>

namespace Kx::App {

RecordingGuiFlow::RecordingGuiFlow(DeviceSettings* settings, MainWindow* window, QObject* parent)
    : GuiFlow(parent), m_settings(settings), m_window(window)
{
    // The core asks for this view by a signal, not a method call, so it takes a connection to
    // record it.
    connect(this, &GuiFlow::showDisconnectedView, this, [this] { m_calls << QStringLiteral("disconnectedView"); });
}

RecordingGuiFlow::~RecordingGuiFlow()
{
    // A flow deleted without destroy() still saves its phone's settings.
    if (m_settings)
        m_settings->dispose(false);
}

MainWindow* RecordingGuiFlow::window() const
{
    return m_window;
}

GuiFlowFactory RecordingGuiFlow::factory()
{
    return [](GuiCore*, DeviceSettings* settings, MainWindow* window) -> GuiFlow* {
        return new RecordingGuiFlow(settings, window);
    };
}

void RecordingGuiFlow::setWndProperties(const QString& title, const QString& qmlSource)
{
    m_calls << QStringLiteral("title:") + title << QStringLiteral("qml:") + qmlSource;
    if (m_window) {
        m_window->setWindowTitle(title);
        if (!m_window->loadQml(qmlSource))
            qWarning() << "RecordingGuiFlow: the view" << qmlSource << "did not load";
    }
}

void RecordingGuiFlow::startEnumerations()
{
    m_calls << QStringLiteral("enumerations");
}

void RecordingGuiFlow::showNotification(const QString& text)
{
    m_calls << QStringLiteral("notify:") + text;
    m_notification = text;
}

// Clears the notification only when the text matches: withdrawing an older text leaves a newer one
// in place, though the call is still recorded.
void RecordingGuiFlow::unshowNotification(const QString& text)
{
    m_calls << QStringLiteral("unnotify:") + text;
    if (m_notification == text)
        m_notification.clear();
}

// A second call does nothing. Closing has to be allowed before close(), or the window would only
// hide and emit MainWindowHidden.
void RecordingGuiFlow::destroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    m_calls << QStringLiteral("destroy");
    if (m_window) {
        m_window->setCloseAllowed(true);
        m_window->close();
    }
    // Saved here, on the GUI thread, while the event loop still runs.
    if (m_settings) {
        m_settings->dispose(false);
        // Cleared so that the destructor, which runs later through deleteLater(), does not dispose
        // of the settings a second time.
        m_settings = nullptr;
    }
    deleteLater();
}

} // namespace Kx::App
