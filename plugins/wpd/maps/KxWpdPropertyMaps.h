#pragma once
// The maps between a phone's property keys and the framework's, and the five
// copies of property values between a framework object and a phone's value
// set that go through them.
//
// The forward map says what a phone key is in the framework (the framework
// key and its description); the reverse map says how a framework key is
// written to the phone (the phone key and the value kind to convert to). A
// key without a row is no error: the property is skipped. Both maps are
// built once, on first use, and never change afterwards.
//
// Collisions in the maps, kept on purpose:
//  - The contact note and the message body are one phone key (the common
//    information body text). Reading it gives the message-body key; writing
//    either framework key sends the body text. WpdValuesToProperties gives a
//    contact (an object of the type "contact") the note key instead, so that
//    a contact's note comes back as the note it was written as.
//  - The object name is written to the phone under the group-name key (its
//    phone key is read only).
//  - The release year (a number) is written as a date, 1 January of that
//    year. No number is read from a phone's date, so a phone's release date
//    does not come back as the year.
//
// The copies run on the caller's thread and throw Kx::Result values; the
// interface boundary of the calling object (Kx::Guard) catches them.

#include "KxGuid.h"
#include "KxPdValues.h"
#include "KxPropInfo.h"

class IKxObject;
class IKxPropIdList;

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

struct KxPropertyEntry {
    PropKey key;        // the null key when the phone key has no row
    CKxPtr<CKxPropInfo> info; // value type, access flags and display name
};

struct WpdPropertyEntry {
    PropKey key;        // all zero when the framework key has no row
    pd::ValueKind vt;   // Null when the framework key is not written
};

const KxPropertyEntry& LookupKxProperty(const PropKey& wpdKey);
const WpdPropertyEntry& LookupWpdPropertyKey(const PropKey& kxKey);

// Writes the listed properties of the object that have a reverse row, a value
// and a conversion into `values`. Null arguments: EKX_INVALID_PARAMETER.
void PropertiesToWpdValues(IKxObject* object, pd::Values* values, IKxPropIdList* keys);
// The same for every property of the object that has a value.
void AllPropertiesToWpdValues(IKxObject* object, pd::Values* values);
// The properties that the phone keys of `keys` stand for; on a container the
// file name is taken from the folder-name key.
void KeyCollectionToWpdValues(IKxObject* object, pd::Values* values, const pd::KeyCollection* keys);
// Only the modification time of a service object (contact, calendar item or
// task), as the date-time text, when it is among `keys`.
void ServicePropertiesToWpdValues(IKxObject* object, IKxPropIdList* keys, pd::Values* values);
// Sets every mapped value of the set on the object; a value marked as an
// error, without a row, or that cannot be converted is passed over.
void WpdValuesToProperties(const pd::Values* values, IKxObject* object);

// The framework keys the copies treat specially.
inline constexpr PropKey kKxFileNameKey{Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 16};
inline constexpr PropKey kKxFolderNameKey{Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}"), 16};
inline constexpr PropKey kKxModifiedTimeKey{Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}"), 1632};
inline constexpr PropKey kKxContactNoteKey{Guid::FromString("{af3c2d9d-c9ea-0449-9d01-c6f662fe4aae}"), 16};
inline constexpr PropKey kKxMessageBodyKey{Guid::FromString("{979db84f-a992-9944-bb5d-1b7f155c5859}"), 32};
// The type of a contact object.
inline constexpr Guid kKxContactType = Guid::FromString("{60e31305-53c7-b741-9dd0-99cc2e433147}");

// Phone property sets and the keys the copies name themselves.
inline constexpr Guid kWpdObjectSet = Guid::FromString("{EF6B490D-5CD8-437A-AFFC-DA8B60EE4A3C}");
inline constexpr Guid kWpdCommonInformationSet = Guid::FromString("{B28AE94B-05A4-4E8E-BE01-72CC7E099D8F}");
inline constexpr Guid kWpdExtensionSet = Guid::FromString("{43966125-352F-4BF7-BA43-A37B111A6B32}");
inline constexpr PropKey kWpdBodyText{kWpdCommonInformationSet, 3};
inline constexpr PropKey kWpdServiceModifiedTime{kWpdObjectSet, 40};

// One row of the key table as built (for tests and readers of the table).
struct KeyTableRow {
    PropKey wpd;
    PropKey kx;
    uint32_t type;
    uint32_t flags;
    const char16_t* name;
    pd::ValueKind writeAs; // Null: never written through the reverse map
    PropKey writeTo;       // the phone key written; the row's own unless named
};
// The 123 rows in build order.
const KeyTableRow* KeyTable(size_t* count);

} // namespace Kx::Wpd
