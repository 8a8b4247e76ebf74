// Stand-in engine for the connect-or-start tests. It appends what it does to
// $KX_FAKE_ENGINE_LOG ("start <pid>", "second <pid>", "init <pid>") and
// behaves as $KX_FAKE_ENGINE_MODE says:
//   serve      (default) take the engine lock, open the control end point,
//              answer each record with itself and log code 0x10 as "init"
//   hung       take the engine lock, never open the end point
//   stall      take the lock, open the end point, never accept a client
//   anonymous  take no lock and open nothing: a process only named like it
// Every mode ends by itself after two minutes, long past any test on a
// loaded machine, so that nothing outlives a test run that crashed.
#include "EngineTestRecord.h"
#include "KxEngineFiles.h"
#include "KxInstanceLock.h"
#include "KxPipe.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void Log(const std::string& what)
{
    const char* path = std::getenv("KX_FAKE_ENGINE_LOG");
    if (path == nullptr)
        return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string line = what + " " + std::to_string(::getpid()) + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

constexpr auto kLifetime = std::chrono::minutes(2);

// A client that connected waits at most this long for the next record.
constexpr uint32_t kRecordWaitMs = 20000;

void Idle()
{
    std::this_thread::sleep_for(kLifetime);
}

} // namespace

int main()
{
    Log("start");
    const char* modeEnv = std::getenv("KX_FAKE_ENGINE_MODE");
    const std::string mode = modeEnv != nullptr ? modeEnv : "serve";
    if (mode == "anonymous") {
        Idle();
        return 0;
    }
    std::string lockPath;
    Kx::Platform::InstanceLock lock;
    if (KxEngineLockFilePath(&lockPath) != Kx::KX_OK || lock.Acquire(lockPath) != Kx::KX_OK) {
        Log("second");
        return 0;
    }
    if (mode == "hung") {
        Idle();
        return 0;
    }
    CKxServerPipe pipe;
    const std::u16string name = std::u16string(u"Cmd_") + kKxEngineEndpointId;
    if (pipe.Create(name.c_str()) != Kx::KX_OK) {
        Log("nopipe");
        return 1;
    }
    if (mode == "stall") {
        Idle();
        return 0;
    }
    if (pipe.SetTimeouts(kRecordWaitMs, kRecordWaitMs) != Kx::KX_OK) {
        Log("notimeouts");
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (std::chrono::steady_clock::now() < end) {
        if (pipe.Listen(1000) != Kx::KX_OK)
            continue;
        EngineTestRecord record;
        while (pipe.ReadRecord(&record) == Kx::KX_OK) {
            if (record.code == 0x10)
                Log("init");
            if (pipe.WriteRecord(&record) != Kx::KX_OK)
                break;
        }
        if (pipe.Disconnect() != Kx::KX_OK) {
            Log("nodisconnect");
            return 1;
        }
    }
    return 0;
}
