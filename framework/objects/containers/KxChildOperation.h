#pragma once
// Helpers the running of child operations and the commit of a change set
// share (the operations themselves are members of CKxContainerObject, in
// KxChildOperation.cpp; the commit is CKxCommit).

#include "KxSessionQueue.h"

#include <vector>

namespace Kx {

// Kind and result of each item before a store applies the session.
struct OperItemState {
    uint32_t kind = 0;
    int32_t result = 0;
};

std::vector<OperItemState> SnapshotOperations(IKxSessionQueue* queue);

// Finds the items the store could not write: it set their result negative,
// or (as the database-backed store does) their kind to 0. Each such item
// gets its kind back and the failure as its result (Kx::EKX_DATABASE_ERROR when
// the store left no code), so that it is reported as the failure it is.
// Answers their indices. A store that freed the items tells nothing.
std::vector<size_t> MarkFailedWrites(IKxSessionQueue* queue, const std::vector<OperItemState>& before);

} // namespace Kx
