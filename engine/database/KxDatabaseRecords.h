#pragma once
// Helpers of the record operations shared by the structure and query code.

#include "KxDatabase.h"

#include <functional>

namespace Kx::Db::Records {

CKxPtr<IKxVariant> NewVariant();
// A new in-memory object for reads that the database makes for itself.
CKxPtr<IKxObject> NewRecordObject();
Kx::Result ReadPropertyRow(CKxDatabase* db, sqlite3_stmt* stmt, Kx::PropKey* key, IKxVariant* value,
                           IKxPropIdList* filter);
// Calls fn for each stored property row of an object row (rows that cannot
// be read are skipped).
Kx::Result ForEachStoredProperty(CKxDatabase* db, int64_t row, IKxPropIdList* filter,
                                 const std::function<Kx::Result(const Kx::PropKey&, IKxVariant*)>& fn);

} // namespace Kx::Db::Records
