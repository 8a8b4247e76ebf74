#pragma once
// IKxDatabaseKeys: the object keys below one prefix, read in one query (a
// scan of a folder tree asks for the key of every file it meets; one query
// for the tree replaces one per file). The engine database answers it
// through QueryInterface of its IKxDatabase.

#include "KxUnknown.h"

inline constexpr Kx::Guid IID_IKxDatabaseKeys = Kx::Guid::FromString("{774bd365-1249-47d5-947d-0b80e55da669}");

class IKxDatabaseKeys : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDatabaseKeys)

    // Reads every stored key that begins with `prefix` (compared byte for
    // byte) into the database's key cache. Until the file is closed or a
    // transaction is rolled back, FindObjectByKey then answers every key
    // below the prefix from memory, Kx::EKX_NOT_FOUND included. An empty
    // prefix is refused (Kx::EKX_INVALID_PARAMETER): it would load every key.
    virtual Kx::Result LoadKeysUnder(const char16_t* prefix) = 0;

    // Looks up `count` keys as FindObjectByKey does: results[i] is Kx::KX_OK
    // (ids[i] then the id), Kx::EKX_NOT_FOUND or the failure for keys[i].
    // Whether another connection changed the file since keys were loaded is
    // asked once for the whole batch instead of once per key, so a folder's
    // files cost one such check. The call itself fails only for bad
    // arguments.
    virtual Kx::Result FindObjectsByKeys(uint32_t count, const char16_t* const* keys, Kx::Guid* ids,
                                         Kx::Result* results) = 0;
};
