#pragma once
// What the connector storages share beyond the exports: their answer to an
// operation on their own children, and the registration of the parser
// engine's property descriptions for the media types they hold.

#include "KxEngineAccess.h"
#include "KxGuid.h"
#include "KxPropInfo.h"
#include "KxResult.h"

#include <functional>
#include <initializer_list>

class CKxOperItem;
class IKxPropInfoList;
class IKxStorageSession;

namespace Kx::Connectors {

// A connector storage's children are its fixed libraries: an update that
// carries an object is accepted and changes nothing (EKX_INVALID_PARAMETER
// without one), every other kind EKX_NOT_SUPPORTED.
Result ApplyStorageChildOperation(CKxOperItem* item);

// For each type, asks the parser engine of `access` which formats it reads
// and hands each format's description list to `set` (type, format, list).
// No parser engine, or a type or format it has nothing for, is skipped: the
// storage then has its own descriptions only.
void RegisterParserDescriptions(IKxEngineAccess* access, std::initializer_list<Guid> types,
                                const std::function<void(const Guid& type, const Guid& format,
                                                         IKxPropInfoList* list)>& set);

// Initialises `child` below `parent` (its IKxObjectInternal) and adds it to
// the session; the first failure is the answer.
Result AdoptChild(IKxObjectInternal* parent, IKxObject* child, IKxStorageSession* session);

// The storage's smart-view library (its id is the storage's id XOR the
// smart-view mask), made with the default views of `kind` and added to the
// session unless the session knows it already.
Result MakeSmartViewLibrary(IKxObjectInternal* storage, const Guid& storageId, const Guid& kind,
                            IKxStorageSession* session);

// Sets `key` of `object` to the current time (whole seconds) with `flags`.
Result SetTimeNow(IKxObject* object, const PropKey& key, uint32_t flags);

// One row of a connector's property descriptions: kind 1, option 0.
struct PropRow {
    PropKey key;
    uint32_t valueType;
    uint32_t flags;
    const char* description;
    uint64_t minimum = kNoBound;
    uint64_t maximum = kNoBound;
};
void FillPropInfo(CKxPropInfoList& list, std::initializer_list<PropRow> rows);

} // namespace Kx::Connectors
