#include "EngineStopAfterUpdate.h"

#include "KxLocalSocket.h"
#include "SelfUpdaterThread.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QThread>

EngineStopConfig EngineStopConfig::defaults()
{
    // The self-update finds the same tool and end point for its own wait.
    const SelfUpdaterConfig update = SelfUpdaterConfig::defaults();
    EngineStopConfig config;
    config.shutDownProgram = update.shutDownProgram;
    config.engineEndPoint = update.engineEndPointPath;
    return config;
}

namespace {

int runTool(const QString& program, int timeoutMs)
{
    if (program.isEmpty())
        return -2;
    QProcess process;
    process.setProgram(program);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted(-1))
        return -2;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(-1);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool endPointExists(const QString& path)
{
    return !path.isEmpty()
           && Kx::Platform::WaitForLocalEndPoint(QFile::encodeName(path).toStdString()) == Kx::KX_OK;
}

} // namespace

EngineStopReport stopEngineAfterUpdate(const EngineStopConfig& config)
{
    EngineStopReport report;
    qDebug().noquote() << "AppRunner: running" << QStringLiteral("\"%1\"").arg(config.shutDownProgram);
    report.toolExitCode = runTool(config.shutDownProgram, config.toolTimeoutMs);
    qDebug().noquote() << QStringLiteral("kxShutDown returned: %1").arg(report.toolExitCode);
    for (int pass = 0; pass < config.passes; ++pass) {
        QThread::msleep(static_cast<unsigned long>(config.pauseMs));
        ++report.probes;
        if (!endPointExists(config.engineEndPoint)) {
            report.engineGone = true;
            break;
        }
    }
    if (!report.engineGone)
        qWarning() << "AppRunner: the engine's end point is still there after" << report.probes << "probes";
    return report;
}
