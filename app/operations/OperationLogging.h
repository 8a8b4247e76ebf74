#pragma once
// Scope loggers on Qt's debug channel: OperationLogging frames one queued
// run ("OPERATION_LOGGING: <name>. OP ID: 0x<code> started" ... "ended"),
// PerfLogging times a call ("PERF_LOGGING: <label>. Elapsed: <n>ms").

#include <QElapsedTimer>
#include <QString>

namespace Kx::App {

class OperationLogging {
public:
    OperationLogging(const QString& name, quint32 code);
    ~OperationLogging();
    OperationLogging(const OperationLogging&) = delete;
    OperationLogging& operator=(const OperationLogging&) = delete;

    // The two lines, as they are logged.
    static QString startedText(const QString& name, quint32 code);
    static QString endedText(const QString& name, quint32 code);

private:
    QString m_name;
    quint32 m_code;
};

class PerfLogging {
public:
    explicit PerfLogging(const QString& label);
    ~PerfLogging();
    PerfLogging(const PerfLogging&) = delete;
    PerfLogging& operator=(const PerfLogging&) = delete;

    static QString elapsedText(const QString& label, qint64 ms);

private:
    QString m_label;
    QElapsedTimer m_timer;
};

} // namespace Kx::App
