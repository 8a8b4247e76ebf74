#pragma once
// Helper processes a test starts and reads a first line from (a port, a bus
// address, "ready"). A loaded machine can take long to start even a small
// script, so the wait is the tests' generous event deadline, which a passing
// test never waits out.

#include "KxTestWait.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace KxTest {

// Starts `program` in `process` and answers the first line it prints on its
// output, trimmed; empty when it did not start, or ended or printed no whole
// line before the deadline.
inline QByteArray StartAndReadFirstLine(QProcess& process, const QString& program, const QStringList& arguments)
{
    const QDeadlineTimer deadline(kEventDeadline);
    process.start(program, arguments);
    if (!process.waitForStarted(static_cast<int>(deadline.remainingTime())))
        return {};
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || !process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return {};
    }
    return process.readLine().trimmed();
}

} // namespace KxTest
