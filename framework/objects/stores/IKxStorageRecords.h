#pragma once
// IKxStorageRecords: a store that builds many objects from their stored
// records read at once. A listing hands out its children a batch at a time;
// asked one by one, every child would cost the database a read transaction
// and a query for its header, its name and its properties.

#include "IKxDatabaseStamp.h"
#include "KxUnknown.h"

#include <functional>
#include <memory>
#include <vector>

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

    // A mark of all that an object the store makes could come from: the
    // database's files (IKxDatabaseStamp) and the store's own state (the
    // live objects it keeps, its allocators, its database slot, the writes
    // it makes). While two marks are equal, an object the store made after
    // the first is the one it would make now.
    struct Stamp {
        IKxDatabaseStamp::Stamp database;
        uint64_t store = 0;
        bool operator==(const Stamp&) const = default;
    };
    // Fails when the store cannot tell (no database, or one without stamps):
    // nothing made earlier may then be taken as current.
    virtual Kx::Result GetRecordsStamp(Stamp* out) = 0;

    // The records of a batch read before it is asked for, with the store's
    // stamp taken before the read.
    struct RecordsAhead {
        Stamp stamp;
        std::vector<Kx::Guid> ids;
        // By place in ids; null where nothing was read (no record, or the
        // store's cache holds the object).
        std::vector<CKxPtr<IKxObject>> records;
    };
    // Reads the records of the `count` ids as WithRecords would, for a
    // WithRecordsAhead to come. The store's wait, when it cannot be had,
    // answers Kx::EKX_BUSY; a store that cannot stamp what it reads answers
    // its failure, and nothing is read.
    virtual Kx::Result ReadRecordsAhead(uint32_t count, const Kx::Guid* ids, std::unique_ptr<RecordsAhead>* out) = 0;
    // WithRecords for the ids of `ahead`: the records read ahead serve when
    // the store's stamp is still the one they were read under; otherwise
    // they are read again now. Either way `ahead` is used up.
    virtual Kx::Result WithRecordsAhead(RecordsAhead* ahead, const std::function<Kx::Result()>& body) = 0;
};
