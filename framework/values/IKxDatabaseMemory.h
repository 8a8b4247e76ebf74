#pragma once
// IKxDatabaseMemory: lets a database give back the memory it keeps only to
// answer its next reads sooner. The engine database answers it through
// QueryInterface of its IKxDatabase.

#include "KxUnknown.h"

inline constexpr Kx::Guid IID_IKxDatabaseMemory = Kx::Guid::FromString("{b7d25c1e-6f0a-4c93-9e48-3a1d70c5e2b6}");

class IKxDatabaseMemory : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDatabaseMemory)

    // Lets go of the cached pages of its files that no statement in
    // progress holds: the next reads fetch them from the files again.
    // Nothing stored changes. Fails only when the database is closed.
    virtual Kx::Result ReleaseCachedPages() = 0;
};
