#pragma once
// CKxRepositoryRecords: the repository database as the repository and its
// worker use it, shared by their threads (CKxLockedDatabase), with each
// file record's fixed facts kept together.
//
// A file's name, "File name", "File path", "File size", "Created time" and
// "Accessed time" never change apart from the file, and nothing looks a
// record up by them: they are stored as one value (kKeyPackedFacts) instead
// of one property row each, every one of which would cost an insert into
// the property table and each of its indexes. "Modified time", the change
// marker that every scan compares, stays a row of its own, and so does
// everything a parser adds.
//
// The packing is invisible through this view: WriteObject stores the facts
// packed and leaves the object as it was given (an object that carries
// lists of changed keys has only those written; its record's facts then go
// back to rows of their own, which the listed keys update); ReadObject, ReadProperties
// and GetProperty answer the facts as properties; SetProperty and
// DeleteProperty of a fact change the packed value. Records written before
// the facts were packed (one row per fact) read as they always did, and
// take the packed form the next time they are written. The queries that
// search by property value (SelectObjects, GetPropertyValues, ...) do not
// see packed facts; the repository searches by key and type only.
//
// Packed form (little-endian): version byte 1; a byte of the facts present
// (bit 0 name, 1 file name, 2 file path, 3 file size, 4 created time,
// 5 accessed time); then each present fact in that order: a text as its
// uint32 count of UTF-16 units and the units, a number as 8 bytes (size
// unsigned, times seconds since 1970). A value of any other type or with a
// tag stays a row of its own.

#include "KxLockedDatabase.h"

#include <array>
#include <functional>
#include <vector>

class CKxVariant;

namespace Kx::Repository {

inline constexpr PropKey kKeyPackedFacts{Guid::FromString("{c1574711-1ac9-844e-7d29-cbbff5ebf8b1}"), 32};
inline constexpr uint8_t kPackedFactsVersion = 1;

// The facts packed, in their order in the packed form.
struct PackedFact {
    PropKey key;
    uint32_t type; // Kx::VarType of the value
};
const std::array<PackedFact, 6>& PackedFacts();
// Index of `key` in PackedFacts(), -1 for any other key.
int PackedFactIndex(const PropKey& key);

// The packed form of `values` (null entries absent); false when there is
// nothing to pack.
bool PackFacts(const std::array<CKxPtr<IKxVariant>, 6>& values, std::vector<uint8_t>* out);
// The facts of a packed form; Kx::EKX_DATABASE_CORRUPT for one that is cut
// short, too long or of another version.
Kx::Result UnpackFacts(const uint8_t* data, size_t size, std::array<CKxPtr<IKxVariant>, 6>* out);

} // namespace Kx::Repository

class CKxRepositoryRecords : public CKxLockedDatabase {
public:
    CKxRepositoryRecords(IKxDatabase* inner, uint32_t waitMs) : CKxLockedDatabase(inner, waitMs) {}

    Kx::Result ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys) override;
    Kx::Result ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter) override;
    Kx::Result WriteObject(IKxObject* object, uint32_t flags) override;
    Kx::Result GetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant** out) override;
    Kx::Result SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t flags) override;
    Kx::Result DeleteProperty(Kx::Guid id, Kx::PropKey key, uint32_t flags) override;

protected:
    ~CKxRepositoryRecords() override = default;

private:
    using Facts = std::array<CKxPtr<IKxVariant>, 6>;
    // The record's packed facts; Kx::EKX_NOT_FOUND when it has none.
    Kx::Result ReadPacked(const Kx::Guid& id, Facts* facts);
    // Runs `body` in the transaction this thread has open, else in one of
    // its own; a begin that fails is the answer and `body` does not run.
    Kx::Result Together(const std::function<Kx::Result()>& body);
    // Replaces the packed value of `id` with `facts` (removes it when none
    // is left).
    Kx::Result WritePacked(const Kx::Guid& id, const Facts& facts);
    // Moves the packed value `target` read of record `id` into its fact
    // properties; only those in `keys` when given. A packed value the read
    // left out is read on its own: one the database cannot read is the
    // read's failure.
    Kx::Result UnpackInto(const Kx::Guid& id, IKxObject* target, IKxPropIdList* keys);
    // `keys` with the packed key added when it asks for a fact.
    CKxPtr<IKxPropIdList> WithPacked(IKxPropIdList* keys);
};
