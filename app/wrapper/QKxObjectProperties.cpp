// The typed property readers and writers of QKxObject.
#include "QKxObject.h"

#include "KxArray.h"
#include "KxDate.h"
#include "KxListItf.h"
#include "KxNumberList.h"
#include "KxPropertyItf.h"
#include "KxString.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxValueClasses.h"

#include <limits>

namespace Kx::App {

// Fetches the property as a variant and lets `take` move its content into the caller's variable.
// `take` runs before this returns and only with a valid variant, so the getters can capture their
// output by reference and need no null check on the variant. Failures of the fetch and of `take`
// both leave through record().
template <class Take>
Kx::Result QKxObject::readVariant(const Kx::PropKey& key, Take take)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxVariant> value;
    Kx::Result result = object->GetProperty(key, value.ResetForOutput());
    if (Kx::Succeeded(result))
        result = value.IsValid() ? take(value.Get()) : Kx::EKX_NO_DATA; // success without a value sets nothing
    return record(result);
}

// Runs three steps, each only if the one before succeeded: create a variant, let `fill` set it,
// send it with SetProperty. A `fill` that returns an error therefore leaves the engine object's
// property untouched, which is how the setters below reject values the engine cannot hold.
template <class Fill>
Kx::Result QKxObject::writeVariant(const Kx::PropKey& key, Fill fill)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxVariant> value;
    Kx::Result result = createValue(QKxValueClass::kVariant, value.ResetForOutput());
    if (Kx::Succeeded(result))
        result = fill(value.Get()); // a value that cannot be set is not sent half-made
    if (Kx::Succeeded(result))
        result = object->SetProperty(key, value.Get());
    return record(result);
}

namespace {

// Reads a scalar through the variant's getter into a zero-initialised local
// and stores it on success only.
template <class T, class Out>
auto Scalar(Kx::Result (IKxVariant::*get)(T*), Out& out)
{
    // The engine's type and the caller's may be distinct types of the same width, such as uint64_t
    // and quint64 on some platforms, so the getter cannot write to `out` directly. `out` is held
    // by reference, so the lambda must not outlive the caller's variable.
    return [get, &out](IKxVariant* v) {
        T local{};
        const Kx::Result r = (v->*get)(&local);
        if (Kx::Succeeded(r))
            out = static_cast<Out>(local);
        return r;
    };
}

// Counterpart of Scalar for writing: it binds the variant's setter and a copy of the value into a
// `fill` for writeVariant.
template <class T>
auto SetScalar(Kx::Result (IKxVariant::*set)(T), T value)
{
    return [set, value](IKxVariant* v) { return (v->*set)(value); };
}



// Reads every element of an engine list into `out` (replaced on success).
template <class List, class Element, class Convert>
Kx::Result ReadList(List* list, QList<Element>& out, Convert convert)
{
    // A missing list is an error, unlike a list of zero elements, which succeeds and empties
    // `out`.
    if (list == nullptr)
        return Kx::EKX_NO_DATA;
    // Elements are gathered in a local list so that a failure halfway leaves `out` as it was. With
    // three elements and a failure at index 1, the one element already read is dropped and the
    // caller keeps the old list.
    QList<Element> read;
    const uint32_t count = list->GetCount();
    read.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Element element;
        const Kx::Result r = convert(list, i, element);
        if (Kx::Failed(r))
            return r;
        read.append(element);
    }
    out = std::move(read);
    return Kx::KX_OK;
}

} // namespace

// Defines one getter and setter pair. Name is pasted into the method names and into the variant's
// accessors alike: UInt8 yields getPropertyUInt8 and setPropertyUInt8, which go through
// IKxVariant::GetUInt8 and SetUInt8.
#define QKX_SCALAR_PROPERTY(Name, QtType, EngineType)                                                     \
    Kx::Result QKxObject::getProperty##Name(Kx::PropKey key, QtType& value)                               \
    {                                                                                                     \
        return readVariant(key, Scalar<EngineType>(&IKxVariant::Get##Name, value));                       \
    }                                                                                                     \
    Kx::Result QKxObject::setProperty##Name(Kx::PropKey key, QtType value)                                \
    {                                                                                                     \
        return writeVariant(key, SetScalar<EngineType>(&IKxVariant::Set##Name, static_cast<EngineType>(value))); \
    }

// The third argument must be exactly the type the variant's accessors use, because a pointer to a
// member function does not convert between parameter types. The second is the type callers see.
QKX_SCALAR_PROPERTY(Bool, bool, bool)
QKX_SCALAR_PROPERTY(Float, float, float)
QKX_SCALAR_PROPERTY(Double, double, double)
QKX_SCALAR_PROPERTY(UInt8, quint8, uint8_t)
QKX_SCALAR_PROPERTY(UInt16, quint16, uint16_t)
QKX_SCALAR_PROPERTY(UInt32, quint32, uint32_t)
QKX_SCALAR_PROPERTY(UInt64, quint64, uint64_t)
QKX_SCALAR_PROPERTY(Int32, qint32, int32_t)
QKX_SCALAR_PROPERTY(Int64, qint64, int64_t)
QKX_SCALAR_PROPERTY(PropKey, Kx::PropKey, Kx::PropKey)

#undef QKX_SCALAR_PROPERTY

Kx::Result QKxObject::getPropertyGuid(Kx::PropKey key, QUuid& value)
{
    // Scalar does not fit here, as going from Kx::Guid to QUuid takes a conversion function and
    // not a cast.
    return readVariant(key, [&](IKxVariant* v) {
        Kx::Guid id;
        const Kx::Result r = v->GetGuid(&id);
        if (Kx::Succeeded(r))
            value = guidToQUuid(id);
        return r;
    });
}

Kx::Result QKxObject::setPropertyGuid(Kx::PropKey key, const QUuid& value)
{
    return writeVariant(key, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(value)); });
}

Kx::Result QKxObject::getPropertyDateTime(Kx::PropKey key, QDateTime& value)
{
    return readVariant(key, [&](IKxVariant* v) {
        int64_t seconds = 0;
        const Kx::Result r = v->GetDateTimeValue(&seconds);
        if (Kx::Failed(r))
            return r;
        // The count is taken as seconds since 1970-01-01 UTC and the result is expressed in local
        // time, so 0 reads as that midnight shifted by the local offset.
        const QDateTime read = QDateTime::fromSecsSinceEpoch(seconds);
        if (!read.isValid())
            return Kx::Result(Kx::EKX_INVALID_VARIANT_DATA); // seconds no calendar can hold
        value = read;
        // The explicit Kx::Result on the constants keeps the lambda's deduced return type the same
        // on each path.
        return Kx::Result(Kx::KX_OK);
    });
}

Kx::Result QKxObject::setPropertyDateTime(Kx::PropKey key, const QDateTime& value)
{
    return writeVariant(key, [&](IKxVariant* v) {
        // An invalid QDateTime names no instant, so it is refused before anything is sent.
        if (!value.isValid())
            return Kx::Result(Kx::EKX_INVALID_PARAMETER);
        // Only whole seconds are stored: a time ending in 12.750 s reads back without its 750 ms.
        // The time zone is not kept either, just the instant.
        return v->SetDateTimeValue(value.toSecsSinceEpoch());
    });
}

Kx::Result QKxObject::getPropertyDate(Kx::PropKey key, QDate& value)
{
    return readVariant(key, [&](IKxVariant* v) {
        uint32_t packed = 0;
        Kx::Result r = v->GetDateValue(&packed);
        CKxPtr<IKxDate> date;
        // The variant holds the date as one packed number. Its layout is left to the engine's date
        // object, which unpacks it here and packs it in setPropertyDate, so neither method depends
        // on the bit positions.
        if (Kx::Succeeded(r))
            r = createValue(QKxValueClass::kDate, date.ResetForOutput());
        if (Kx::Succeeded(r))
            r = date->SetPacked(packed);
        if (Kx::Failed(r))
            return r;
        // QDate checks the three parts against the calendar, so 30 February becomes invalid and is
        // reported as bad data, with `value` unchanged.
        const QDate read(date->GetYear(), date->GetMonth(), date->GetDay());
        if (!read.isValid())
            return Kx::Result(Kx::EKX_INVALID_VARIANT_DATA);
        value = read;
        return Kx::Result(Kx::KX_OK);
    });
}

Kx::Result QKxObject::setPropertyDate(Kx::PropKey key, const QDate& value)
{
    return writeVariant(key, [&](IKxVariant* v) {
        // The engine's year is an unsigned 16-bit number. Without the range check the cast below
        // would wrap: year 70000 would be stored as 4464 and year -44 as 65492.
        if (!value.isValid() || value.year() < 0 || value.year() > std::numeric_limits<uint16_t>::max())
            return Kx::Result(Kx::EKX_INVALID_PARAMETER);
        CKxPtr<IKxDate> date;
        Kx::Result r = createValue(QKxValueClass::kDate, date.ResetForOutput());
        if (Kx::Succeeded(r))
            r = date->SetYear(static_cast<uint16_t>(value.year()));
        if (Kx::Succeeded(r))
            r = date->SetMonth(static_cast<uint8_t>(value.month()));
        // Month and day need no range check of their own, since a valid QDate keeps them within 1
        // to 12 and 1 to 31.
        if (Kx::Succeeded(r))
            r = date->SetDay(static_cast<uint8_t>(value.day()));
        uint32_t packed = 0;
        if (Kx::Succeeded(r))
            r = date->GetPacked(&packed);
        if (Kx::Succeeded(r))
            r = v->SetDateValue(packed);
        return r;
    });
}

Kx::Result QKxObject::getPropertyBytes(Kx::PropKey key, QByteArray& value)
{
    return readVariant(key, [&](IKxVariant* v) {
        CKxPtr<IKxData> data;
        const Kx::Result r = v->GetData(data.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        // The call can succeed without handing out a data object, which counts as no data. An
        // object of length 0 is different: it succeeds and gives an empty array.
        if (!data.IsValid())
            return Kx::Result(Kx::EKX_NO_DATA);
        const uint32_t length = data->GetLength();
        const void* bytes = data->GetData();
        if (length != 0 && bytes == nullptr)
            return Kx::Result(Kx::EKX_INVALID_VARIANT_DATA); // a length without its bytes
        // QByteArray copies the bytes here, which it must, because `data` gives up its reference
        // when the lambda returns.
        value = QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(length));
        return Kx::Result(Kx::KX_OK);
    });
}

Kx::Result QKxObject::setPropertyBytes(Kx::PropKey key, const QByteArray& value)
{
    return writeVariant(key, [&](IKxVariant* v) {
        // The cast below would otherwise cut the size down: 4294967297 bytes would be sent as a
        // length of 1.
        if (static_cast<quint64>(value.size()) > std::numeric_limits<uint32_t>::max())
            return Kx::Result(Kx::EKX_INVALID_PARAMETER); // the engine's lengths are 32 bits
        // The length travels with the pointer, so zero bytes inside the array do not end the
        // value.
        return v->SetBytes(static_cast<uint32_t>(value.size()), value.constData());
    });
}

Kx::Result QKxObject::getPropertyString(Kx::PropKey key, QString& value)
{
    return readVariant(key, [&](IKxVariant* v) {
        CKxPtr<IKxString> text;
        const Kx::Result r = v->GetString(text.ResetForOutput());
        if (Kx::Succeeded(r))
            value = textOf(text.Get());
        return r;
    });
}

// Follows the same steps as writeVariant but cannot use it, because the flags have to go to
// SetPropertyImpl, where writeVariant calls SetProperty.
Kx::Result QKxObject::setPropertyString(Kx::PropKey key, const QString& value, quint32 flags)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxVariant> variant;
    Kx::Result result = createValue(QKxValueClass::kVariant, variant.ResetForOutput());
    if (Kx::Succeeded(result))
        result = setTextOf(variant.Get(), value);
    if (Kx::Succeeded(result))
        result = object->SetPropertyImpl(key, variant.Get(), flags);
    return record(result);
}

Kx::Result QKxObject::getPropertyPropKeyList(Kx::PropKey key, QList<Kx::PropKey>& value)
{
    return readVariant(key, [&](IKxVariant* v) {
        CKxPtr<IKxPropIdList> list;
        const Kx::Result r = v->GetPropIdList(list.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        // Kx::PropKey is the same type on both sides, so GetAt writes straight into the element.
        // ReadList also covers a null list after a successful call.
        return ReadList(list.Get(), value,
                        [](IKxPropIdList* l, uint32_t i, Kx::PropKey& out) { return l->GetAt(i, &out); });
    });
}

Kx::Result QKxObject::getPropertyUInt8List(Kx::PropKey key, QList<quint8>& value)
{
    return readVariant(key, [&](IKxVariant* v) {
        CKxPtr<IKxList<uint8_t>> list;
        const Kx::Result r = v->GetUInt8List(list.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        return ReadList(list.Get(), value,
                        [](IKxList<uint8_t>* l, uint32_t i, quint8& out) { return l->GetAt(i, &out); });
    });
}

Kx::Result QKxObject::getPropertyStringList(Kx::PropKey key, QStringList& value)
{
    return readVariant(key, [&](IKxVariant* v) {
        CKxPtr<IKxStringList> list;
        const Kx::Result r = v->GetStringList(list.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        return ReadList(list.Get(), value, [](IKxStringList* l, uint32_t i, QString& out) {
            // The string is held for one element only, so its text is copied out before the
            // pointer goes. When GetAt fails, ReadList sees the error and discards `out`.
            CKxPtr<IKxString> text;
            const Kx::Result got = l->GetAt(i, text.ResetForOutput());
            out = textOf(text.Get());
            return got;
        });
    });
}

Kx::Result QKxObject::setPropertyStringList(Kx::PropKey key, const QStringList& value)
{
    return writeVariant(key, [&](IKxVariant* v) {
        CKxPtr<IKxStringList> list;
        Kx::Result r = createValue(QKxValueClass::kStringList, list.ResetForOutput());
        // The loop ends at the first string that cannot be added, and then neither SetStringList
        // nor SetProperty is reached, so a shortened list is never stored. An empty `value` skips
        // the loop and stores an empty list.
        for (qsizetype i = 0; Kx::Succeeded(r) && i < value.size(); ++i)
            r = list->Add(utf16Of(value.at(i)));
        if (Kx::Succeeded(r))
            r = v->SetStringList(list.Get());
        return r;
    });
}

Kx::Result QKxObject::getPropertyGuidList(Kx::PropKey key, QList<QUuid>& value)
{
    return readVariant(key, [&](IKxVariant* v) {
        CKxPtr<IKxGuidList> list;
        const Kx::Result r = v->GetGuidList(list.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        // Each id is converted on its own through guidToQUuid, and the order of the engine's list
        // is kept.
        return ReadList(list.Get(), value, [](IKxGuidList* l, uint32_t i, QUuid& out) {
            Kx::Guid id;
            const Kx::Result got = l->GetAt(i, &id);
            out = guidToQUuid(id);
            return got;
        });
    });
}

Kx::Result QKxObject::setPropertyGuidList(Kx::PropKey key, const QList<QUuid>& value)
{
    return writeVariant(key, [&](IKxVariant* v) {
        CKxPtr<IKxGuidList> list;
        Kx::Result r = createValue(QKxValueClass::kGuidList, list.ResetForOutput());
        // Works like the loop in setPropertyStringList: one failed Add stops the rest and keeps
        // the partial list from being sent.
        for (qsizetype i = 0; Kx::Succeeded(r) && i < value.size(); ++i)
            r = list->Add(quuidToGuid(value.at(i)));
        if (Kx::Succeeded(r))
            r = v->SetGuidList(list.Get());
        return r;
    });
}

} // namespace Kx::App
