/*
 * The callbacks that carry a result pass it to one recorder, which appends it in order of arrival
 * and answers success, so a failed item is noted without the sink itself reporting a failure.
 * Progress calls carry no result and leave the list alone.
 */
#pragma once
// Keeps the result of every item a commit reports, whatever its kind.

#include "KxObjectNtf.h"
#include "KxUnknown.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace KxTest {

class CommitResults : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Kx::Result OnCommitAdded(int32_t result, IKxObject*) override { return Keep(result); }
    Kx::Result OnCommitUpdated(int32_t result, IKxObject*) override { return Keep(result); }
    Kx::Result OnCommitDeleted(int32_t result, IKxObject*) override { return Keep(result); }
    Kx::Result OnCommitRecovered(int32_t result, IKxObject*) override { return Keep(result); }
    Kx::Result OnCommitCopied(int32_t result, Kx::Guid, Kx::Guid) override { return Keep(result); }
    Kx::Result OnCommitMoved(int32_t result, Kx::Guid, Kx::Guid) override { return Keep(result); }
    Kx::Result OnCommitItemProgress(uint32_t, uint32_t, IKxString*) override { return Kx::KX_OK; }

    // The latest failure reported; 0 when every item succeeded.
    int32_t LastFailure() const
    {
        // Searches from the end and takes a negative code as a failure: after 0, -5, 1, -7, 0 the
        // answer is -7. An empty list gives 0 as well.
        const auto failed = std::find_if(results.rbegin(), results.rend(), [](int32_t r) { return r < 0; });
        return failed == results.rend() ? 0 : *failed;
    }

    std::vector<int32_t> results;

private:
    Kx::Result Keep(int32_t result)
    {
        results.push_back(result);
        return Kx::KX_OK;
    }
};

} // namespace KxTest
