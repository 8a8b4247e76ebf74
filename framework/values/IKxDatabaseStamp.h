#pragma once
// IKxDatabaseStamp: a mark of the state of a database's files, so that what
// was read from them can be told still current without reading it again.
// The engine database answers it through QueryInterface of its IKxDatabase.

#include "KxUnknown.h"

#include <cstdint>

inline constexpr Kx::Guid IID_IKxDatabaseStamp = Kx::Guid::FromString("{5e0b7c3a-94d1-4f26-8a7e-c2d41b09f6e5}");

class IKxDatabaseStamp : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDatabaseStamp)

    struct Stamp {
        // Moves whenever another connection (or process) commits to the
        // object file.
        int64_t others = -1;
        // Moves whenever this connection changes a row of any of its files,
        // and whenever it begins, ends, opens or closes anything, whether the
        // change is kept or undone.
        int64_t own = -1;
        int64_t epoch = -1;
        bool operator==(const Stamp&) const = default;
    };

    // The stamp now. While two stamps are equal nothing in the files has
    // changed between them: a record read after the first is still the
    // record. Fails when the files cannot tell (closed, unreadable); then
    // nothing read earlier may be taken as current.
    virtual Kx::Result GetChangeStamp(Stamp* out) = 0;
};
