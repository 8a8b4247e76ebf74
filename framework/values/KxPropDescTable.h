#pragma once
// The fixed table of property descriptions, shared by the engine and the
// client library.
//
// Every property key the system knows has one row: its value type, access
// flags, optional limits and an English description. The engine hands out
// pointers to the rows themselves (IKxEngineAccess::GetPropertyDescription),
// so the rows are constant data that live as long as the program and may be
// read by any thread without a lock.
//
// The per-class description lists (common, mobile device, folder, note) that
// the engine fills into a CKxPropInfoList describe some of the same keys with
// texts, flags and types of their own; their entries are here too, so that
// each is written down once.

#include "KxGuid.h"
#include "KxResult.h"

#include <cstdint>
#include <span>

namespace Kx {

// Access flags of a description row.
enum PropAccessFlags : uint32_t {
    PROP_ACCESS_READ = 0x1,
    PROP_ACCESS_WRITE = 0x2,
    PROP_ACCESS_DELETE = 0x4,
    PROP_ACCESS_LIVE = 0x20,        // a device value that changes by itself
    PROP_ACCESS_MANDATORY = 0x100,  // the property that names the object
    PROP_ACCESS_MULTI_VALUE = 0x200 // the key number's low four bits index the value
};

// One row of the table. Rows with no limits hold 0 in both.
struct PropDescription {
    PropKey key;
    uint32_t valueType;           // variant type code; 0 where the row names none
    uint32_t header;              // 1 on the header values of the common category, else 0
    uint32_t flags;               // PropAccessFlags
    uint64_t minimum;
    uint64_t maximum;
    const char16_t* description;  // NUL-terminated; never null, empty on the terminator
};

// Every row in table order; the last is the terminator row (null key, type 0,
// no flags, empty description).
std::span<const PropDescription> PropDescriptionTable();

// The first row whose key equals `key` exactly (category and the whole
// number: a key carrying a value index in its low bits finds only a row with
// that very number). Kx::KX_OK and *row set; Kx::EKX_NOT_FOUND leaves *row alone;
// Kx::EKX_INVALID_POINTER for a null `row`. The null key finds the terminator row.
Result FindPropertyDescription(const PropKey& key, const PropDescription** row);

// An entry of a built-in description list (see CKxPropInfo): kind 1 stored,
// 2 live; bounds all ones where absent; the option byte is always 0.
struct PropInfoEntry {
    PropKey key;
    uint32_t kind;
    uint32_t valueType;
    uint32_t flags;
    const char* description;      // 8-bit text
    uint64_t minimum;
    uint64_t maximum;
};

inline constexpr uint64_t PROP_NO_BOUND = ~uint64_t{0};

// The list common to every object (6 entries).
std::span<const PropInfoEntry> CommonPropInfoEntries();
// What a mobile device's list adds after the common entries (29 entries).
std::span<const PropInfoEntry> MobileDevicePropInfoEntries();
// What a folder's list adds after the common entries (1 entry).
std::span<const PropInfoEntry> FolderPropInfoEntries();
// A note's list, which has no common entries (1 entry).
std::span<const PropInfoEntry> NotePropInfoEntries();

} // namespace Kx
