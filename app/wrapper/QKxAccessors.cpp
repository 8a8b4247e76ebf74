/*
 * Turns one table row (a Slot) into a property read or write on an engine object, with QVariant as
 * the common carrier. A read fetches the variant stored under the row's key and unpacks it by the
 * row's kind; a write packs a new variant by that kind and then hands it to the object. Both
 * directions check the object and the index first, so a refused call never reaches the engine.
 */
#include "QKxAccessors.h"

#include "KxString.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxHolders.h"
#include "QKxValueClasses.h"

namespace Kx::App {

namespace QKxAccess {

namespace {

// The getter comes in as a member pointer, so one body serves the fixed-size kinds. The QVariant
// holds exactly T, and a failed getter leaves `out` as it was.
template <class T>
Kx::Result Scalar(IKxVariant* v, Kx::Result (IKxVariant::*get)(T*), QVariant& out)
{
    T value{};
    const Kx::Result r = (v->*get)(&value);
    if (Kx::Succeeded(r))
        out = QVariant::fromValue(value);
    return r;
}

Kx::Result Take(IKxVariant* v, Kind kind, QVariant& out)
{
    switch (kind) {
    case Kind::Text: {
        CKxPtr<IKxString> text;
        const Kx::Result r = v->GetString(text.ResetForOutput());
        if (Kx::Succeeded(r))
            out = textOf(text.Get());
        return r;
    }
    case Kind::Bool:
        return Scalar<bool>(v, &IKxVariant::GetBool, out);
    case Kind::UInt8:
        return Scalar<uint8_t>(v, &IKxVariant::GetUInt8, out);
    case Kind::UInt16:
        return Scalar<uint16_t>(v, &IKxVariant::GetUInt16, out);
    case Kind::UInt32:
        return Scalar<uint32_t>(v, &IKxVariant::GetUInt32, out);
    case Kind::UInt64:
        return Scalar<uint64_t>(v, &IKxVariant::GetUInt64, out);
    case Kind::Real32:
        return Scalar<float>(v, &IKxVariant::GetFloat, out);
    case Kind::DateTime: {
        int64_t seconds = 0;
        const Kx::Result r = v->GetDateTimeValue(&seconds);
        if (Kx::Failed(r))
            return r;
        // The result is in local time but names the same instant: 0 seconds is 1970-01-01 00:00
        // UTC, shown in the machine's zone.
        const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds);
        if (!when.isValid())
            return Kx::EKX_INVALID_VARIANT_DATA; // seconds no calendar can hold
        out = when;
        return Kx::KX_OK;
    }
    case Kind::Guid: {
        Kx::Guid id;
        const Kx::Result r = v->GetGuid(&id);
        if (Kx::Succeeded(r))
            out = guidToQUuid(id);
        return r;
    }
    }
    // Reached only by a value outside the enum; `out` is untouched.
    return Kx::EKX_NOT_SUPPORTED_TYPE;
}

Kx::Result Fill(IKxVariant* v, Kind kind, const QVariant& value)
{
    switch (kind) {
    case Kind::Text:
        return setTextOf(v, value.toString());
    case Kind::Bool:
        return v->SetBool(value.toBool());
    case Kind::UInt8:
        return v->SetUInt8(value.value<quint8>());
    case Kind::UInt16:
        return v->SetUInt16(value.value<quint16>());
    case Kind::UInt32:
        return v->SetUInt32(value.value<quint32>());
    case Kind::UInt64:
        return v->SetUInt64(value.value<quint64>());
    case Kind::Real32:
        return v->SetFloat(value.value<float>());
    case Kind::DateTime: {
        const QDateTime when = value.toDateTime();
        if (!when.isValid())
            return Kx::EKX_INVALID_PARAMETER; // no time to send
        // Whole seconds only: a time 1.750 s after the epoch is sent as 1, so milliseconds do not
        // survive a round trip.
        return v->SetDateTimeValue(when.toSecsSinceEpoch());
    }
    case Kind::Guid:
        return v->SetGuid(quuidToGuid(value.toUuid()));
    }
    return Kx::EKX_NOT_SUPPORTED_TYPE;
}

} // namespace

Kx::Result read(IKxObject* object, const Slot& slot, quint32 index, QVariant& out)
{
    if (object == nullptr)
        return Kx::EKX_INVALID_POINTER;
    // An indexed row accepts 0 to 15 and refuses 16; a row that is not indexed accepts only 0,
    // since number + 1 would be another key.
    if (index > kMaxValueIndex || (!slot.indexed && index != 0))
        return Kx::EKX_INVALID_PARAMETER;
    CKxPtr<IKxVariant> value;
    const Kx::Result r = object->GetPropertyImpl(slot.key(index), value.ResetForOutput(), slot.readFlags);
    if (Kx::Failed(r))
        return r;
    if (!value.IsValid())
        return Kx::EKX_NO_DATA; // success without a value sets nothing
    return Take(value.Get(), slot.kind, out);
}

Kx::Result write(IKxObject* object, const Slot& slot, quint32 index, const QVariant& value)
{
    if (object == nullptr)
        return Kx::EKX_INVALID_POINTER;
    if (index > kMaxValueIndex || (!slot.indexed && index != 0))
        return Kx::EKX_INVALID_PARAMETER;
    CKxPtr<IKxVariant> variant;
    // From here `r` carries the first failure: each later step runs only if the one before
    // succeeded, so the object sees only a completely filled variant.
    Kx::Result r = createValue(QKxValueClass::kVariant, variant.ResetForOutput());
    if (Kx::Succeeded(r))
        r = Fill(variant.Get(), slot.kind, value); // a value that cannot be set is not sent half-made
    if (Kx::Succeeded(r))
        r = object->SetPropertyImpl(slot.key(index), variant.Get(), slot.writeFlags);
    return r;
}

} // namespace QKxAccess

} // namespace Kx::App
