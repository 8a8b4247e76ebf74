#pragma once
// OpdVariant: a framework value made from one value read from a phone and the
// type code that the property's description asks for.
//
// Reading is lenient: numbers convert by plain casts without range tests (a
// wider value keeps the low bits of the target), and a phone value that
// cannot be converted leaves an empty framework value (type 0), which the
// reader does not store. The one exception to the casts: a real whose whole
// part lies outside the 64-bit range gives an empty value, since no integer
// holds it.

#include "KxPdValues.h"
#include "KxVariant.h"

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// The phone value kind that a framework type code is read from without
// conversion (1 -> Int8 ... 30 -> String; 10 and 11 -> Date); Empty for a
// type without a row (GUID, key, blob, lists, records).
pd::ValueKind VarTypeOfKxType(uint32_t type);

class OpdVariant : public CKxVariant {
public:
    // Never throws; test GetType() of the result (0: nothing to store).
    OpdVariant(const pd::PropValue& value, uint32_t type) noexcept;
    ~OpdVariant() override = default;

    // The conversion behind the constructor: fills `target` (emptied first)
    // and answers KX_OK, or the failure's code with `target` left empty
    // (EKX_NOT_SUPPORTED, EKX_OUT_OF_RANGE, EKX_FAILED for a date that
    // cannot be split or an empty date text, a setter's own code). A type
    // without a row, or a bool asked of another kind, is KX_OK and empty.
    static Result Convert(const pd::PropValue& value, uint32_t type, CKxVariant* target);
};

} // namespace Kx::Wpd
