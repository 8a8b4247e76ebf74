#pragma once
// WpdVariant: the owning holder of one value written to a phone, and the one
// conversion that turns a framework value into the value kind the phone
// expects for a property.
//
// Writing is strict: a number outside the range of the requested kind is
// refused, never wrapped or clipped, and a refused value leaves the holder
// empty, so that the property is simply not written. The conversion never
// throws and answers no code: callers test HasValue().

#include "KxPdValues.h"
#include "KxResult.h"

#include <cstdint>

class IKxVariant;

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// The framework type code of a value that a phone value of kind `vt` holds
// without conversion (Int8 -> 1 ... String -> 30, Date -> 10 date-time);
// 0 for a kind the plug-in never writes (Guid, FileTime, Bytes, collections
// and the rest).
uint32_t KxTypeOfVarType(pd::ValueKind vt);

class WpdVariant {
public:
    // Empty.
    WpdVariant() = default;
    // A string holding a copy of the text; empty for a null text.
    explicit WpdVariant(const char16_t* text);
    // `value` converted to kind `vt` (empty when it cannot be).
    WpdVariant(IKxVariant* value, pd::ValueKind vt) noexcept;
    virtual ~WpdVariant() = default;

    // Replaces the value with a UInt32.
    Result SetUInt32(uint32_t value);
    // False for Empty, Null and Error: writers skip such a holder.
    bool HasValue() const;

    const pd::PropValue& Value() const { return m_value; }
    pd::ValueKind Kind() const { return m_value.Kind(); }
    // Drops the value and hands the holder to a call that fills it.
    pd::PropValue* Receive();

    // The conversion behind the converting constructor: KX_OK with the value
    // in *out (left Empty when the kind is not one the plug-in writes, or a
    // bool is asked of another type), or the code of the failure
    // (EKX_NOT_SUPPORTED, EKX_OUT_OF_RANGE, EKX_FAILED for a date that cannot
    // be, a getter's own code) with *out Empty.
    static Result Convert(IKxVariant* value, pd::ValueKind vt, pd::PropValue* out);

private:
    pd::PropValue m_value;
};

} // namespace Kx::Wpd
