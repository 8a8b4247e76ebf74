#pragma once
// Queries of the engine database that an object reaches through its
// interface map (IID_IKxDatabase). Both pass on the failure of the look-up
// (Kx::EKX_INVALID_POINTER for a null object) or of the database call
// unchanged, and hold the database only for the call.

#include "KxObjectItf.h"

class IKxGuidList;
class IKxRuleList;
class IKxVariant;

namespace Kx {

// One stored property of the record `id`.
Result GetDatabaseProperty(IKxObject* object, const Guid& id, const PropKey& key, IKxVariant** out);

// The ids of the records the rules select (option 0).
Result SelectDatabaseObjects(IKxObject* object, IKxRuleList* rules, IKxGuidList** out);

} // namespace Kx
