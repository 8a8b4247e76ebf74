#include "KxCopyNotifier.h"

#include "KxEngine.h"
#include "KxFileStream.h"
#include "KxResStreamInt.h"
#include "KxResourceManager.h"
#include "KxVariant.h"

#include <algorithm>

using namespace Kx;

namespace {

// The item types whose moved sources go at once through the source
// container: file, audio, video and image.
bool IsMediaItemType(const Guid& type)
{
    static constexpr Guid kTypes[] = {
        Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}"),
        Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}"),
        Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}"),
        Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}"),
    };
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// The local file that holds an arrived copy's content, empty when it has
// none (a folder, a copy on a phone or in a database).
QString LocalFileOf(IKxObject* object)
{
    CKxPtr<IKxResourceManager> resources;
    CKxPtr<IKxResStream> stream;
    if (Failed(resources.QueryFrom(object))
        || Failed(resources->GetResourceStream(Resource::kContentId, Resource::kModeRead, stream.ResetForOutput(),
                                               kResourceScopeOwn))
        || !stream)
        return QString();
    CKxPtr<IKxResourceStreamInt> file;
    CKxPtr<IKxString> path;
    QString out;
    if (Succeeded(file.QueryFrom(stream.Get())) && Succeeded(file->GetFilePath(path.ResetForOutput())) && path)
        out = QString::fromUtf16(path->GetBuffer());
    IgnoreResult(stream->Close()); // opened for its path only; nothing was written
    return out;
}

} // namespace

CKxCopyNotifier::CKxCopyNotifier(IKxObjectManager* sourceManager, IKxObjectManagerNtf* caller,
                                 IKxStorageSession* session, bool move, uint8_t base, uint8_t share)
    : m_sourceManager(sourceManager), m_caller(caller), m_session(session), m_move(move), m_base(base),
      m_share(share), m_lastProgress(base)
{
}

void CKxCopyNotifier::AddSourceId(const Guid& id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_sourceIds.push_back(id);
}

bool CKxCopyNotifier::IsSource(const Guid& id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return std::find(m_sourceIds.begin(), m_sourceIds.end(), id) != m_sourceIds.end();
}

Result CKxCopyNotifier::OnCommitAdded(int32_t result, IKxObject* object)
{
    return Guard([&]() -> Result {
        if (Engine::IsStopping())
            return Kx::EKX_CANCELLED;
        if (!object)
            return Kx::KX_OK;
        Guid newId, from;
        CheckResult(object->GetOid(&newId));
        CKxPtr<IKxVariant> original;
        const bool copied = Succeeded(object->GetPropertyImpl(kKeyOriginalOid, original.ResetForOutput(),
                                                              kPropFlagsPublic))
            && original && Succeeded(original->GetGuid(&from)) && IsSource(from);
        if (!copied)
            return m_caller ? m_caller->OnCommitAdded(result, object) : Kx::KX_OK;
        if (!m_move)
            return m_caller ? m_caller->OnCommitCopied(result, from, newId) : Kx::KX_OK;
        if (Failed(static_cast<Result>(result))) {
            // The copy failed: the source stays, its pending entry says why.
            // A commit whose store could not write a copy it had already
            // reported tells its failure afterwards: that copy no longer
            // counts as arrived.
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_arrived.erase(std::remove_if(m_arrived.begin(), m_arrived.end(),
                                               [&](const Arrived& a) { return a.source == from; }),
                                m_arrived.end());
            }
            if (m_session)
                IgnoreResult(m_session->SetOperationResult(from, result)); // the caller hears the failure below
            return m_caller ? m_caller->OnCommitMoved(result, from, newId) : Kx::KX_OK;
        }
        uint32_t cls = 0;
        Guid type;
        CheckResult(object->GetClass(&cls));
        CheckResult(object->GetType(&type));
        // A copy the target stored as a plain file may still be in memory
        // only; its source must not go before it is on the disk.
        const QString file = LocalFileOf(object);
        std::lock_guard<std::mutex> hold(m_lock);
        m_arrived.push_back({from, newId, cls == kClassItem && IsMediaItemType(type), file});
        return Kx::KX_OK;
    });
}

Result CKxCopyNotifier::DeleteSource(const Arrived& moved)
{
    return Guard([&]() -> Result {
        // A copy that cannot be made lasting keeps its source.
        if (!moved.file.isEmpty())
            CheckResult(Content::SyncFileAndFolder(moved.file));
        if (m_sourceManager && (moved.mediaItem || !m_session))
            return m_sourceManager->DeleteObject(nullptr, moved.source, 0);
        if (m_session)
            return m_session->DeleteObject(moved.source, kOperFlagsMovedSource);
        return Kx::EKX_INVALID_PARAMETER;
    });
}

void CKxCopyNotifier::Finish(Result committed)
{
    std::vector<Arrived> arrived;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        arrived.swap(m_arrived);
    }
    for (const Arrived& moved : arrived) {
        const Result r = Succeeded(committed) ? DeleteSource(moved) : committed;
        // Every source is dealt with; a caller that cancels now has nothing
        // left to stop.
        if (m_caller)
            IgnoreResult(m_caller->OnCommitMoved(r, moved.source, moved.copy));
    }
}

void CKxCopyNotifier::ReportSkipped(const std::vector<std::pair<Guid, Result>>& skipped)
{
    if (!m_caller)
        return;
    for (const auto& [source, failure] : skipped) {
        // Nothing is left to stop: the answer does not matter.
        IgnoreResult(m_move ? m_caller->OnCommitMoved(failure, source, Guid())
                            : m_caller->OnCommitCopied(failure, source, Guid()));
    }
}

Result CKxCopyNotifier::OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* info)
{
    return Guard([&]() -> Result {
        if (Engine::IsStopping())
            return Kx::EKX_CANCELLED;
        if (!m_caller)
            return Kx::KX_OK;
        if (kind != 1)
            return m_caller->OnCommitItemProgress(kind, value, info);
        const uint32_t scaled = std::min<uint32_t>(static_cast<uint32_t>(value / 100.0 * m_share), m_share);
        uint32_t forwarded = std::min<uint32_t>(m_base + scaled, 99);
        {
            // The caller's progress never goes back, and a percentage the
            // caller already has is not sent again: each report is a wait
            // for the caller's answer, and a batch of many small items
            // repeats most percentages. The items' own reports still carry
            // the caller's cancel.
            std::lock_guard<std::mutex> hold(m_lock);
            forwarded = std::max(forwarded, std::min<uint32_t>(m_lastProgress, 99));
            if (m_progressSent && forwarded == m_lastProgress)
                return Kx::KX_OK;
            m_lastProgress = forwarded;
            m_progressSent = true;
        }
        return m_caller->OnCommitItemProgress(1, forwarded, info);
    });
}
