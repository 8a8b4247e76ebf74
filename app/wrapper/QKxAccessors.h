#pragma once
// Typed property slots as tables: one row per slot names its key, its value
// type, the flags word its reads and writes pass to the client-side object
// (1: the values that object holds; 2: the engine object and its database
// copy) and whether it takes a value index. Generic readers and writers turn
// a row into the engine calls, so that every typed getter and setter of the
// file, media, application and personal-data wrappers is one line.
//
// A getter gives its type's empty value (0, false, an empty string, an
// invalid QDateTime) when the wrapper is empty (Kx::EKX_INVALID_POINTER) or
// the read fails, a wrong stored type included; a setter answers the
// write's result. Both record it as the wrapper's last error.
//
// Value indexes: a property that holds several values keeps value i under
// its number + i, in the low 4 bits, so i is 0 to 15. A larger index is
// refused with Kx::EKX_INVALID_PARAMETER and nothing is read or written: it
// would address the next property.
//
// Date-times travel as signed seconds since 1970 (UTC), so that dates
// before 1970 and after 2106 keep their value.

#include "KxGuid.h"
#include "KxObjectItf.h"
#include "KxResult.h"
#include "QKxLastError.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <span>

namespace Kx::App {

namespace QKxAccess {

enum class Kind : quint8 { Text, Bool, UInt8, UInt16, UInt32, UInt64, Real32, DateTime, Guid };

// The largest value index a multi-valued property has room for.
inline constexpr quint32 kMaxValueIndex = 15;

struct Slot {
    // The slot names (setter null for a read-only property).
    const char* getter;
    const char* setter;
    Kx::Guid category;
    quint32 number;
    Kind kind;
    bool indexed = false;
    quint32 readFlags = Kx::kPropFlagsPublic;
    quint32 writeFlags = Kx::kPropFlagsPublic;

    Kx::PropKey key(quint32 index = 0) const { return {category, number + index}; }
};

using Table = std::span<const Slot* const>;

// The value of `slot` (with value `index`) in the QVariant type of its kind:
// QString, bool, quint8, quint16, quint32, quint64, float, QDateTime or QUuid.
Kx::Result read(IKxObject* object, const Slot& slot, quint32 index, QVariant& out);
// Writes `value` (converted to the kind's type) as `slot` (value `index`),
// read-only rows as well (their values come from the engine's plug-ins).
Kx::Result write(IKxObject* object, const Slot& slot, quint32 index, const QVariant& value);

// The typed forms the slots use: `lastError` gets the result.
template <class T>
T get(IKxObject* object, QKxLastError& lastError, const Slot& slot, quint32 index = 0)
{
    QVariant value;
    const Kx::Result r = object != nullptr ? read(object, slot, index, value) : Kx::EKX_INVALID_POINTER;
    lastError = r;
    return Kx::Succeeded(r) ? value.value<T>() : T{};
}

template <class T>
Kx::Result set(IKxObject* object, QKxLastError& lastError, const Slot& slot, const T& value, quint32 index = 0)
{
    const Kx::Result r =
        object != nullptr ? write(object, slot, index, QVariant::fromValue(value)) : Kx::EKX_INVALID_POINTER;
    lastError = r;
    return r;
}

} // namespace QKxAccess

} // namespace Kx::App
