#pragma once
// Whether a database knows an object, as an answer a caller may act on.
//
// IKxDatabase::ObjectExists answers a bool whose false stands both for "no
// such object" and for a look-up that failed: a shared database whose lock
// could not be had within its wait, one closed or failing. A caller that
// takes that false for absence and acts on it makes a second object under
// an id that is taken, or skips a delete and reports it done. LookUpObject
// tells the two apart, and KeyIsFree does the same for a key's look-up.
// Header-only.

#include "KxDatabaseIf.h"
#include "KxGenObject.h"

// A database that answers the look-up itself, in one call: a shared
// database waits for its lock once and asks both questions under it, not
// once per question (a look-up that meets another thread's commit stalls
// for one wait, not two).
inline constexpr Kx::Guid IID_IKxDatabaseLookup = Kx::Guid::FromString("{509b3379-85aa-4eac-a232-d55ba1c6eb12}");

class IKxDatabaseLookup : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDatabaseLookup)

    // As Kx::Db::LookUpObject below.
    virtual Kx::Result LookUpObject(Kx::Guid id) = 0;
};

namespace Kx::Db {

// KX_OK when `database` knows `id` (ObjectExists says so, or its record
// reads), Kx::EKX_NOT_FOUND when it definitely holds no record of it, and
// the look-up's failure otherwise (Kx::EKX_FAILED_TIMEOUT,
// Kx::EKX_NOT_INITIALIZED, ...). A database that answers
// IKxDatabaseLookup (a shared one) answers in one call, after one wait for
// its lock. Any other is asked directly: a true ObjectExists is definite,
// and only a false one is asked again, through the record's header.
inline Kx::Result LookUpObject(IKxDatabase* database, const Kx::Guid& id)
{
    if (!database)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxDatabaseLookup> lookup;
    if (Kx::Succeeded(lookup.QueryFrom(database)) && lookup)
        return lookup->LookUpObject(id);
    if (database->ObjectExists(id))
        return Kx::KX_OK;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxGenObject> probe(new CKxGenObject());
        return database->ReadObjectHeader(id, probe);
    });
}

// Whether a key's look-up (IKxDatabase::FindObjectByKey, or a storage's
// own look-up that asks its session first) found the key free: true when it
// answered Kx::EKX_NOT_FOUND, false when it found the key (KX_OK, the id in
// its output). Any other answer is the look-up's failure (the database busy
// past its wait, closing, failing) and is thrown, as Kx::CheckResult does,
// for the caller's Kx::Guard to answer: such a database may hold the key,
// and a caller that took it for free would give its path a fresh id (a
// second object for one path, or the path's key written over), or leave the
// object that holds it behind when replacing it.
inline bool KeyIsFree(Kx::Result lookedUp)
{
    if (lookedUp == Kx::EKX_NOT_FOUND)
        return true;
    Kx::CheckResult(lookedUp);
    return false;
}

} // namespace Kx::Db
