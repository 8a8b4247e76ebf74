/*
 * Logs when a scope is entered and when it is left. The constructors store the label and log or
 * start the timer; the destructors write the closing line, so it appears on early returns too, and
 * an object must be a named local to span the work it frames.
 */
#include "OperationLogging.h"

#include <QDebug>

namespace Kx::App {

OperationLogging::OperationLogging(const QString& name, quint32 code) : m_name(name), m_code(code)
{
    qDebug().noquote() << startedText(m_name, m_code);
}

OperationLogging::~OperationLogging()
{
    qDebug().noquote() << endedText(m_name, m_code);
}

QString OperationLogging::startedText(const QString& name, quint32 code)
{
    // Base 16 without padding: code 26 gives 0x1a.
    return QStringLiteral("OPERATION_LOGGING: %1. OP ID: 0x%2 started").arg(name).arg(code, 0, 16);
}

QString OperationLogging::endedText(const QString& name, quint32 code)
{
    return QStringLiteral("OPERATION_LOGGING: %1. OP ID: 0x%2 ended").arg(name).arg(code, 0, 16);
}

PerfLogging::PerfLogging(const QString& label) : m_label(label)
{
    m_timer.start();
}

PerfLogging::~PerfLogging()
{
    qDebug().noquote() << elapsedText(m_label, m_timer.elapsed());
}

QString PerfLogging::elapsedText(const QString& label, qint64 ms)
{
    return QStringLiteral("PERF_LOGGING: %1. Elapsed: %2ms").arg(label).arg(ms);
}

} // namespace Kx::App
