#pragma once
// The variant's getters for the composite kinds whose value classes live
// with the lists and the object base: a new value loaded from the variant's
// stored form, handed out with one reference for the caller. CKxVariant's
// GetObject, GetStringList, GetVariantList, GetGuidList, GetPropIdList and
// GetObjectList answer through these.

#include "KxResult.h"

class CKxVariant;
class IKxObject;
class IKxStringList;
class IKxVariantList;
class IKxGuidList;
class IKxPropIdList;
class IKxObjectList;

namespace Kx {

Result VariantGetObject(CKxVariant& variant, IKxObject** out);
Result VariantGetStringList(CKxVariant& variant, IKxStringList** out);
Result VariantGetVariantList(CKxVariant& variant, IKxVariantList** out);
Result VariantGetGuidList(CKxVariant& variant, IKxGuidList** out);
Result VariantGetPropIdList(CKxVariant& variant, IKxPropIdList** out);
Result VariantGetObjectList(CKxVariant& variant, IKxObjectList** out);

} // namespace Kx
