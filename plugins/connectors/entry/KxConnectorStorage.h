#pragma once
// What the connector storages share beyond the exports: their answer to an
// operation on their own children, and the registration of the parser
// engine's property descriptions for the media types they hold.

#include "KxEngineAccess.h"
#include "KxGuid.h"
#include "KxResult.h"

#include <functional>
#include <initializer_list>

class CKxOperItem;
class IKxPropInfoList;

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

} // namespace Kx::Connectors
