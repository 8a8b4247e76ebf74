#pragma once
// A commit's report sink that takes every report and keeps nothing: a test
// overrides the reports it looks at.

#include "KxObjectNtf.h"
#include "KxUnknown.h"

#include <cstdint>

namespace KxTest {

class QuietCommitSink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Kx::Result OnCommitAdded(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t, uint32_t, IKxString*) override { return Kx::KX_OK; }
};

} // namespace KxTest
