/*
 * Gets the old engine out of the way after an update: it runs the shut-down tool to its end, then
 * polls the engine's local end point until that is gone or the passes run out, and reports both
 * results.
 */
#include "EngineStopAfterUpdate.h"

#include "SelfUpdaterThread.h"

#include <QDebug>
#include <QThread>

namespace Kx::App {

EngineStopConfig EngineStopConfig::defaults()
{
    // The self-update finds the same tool and end point for its own wait.
    const SelfUpdaterConfig update = SelfUpdaterConfig::defaults();
    EngineStopConfig config;
    config.shutDownProgram = update.shutDownProgram;
    config.engineEndPoint = update.engineEndPointPath;
    return config;
}

EngineStopReport stopEngineAfterUpdate(const EngineStopConfig& config)
{
    EngineStopReport report;
    qDebug().noquote() << "AppRunner: running" << QStringLiteral("\"%1\"").arg(config.shutDownProgram);
    report.toolExitCode = runProgramAndWait(config.shutDownProgram, {}, config.toolTimeoutMs);
    qDebug().noquote() << QStringLiteral("kxShutDown returned: %1").arg(report.toolExitCode);
    // The tool's exit code does not decide anything here: polling runs even after -2. Each probe
    // follows a pause, so with the defaults this takes at least 500 ms and gives up after 10 x 500
    // ms = 5 s.
    for (int pass = 0; pass < config.passes; ++pass) {
        QThread::msleep(static_cast<unsigned long>(config.pauseMs));
        ++report.probes;
        if (!localEndPointExists(config.engineEndPoint)) {
            report.engineGone = true;
            break;
        }
    }
    if (!report.engineGone)
        qWarning() << "AppRunner: the engine's end point is still there after" << report.probes << "probes";
    return report;
}

} // namespace Kx::App
