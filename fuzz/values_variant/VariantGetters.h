#pragma once
// Every getter of a variant, as the callers of a loaded value use them. Each
// getter accepts exactly one type code and answers Kx::EKX_DIFFERENT_VARIANT_TYPE
// to every other. A composite getter that succeeds rebuilds a value from the
// stored bytes; stored into a fresh variant, that value rebuilds to the same
// saved form (a second pass changes nothing).
#include "../values_strings/FuzzCheck.h"
#include "KxArray.h"
#include "KxDate.h"
#include "KxListItf.h"
#include "KxNumberList.h"
#include "KxObjectItf.h"
#include "KxString.h"
#include "KxVariant.h"

#include <functional>

namespace KxFuzz {

// A getter's answer for a variant of `type`.
inline void CheckAnswer(IKxVariant* v, uint32_t type, Kx::Result r)
{
    if (v->GetType() != type)
        KX_FUZZ_CHECK(r == Kx::EKX_DIFFERENT_VARIANT_TYPE);
}

template <class T>
inline void CheckScalar(IKxVariant* v, uint32_t type, Kx::Result (IKxVariant::*get)(T*))
{
    T out{};
    CheckAnswer(v, type, (v->*get)(&out));
}

// A value handed out by a getter that succeeded.
template <class I>
inline void CheckHandedOut(IKxVariant* v, uint32_t type, Kx::Result r, const CKxPtr<I>& out)
{
    CheckAnswer(v, type, r);
    KX_FUZZ_CHECK(Kx::Failed(r) || out);
}

// `set` stores an I into a variant: a setter of IKxVariant or a callable.
template <class I, class Set>
inline void CheckComposite(IKxVariant* v, uint32_t type, Kx::Result (IKxVariant::*get)(I**), Set set)
{
    CKxPtr<I> value;
    const Kx::Result r = (v->*get)(value.ResetForOutput());
    CheckHandedOut(v, type, r, value);
    if (Kx::Failed(r))
        return;
    CKxPtr<IKxSerialization> ser;
    KX_FUZZ_CHECK(ser.QueryFrom(value.Get()) == Kx::KX_OK);
    const Bytes saved = SaveOf(ser);

    CKxPtr<CKxVariant> copy(new CKxVariant);
    IKxVariant* stored = copy.Get();
    KX_FUZZ_CHECK(std::invoke(set, stored, value.Get()) == Kx::KX_OK);
    CKxPtr<I> again;
    KX_FUZZ_CHECK((stored->*get)(again.ResetForOutput()) == Kx::KX_OK);
    KX_FUZZ_CHECK(ser.QueryFrom(again.Get()) == Kx::KX_OK);
    KX_FUZZ_CHECK(SaveOf(ser) == saved);
}

inline void TouchEveryGetter(IKxVariant* v)
{
    namespace T = Kx::VarType;
    CheckScalar<int8_t>(v, T::Int8, &IKxVariant::GetInt8);
    CheckScalar<uint8_t>(v, T::UInt8, &IKxVariant::GetUInt8);
    CheckScalar<int16_t>(v, T::Int16, &IKxVariant::GetInt16);
    CheckScalar<uint16_t>(v, T::UInt16, &IKxVariant::GetUInt16);
    CheckScalar<int32_t>(v, T::Int32, &IKxVariant::GetInt32);
    CheckScalar<uint32_t>(v, T::UInt32, &IKxVariant::GetUInt32);
    CheckScalar<int64_t>(v, T::Int64, &IKxVariant::GetInt64);
    CheckScalar<uint64_t>(v, T::UInt64, &IKxVariant::GetUInt64);
    CheckScalar<float>(v, T::Float, &IKxVariant::GetFloat);
    CheckScalar<double>(v, T::Double, &IKxVariant::GetDouble);
    CheckScalar<bool>(v, T::Bool, &IKxVariant::GetBool);
    CheckScalar<uint32_t>(v, T::Date, &IKxVariant::GetDateValue);
    CheckScalar<int64_t>(v, T::DateTime, &IKxVariant::GetDateTimeValue);
    CheckScalar<Kx::Guid>(v, T::Guid, &IKxVariant::GetGuid);
    CheckScalar<Kx::PropKey>(v, T::PropKey, &IKxVariant::GetPropKey);
    {
        CKxPtr<IKxDate> x;
        const Kx::Result r = v->GetDate(x.ResetForOutput());
        CheckHandedOut(v, T::Date, r, x);
    }
    {
        CKxPtr<IKxDateTime> x;
        const Kx::Result r = v->GetDateTime(x.ResetForOutput());
        CheckHandedOut(v, T::DateTime, r, x);
    }
    {
        CKxPtr<IKxString> x;
        const Kx::Result r = v->GetString(x.ResetForOutput());
        CheckHandedOut(v, T::Text, r, x);
    }
    {
        CKxPtr<IKxData> x;
        const Kx::Result r = v->GetData(x.ResetForOutput());
        CheckHandedOut(v, T::Blob, r, x);
    }
    {
        CKxPtr<IKxArray> x;
        const Kx::Result r = v->GetArray(x.ResetForOutput());
        CheckHandedOut(v, T::Array, r, x);
    }
    CheckComposite<IKxList<uint8_t>>(v, T::UInt8List, &IKxVariant::GetUInt8List, &IKxVariant::SetUInt8List);
    CheckComposite<IKxList<uint16_t>>(v, T::UInt16List, &IKxVariant::GetUInt16List, &IKxVariant::SetUInt16List);
    CheckComposite<IKxList<uint32_t>>(v, T::UInt32List, &IKxVariant::GetUInt32List, &IKxVariant::SetUInt32List);
    CheckComposite<IKxList<uint64_t>>(v, T::UInt64List, &IKxVariant::GetUInt64List, &IKxVariant::SetUInt64List);
    CheckComposite<IKxList<uint64_t>>(v, T::DateTimeList, &IKxVariant::GetDateTimeList,
                                      &IKxVariant::SetDateTimeList);
    // The composites rebuilt from bytes through the list and object classes.
    CheckComposite<IKxGuidList>(v, T::GuidList, &IKxVariant::GetGuidList, &IKxVariant::SetGuidList);
    CheckComposite<IKxPropIdList>(v, T::PropIdList, &IKxVariant::GetPropIdList, &IKxVariant::SetPropIdList);
    CheckComposite<IKxStringList>(v, T::StringList, &IKxVariant::GetStringList, &IKxVariant::SetStringList);
    CheckComposite<IKxVariantList>(v, T::VariantList, &IKxVariant::GetVariantList, &IKxVariant::SetVariantList);
    CheckComposite<IKxObjectList>(v, T::ObjectList, &IKxVariant::GetObjectList, &IKxVariant::SetObjectList);
    CheckComposite<IKxObject>(v, T::Object, &IKxVariant::GetObject,
                              [](IKxVariant* to, IKxObject* object) { return to->SetObject(object); });
    {
        uint32_t number = 0;
        Kx::Guid id;
        CKxPtr<CKxVariant> target(new CKxVariant);
        const Kx::Result r = v->GetObjectRecord(&number, &id, target->Unknown());
        CheckAnswer(v, T::ObjectRecord, r);
    }
}

} // namespace KxFuzz
