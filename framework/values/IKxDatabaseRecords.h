#pragma once
// IKxDatabaseRecords: the stored records of many objects read at once, in one
// read transaction and a fixed number of queries whatever their count (a
// listing builds each child from its row instead of asking for it alone).
// The engine database answers it through QueryInterface of its IKxDatabase.

#include "KxUnknown.h"

class IKxObject;

inline constexpr Kx::Guid IID_IKxDatabaseRecords = Kx::Guid::FromString("{3d1f6a2c-8e47-4b0d-a915-6c2e7f04b8d3}");

class IKxDatabaseRecords : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDatabaseRecords)

    // Reads the record of ids[i] into targets[i] for each of the `count`
    // ids: the header (id, parent, class, type, format, attributes) and
    // every stored property, as ReadObjectHeader and ReadProperties put them
    // (SetPropertyImpl with flags 1). results[i] is Kx::EKX_NOT_FOUND for an
    // id without a record (its target is then left alone), else the first
    // failure of its target, else KX_OK. The call itself fails (and the
    // results say nothing) only when the file cannot be read, or on null
    // arrays with a count. Everything read comes from one state of the file.
    virtual Kx::Result ReadObjectRecords(uint32_t count, const Kx::Guid* ids, IKxObject* const* targets,
                                         Kx::Result* results) = 0;
};
