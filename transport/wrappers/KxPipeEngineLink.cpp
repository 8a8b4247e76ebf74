/*
 * Connects to the engine's control pipe and exchanges commands over it. Connect must succeed
 * before either send method, since both refuse an unconnected pipe; the presence check uses a
 * socket of its own and leaves that pipe alone.
 */
#include "KxPipeEngineLink.h"

#include "KxCommandSets.h"
#include "KxEngineFiles.h"
#include "KxPipeCommand.h"
#include "KxLocalSocket.h"

namespace {

const std::u16string& CommandPipeName()
{
    // Built once and kept for the whole run, so the c_str() pointers taken from it stay valid.
    static const std::u16string name = std::u16string(u"Cmd_") + kKxEngineEndpointId;
    return name;
}

} // namespace

CKxPipeEngineLink::CKxPipeEngineLink(InitialiseSender sendInitialise) : m_sendInitialise(std::move(sendInitialise)) {}

Kx::Result CKxPipeEngineLink::Connect()
{
    return Kx::Guard([&]() -> Kx::Result {
        // Any failure of the wait is reported as a timeout, whatever its own code was.
        if (WaitForPipe(CommandPipeName().c_str(), 10000) != Kx::KX_OK)
            return Kx::EKX_FAILED_TIMEOUT;
        return m_pipe.Open(CommandPipeName().c_str());
    });
}

Kx::Result CKxPipeEngineLink::SendInitialiseCommand(CKxPipe& pipe)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxCommand> command;
        command.Attach(new CKxCommand(Kx::Cmd::kInitialize)); // made with its first reference
        Kx::CheckResult(WriteCommand(&pipe, command.Get()));
        CKxPtr<CKxCommand> reply(new CKxCommand);
        return ReadCommand(&pipe, reply.Get());
    });
}

void CKxPipeEngineLink::Disconnect()
{
    Kx::IgnoreResult(m_pipe.Abort()); // always succeeds
    Kx::IgnoreResult(m_pipe.Close()); // always succeeds
}

Kx::Result CKxPipeEngineLink::SendInitialise()
{
    return Kx::Guard([&]() -> Kx::Result {
        // Calling an empty std::function would throw, so a missing sender is answered with a
        // result code first.
        if (!m_sendInitialise || !m_pipe.IsConnected())
            return Kx::EKX_NOT_INITIALIZED;
        return m_sendInitialise(m_pipe);
    });
}

Kx::Result CKxPipeEngineLink::SendCommand(IKxCommand* command)
{
    if (!m_pipe.IsConnected())
        return Kx::EKX_NOT_INITIALIZED;
    return ExchangeCommand(&m_pipe, command);
}

bool CKxPipeEngineLink::EndpointPresent()
{
    std::string path;
    if (Kx::Platform::PipePath(CommandPipeName(), &path) != Kx::KX_OK)
        return false;
    Kx::Platform::LocalSocket probe;
    const Kx::Result r = probe.Connect(path);
    // Busy counts as present, which keeps ExamineLockHolder from ending an engine whose queue is
    // merely full.
    return r == Kx::KX_OK || r == Kx::EKX_BUSY;
}
