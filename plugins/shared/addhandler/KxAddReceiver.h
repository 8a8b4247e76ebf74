#pragma once
// What the two add handlers share as receivers of their inner commit: the
// identity of IKxObjectManagerNtf on a count of their own, and answers of 0
// to every report but the added objects and the progress.

#include "KxObjectNtf.h"
#include "KxSharedCount.h"

class CKxAddReceiver : public CKxCountedT<Kx::SharedRefCount, Kx::NoBase, IKxObjectManagerNtf> {
public:
    CKxAddReceiver(const CKxAddReceiver&) = delete;
    CKxAddReceiver& operator=(const CKxAddReceiver&) = delete;

    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }

protected:
    CKxAddReceiver() = default;
    ~CKxAddReceiver() override = default;

    // Progress kinds: the commit's overall percentage, and start, percentage
    // and end of one item's transfer.
    static constexpr uint32_t kProgressOverall = 1;
    static constexpr uint32_t kProgressItemStart = 2;
    static constexpr uint32_t kProgressItemPercent = 3;
    static constexpr uint32_t kProgressItemEnd = 4;
};
