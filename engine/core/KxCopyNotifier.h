#pragma once
// CKxCopyNotifier: the receiver the engine hands to the commit of a copy (or
// move) of objects into a container of another storage. It knows each new
// object by the id it was copied from, reports it to the caller as copied or
// moved, and maps the commit's overall progress into the caller's window
// (base + share of the caller's own percentage), each percentage once.
//
// A move deletes a source only once its copy is stored: the deletions wait
// until the commit has succeeded (Finish) and none happens when the commit
// was cut short. A copy held in a local file is synced to the disk first; a
// copy that cannot be synced keeps its source. An item of a media type goes at once through the source
// container's manager; anything else is queued into the source storage's
// session, or, without one, goes through the source manager as well; with
// neither it is refused (Kx::EKX_INVALID_PARAMETER) and the source stays.
//
// Once the engine is stopping every callback answers Kx::EKX_CANCELLED.

#include "KxObjectManagerItf.h"
#include "KxObjectNtf.h"

#include <QString>

#include <mutex>
#include <utility>
#include <vector>

class CKxCopyNotifier : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    // Each argument may be null; sourceManager is the manager of the
    // container that holds the sources.
    CKxCopyNotifier(IKxObjectManager* sourceManager, IKxObjectManagerNtf* caller, IKxStorageSession* session,
                    bool move, uint8_t base, uint8_t share);

    // A source object of the batch.
    void AddSourceId(const Kx::Guid& id);
    // After the commit: with its success, the sources of the copies that
    // arrived are deleted and reported as moved; otherwise they stay and are
    // reported with the commit's failure.
    void Finish(Kx::Result committed);
    // Sources that never reached the commit (a refused add and those after
    // it), each reported to the caller as copied (moved) with its failure
    // and no copy; the caller's answers change nothing: they are not copied.
    void ReportSkipped(const std::vector<std::pair<Kx::Guid, Kx::Result>>& skipped);

    Kx::Result OnCommitAdded(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* info) override;

private:
    ~CKxCopyNotifier() override = default;

    struct Arrived {
        Kx::Guid source, copy;
        bool mediaItem = false;
        QString file; // the copy's local file, synced before its source goes
    };
    bool IsSource(const Kx::Guid& id);
    Kx::Result DeleteSource(const Arrived& moved);

    CKxPtr<IKxObjectManager> m_sourceManager;
    CKxPtr<IKxObjectManagerNtf> m_caller;
    CKxPtr<IKxStorageSession> m_session;
    std::vector<Kx::Guid> m_sourceIds;
    const bool m_move;
    const uint8_t m_base;
    const uint8_t m_share;
    // Callbacks may come on a storage thread.
    std::mutex m_lock;
    uint32_t m_lastProgress = 0;
    bool m_progressSent = false; // m_lastProgress has reached the caller
    std::vector<Arrived> m_arrived; // moves whose copies came, in order
};
