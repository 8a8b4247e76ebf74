#pragma once
// A session pipe standing in for an engine that answers the client's first
// command with the given bytes, read from a real pipe as the session pipe
// reads them (then leaves, when asked to), and every later one with nothing.

#include "KxClientItf.h"
#include "KxPipe.h"
#include "KxPipeCommand.h"

#include <chrono>
#include <thread>
#include <vector>

namespace KxTest {

inline constexpr uint32_t kGenerousMs = 60000;

class ScriptedPipe : public CKxSingleInterfaceT<IKxCmdPipe> {
public:
    // An engine that neither leaves nor sends the rest: the read ends on its
    // time-out, or on a cancel `abortAfterMs` into it (when not 0).
    ScriptedPipe(std::vector<uint8_t> answer, bool leave, uint32_t timeoutMs = kGenerousMs, uint32_t abortAfterMs = 0)
        : m_answer(std::move(answer)), m_leave(leave), m_timeoutMs(timeoutMs), m_abortAfterMs(abortAfterMs)
    {
    }

    Kx::Result SendCommand(uint32_t, IKxCommand* command) override
    {
        if (m_answered)
            return Kx::KX_OK;
        m_answered = true;
        Kx::Platform::LocalSocket ours, engine;
        Kx::CheckResult(Kx::Platform::LocalSocket::Pair(&ours, &engine));
        CKxPipe pipe;
        Kx::CheckResult(pipe.Attach(std::move(ours)));
        Kx::CheckResult(pipe.SetTimeouts(m_timeoutMs, m_timeoutMs));
        std::thread writer([&] {
            Kx::IgnoreResult(engine.SendAll(m_answer.data(), m_answer.size(), kGenerousMs, nullptr)); // may be cut off
            if (m_leave)
                engine.Close();
        });
        std::thread aborter([&] {
            if (m_abortAfterMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(m_abortAfterMs));
                Kx::IgnoreResult(pipe.Abort()); // always succeeds
            }
        });
        const Kx::Result r = ReadCommand(&pipe, command);
        aborter.join();
        // A reader that gave up lets the writer go.
        Kx::IgnoreResult(pipe.Close()); // nothing more is read from it
        writer.join();
        return Kx::Failed(r) ? r : static_cast<Kx::Result>(command->GetStatus());
    }
    Kx::Result OpenObject(Kx::Guid, Kx::Guid, uint32_t*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result ReleaseObject(uint32_t) override { return Kx::KX_OK; }
    Kx::Result AddListener(uint32_t, IKxCmdPipeNtf*) override { return Kx::KX_OK; }
    Kx::Result RemoveListener(uint32_t) override { return Kx::KX_OK; }
    Kx::Result EnableNotifications(uint32_t, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result DisableNotifications(uint32_t, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result GetSessionHandle(uint32_t* handle) override
    {
        *handle = 1;
        return Kx::KX_OK;
    }

private:
    std::vector<uint8_t> m_answer;
    bool m_leave;
    uint32_t m_timeoutMs;
    uint32_t m_abortAfterMs;
    bool m_answered = false;
};

} // namespace KxTest
