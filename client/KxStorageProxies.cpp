/*
 * Turns search and change-log calls into engine commands and turns the replies into counts,
 * objects and times. A begin sends the object's ids without a context, and TakeBeginReply stores
 * the context id and result count from the reply. Next, reset and end then go through
 * ContextCommand, which puts that id into the command. The reply is read from the same command
 * object that was sent, so it is valid only after the send has succeeded. Bodies run inside Guard,
 * so a failed CheckResult at any step becomes the method's answer.
 */
#include "KxStorageProxies.h"

#include "KxClientParams.h"
#include "KxCommandSets.h"
#include "KxGenObject.h"
#include "KxObjectFactory.h"

using namespace Kx;
using namespace Kx::Client;

namespace {

// Times are unsigned in the interface but signed in the variant. The cast keeps the bits and
// ReadTime reverses it, so 2^64-1 travels as -1 and comes back as 2^64-1.
Result SetTime(IKxCommand* command, uint32_t id, uint64_t value)
{
    CKxVariant v;
    CheckResult(v.SetDateTimeValue(static_cast<int64_t>(value)));
    return command->SetParam(id, &v);
}

Result ReadTime(IKxCommand* reply, uint32_t id, uint64_t* out)
{
    int64_t value = 0;
    // Read into a local first, so a missing or mistyped time leaves *out as the caller had it.
    CheckResult(ReadReply(reply, id, &IKxVariant::GetDateTimeValue, &value));
    *out = static_cast<uint64_t>(value);
    return KX_OK;
}

} // namespace

// ---- shared --------------------------------------------------------------------------

Result CKxContextProxy::TakeBeginReply(IKxCommand* reply)
{
    // The context id is stored before the count is read, so a begin that fails for lack of a count
    // still leaves an id that an end can send. A reply without an id keeps the previous m_context,
    // which is 0 on a new proxy.
    uint64_t context = 0;
    if (Succeeded(ReadReply(reply, Cmd::kParamContextHandle, &IKxVariant::GetUInt64, &context)))
        m_context = context;
    return ReadReply(reply, Cmd::kParamCount, &IKxVariant::GetUInt32, &m_resultCount);
}

Result CKxContextProxy::Count(uint32_t* out)
{
    if (!out)
        return EKX_INVALID_PARAMETER;
    // The stored count outlives the link, so this test is what makes a count after the end fail.
    // No command is sent; before the first begin the answer is 0.
    if (!m_link.Linked())
        return EKX_INVALID_HANDLE;
    *out = m_resultCount;
    return KX_OK;
}

// A failure here leaves through CheckResult and not as a null pointer, so call this only inside
// Guard.
CKxPtr<CKxCommand> CKxContextProxy::ContextCommand(const Guid& set, uint32_t code)
{
    CKxPtr<CKxCommand> command = NewCommand({set, code});
    CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
    return command;
}

// ---- search --------------------------------------------------------------------------

CKxObjectSearch::CKxObjectSearch(const Guid& storageId, const Guid& objectId, IKxCmdPipe* pipe, uint32_t handle)
    : CKxContextProxy(storageId, objectId, pipe, handle)
{
}

Result CKxObjectSearch::SearchObjectsBegin(IKxRuleList* rules, CKxSearchContext**)
{
    return Guard([&]() -> Result {
        if (!rules)
            return EKX_INVALID_PARAMETER;
        m_position = 0;
        CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetSearch, Cmd::Search::kBegin});
        CheckResult(SetValue(command.Get(), Cmd::kParamStorageId, m_link.StorageId()));
        CheckResult(SetValue(command.Get(), Cmd::kParamObjectId, m_link.ObjectId()));
        CheckResult(SetRecord(command.Get(), Cmd::kParamRuleList, IID_IKxRuleList, rules));
        CheckResult(m_link.Send(command.Get()));
        return TakeBeginReply(command.Get());
    });
}

Result CKxObjectSearch::GetCount(CKxSearchContext*, uint32_t* out) { return Count(out); }

Result CKxObjectSearch::SearchObjectsNext(CKxSearchContext*, IKxObject** out)
{
    return Guard([&]() -> Result {
        // Refused before the send, so a call with no place for the result does not use up an entry
        // in the engine.
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = ContextCommand(Cmd::kSetSearch, Cmd::Search::kNext);
        CheckResult(m_link.Send(command.Get()));
        CKxPtr<IKxVariant> record;
        CheckResult(command->GetParam(Cmd::kParamObject, record.ResetForOutput()));
        uint32_t session = 0;
        CheckResult(m_link.SessionHandle(&session));
        return MakeDeliveredObject(record.Get(), session, out);
    });
}

Result CKxObjectSearch::SearchObjectsReset(CKxSearchContext*)
{
    return Guard([&]() -> Result {
        m_position = 0;
        CKxPtr<CKxCommand> command = ContextCommand(Cmd::kSetSearch, Cmd::Search::kReset);
        return m_link.Send(command.Get());
    });
}

Result CKxObjectSearch::SearchObjectsEnd(CKxSearchContext*)
{
    return Guard([&]() -> Result {
        m_position = 0;
        CKxPtr<CKxCommand> command = ContextCommand(Cmd::kSetSearch, Cmd::Search::kEnd);
        // The result is held, not checked, so that a failed send still reaches the Drop below.
        const Result r = m_link.Send(command.Get());
        m_link.Drop();
        return r;
    });
}

// ---- change log ------------------------------------------------------------------------

CKxChangeLog::CKxChangeLog(const Guid& storageId, const Guid& objectId, IKxCmdPipe* pipe, uint32_t handle)
    : CKxContextProxy(storageId, objectId, pipe, handle)
{
}

Result CKxChangeLog::EnumChangeLogBegin(uint64_t anchor, CKxChangeLogContext**, Guid parentId)
{
    return Guard([&]() -> Result {
        m_position = 0;
        CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetChangeLog, Cmd::ChangeLog::kBegin});
        CheckResult(SetValue(command.Get(), Cmd::kParamStorageId, m_link.StorageId()));
        CheckResult(SetValue(command.Get(), Cmd::kParamObjectId, m_link.ObjectId()));
        CheckResult(SetTime(command.Get(), Cmd::kParamTime, anchor));
        CheckResult(SetValue(command.Get(), Cmd::kParamParentId, parentId));
        CheckResult(m_link.Send(command.Get()));
        return TakeBeginReply(command.Get());
    });
}

Result CKxChangeLog::GetCount(CKxChangeLogContext*, uint32_t* out) { return Count(out); }

Result CKxChangeLog::EnumChangeLogNext(CKxChangeLogContext*, uint32_t* kind, uint64_t* timestamp, IKxObject** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = ContextCommand(Cmd::kSetChangeLog, Cmd::ChangeLog::kNext);
        CheckResult(m_link.Send(command.Get()));
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        CheckResult(object->Initialize());
        // The entry is loaded before kind, timestamp or out is written: a bad record leaves all
        // three untouched, and the smart pointer frees the half-made object.
        CheckResult(LoadReplyRecord(command.Get(), Cmd::kParamObject, static_cast<IKxObject*>(object.Get())));
        uint32_t k = 0;
        if (kind && Succeeded(ReadReply(command.Get(), Cmd::kParamKind, &IKxVariant::GetUInt32, &k)))
            *kind = k;
        uint64_t time = 0;
        if (timestamp && Succeeded(ReadTime(command.Get(), Cmd::kParamTime, &time)))
            *timestamp = time;
        *out = static_cast<IKxObject*>(object.Detach());
        return KX_OK;
    });
}

Result CKxChangeLog::EnumChangeLogReset(CKxChangeLogContext*)
{
    return Guard([&]() -> Result {
        m_position = 0;
        CKxPtr<CKxCommand> command = ContextCommand(Cmd::kSetChangeLog, Cmd::ChangeLog::kReset);
        return m_link.Send(command.Get());
    });
}

Result CKxChangeLog::EnumChangeLogEnd(CKxChangeLogContext*, uint64_t* anchor)
{
    // The outcome is kept in r so that the Drop after the Guard runs on every path, including a
    // failed CheckResult.
    const Result r = Guard([&]() -> Result {
        if (!m_link.Linked())
            return EKX_INVALID_HANDLE;
        // Without an anchor to write back the call is refused, but the
        // engine's context still ends: the link goes below either way.
        CKxPtr<CKxCommand> command = ContextCommand(Cmd::kSetChangeLog, Cmd::ChangeLog::kEnd);
        // A null anchor is sent as 0, because the command must still go out to end the context.
        CheckResult(SetTime(command.Get(), Cmd::kParamTime, anchor ? *anchor : 0));
        const Result sent = m_link.Send(command.Get());
        // Tested before the send's result, so a null anchor gives EKX_INVALID_PARAMETER even when
        // the send failed too.
        if (!anchor)
            return EKX_INVALID_PARAMETER;
        CheckResult(sent);
        uint64_t next = 0;
        CheckResult(ReadTime(command.Get(), Cmd::kParamTime, &next));
        *anchor = next;
        return KX_OK;
    });
    m_position = 0;
    m_link.Drop();
    return r;
}
