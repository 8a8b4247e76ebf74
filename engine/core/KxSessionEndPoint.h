#pragma once
// One client connection of the engine: a command end point on a fresh id,
// made by the open-session command and ended by close-session, a reset or
// the engine's stop.
//
// The command handlers of the session's sets come with the object tree;
// until then every command a session receives is answered
// EKX_NOT_SUPPORTED (the notification-pipe codes are the end point's own).

#include "KxIPCServer.h"

class CKxEngine;

class CKxSessionEndPoint : public CKxCmdEndPoint {
public:
    explicit CKxSessionEndPoint(CKxEngine* engine) : m_engine(engine) {}
    ~CKxSessionEndPoint() override { CloseAndWait(); }

    Kx::Result HandleCommand(IKxCommand* command) override;
    // Ends the session: the listener is stopped first, so that no command
    // of this session is in progress while what it holds is let go.
    Kx::Result Stop();

    CKxEngine* Engine() const { return m_engine; }

private:
    CKxEngine* m_engine;
};
