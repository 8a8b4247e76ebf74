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
