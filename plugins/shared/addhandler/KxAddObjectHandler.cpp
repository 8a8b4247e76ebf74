/*
 * Adds one object through a change set and learns the outcome by being the receiver of its own
 * commit. AddObject clears the members, queues the object and commits; OnCommitAdded leaves the
 * result, id and object in those members, and AddObject reads them once CommitChanges has
 * returned. Item progress goes on to the session, when there is one.
 */
#include "KxAddObjectHandler.h"

#include "KxEnumeratorItf.h"
#include "KxString.h"

namespace {

// True when the container holds an object of that id: an add the container
// refused as already there counts only when the object it named is real.
bool ContainerHolds(IKxObject* container, const Kx::Guid& id)
{
    // The id is still null when the commit named no object, so there is nothing to look up.
    if (id.IsNull())
        return false;
    CKxPtr<IKxObjectEnumerator> children;
    if (Kx::Failed(children.QueryFrom(container)))
        return false;
    CKxPtr<IKxObject> found;
    return Kx::Succeeded(children->GetObject(id, found.ResetForOutput())) && found;
}

} // namespace

CKxAddObjectHandler::CKxAddObjectHandler(IKxUnknown* sessionSource)
{
    if (sessionSource && Kx::Failed(m_session.QueryFrom(sessionSource)))
        m_session.Release();
}

Kx::Result CKxAddObjectHandler::AddObject(IKxObject* container, IKxObject* object, uint32_t flags, Kx::Guid* newId)
{
    if (!container)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        // Fetched before the commit, because OnCommitAdded compares each reported parent with it.
        Kx::CheckResult(container->GetOid(&m_containerId));
        m_result = Kx::KX_OK;
        m_newId = Kx::Guid();
        m_added.Release();
        m_alreadyThere = false;
        CKxPtr<IKxObjectManager> manager;
        Kx::Result r = manager.QueryFrom(container);
        if (Kx::Failed(r))
            return r;
        CKxManageContext* ctx = nullptr;
        r = manager->ManageObjectsBegin(0, &ctx);
        if (Kx::Failed(r))
            return r;
        // The inner guard brings a failure back as r instead of leaving AddObject, so
        // ManageObjectsEnd still closes the change set.
        r = Kx::Guard([&]() -> Kx::Result {
            Kx::Result step = manager->AddObject(ctx, object, flags);
            if (Kx::Succeeded(step))
                step = manager->CommitChanges(ctx, this);
            // CommitChanges can succeed although the add itself was refused; that refusal arrives
            // only through OnCommitAdded.
            if (Kx::Succeeded(step))
                step = m_result;
            if (step == Kx::EKX_ALREADY_EXIST && ContainerHolds(container, m_newId)) {
                // Already there: the item is finished for whoever shows it.
                CKxPtr<IKxString> name;
                if (object && Kx::Failed(object->GetName(name.ResetForOutput())))
                    name.Release();
                for (const auto& [kind, value] :
                     {std::pair{kProgressItemStart, 0u}, std::pair{kProgressItemPercent, 0u},
                      std::pair{kProgressItemPercent, 100u}, std::pair{kProgressItemEnd, 0u}})
                    Kx::IgnoreResult(OnCommitItemProgress(kind, value, name)); // progress is only shown
                m_alreadyThere = true;
                step = Kx::KX_OK;
            }
            return step;
        });
        Kx::IgnoreResult(manager->ManageObjectsEnd(ctx)); // the change set has answered already
        if (Kx::Failed(r))
            return r;
        if (newId)
            *newId = m_newId;
        // When no report named the add, the object keeps the id it had.
        if (object && !m_newId.IsNull())
            Kx::CheckResult(object->SetOid(m_newId));
        return Kx::KX_OK;
    });
}

Kx::Result CKxAddObjectHandler::OnCommitAdded(int32_t result, IKxObject* object)
{
    // Stored before the object is looked at, so a failure reported without an object still reaches
    // AddObject.
    m_result = static_cast<Kx::Result>(result);
    if (!object)
        return Kx::KX_OK;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Guid id;
        Kx::CheckResult(object->GetOid(&id));
        // An object reported as already there is taken without the parent test; AddObject then
        // checks through ContainerHolds that the container has it.
        if (m_result != Kx::EKX_ALREADY_EXIST) {
            // Only an object directly below the container names the add.
            Kx::Guid parent;
            Kx::CheckResult(object->GetPid(&parent));
            if (!m_containerId.IsNull() && parent != m_containerId)
                return Kx::KX_OK;
        }
        m_newId = id;
        m_added = object;
        return Kx::KX_OK;
    });
}

Kx::Result CKxAddObjectHandler::OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name)
{
    if (!m_session || kind == kProgressOverall)
        return Kx::KX_OK;
    return m_session->ReportItemProgress(kind, value, name);
}
