#pragma once
// Helpers for tests that run the real programs (KxEngine, the tools): a
// scratch home of the test's own (runtime, home, data and settings folders,
// set in the environment the programs inherit), starting a program and
// watching it end, and reaching the engine's control end point.

#include "KxEngineFiles.h"
#include "KxIPCClient.h"
#include "KxString.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KxTest {

// Makes fresh 0700 folders and points XDG_RUNTIME_DIR, HOME, XDG_DATA_HOME
// and XDG_CONFIG_HOME at them; removes them again.
class ScratchHome {
public:
    ScratchHome()
    {
        char pattern[] = "/tmp/kx-engine-test-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        m_root = pattern;
        for (const char* sub : {"run", "home", "data", "config"}) {
            std::filesystem::create_directories(m_root / sub);
            std::filesystem::permissions(m_root / sub, std::filesystem::perms::owner_all);
        }
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }
    ~ScratchHome()
    {
        std::error_code ec;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }
    const std::filesystem::path& Root() const { return m_root; }
    // The engine's own data folder ("Kestrix" in the user data folder).
    std::filesystem::path ProductFolder() const { return m_root / "data" / "Kestrix"; }

private:
    std::filesystem::path m_root;
};

// A started program; ended (SIGKILL) and reaped if the test leaves it running.
class Program {
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    bool Start(const std::string& path, const std::vector<std::string>& args = {})
    {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return ::posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
    }

    // True once the program has ended; its exit code (or 128 + signal) in *code.
    bool WaitForExit(std::chrono::milliseconds timeout, int* code = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!m_reaped) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_reaped = true;
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (code)
            *code = m_code;
        return true;
    }
    bool Running() { return !WaitForExit(std::chrono::milliseconds(0)); }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_code = -1;
};

// Connects to the engine's control end point, trying until timeout.
inline Kx::Result ConnectToEngine(CKxIPCClientWin& client, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const Kx::Result r = client.Connect(kKxEngineEndpointId);
        if (r == Kx::KX_OK || std::chrono::steady_clock::now() >= end)
            return r;
        client.Disconnect();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sends a command with `key` (and the parameters `fill` sets); the reply
// replaces the record.
template <class Fill>
Kx::Result SendCommand(CKxIPCClient& client, const Kx::KxCmdId& key, CKxPtr<CKxCommand>* out, Fill fill)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand(key));
    fill(command.Get());
    const Kx::Result r = client.SendCommand(command.Get());
    if (out)
        *out = command;
    return r;
}

inline Kx::Result SendCommand(CKxIPCClient& client, const Kx::KxCmdId& key, CKxPtr<CKxCommand>* out = nullptr)
{
    return SendCommand(client, key, out, [](CKxCommand*) {});
}

// The string parameter `id` of a reply; empty when absent.
inline std::u16string TextParam(CKxCommand* command, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    if (command->GetParam(id, value.ResetForOutput()) != Kx::KX_OK)
        return {};
    CKxPtr<IKxString> text;
    if (value->GetString(text.ResetForOutput()) != Kx::KX_OK)
        return {};
    return std::u16string(text->GetBuffer(), text->GetLength());
}

} // namespace KxTest
