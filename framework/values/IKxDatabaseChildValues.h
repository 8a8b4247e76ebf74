#pragma once
// IKxDatabaseChildValues: one stored property of every stored child of a
// record, read in one query (a listing compares each child against what the
// database holds without a query per child). The engine database answers it
// through QueryInterface of its IKxDatabase.

#include "KxUnknown.h"

class IKxGuidList;
class IKxVariantList;

inline constexpr Kx::Guid IID_IKxDatabaseChildValues =
    Kx::Guid::FromString("{e50283f5-ab4d-4334-9212-2a52a7c80633}");

class IKxDatabaseChildValues : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDatabaseChildValues)

    // The stored children of `parent` that hold `key`: their ids in *ids and
    // their values, in the same order, in *values. Children without the
    // property are left out; a parent the database does not know gives two
    // empty lists. Null outs: Kx::EKX_INVALID_POINTER.
    virtual Kx::Result GetChildValues(Kx::Guid parent, Kx::PropKey key, IKxGuidList** ids,
                                      IKxVariantList** values) = 0;
};
