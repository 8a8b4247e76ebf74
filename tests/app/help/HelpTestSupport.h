#pragma once
// What the help suites share: a widgets application with the software Qt
// Quick renderer (headless) and a log of Qt messages.

#include <QApplication>
#include <QMutex>
#include <QQuickWindow>
#include <QStringList>

#include <gtest/gtest.h>

namespace HelpTest {

inline void EnsureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        static int argc = 1;
        static char name[] = "test_app_help";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// Collects Qt's messages while it lives.
class MessageLog {
public:
    MessageLog() { s_lines.clear(); m_previous = qInstallMessageHandler(&MessageLog::handle); }
    ~MessageLog() { qInstallMessageHandler(m_previous); }
    QString text() const { return s_lines.join('\n'); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { s_lines << message; }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace HelpTest
