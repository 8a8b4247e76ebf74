#pragma once
// What the client library's tests share: a scratch install whose install
// folder holds the real engine (linked in) and the test plug-ins asked for,
// so that the library starts that engine itself; an engine that stays while
// the test runs; and the end of every engine a test leaves behind.

#include "KxEngineFiles.h"
#include "KxEngineProcess.h"
#include "KxInstanceLock.h"
#include "KxPluginTestInstall.h"
#include "KxProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KxClientTest {

// The pid of the engine holding the engine lock; 0 when none does.
inline uint32_t EnginePid()
{
    std::string path;
    Kx::Platform::LockHolder holder;
    if (KxEngineLockFilePath(&path) != Kx::KX_OK || Kx::Platform::FindLockHolder(path, &holder) != Kx::KX_OK)
        return 0;
    return holder.pid;
}

// A client program of its own: a child process that runs `body` (true when
// it did what it was for) and then waits to be killed, holding whatever it
// made. Returns once the child has answered (*answered: whether it did;
// *done: what it answered) with its pid, or -1 when none could be started.
template <class Body>
pid_t StartClientChild(Body body, bool* answered, bool* done)
{
    *answered = *done = false;
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return -1;
    }
    if (child == 0) {
        ::close(ready[0]);
        const char answer = body() ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    *answered = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    *done = answer == 'y';
    return child;
}

// Kills a child client (kill -9) and reaps it; true once it is reaped.
inline bool KillClientChild(pid_t child)
{
    ::kill(child, SIGKILL);
    int status = 0;
    return ::waitpid(child, &status, 0) == child;
}

class Install {
public:
    explicit Install(const std::vector<std::string>& plugins = {}) : m_install(KX_TEST_PLUGIN_DIR)
    {
        // The engine outlives the test's pauses however slow the machine.
        ::setenv("KX_ENGINE_IDLE_MS", "600000", 1);
        for (const std::string& plugin : plugins)
            m_install.AddPlugin(plugin);
        m_install.LinkEngine(KX_ENGINE_PROGRAM);
    }
    ~Install() { KxTest::EndEngineLeftRunning(); }
    bool Ready() const { return m_install.Ready(); }
    const KxTest::PluginInstall& Files() const { return m_install; }

private:
    KxTest::PluginInstall m_install;
};

} // namespace KxClientTest
