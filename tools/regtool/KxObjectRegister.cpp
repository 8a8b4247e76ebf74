/*
 * Turns each register or unregister call into one command, fills it parameter by parameter through
 * a single reused variant, and returns the first failure on the way or the status in the engine's
 * reply. Both public methods go through Send, which makes a new link for each call and runs under
 * Guard.
 */
#include "KxObjectRegister.h"

#include "KxCommandSets.h"
#include "KxConnectOrStart.h"
#include "KxFolderInformation.h"
#include "KxParamList.h"
#include "KxPipeEngineLink.h"
#include "KxVariant.h"

using namespace Kx;

CObjectRegister::CObjectRegister()
{
    StartCounted();
}

Result CObjectRegister::RegisterPlugin(Guid category, Guid classId, IKxParamList* parameters)
{
    return Send(Cmd::kRegisterPlugin, category, classId, true, parameters);
}

Result CObjectRegister::UnregisterPlugin(Guid category, Guid classId)
{
    return Send(Cmd::kUnregisterPlugin, category, classId, false, nullptr);
}

Result CObjectRegister::Send(const KxCmdId& key, const Guid& category, const Guid& classId, bool withPath,
                             IKxParamList* parameters)
{
    return Guard([&]() -> Result {
        CKxPipeEngineLink link;
        CKxFolderWin folders;
        CheckResult(ConnectOrStartEngine(link, folders));
        CKxPtr<CKxCommand> command;
        command.Attach(new CKxCommand(key)); // synchronous, the record's time-out
        CKxVariant value(category);
        CheckResult(command->SetParam(Cmd::kParamCategory, &value));
        // The path is read at send time, so SetModulePath has to come before the first
        // registration; unregistering goes without it.
        if (withPath) {
            CheckResult(value.SetText(m_modulePath.c_str()));
            CheckResult(command->SetParam(Cmd::kParamModulePath, &value));
        }
        CheckResult(value.SetGuid(classId));
        CheckResult(command->SetParam(Cmd::kParamObjectId, &value));
        if (parameters) {
            CheckResult(value.SetObjectRecord(0, IID_IKxParamList, parameters));
            CheckResult(command->SetParam(Cmd::kParamParamList, &value));
        }
        const Result sent = link.SendCommand(command.Get());
        link.Disconnect();
        // The command's status counts only once the send succeeded; otherwise the send's own
        // failure is returned.
        return Succeeded(sent) ? static_cast<Result>(command->GetStatus()) : sent;
    });
}
