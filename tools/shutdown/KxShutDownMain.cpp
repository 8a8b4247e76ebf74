// KxShutDown: asks a running engine to end; never starts one. Arguments are
// ignored and the exit code is always 0.
//
// With no engine the connect fails at once and nothing is sent. An engine
// whose control end point stays busy with another client is given up on
// after the same 10 s a client waits for a free end point.
#include "KxCommandSets.h"
#include "KxEngineFiles.h"
#include "KxIPCClient.h"

int main()
{
    CKxIPCClientWin client;
    if (client.Connect(kKxEngineEndpointId) == Kx::KX_OK) {
        CKxPtr<CKxCommand> command;
        command.Attach(new CKxCommand(Kx::Cmd::kShutDown));
        command->SetTimeout(Kx::kPipeWaitMs);
        client.SendCommand(command.Get()); // neither the send's result nor the answer matters
        client.Disconnect();
    }
    return 0;
}
