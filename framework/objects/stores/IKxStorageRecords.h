#pragma once
// IKxStorageRecords: a store that builds many objects from their stored
// records read at once. A listing hands out its children a batch at a time;
// asked one by one, every child would cost the database a read transaction
// and a query for its header, its name and its properties.

#include "KxUnknown.h"

#include <functional>

class IKxObject;

inline constexpr Kx::Guid IID_IKxStorageRecords = Kx::Guid::FromString("{8b4e0c7d-2f95-4a61-b3d8-51c9e6a0f274}");

class IKxStorageRecords : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxStorageRecords)

    // Runs `body` on this thread with the store held and the records of the
    // `count` ids read in one go: an object the store makes for one of them
    // (GetObject without a property filter) while `body` runs is built from
    // that record, as it stood when the batch was read, with no read of its
    // own. The records go when `body` returns. The answer is `body`'s; the
    // store's wait, when it cannot be had, answers Kx::EKX_BUSY and `body`
    // does not run. A batch read that fails only leaves each object to its
    // own read.
    virtual Kx::Result WithRecords(uint32_t count, const Kx::Guid* ids, const std::function<Kx::Result()>& body) = 0;

    // Hands out the record of `id` that the running batch read, as the
    // object the store would make from it saves (its allocator's
    // IKxStoredForm), without making that object; the record leaves the
    // batch. Kx::EKX_NOT_FOUND when the batch holds no record of `id` (never
    // read, or the store's cache holds the object), Kx::EKX_NOT_SUPPORTED
    // when only making the object gives its saved form: either way the
    // object is then to be had as usual (GetObject).
    virtual Kx::Result TakeStoredForm(Kx::Guid id, IKxObject** out) = 0;

    // Whether the store holds a record for `id` now: KX_OK, Kx::EKX_NOT_FOUND
    // when it holds none (never stored, or deleted since), another failure
    // when it cannot tell.
    virtual Kx::Result FindRecord(Kx::Guid id) = 0;
};
