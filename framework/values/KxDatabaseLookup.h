#pragma once
// Whether a database knows an object, as an answer a caller may act on.
//
// IKxDatabase::ObjectExists answers a bool whose false stands both for "no
// such object" and for a look-up that failed: a shared database whose lock
// could not be had within its wait, one closed or failing. A caller that
// takes that false for absence and acts on it makes a second object under
// an id that is taken, or skips a delete and reports it done. LookUpObject
// tells the two apart. Header-only.

#include "KxDatabaseIf.h"
#include "KxGenObject.h"

namespace Kx::Db {

// KX_OK when `database` knows `id` (ObjectExists says so, or its record
// reads), Kx::EKX_NOT_FOUND when it definitely holds no record of it, and
// the look-up's failure otherwise (Kx::EKX_FAILED_TIMEOUT,
// Kx::EKX_NOT_INITIALIZED, ...). A true ObjectExists is definite; only a
// false one is asked again, through the record's header, so a look-up that
// cannot have a shared database's lock waits out its wait twice.
inline Kx::Result LookUpObject(IKxDatabase* database, const Kx::Guid& id)
{
    if (!database)
        return Kx::EKX_INVALID_POINTER;
    if (database->ObjectExists(id))
        return Kx::KX_OK;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxGenObject> probe(new CKxGenObject());
        return database->ReadObjectHeader(id, probe);
    });
}

} // namespace Kx::Db
