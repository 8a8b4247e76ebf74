/*
 * Builds one notification command for each engine callback and sends it through the session's end
 * point. A callback first tests the session pointer, so that an unlinked notifier builds nothing,
 * then has Make fill the header, adds its parameters and ends in Send. The command set and code
 * tell the client which callback ran; the handle tells it which object is meant. A parameter that
 * cannot be set ends the callback with that error before anything is sent.
 */
#include "KxSessionNotifier.h"

#include "KxCommandSets.h"
#include "KxIPCServer.h"
#include "KxParamList.h"
#include "KxSessionParams.h"
#include "KxString.h"

#include <mutex>

using namespace Kx;

// The interface id is only kept for InterfaceId(); the notifications built here do not carry it. A
// null session makes a notifier that behaves as an unlinked one from the start.
CKxSessionNotifier::CKxSessionNotifier(CKxIPCServer* session, uint32_t handle, const Guid& iid)
    : m_session(session), m_handle(handle), m_iid(iid)
{
}

// Must not be called on a thread that is inside Send: that thread's own shared hold would keep the
// exclusive lock from being granted. A second call changes nothing.
void CKxSessionNotifier::Unlink()
{
    std::unique_lock<std::shared_mutex> hold(m_linkLock);
    m_session = nullptr;
}

// The handle and direction are the same for each notification; only the key, call mode and status
// vary. Callers that report no outcome leave the status at 0.
CKxPtr<CKxCommand> CKxSessionNotifier::Make(const KxCmdId& key, uint8_t callMode, int32_t status)
{
    CKxPtr<CKxCommand> notification;
    notification.Attach(new CKxCommand(key)); // made with its first reference
    // The header setters of a fresh record only store their values.
    IgnoreResult(notification->SetObjectHandle(m_handle));
    IgnoreResult(notification->SetDirection(kCmdNotification));
    IgnoreResult(notification->SetCallMode(callMode));
    IgnoreResult(notification->SetStatus(status));
    return notification;
}

Result CKxSessionNotifier::Send(CKxCommand* notification)
{
    // Shared, so that engine threads reporting at the same time do not shut each other out here;
    // only Unlink needs the lock alone.
    std::shared_lock<std::shared_mutex> hold(m_linkLock);
    // Read again although the callback has tested it: Unlink may have run while the command was
    // being built.
    CKxIPCServer* session = m_session.load();
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return session->SendNotification(notification);
}

Result CKxSessionNotifier::AddRecord(CKxCommand* notification, IKxObject* object)
{
    // No object is not an error: the notification still goes out, just without a record.
    if (!object)
        return Kx::KX_OK;
    return SetObjectParam(notification, Cmd::kParamObject, object, RecordId::Oid);
}

Result CKxSessionNotifier::OnEnumProgress(uint32_t count)
{
    return Guard([&]() -> Result {
        if (!m_session)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxCommand> n = Make({Cmd::kSetEnumerator, Cmd::Enumerator::kNtfProgress}, kCmdSynchronous);
        CheckResult(SetUInt32Param(n.Get(), Cmd::kParamProgressValue, count));
        return Send(n.Get());
    });
}

Result CKxSessionNotifier::OnEnumResult(IKxObject* object)
{
    return Guard([&]() -> Result {
        if (!m_session)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxCommand> n = Make({Cmd::kSetEnumerator, Cmd::Enumerator::kNtfResult}, kCmdSynchronous);
        CheckResult(AddRecord(n.Get(), object));
        return Send(n.Get());
    });
}

// Two results meet here. The outcome of the item travels to the client as the command's status,
// while the return value is what the send gave. An item that failed with -5 is sent with status
// -5, and the call can still succeed.
Result CKxSessionNotifier::Commit(uint32_t code, int32_t result, IKxObject* object)
{
    return Guard([&]() -> Result {
        if (!m_session)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxCommand> n = Make({Cmd::kSetObjectManager, code}, kCmdSynchronous, result);
        CheckResult(AddRecord(n.Get(), object));
        return Send(n.Get());
    });
}

// A copy or move is reported by its two ids alone, with no object record. Both are sent as given,
// also when the result is a failure.
Result CKxSessionNotifier::CommitIds(uint32_t code, int32_t result, const Guid& sourceId, const Guid& newId)
{
    return Guard([&]() -> Result {
        if (!m_session)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxCommand> n = Make({Cmd::kSetObjectManager, code}, kCmdSynchronous, result);
        CheckResult(SetGuidParam(n.Get(), Cmd::kParamSourceObjectId, sourceId));
        CheckResult(SetGuidParam(n.Get(), Cmd::kParamTargetObjectId, newId));
        return Send(n.Get());
    });
}

Result CKxSessionNotifier::OnCommitAdded(int32_t result, IKxObject* object)
{
    return Commit(Cmd::ObjectManager::kNtfAdded, result, object);
}

Result CKxSessionNotifier::OnCommitUpdated(int32_t result, IKxObject* object)
{
    return Commit(Cmd::ObjectManager::kNtfUpdated, result, object);
}

Result CKxSessionNotifier::OnCommitDeleted(int32_t result, IKxObject* object)
{
    return Commit(Cmd::ObjectManager::kNtfDeleted, result, object);
}

Result CKxSessionNotifier::OnCommitRecovered(int32_t result, IKxObject* object)
{
    return Commit(Cmd::ObjectManager::kNtfRecovered, result, object);
}

Result CKxSessionNotifier::OnCommitCopied(int32_t result, Guid sourceId, Guid newId)
{
    return CommitIds(Cmd::ObjectManager::kNtfCopied, result, sourceId, newId);
}

Result CKxSessionNotifier::OnCommitMoved(int32_t result, Guid sourceId, Guid newId)
{
    return CommitIds(Cmd::ObjectManager::kNtfMoved, result, sourceId, newId);
}

Result CKxSessionNotifier::OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name)
{
    return Guard([&]() -> Result {
        if (!m_session)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxCommand> n = Make({Cmd::kSetObjectManager, Cmd::ObjectManager::kNtfItemProgress},
                                    kCmdSynchronous);
        CheckResult(SetUInt32Param(n.Get(), Cmd::kParamKind, kind));
        CheckResult(SetUInt32Param(n.Get(), Cmd::kParamProgressValue, value));
        // Only the transfer kinds carry the item's name.
        if (name && kind >= 2 && kind <= 4) {
            const char16_t* chars = name->GetBuffer();
            // Copied by length first, so that c_str() below ends in a terminator even if the
            // name's own buffer does not.
            const std::u16string text(chars ? chars : u"", name->GetLength());
            CKxVariant v(text.c_str());
            CheckResult(n->SetParam(Cmd::kParamModulePath, &v));
        }
        return Send(n.Get());
    });
}

// Sent asynchronously, unlike the other callbacks here, so the result should not be taken as the
// client's decision about the change.
Result CKxSessionNotifier::ObjectChange(uint32_t code, IKxObject* object)
{
    return Guard([&]() -> Result {
        if (!m_session)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxCommand> n = Make({Cmd::kSetObjectNotify, code}, kCmdAsynchronous);
        CheckResult(AddRecord(n.Get(), object));
        return Send(n.Get());
    });
}

Result CKxSessionNotifier::OnObjectAdded(IKxObject* object)
{
    return ObjectChange(Cmd::ObjectNotify::kAdded, object);
}

Result CKxSessionNotifier::OnObjectUpdated(IKxObject* object)
{
    return ObjectChange(Cmd::ObjectNotify::kUpdated, object);
}

Result CKxSessionNotifier::OnObjectDeleted(IKxObject* object)
{
    return ObjectChange(Cmd::ObjectNotify::kDeleted, object);
}

// The key comes from the caller, and the same command object carries the parameters out and the
// answer back.
Result CKxSessionNotifier::OnCommand(KxCmdId key, IKxParamList* parameters)
{
    return Guard([&]() -> Result {
        if (!m_session)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxCommand> n = Make(key, kCmdSynchronous);
        if (parameters)
            CheckResult(CopyParams(parameters, n.Get()));
        const Result r = Send(n.Get());
        // The caller's list is replaced only after a successful send; after a failed one it still
        // holds what was passed in.
        if (Succeeded(r) && parameters) {
            // Cleared first, so that a parameter the answer lacks does not linger from the
            // request.
            CheckResult(parameters->Clear());
            CheckResult(CopyParams(n.Get(), parameters));
        }
        // Returns the send's own result rather than a plain KX_OK, so that a success code other
        // than KX_OK is kept.
        return r;
    });
}

// The percentage is passed on as given, not worked out from the byte counts. With percent 25,
// total 400 and done 100, all three numbers are sent, each under its own parameter id.
Result CKxSessionNotifier::OnDataTransferred(uint32_t kind, uint32_t percent, uint64_t total, uint64_t done)
{
    return Guard([&]() -> Result {
        if (!m_session)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxCommand> n = Make({Cmd::kSetResourceStream, Cmd::ResourceStream::kNtfDataTransferred},
                                    kCmdSynchronous);
        CheckResult(SetUInt32Param(n.Get(), Cmd::kParamTransferValue, kind));
        CheckResult(SetUInt32Param(n.Get(), Cmd::kParamProgressValue, percent));
        CheckResult(SetUInt64Param(n.Get(), Cmd::kParamBytesDone, done));
        CheckResult(SetUInt64Param(n.Get(), Cmd::kParamBytesTotal, total));
        return Send(n.Get());
    });
}
