#pragma once
// What the application does after an update was installed, before it hands
// the launcher its restart code: it runs the engine's shut-down tool once and
// waits for the engine's command end point to go away, so that the new
// version starts a fresh engine.

#include <QString>

namespace Kx::App {

struct EngineStopConfig {
    // The shut-down tool (absolute path) and the engine's command end point.
    QString shutDownProgram;
    QString engineEndPoint;
    // At most this many passes, each a pause and then one probe.
    int passes = 10;
    int pauseMs = 500;
    // The tool waits up to 10 s for the engine itself; past this it is ended.
    int toolTimeoutMs = 30000;

    // The tool beside the running program and the engine's end point.
    static EngineStopConfig defaults();
};

struct EngineStopReport {
    // The tool's exit code; -1 crashed or ended past the limit, -2 not started.
    int toolExitCode = -2;
    // Probes made, and whether the last one found the end point gone.
    int probes = 0;
    bool engineGone = false;
};

EngineStopReport stopEngineAfterUpdate(const EngineStopConfig& config);

} // namespace Kx::App
