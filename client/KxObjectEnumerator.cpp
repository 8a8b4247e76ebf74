/*
 * Walks the children of one engine object over a session pipe, singly by index or in batches, and
 * turns each reply into client-side objects. Two positions are tracked: the caller's read
 * position, and the engine's batch position together with whether it is known. Single fetches name
 * their index, while batch fetches continue from the engine's position and so move it first when
 * the two differ. EnumObjectsBegin supplies the context handle and the count used later, and
 * EnumObjectsEnd gives up the handle and the pipe. The helpers at the end run a begun enumeration
 * through to collect children or find one.
 */
#include "KxObjectEnumerator.h"

#include "KxClientParams.h"
#include "KxCommandSets.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxObjectFactory.h"
#include "KxObjectList.h"
#include "KxParamList.h"

using namespace Kx;
using namespace Kx::Client;

// The handle is already open on this pipe and becomes this object's to release, either in
// EnumObjectsEnd or in the destructor.
CKxObjectEnumerator::CKxObjectEnumerator(const Guid& storageId, const Guid& objectId, IKxCmdPipe* pipe,
                                         uint32_t handle)
    : m_sid(storageId), m_oid(objectId), m_pipe(pipe), m_handle(handle)
{
}

CKxObjectEnumerator::~CKxObjectEnumerator()
{
    // EnumObjectsEnd clears the pipe after releasing the handle, so the handle is not released
    // twice.
    if (m_pipe)
        IgnoreResult(m_pipe->ReleaseObject(m_handle)); // the engine drops it with the session otherwise
}

Result CKxObjectEnumerator::Send(IKxCommand* command)
{
    // The pipe is gone once the enumeration has ended; commands sent after that fail here and not
    // in the engine.
    if (!m_pipe)
        return EKX_INVALID_HANDLE;
    return m_pipe->SendCommand(m_handle, command);
}

// Has no Guard of its own: both callers run it inside theirs. The pipe must be set, which holds
// because a Send through it has just succeeded.
Result CKxObjectEnumerator::FetchResult(CKxCommand* reply, IKxObject** out)
{
    // Read where the reply holds it, not from a copy.
    CKxVariant* record = reply->FindParam(Cmd::kParamObject);
    if (!record)
        return EKX_PROP_ID_NOT_FOUND;
    uint32_t session = 0;
    // The session's id goes into the delivered object along with the record, so the object can be
    // traced to the session it came through.
    CheckResult(m_pipe->GetSessionHandle(&session));
    return MakeDeliveredObject(record, session, out);
}

// Fetches one child by id under this parent. It uses neither the context handle nor a position, so
// it does not disturb a walk in progress.
Result CKxObjectEnumerator::GetObject(Guid childId, IKxObject** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kGetObject});
        CheckResult(SetValue(command.Get(), Cmd::kParamStorageId, m_sid));
        CheckResult(SetValue(command.Get(), Cmd::kParamParentId, m_oid));
        CheckResult(SetValue(command.Get(), Cmd::kParamObjectId, childId));
        CheckResult(Send(command.Get()));
        return FetchResult(command.Get(), out);
    });
}

// Starts or restarts the listing and blocks until the engine has answered. The context output is
// ignored, since the state lives in this object. With a sink, notifications reach it from the
// pipe's notification thread while this call waits, and the sink is let go before the call
// returns.
Result CKxObjectEnumerator::EnumObjectsBegin(uint32_t flags, IKxObjectEnumeratorNtf* sink, IKxParamList* options,
                                             CKxEnumContext**)
{
    return Guard([&]() -> Result {
        if (!m_pipe)
            return EKX_INVALID_HANDLE;
        if (sink) {
            {
                std::lock_guard<std::mutex> lock(m_sinkLock);
                // Set before the listener is added, because a notification may arrive as soon as
                // it is.
                m_sink = sink;
            }
            const Result added = m_pipe->AddListener(m_handle, static_cast<IKxCmdPipeNtf*>(this));
            if (Failed(added)) {
                std::lock_guard<std::mutex> lock(m_sinkLock);
                m_sink.Release();
                return added;
            }
        }
        m_position = 0;
        m_batchPositionKnown = false;
        // This inner Guard turns a failure at any step into a result, so the listener and the sink
        // are still removed below.
        const Result r = Guard([&]() -> Result {
            CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kBegin}, LongCommandTimeoutMs());
            CheckResult(SetValue(command.Get(), Cmd::kParamStorageId, m_sid));
            CheckResult(SetValue(command.Get(), Cmd::kParamObjectId, m_oid));
            CheckResult(SetUInt32Param(command.Get(), Cmd::kParamFlags, flags));
            CheckResult(SetValue(command.Get(), Cmd::kParamNotify, sink != nullptr));
            if (options) {
                CKxVariant record;
                CheckResult(record.SetObjectRecord(16, IID_IKxParamList, options));
                CheckResult(command->SetParam(Cmd::kParamParamList, &record));
            }
            CheckResult(Send(command.Get()));
            // A begun enumeration stands at its first child, which holds even if reading the rest
            // of the reply fails.
            m_batchPosition = 0;
            m_batchPositionKnown = true;
            CKxPtr<IKxVariant> value;
            // The context handle may be absent, which leaves the old value in place; the count is
            // required, and without it the begin fails.
            if (Succeeded(command->GetParam(Cmd::kParamContextHandle, value.ResetForOutput())))
                CheckResult(value->GetUInt64(&m_context));
            CheckResult(command->GetParam(Cmd::kParamCount, value.ResetForOutput()));
            return value->GetUInt32(&m_resultCount);
        });
        if (sink) {
            // Waits for a notification still being handed to the sink.
            IgnoreResult(m_pipe->RemoveListener(m_handle)); // always succeeds
            // Taken only after RemoveListener has returned. OnNotification takes this lock inside
            // a routed call, so holding it while waiting for that call would deadlock.
            std::lock_guard<std::mutex> lock(m_sinkLock);
            m_sink.Release();
        }
        return r;
    });
}

Result CKxObjectEnumerator::OnNotification(IKxCommand* notification)
{
    return Guard([&]() -> Result {
        if (!notification)
            return EKX_INVALID_POINTER;
        CKxPtr<IKxObjectEnumeratorNtf> sink;
        {
            std::lock_guard<std::mutex> lock(m_sinkLock);
            // Copied under the lock and called without it: the sink may take its time, and the
            // extra reference keeps it alive meanwhile.
            sink = m_sink;
        }
        if (!sink)
            return KX_OK;
        KxCmdId key;
        CheckResult(notification->GetCommandId(&key));
        // Notifications of other command sets, and unknown codes of this one, are accepted without
        // reaching the sink.
        if (key.commandSet != Cmd::kSetEnumerator)
            return KX_OK;
        if (key.code == Cmd::Enumerator::kNtfProgress) {
            CKxPtr<IKxVariant> value;
            CheckResult(notification->GetParam(Cmd::kParamProgressValue, value.ResetForOutput()));
            uint32_t count = 0;
            CheckResult(value->GetUInt32(&count));
            return sink->OnEnumProgress(count);
        }
        if (key.code == Cmd::Enumerator::kNtfResult) {
            CKxPtr<IKxVariant> record;
            CheckResult(notification->GetParam(Cmd::kParamObject, record.ResetForOutput()));
            // The child is built locally and filled from the record, so the sink gets an ordinary
            // object and not the notification itself.
            CKxPtr<CKxGenObject> object(new CKxGenObject());
            CheckResult(object->Initialize());
            uint32_t cls = 0;
            Guid type;
            CheckResult(record->GetObjectRecord(&cls, &type, static_cast<IKxObject*>(object.Get())));
            const Result answer = sink->OnEnumResult(object.Get());
            // The notification is emptied only after the sink has seen the object. The sink's
            // answer is kept across the reset and returned, unless the reset itself fails.
            CheckResult(notification->Reset());
            return answer;
        }
        return KX_OK;
    });
}

// Answers the count the engine gave at the begin; fetching children does not lower it.
Result CKxObjectEnumerator::GetCount(CKxEnumContext*, uint32_t* out)
{
    if (!out)
        return EKX_INVALID_PARAMETER;
    if (!m_pipe)
        return EKX_INVALID_HANDLE;
    *out = m_resultCount;
    return KX_OK;
}

Result CKxObjectEnumerator::GetObjectIds(CKxEnumContext*, IKxGuidList**) { return EKX_NOT_IMPLEMENTED; }

// The index the next fetch will ask for, so 0 after a begin or a reset.
Result CKxObjectEnumerator::GetPosition(CKxEnumContext*, uint32_t* out)
{
    if (!out)
        return EKX_INVALID_PARAMETER;
    if (!m_pipe)
        return EKX_INVALID_HANDLE;
    *out = m_position;
    return KX_OK;
}

// Moves only the engine's batch position; the caller's read position is left to the callers of
// this method.
Result CKxObjectEnumerator::MoveEngineTo(uint32_t position)
{
    return Guard([&]() -> Result {
        // Cleared before sending, so that a failure at any step leaves the position marked unknown
        // and the next batch moves the engine again.
        m_batchPositionKnown = false;
        CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kSetPosition});
        CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamPosition, position));
        const Result r = Send(command.Get());
        // Refused (past the end) the engine stays where it was, which is
        // not known here either way.
        if (Succeeded(r)) {
            m_batchPosition = position;
            m_batchPositionKnown = true;
        }
        return r;
    });
}

Result CKxObjectEnumerator::SetPosition(CKxEnumContext*, uint32_t position)
{
    const Result r = MoveEngineTo(position);
    // A refused move keeps the old read position.
    if (Succeeded(r))
        m_position = position;
    return r;
}

Result CKxObjectEnumerator::EnumObjectsNext(CKxEnumContext* ctx, IKxObject** out)
{
    if (!m_pipe)
        return EKX_INVALID_HANDLE;
    // The position advances whatever the fetch answers: a call at 4 asks for index 4 and leaves 5,
    // even if index 4 fails. The engine's batch position is not updated, which EnumObjectsNextN
    // notices by comparing the two.
    const uint32_t index = m_position++;
    return EnumObjectsNextAt(ctx, index, out);
}

// Fetches the child at a given index without touching the read position.
Result CKxObjectEnumerator::EnumObjectsNextAt(CKxEnumContext*, uint32_t index, IKxObject** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt});
        CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamPosition, index));
        CheckResult(Send(command.Get()));
        // Held here until the resources are stored, so a failure releases the object and leaves
        // *out unset.
        CKxPtr<IKxObject> object;
        CheckResult(FetchResult(command.Get(), object.ResetForOutput()));
        CKxPtr<IKxVariant> resources;
        // The resource ids are optional. When present they are kept in the object's own copy, with
        // no write to the engine.
        if (Succeeded(command->GetParam(Cmd::kParamResourceIds, resources.ResetForOutput())))
            CheckResult(object->SetPropertyImpl(kKeySupportedResources, resources.Get(), kLocationOwn));
        *out = object.Detach();
        return KX_OK;
    });
}

Result CKxObjectEnumerator::EnumObjectsNextN(CKxEnumContext*, uint32_t count, IKxObjectList** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        if (!m_pipe)
            return EKX_INVALID_HANDLE;
        // The engine has to be moved only when its position is unknown or differs. After a begin
        // and one EnumObjectsNext the read position is 1 and the batch position 0, so a move to 1
        // is sent; successive batches need none.
        if (!m_batchPositionKnown || m_batchPosition != m_position) {
            const Result moved = MoveEngineTo(m_position);
            if (moved == EKX_OUT_OF_RANGE) {
                // No result at the read position: the batch there is empty.
                CKxPtr<CKxObjectList> none(new CKxObjectList());
                *out = static_cast<IKxObjectList*>(none.Detach());
                return KX_OK;
            }
            CheckResult(moved);
        }
        // Until the batch has arrived whole the engine may have moved on by
        // any part of it.
        m_batchPositionKnown = false;
        CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kNextList});
        CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
        CheckResult(SetUInt32Param(command.Get(), Cmd::kParamCount, count));
        CheckResult(Send(command.Get()));
        // The batch is read where the reply holds it, not from a copy.
        CKxVariant* record = command->FindParam(Cmd::kParamObjectList);
        if (!record)
            return EKX_PROP_ID_NOT_FOUND;
        uint32_t session = 0;
        CheckResult(m_pipe->GetSessionHandle(&session));
        CKxPtr<IKxObjectList> list;
        CheckResult(MakeDeliveredList(record, session, list.ResetForOutput()));
        // The engine's position after the batch, past any child it passed
        // over; an engine that does not say has moved by the list's length.
        uint32_t position = 0;
        CKxVariant* after = command->FindParam(Cmd::kParamPosition);
        // With the read position at 10 and a list of 3, an engine that reports 15 moves it to 15;
        // one that reports nothing moves it to 13.
        if (after && Succeeded(after->GetUInt32(&position)))
            m_position = position;
        else
            m_position += list->GetCount();
        // Both positions agree again, so the next batch can follow without a move.
        m_batchPosition = m_position;
        m_batchPositionKnown = true;
        *out = list.Detach();
        return KX_OK;
    });
}

Result CKxObjectEnumerator::EnumObjectsReset(CKxEnumContext*)
{
    return Guard([&]() -> Result {
        // The read position returns to 0 even if the engine refuses the reset. The batch position
        // then stays unknown, and the next batch sends a move to 0.
        m_position = 0;
        m_batchPositionKnown = false;
        CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kReset});
        CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
        CheckResult(Send(command.Get()));
        m_batchPosition = 0;
        m_batchPositionKnown = true;
        return KX_OK;
    });
}

// Ends the listing and lets go of the handle and the pipe, even if the engine refuses the end
// command, whose result is the answer. Afterwards fetches and GetCount answer EKX_INVALID_HANDLE,
// and so does a second end.
Result CKxObjectEnumerator::EnumObjectsEnd(CKxEnumContext*)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kEnd});
        CheckResult(SetValue(command.Get(), Cmd::kParamContextHandle, m_context));
        const Result r = Send(command.Get());
        m_position = 0;
        if (m_pipe) {
            IgnoreResult(m_pipe->ReleaseObject(m_handle)); // the session lets it go when it ends otherwise
            m_pipe.Release();
        }
        return r;
    });
}

// Makes an empty client object from the class and type alone, marked with this session; no command
// is sent, and the other ids are ignored.
Result CKxObjectEnumerator::AllocateObject(Guid, uint32_t cls, Guid type, Guid, IKxObject** out)
{
    return Guard([&]() -> Result {
        if (!out || !m_pipe)
            return EKX_INVALID_PARAMETER;
        uint32_t session = 0;
        CheckResult(m_pipe->GetSessionHandle(&session));
        return MakeClientObject(cls, type, session, out);
    });
}

Result CKxObjectEnumerator::InitializeObject(IKxObject*) { return KX_OK; }

namespace {

// Fetches the rest of a begun enumeration in batches, handing each child to
// `take`, which answers whether the walk goes on (KX_OK with *done false) or
// ends with its answer. Only the end of the list (an empty batch, or the
// engine's end-of-list answer) ends the walk quietly (KX_OK); any other
// failure of a fetch is the answer.
template <class Take>
Result EachChild(IKxObjectEnumerator* enumerator, Take take)
{
    // The walk starts at the enumerator's current read position, so children already fetched are
    // not seen again.
    if (!enumerator)
        return EKX_INVALID_HANDLE;
    return Guard([&]() -> Result {
        for (;;) {
            CKxPtr<IKxObjectList> batch;
            const Result next = enumerator->EnumObjectsNextN(nullptr, kChildBatch, batch.ResetForOutput());
            if (next == EKX_ALL_LISTED)
                return KX_OK;
            if (Failed(next))
                return next;
            // A success without a list is treated as a failure, so the walk does not pass it off
            // as the end.
            if (!batch)
                return EKX_INVALID_POINTER;
            const uint32_t count = batch->GetCount();
            if (count == 0)
                return KX_OK;
            for (uint32_t i = 0; i < count; ++i) {
                CKxPtr<IKxObject> child;
                CheckResult(batch->GetAt(i, child.ResetForOutput()));
                bool done = false;
                const Result taken = take(child.Get(), &done);
                // Stopping in mid-batch leaves the enumerator positioned after the whole batch,
                // not after the child that ended the walk.
                if (Failed(taken) || done)
                    return taken;
            }
        }
    });
}

} // namespace

// Appends to what the list already holds and never stops early. If a later fetch fails, the
// children added so far remain in it.
Result CollectChildren(IKxObjectEnumerator* enumerator, CKxObjectList& list)
{
    return EachChild(enumerator, [&](IKxObject* child, bool*) { return list.Add(child); });
}

// Stops at the first child of the given type whose format also matches; GUID_NULL as format
// accepts any. When none matches the answer is still KX_OK and *found is untouched, so the caller
// must set it to null beforehand and test it afterwards.
Result FindChild(IKxObjectEnumerator* enumerator, const Guid& type, const Guid& format, IKxObject** found)
{
    return EachChild(enumerator, [&](IKxObject* child, bool* done) -> Result {
        Guid childType, childFormat;
        CheckResult(child->GetType(&childType));
        CheckResult(child->GetFormat(&childFormat));
        *done = childType == type && (format == GUID_NULL || childFormat == format);
        // The query gives the caller a reference of its own, because the walk drops its reference
        // to the child as it ends.
        return *done ? child->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(found)) : KX_OK;
    });
}
