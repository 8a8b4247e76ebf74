#pragma once
// Whether the common file repository has stored its record of a file: the
// record found by the file's path key holds the file's own modification
// time. (The repository's worker takes a file off its pending map long
// before it stores the record, so an empty map proves nothing.)

#include "KxDatabaseIf.h"
#include "KxFsObjects.h"
#include "KxObjectItf.h"
#include "KxVariant.h"

#include <QString>

#include <cstdint>

namespace KxTest {

inline bool RecordHoldsFileTime(IKxDatabase* records, const QString& key)
{
    Kx::Guid id;
    CKxPtr<IKxVariant> modified;
    int64_t seconds = 0;
    return records->FindObjectByKey(key.toStdU16String().c_str(), &id) == Kx::KX_OK &&
           records->GetProperty(id, Kx::kKeyModifiedTime, modified.ResetForOutput()) == Kx::KX_OK && modified &&
           modified->GetDateTimeValue(&seconds) == Kx::KX_OK && seconds == Kx::FileSystem::FactsOf(key).modified;
}

} // namespace KxTest
