#pragma once
// Qt's debug channel, kept while the object lives: a test asks whether a
// message was said (a warning of a wait that ran out, say).

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>

namespace KxTest {

class MessageLog {
public:
    MessageLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    bool contains(const QString& text)
    {
        QMutexLocker lock(&m_mutex);
        for (const QString& line : std::as_const(m_lines)) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (MessageLog* log = s_current) {
            QMutexLocker lock(&log->m_mutex);
            log->m_lines << text;
        }
    }
    static inline MessageLog* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QMutex m_mutex;
    QStringList m_lines;
};

} // namespace KxTest
