#include "KxAddObjectsHandler.h"

#include "KxListItf.h"

CKxAddObjectsHandler::CKxAddObjectsHandler(IKxStorageSession* session)
{
    if (session && Kx::Failed(session->GetManagerNtf(m_outer.ResetForOutput())))
        m_outer.Release();
}

Kx::Result CKxAddObjectsHandler::AddObjects(IKxObject* container, IKxObjectList* objects, uint32_t flags,
                                            IKxGuidList* ids, IKxObjectList* added)
{
    if (!container || !objects || !ids)
        return Kx::EKX_INVALID_PARAMETER;
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(container->GetOid(&m_targetId));
        CKxPtr<IKxObjectManager> manager;
        Kx::Result r = manager.QueryFrom(container);
        if (Kx::Failed(r))
            return r;
        m_ids = ids;
        m_objects = added;
        CKxManageContext* ctx = nullptr;
        r = manager->ManageObjectsBegin(0, &ctx);
        if (Kx::Failed(r))
            return r;
        r = Kx::Guard([&]() -> Kx::Result {
            // Whatever was queued is committed, also when the last add was
            // refused: a refused object must not cost the others their
            // place. The id list holds only what arrived; a refusal is
            // answered once the commit itself went well.
            Kx::Result refused = Kx::KX_OK;
            const uint32_t n = objects->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                CKxPtr<IKxObject> object;
                if (Kx::Failed(objects->GetAt(i, object.ResetForOutput())) || !object)
                    break;
                const Kx::Result queued = manager->AddObject(ctx, object, flags);
                if (Kx::Failed(queued))
                    refused = queued;
            }
            const Kx::Result committed = manager->CommitChanges(ctx, this);
            return Kx::Failed(committed) ? committed : refused;
        });
        Kx::IgnoreResult(manager->ManageObjectsEnd(ctx)); // the change set has answered already
        return r;
    });
    // The caller keeps its lists; the handler keeps no reference to them.
    m_outer.Release();
    m_ids.Release();
    m_objects.Release();
    return r;
}

Kx::Result CKxAddObjectsHandler::OnCommitAdded(int32_t result, IKxObject* object)
{
    if (!object)
        return Kx::KX_OK;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Guid id;
        Kx::CheckResult(object->GetOid(&id));
        if (result != Kx::EKX_ALREADY_EXIST) {
            Kx::Guid parent;
            Kx::CheckResult(object->GetPid(&parent));
            if (!m_targetId.IsNull() && parent != m_targetId)
                return m_outer ? m_outer->OnCommitAdded(result, object) : Kx::KX_OK;
            // A failed add below the container brought nothing.
            if (result < 0)
                return m_outer ? m_outer->OnCommitAdded(result, object) : Kx::KX_OK;
        }
        if (m_ids)
            Kx::CheckResult(m_ids->Add(id));
        if (m_objects)
            Kx::CheckResult(m_objects->Add(object));
        return m_outer ? m_outer->OnCommitAdded(result, object) : Kx::KX_OK;
    });
}

Kx::Result CKxAddObjectsHandler::OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name)
{
    if (!m_outer || kind == kProgressOverall)
        return Kx::KX_OK;
    return m_outer->OnCommitItemProgress(kind, value, name);
}
