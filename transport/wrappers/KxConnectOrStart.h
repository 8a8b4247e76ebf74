#pragma once
// Reaching the engine's control end point, starting the engine when nothing
// answers.
//
// The engine is found by the lock file it holds (KxEngineFiles.h), never by
// its process name: a process named "KxEngine" that holds no lock, or whose
// lock names another process or program, is left alone. An engine that holds
// its lock is ended only when its end point is gone (the process lives but
// can no longer be reached); one that is merely busy is waited for, never
// ended. Callers that find no engine take the start lock first, so two of
// them racing start one engine between them.

#include "KxResult.h"

#include <cstdint>

class CKxFolderInformation;

// What connect-or-start needs of a connection to the engine's control end
// point (the IPC client's connect, disconnect and send).
class CKxEngineLink {
public:
    // One attempt to connect to the well-known end point.
    virtual Kx::Result Connect() = 0;
    virtual void Disconnect() = 0;
    // Sends the engine-control initialise command (0x10) with the command
    // record's defaults; the result is the send's, not the reply's status.
    virtual Kx::Result SendInitialise() = 0;
    // Whether the end point is there and served (a listener owns its
    // address), even if it does not take a connection now.
    virtual bool EndpointPresent() = 0;
    virtual ~CKxEngineLink() = default;
};

struct KxConnectOrStartTiming {
    uint32_t firstAttempts = 20;      // connects before trying to start
    uint32_t firstIntervalMs = 200;
    uint32_t laterAttempts = 20;      // connects after a start (or while a busy engine is waited for)
    uint32_t laterIntervalMs = 500;
    // How long an engine that holds its lock may be without an end point
    // before it counts as hung (it may be starting up).
    uint32_t hungGraceMs = 5000;
    // How long to wait for the start lock another caller holds; after it the
    // start goes on without it (the engine's own lock still keeps one engine).
    uint32_t startLockWaitMs = 60000;
    // How long to wait for an ended hung engine to go.
    uint32_t endWaitMs = 5000;
};

// Connects link to the engine's control end point:
// 1. up to firstAttempts connects; the first success returns 0 (nothing sent);
// 2. under the start lock: one more connect (another caller may have started
//    the engine meanwhile); success returns 0;
// 3. the engine's lock holder, when there is one, is waited for while it has
//    an end point (busy) or for hungGraceMs; a holder without an end point
//    after that is ended (its pid and program checked) before a start;
// 4. unless an engine still runs, "KxEngine" is started from the install
//    folder (its failure is returned);
// 5. up to laterAttempts connects; once connected after a start of its own,
//    the initialise command is sent and the send's result returned; connected
//    to an engine it did not start: 0; never connected: the last connect
//    failure.
Kx::Result ConnectOrStartEngine(CKxEngineLink& link, CKxFolderInformation& folders,
                                const KxConnectOrStartTiming& timing = {});
