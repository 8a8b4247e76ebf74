#pragma once
// Helpers for tests that run real programs: a scratch home of the test's own
// (runtime, home, data and settings folders, set in the environment the
// programs inherit), so that tests running at once never meet each other's
// programs, and starting a program and watching it end.

#include "KxTestTempDir.h"
#include "KxTestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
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
        for (const char* sub : {"run", "home", "data", "config"}) {
            std::filesystem::create_directories(m_root / sub);
            std::filesystem::permissions(m_root / sub, std::filesystem::perms::owner_all);
        }
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    // The engine's own data folder ("Kestrix" in the user data folder).
    std::filesystem::path ProductFolder() const { return m_root / "data" / "Kestrix"; }

private:
    TempDir m_dir{kSocketFolderBase};
    const std::filesystem::path m_root = m_dir.Path();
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
        return Spawn(path, args, nullptr);
    }

    // As Start, with the program's standard output and standard error
    // written to the files `out` and `err` (made or emptied).
    bool StartWithOutput(const std::string& path, const std::vector<std::string>& args, const std::string& out,
                         const std::string& err)
    {
        posix_spawn_file_actions_t actions;
        if (::posix_spawn_file_actions_init(&actions) != 0)
            return false;
        const int flags = O_WRONLY | O_CREAT | O_TRUNC;
        const bool ok = ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), flags, 0600) == 0
                        && ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), flags, 0600) == 0
                        && Spawn(path, args, &actions);
        ::posix_spawn_file_actions_destroy(&actions);
        return ok;
    }

    // Success once the program has ended, its exit code (or 128 + signal) in
    // *code; a failure naming the program once the deadline has passed.
    ::testing::AssertionResult WaitForExit(std::chrono::milliseconds deadline = kEventDeadline, int* code = nullptr)
    {
        ::testing::AssertionResult ended =
            WaitUntil(m_name + " (pid " + std::to_string(m_pid) + ") to end", [&] { return Reap(); }, deadline);
        if (ended && code)
            *code = m_code;
        return ended;
    }
    ::testing::AssertionResult WaitForExit(int* code) { return WaitForExit(kEventDeadline, code); }
    bool Running() { return !Reap(); }
    pid_t Pid() const { return m_pid; }
    // The exit code (128 + signal) once the program has been reaped; -1 before.
    int ExitCode() const { return m_code; }

private:
    bool Spawn(const std::string& path, const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions)
    {
        m_name = std::filesystem::path(path).filename().string();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return ::posix_spawn(&m_pid, path.c_str(), actions, nullptr, argv.data(), environ) == 0;
    }

    // True once the program has ended and been reaped.
    bool Reap()
    {
        if (m_reaped || m_pid <= 0)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_reaped = true;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    std::string m_name;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_code = -1;
};

} // namespace KxTest
