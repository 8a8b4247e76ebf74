// KxShutDown: asks a running engine to end; never starts one. Arguments are
// ignored and the exit code is always 0.
//
// With no engine the connect fails at once and nothing is sent. The command
// waits up to 10 s for its answer; a tool that gives up closes its
// connection, and the engine does not act on a command whose sender has gone.
#include "KxCommandSets.h"
#include "KxEngineFiles.h"
#include "KxIPCClient.h"

int main()
{
    CKxIPCClientWin client;
    if (client.Connect(kKxEngineEndpointId) == Kx::KX_OK) {
        CKxPtr<CKxCommand> command;
        command.Attach(new CKxCommand(Kx::Cmd::kShutDown));
        if (command->SetTimeout(Kx::kPipeWaitMs) == Kx::KX_OK) {
            // Whatever the engine answers, or whether it answers at all, the
            // tool has done what it can: there is no one to tell.
            Kx::IgnoreResult(client.SendCommand(command.Get()));
        }
        Kx::IgnoreResult(client.Disconnect()); // always succeeds
    }
    return 0;
}
