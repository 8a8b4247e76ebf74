#include "KxConnectOrStart.h"

#include "KxEngineFiles.h"
#include "KxFolderInformation.h"
#include "KxInstanceLock.h"
#include "KxString.h"
#include "KxProcess.h"

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace P = Kx::Platform;

namespace {

void Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Holds the start lock until it goes out of scope.
class StartLock {
public:
    explicit StartLock(uint32_t waitMs)
    {
        std::string path;
        // Without the start lock the start goes on unguarded: the engine's
        // own lock still keeps it to one engine. Only a lock taken is let go.
        if (KxEngineStartLockFilePath(&path) == Kx::KX_OK && Kx::Failed(P::LockFileExclusive(path, waitMs, &m_fd)))
            m_fd = -1;
    }
    ~StartLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

private:
    int m_fd = -1;
};

// Tries up to attempts connects, interval apart; the last result.
Kx::Result ConnectAttempts(CKxEngineLink& link, uint32_t attempts, uint32_t intervalMs)
{
    Kx::Result r = Kx::EKX_CONNECTION_TO_SERVER_FAILED;
    for (uint32_t i = 0; i < attempts; ++i) {
        r = link.Connect();
        if (r == Kx::KX_OK)
            return r;
        link.Disconnect();
        if (i + 1 < attempts)
            Sleep(intervalMs);
    }
    return r;
}

// Ending: ended by force, still going after the wait for its end.
enum class EngineState { Absent, Running, Ended, Ending };

// Looks at the process that holds the engine lock. An engine reached within
// the grace time is Running with link connected.
EngineState ExamineLockHolder(CKxEngineLink& link, const KxConnectOrStartTiming& timing, Kx::Result* connected)
{
    std::string lockPath;
    if (KxEngineLockFilePath(&lockPath) != Kx::KX_OK)
        return EngineState::Absent;
    P::LockHolder holder;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing.hungGraceMs);
    for (;;) {
        const Kx::Result found = P::FindLockHolder(lockPath, &holder);
        if (found == Kx::EKX_NOT_FOUND)
            return EngineState::Absent;
        // Held by a process that is busy (its end point is there) or whose
        // lock file is still being written: it is an engine, leave it be.
        if (found != Kx::KX_OK || link.EndpointPresent())
            return EngineState::Running;
        *connected = link.Connect();
        if (*connected == Kx::KX_OK)
            return EngineState::Running;
        link.Disconnect();
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        Sleep(timing.firstIntervalMs);
    }
    // Alive, holding the engine's lock, and without an end point for the
    // whole grace time: hung. End exactly that process.
    if (P::EndProcess(holder.pid, holder.program) != Kx::KX_OK)
        return EngineState::Ended;
    // One that is slow to go still holds the engine lock: the engine started
    // next then leaves at once, and the connects after it report that.
    return Kx::Succeeded(P::WaitForProcessEnd(holder.pid, timing.endWaitMs)) ? EngineState::Ended
                                                                              : EngineState::Ending;
}

} // namespace

Kx::Result ConnectOrStartEngine(CKxEngineLink& link, CKxFolderInformation& folders,
                                const KxConnectOrStartTiming& timing)
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Result r = ConnectAttempts(link, timing.firstAttempts, timing.firstIntervalMs);
        if (r == Kx::KX_OK)
            return Kx::KX_OK;
        link.Disconnect();

        const StartLock startLock(timing.startLockWaitMs);
        r = link.Connect();
        if (r == Kx::KX_OK)
            return Kx::KX_OK;
        link.Disconnect();

        bool started = false;
        Kx::Result connected = r;
        switch (ExamineLockHolder(link, timing, &connected)) {
        case EngineState::Running:
            if (connected == Kx::KX_OK)
                return Kx::KX_OK;
            break;
        case EngineState::Absent:
        case EngineState::Ended:
        case EngineState::Ending: {
            std::u16string install;
            Kx::CheckResult(folders.GetInstallFolder(&install));
            uint32_t pid = 0;
            Kx::CheckResult(P::StartProcess(Kx::ToUtf8String(install) + kKxEngineProgramName, &pid));
            started = true;
            break;
        }
        }

        r = ConnectAttempts(link, timing.laterAttempts, timing.laterIntervalMs);
        if (r != Kx::KX_OK)
            return r;
        return started ? link.SendInitialise() : Kx::KX_OK;
    });
}
