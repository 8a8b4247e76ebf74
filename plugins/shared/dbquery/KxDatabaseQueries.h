#pragma once
// Queries of the engine database that an object reaches through its
// interface map (IID_IKxDatabase). Both pass on the failure of the look-up
// (Kx::EKX_INVALID_POINTER for a null object) or of the database call
// unchanged, and hold the database only for the call.

#include "KxObjectItf.h"

class IKxGuidList;
class IKxRuleList;
class IKxVariant;
class IKxVariantList;

namespace Kx {

// One stored property of the record `id`.
Result GetDatabaseProperty(IKxObject* object, const Guid& id, const PropKey& key, IKxVariant** out);

// One stored property of every stored child of the record `parent`, in one
// query: the children's ids and their values in the same order (children
// without it left out). A database without that query:
// Kx::EKX_NOT_SUPPORTED_INTERFACE.
Result GetDatabaseChildValues(IKxObject* object, const Guid& parent, const PropKey& key, IKxGuidList** ids,
                              IKxVariantList** values);

// The ids of the records the rules select (option 0).
Result SelectDatabaseObjects(IKxObject* object, IKxRuleList* rules, IKxGuidList** out);

} // namespace Kx
