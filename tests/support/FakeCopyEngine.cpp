/*
 * Copies or moves objects into a destination container by queueing them in one change set of that
 * container's object manager and committing it with a sink of its own. During the commit the sink
 * turns the added notices of the queued objects into copied or moved notices for the caller's
 * sink; for a move it also has the source deleted or the failure recorded. Percentages are scaled
 * to the slice of the whole progress that the call was given. Bulk calls leave a record in
 * copyCalls, failed ones included, while single adds are only counted.
 */
#include "FakeCopyEngine.h"

#include "KxListItf.h"
#include "KxObjectManagerItf.h"
#include "KxVariant.h"

#include <algorithm>

namespace KxTest {

namespace {

// The engine's sink of one nested change set.
class CopySink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    // Both lists are taken by value, so the sink keeps its own copies and a later change to the
    // engine's mediaTypes does not reach a running commit.
    CopySink(IKxObjectManagerNtf* outer, IKxObject* source, IKxStorageSession* session, bool move, uint8_t start,
             uint8_t share, std::vector<Kx::Guid> ids, std::vector<Kx::Guid> media)
        : m_outer(outer), m_source(source), m_session(session), m_move(move), m_start(start), m_share(share),
          m_ids(std::move(ids)), m_media(std::move(media))
    {
    }

    // Recognises a queued object by the original id among the added object's properties. If that
    // id is missing or not one of the queued ids, the notice goes on unchanged as an add.
    Kx::Result OnCommitAdded(int32_t result, IKxObject* object) override
    {
        return Kx::Guard([&]() -> Kx::Result {
            CKxPtr<IKxVariant> original;
            Kx::Guid from;
            // An original id that is no GUID names none of the copied objects.
            if (object && Kx::Succeeded(object->GetPropertyImpl(Kx::kKeyOriginalOid, original.ResetForOutput(), 1))
                && original && Kx::Failed(original->GetGuid(&from)))
                from = Kx::Guid();
            // A null object leaves the id null and returns here, so the code below may use the
            // object without a check.
            if (from.IsNull() || std::find(m_ids.begin(), m_ids.end(), from) == m_ids.end())
                return m_outer ? m_outer->OnCommitAdded(result, object) : Kx::KX_OK;
            Kx::Guid added;
            Kx::CheckResult(object->GetOid(&added));
            if (!m_move)
                return m_outer ? m_outer->OnCommitCopied(result, from, added) : Kx::KX_OK;
            Kx::Result reported = static_cast<Kx::Result>(result);
            Kx::Result recorded = Kx::KX_OK;
            // The source is touched only after its copy was added. A negative result leaves it in
            // place and is noted in the session, if there is one.
            if (result >= 0) {
                uint32_t cls = 0;
                Kx::Guid type;
                Kx::CheckResult(object->GetClass(&cls));
                Kx::CheckResult(object->GetType(&type));
                const bool media = std::find(m_media.begin(), m_media.end(), type) != m_media.end();
                CKxPtr<IKxObjectManager> manager;
                // A media item is deleted at once when the source container offers an object
                // manager; other sources go through the session. The deletion's result replaces
                // that of the add, so a source that could not be deleted makes the reported move a
                // failure. With neither way open, the add's result stands.
                if (m_source && cls == Kx::kClassItem && media && Kx::Succeeded(manager.QueryFrom(m_source.Get())))
                    reported = manager->DeleteObject(nullptr, from, 0);
                else if (m_session)
                    reported = m_session->DeleteObject(from, Kx::kOperFlagsMovedSource);
            } else if (m_session) {
                recorded = m_session->SetOperationResult(from, result);
            }
            const Kx::Result answer = m_outer ? m_outer->OnCommitMoved(reported, from, added) : Kx::KX_OK;
            // The move's own failure has gone to the outer sink; one the
            // session could not record goes back to the committer.
            return Kx::Failed(recorded) ? recorded : answer;
        });
    }
    Kx::Result OnCommitUpdated(int32_t result, IKxObject* object) override
    {
        return m_outer ? m_outer->OnCommitUpdated(result, object) : Kx::KX_OK;
    }
    Kx::Result OnCommitDeleted(int32_t result, IKxObject* object) override
    {
        return m_outer ? m_outer->OnCommitDeleted(result, object) : Kx::KX_OK;
    }
    Kx::Result OnCommitRecovered(int32_t result, IKxObject* object) override
    {
        return m_outer ? m_outer->OnCommitRecovered(result, object) : Kx::KX_OK;
    }
    Kx::Result OnCommitCopied(int32_t result, Kx::Guid a, Kx::Guid b) override
    {
        return m_outer ? m_outer->OnCommitCopied(result, a, b) : Kx::KX_OK;
    }
    Kx::Result OnCommitMoved(int32_t result, Kx::Guid a, Kx::Guid b) override
    {
        return m_outer ? m_outer->OnCommitMoved(result, a, b) : Kx::KX_OK;
    }
    // Only kind 1 is a percentage and is rescaled, losing its name on the way; other kinds pass
    // through untouched.
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name) override
    {
        if (!m_outer)
            return Kx::KX_OK;
        if (kind != 1)
            return m_outer->OnCommitItemProgress(kind, value, name);
        // With start 40 and share 50, a value of 30 gives part 15 and reports 55. The part cannot
        // exceed the share, and the sum stops at 99, so start 40 with share 60 and value 100
        // reports 99 rather than 100.
        const uint32_t part = std::min<uint32_t>(value * m_share / 100u, m_share);
        return m_outer->OnCommitItemProgress(1, std::min<uint32_t>(m_start + part, 99u), nullptr);
    }

private:
    // Private, so outside code can neither delete the sink directly nor put it on the stack;
    // CopyObjects holds it by CKxPtr.
    ~CopySink() override = default;
    CKxPtr<IKxObjectManagerNtf> m_outer;
    CKxPtr<IKxObject> m_source;
    CKxPtr<IKxStorageSession> m_session;
    bool m_move;
    uint8_t m_start;
    uint8_t m_share;
    std::vector<Kx::Guid> m_ids;
    std::vector<Kx::Guid> m_media;
};

} // namespace

Kx::Result FakeCopyEngine::CopyObjects(uint32_t flags, IKxObject* sourceContainer, IKxObject* destination,
                                       IKxObjectList* objects, IKxObjectManagerNtf* sink, IKxStorageSession* session,
                                       bool move, uint8_t* progress, uint8_t share)
{
    CopyCall call;
    call.flags = flags;
    call.withSource = sourceContainer != nullptr;
    call.move = move;
    call.start = progress ? *progress : 0;
    call.share = share;
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        // Read before the manager is asked for, so the call record names the destination even when
        // the copy is then refused as not supported.
        if (destination)
            Kx::CheckResult(destination->GetOid(&call.destination));
        CKxPtr<IKxObjectManager> manager;
        if (!destination || Kx::Failed(manager.QueryFrom(destination)))
            return Kx::EKX_NOT_SUPPORTED;
        CKxManageContext* ctx = nullptr;
        Kx::Result r = manager->ManageObjectsBegin(0, &ctx);
        if (Kx::Failed(r))
            return r;
        // A null list counts as empty: the change set is still begun, committed and ended.
        const uint32_t n = objects ? objects->GetCount() : 0;
        Kx::Result queued = Kx::KX_OK;
        // Stops at the first failure. If the second of three objects cannot be queued, the first
        // is committed and the third is not looked at.
        for (uint32_t i = 0; i < n && Kx::Succeeded(queued); ++i) {
            CKxPtr<IKxObject> object;
            queued = objects->GetAt(i, object.ResetForOutput());
            Kx::Guid id;
            if (Kx::Succeeded(queued))
                queued = object->GetOid(&id);
            if (Kx::Succeeded(queued)) {
                // Noted before AddObject, so the record also holds the id of an object that the
                // manager then refused.
                call.ids.push_back(id);
                queued = manager->AddObject(ctx, object, flags);
            }
        }
        // What was queued is still committed; an object that could not be
        // queued makes the whole call answer its failure.
        CKxPtr<CopySink> copySink(
            new CopySink(sink, sourceContainer, session, move, call.start, share, call.ids, mediaTypes));
        r = manager->CommitChanges(ctx, copySink);
        const Kx::Result ended = manager->ManageObjectsEnd(ctx);
        // A commit failure wins over a queueing failure, and that over a failure to end the change
        // set. Without a failure the commit's own success code is returned.
        for (const Kx::Result step : {r, queued, ended})
            if (Kx::Failed(step))
                return step;
        return r;
    });
    call.result = r;
    // Only a successful call moves the caller's progress on, for example from 20 to 50 with share
    // 30; a failed one leaves it where it was.
    if (Kx::Succeeded(r) && progress)
        *progress = static_cast<uint8_t>(call.start + share);
    copyCalls.push_back(call);
    return r;
}

Kx::Result FakeCopyEngine::AddObjectToContainer(uint32_t flags, IKxObject* destination, IKxObject* object,
                                                Kx::Guid* newId, IKxStorageSession*, bool)
{
    // Counted before the checks, so refused calls count too.
    ++addCalls;
    CKxPtr<IKxObjectManager> manager;
    if (!destination || !object || Kx::Failed(manager.QueryFrom(destination)))
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Guid sid, oid, pid;
        Kx::CheckResult(object->GetSid(&sid));
        Kx::CheckResult(object->GetOid(&oid));
        Kx::CheckResult(object->GetPid(&pid));
        const Kx::Result r = manager->AddObject(nullptr, object, flags);
        // The new id has to be read here, because the restore below puts the old one back. If the
        // add failed, its result is carried along and the header is restored all the same.
        const Kx::Result read = Kx::Succeeded(r) && newId ? object->GetOid(newId) : r;
        // The caller's object gets its own header back, as it gave it.
        Kx::CheckResult(object->SetSid(sid));
        Kx::CheckResult(object->SetOid(oid));
        Kx::CheckResult(object->SetPid(pid));
        return Kx::Failed(read) ? read : r;
    });
}

} // namespace KxTest
