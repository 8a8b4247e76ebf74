#pragma once
// The two records of a commit of a change set (CommitChanges, in
// KxCommit.cpp): one destination in another storage with the objects to
// copy or move there, and the sink of the nested change set that copies the
// children of an added container.

#include "KxGuidList.h"
#include "KxObjectNtf.h"
#include "KxSharedCount.h"

#include <atomic>

// One destination in another storage; the objects go there through the
// engine's copy service.
class CKxExtCopyItem {
public:
    CKxExtCopyItem() = default;
    virtual ~CKxExtCopyItem() = default;
    CKxExtCopyItem(const CKxExtCopyItem& other) : Destination(other.Destination), Ids(other.Ids), Flags(other.Flags) {}
    CKxExtCopyItem& operator=(const CKxExtCopyItem& other)
    {
        Destination = other.Destination;
        Ids = other.Ids;
        Flags = other.Flags;
        return *this;
    }

    CKxPtr<IKxObject> Destination; // from the first item that named it
    CKxGuidList Ids;               // in queue order, duplicates kept
    uint32_t Flags = 0;            // the flags of every item taken over, or-ed
};

// Passes up the objects a nested copy of children adds and the transfer
// progress of their content, but not the nested commit's own percentage.
class CKxChildOperationNotifier : public CKxInterface<IKxObjectManagerNtf> {
public:
    explicit CKxChildOperationNotifier(IKxObjectManagerNtf* outer) : Outer(outer) {}
    CKxChildOperationNotifier(const CKxChildOperationNotifier&) = delete;
    CKxChildOperationNotifier& operator=(const CKxChildOperationNotifier&) = delete;

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override;
    uint32_t InnerAddRef() override { return m_ref.Add(); }
    uint32_t InnerRelease() override;

    Kx::Result OnCommitAdded(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name) override;

    // The first failure an add reported (0: none), so that the copy of the
    // children knows that one did not come across.
    Kx::Result FirstFailure() const { return static_cast<Kx::Result>(m_firstFailure.load()); }

    CKxPtr<IKxObjectManagerNtf> Outer;

private:
    ~CKxChildOperationNotifier() override = default;

    Kx::SharedRefCount m_ref;
    std::atomic<int32_t> m_firstFailure{0};
};
