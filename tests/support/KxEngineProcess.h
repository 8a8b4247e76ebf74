#pragma once
// Helpers for tests that run the real programs (KxEngine, the tools): the
// scratch home and started programs of KxTestProgram.h, reaching the
// engine's control end point, and ending an engine a test left behind.

#include "KxEngineFiles.h"
#include "KxIPCClient.h"
#include "KxInstanceLock.h"
#include "KxProcess.h"
#include "KxString.h"
#include "KxTestProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/types.h>

namespace KxTest {

// Connects to the engine's control end point, trying until timeout.
inline Kx::Result ConnectToEngine(CKxIPCClientWin& client, std::chrono::milliseconds timeout = kEventDeadline)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const Kx::Result r = client.Connect(kKxEngineEndpointId);
        if (r == Kx::KX_OK || std::chrono::steady_clock::now() >= end)
            return r;
        const Kx::Result dropped = client.Disconnect();
        if (dropped != Kx::KX_OK)
            return dropped;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Connects to the control end point of the engine `engine` runs; gives up at
// once when that program has ended, else at the deadline, and says which.
inline ::testing::AssertionResult ConnectToEngine(CKxIPCClientWin& client, Program& engine,
                                                  std::chrono::milliseconds deadline = kEventDeadline)
{
    Kx::Result last = Kx::EKX_FAILED;
    bool ended = false;
    const auto start = std::chrono::steady_clock::now();
    ::testing::AssertionResult connected = WaitUntil(
        "the engine's control end point",
        [&] {
            last = client.Connect(kKxEngineEndpointId);
            if (last == Kx::KX_OK)
                return true;
            EXPECT_EQ(client.Disconnect(), Kx::KX_OK);
            ended = !engine.Running();
            return ended;
        },
        deadline);
    if (ended) {
        return ::testing::AssertionFailure() << "the engine (pid " << engine.Pid() << ") had ended with code "
                                             << engine.ExitCode() << " (128 + signal when killed) "
                                             << MsSince(start) << " ms into the wait for its control end point";
    }
    if (!connected)
        return connected << "; the last connect gave 0x" << std::hex << static_cast<uint32_t>(last);
    return connected;
}

// Ends the engine that holds the engine lock in this test's runtime folder,
// if one does: an engine that a test left running, or that was started
// without a Program (connect-or-start), must not outlive it.
inline void EndEngineLeftRunning()
{
    std::string lockPath;
    Kx::Platform::LockHolder holder;
    if (KxEngineLockFilePath(&lockPath) != Kx::KX_OK || Kx::Platform::FindLockHolder(lockPath, &holder) != Kx::KX_OK)
        return;
    if (Kx::Platform::EndProcess(holder.pid, holder.program) == Kx::KX_OK) {
        EXPECT_EQ(Kx::Platform::WaitForProcessEnd(holder.pid, static_cast<uint32_t>(kEventDeadline.count())), Kx::KX_OK)
            << "the engine left running (pid " << holder.pid << ") did not end";
    }
}

// Stops a process (SIGSTOP) and waits until every thread of it has stopped:
// kill only asks, and a thread that runs on meanwhile could still act. A
// stopped engine is one that hangs: alive, holding its pipes, answering
// nothing.
inline bool StopProcess(pid_t pid)
{
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    return static_cast<bool>(WaitUntil("every thread of " + std::to_string(pid) + " to stop", [&] {
        std::error_code ec;
        bool all = true;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // "pid (name) S ...": the state follows the name's closing parenthesis.
            const auto close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T')
                all = false;
        }
        return !ec && all;
    }));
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
