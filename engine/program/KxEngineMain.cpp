// KxEngine: the engine program, one per user.
//
// A second copy ends at once with 0 and leaves the running one alone. The
// engine serves its control end point until it is told to shut down or,
// once its last session has closed, until the idle time has passed with no
// new session (10 s unless KX_ENGINE_IDLE_MS or --idle-ms=<n> says
// otherwise). An engine that cannot open its control end point ends at once
// with 1: nobody could reach it.
#include "KxDeviceXCodingProfiles.h"
#include "KxEngine.h"
#include "KxEngineApplication.h"
#include "KxEngineFiles.h"
#include "KxInstanceLock.h"
#include "KxLocalSocket.h"
#include "KxParserEngine.h"
#include "KxPluginManager.h"
#include "KxTranscodeEngine.h"
#include "KxResourceManager.h"
#include "KxRootObject.h"
#include "KxSingleInstance.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The process exit code: the loop's own when it fits the 8 bits a process
// can return, else 1.
int ExitCode(int loopResult)
{
    return (loopResult >= 0 && loopResult <= 255) ? loopResult : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const uint32_t idleMs = Kx::Engine::IdleTimeout(argc, argv, std::getenv(Kx::Engine::kIdleMsEnv));
    CKxEngineApplication app(argc, argv, idleMs);

    KxSingleInstance single;
    if (single.IsRunning())
        return 0;
    // The engine lock tells connect-or-start which process is the engine;
    // whoever holds it is the engine, whatever program file it came from.
    std::string lockPath;
    Kx::Platform::InstanceLock lock;
    if (KxEngineLockFilePath(&lockPath) != Kx::KX_OK) {
        std::fprintf(stderr, "KxEngine: no private runtime folder\n");
        return 1;
    }
    const Kx::Result locked = lock.Acquire(lockPath);
    if (locked == Kx::EKX_ALREADY_EXIST)
        return 0;
    if (locked != Kx::KX_OK) {
        std::fprintf(stderr, "KxEngine: cannot take the engine lock\n");
        return 1;
    }
    // With the lock held no other engine runs: end-point sockets nobody
    // listens on are what a killed engine left behind.
    if (Kx::Platform::RemoveStaleSockets("Cmd_") != Kx::KX_OK)
        std::fprintf(stderr, "KxEngine: the private runtime folder could not be tidied\n");

    // Objects keep their resources in the buffered manager unless a store
    // gives them another.
    CKxBufResourceManager::InstallAsDefault();

    // The plug-in manager and the media engines that load from it outlive
    // the engine, which uninitialises them on stop.
    CKxPluginManager plugins;
    ParserEngine parser(&plugins);
    TranscodeEngine transcoder(&plugins);
    KxEngineParts parts;
    parts.pluginManager = &plugins;
    parts.parserEngine = &parser;
    parts.transcodeEngine = &transcoder;
    parts.profiles = &Kx::Media::CreateDeviceXCodingProfiles;
    // The object tree reaches the engine's services through the engine
    // itself, so it is handed the engine once that exists.
    CKxRootPart root;
    parts.root = &root;
    CKxEngine engine(parts);
    root.SetEngine(static_cast<IKxEngineAccess*>(&engine));
    // New items of type "file" take their media type from their extension.
    engine.SetMediaTypeBySuffix(&Kx::Media::GetMediaTypeBySuffix);
    if (engine.SetConnectionTimeouts(Kx::Engine::MillisecondsSetting(std::getenv(Kx::Engine::kRecordMsEnv)),
                                     Kx::Engine::MillisecondsSetting(
                                         std::getenv(Kx::Engine::kConnectionIdleMsEnv))) != Kx::KX_OK) {
        std::fprintf(stderr, "KxEngine: the connection time-outs could not be set\n");
        return 1;
    }
    app.SetSessionProbe([&engine] { return !engine.StopIfIdle(); });
    if (engine.Start(&app) != Kx::KX_OK) {
        std::fprintf(stderr, "KxEngine: the control end point could not be opened\n");
        return 1;
    }
    const int result = app.exec();
    if (engine.Stop() != Kx::KX_OK) {
        // The destructor waits for what did not stop in time.
        std::fprintf(stderr, "KxEngine: the engine did not stop in time\n");
    }
    return ExitCode(result);
}
