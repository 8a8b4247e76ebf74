#pragma once
// The connection connect-or-start uses: the client end of the engine's
// control pipe "Cmd_<well-known id>".

#include "KxCommand.h"
#include "KxConnectOrStart.h"
#include "KxPipe.h"

#include <functional>

class CKxPipeEngineLink : public CKxEngineLink {
public:
    // Sends the initialise command on the connected pipe and reads its
    // answer; given by the caller, which owns the command record.
    using InitialiseSender = std::function<Kx::Result(CKxPipe& pipe)>;

    // Without a sender the engine-control initialise command is sent.
    explicit CKxPipeEngineLink(InitialiseSender sendInitialise = SendInitialiseCommand);

    // Writes the engine-control initialise command with the record's
    // defaults and reads its reply, so the pipe stays in step; the result is
    // the transport's (the reply's own status is the engine's business).
    static Kx::Result SendInitialiseCommand(CKxPipe& pipe);

    // WaitForPipe, then Open: Kx::EKX_FAILED_TIMEOUT when there is no end point,
    // Kx::EKX_BUSY when its queue is full, Kx::EKX_CONNECTION_TO_SERVER_FAILED else.
    Kx::Result Connect() override;
    void Disconnect() override;
    // Kx::EKX_NOT_INITIALIZED when no sender was given or nothing is connected.
    Kx::Result SendInitialise() override;
    // Sends `command` on the connected pipe and reads its reply into it
    // (ExchangeCommand); Kx::EKX_NOT_INITIALIZED when nothing is connected.
    Kx::Result SendCommand(IKxCommand* command);
    // A listener owns the end point's socket: a probe connect is taken or
    // answered busy (a socket left by an ended engine refuses it).
    bool EndpointPresent() override;

    CKxPipe& Pipe() { return m_pipe; }

private:
    CKxPipe m_pipe;
    InitialiseSender m_sendInitialise;
};
