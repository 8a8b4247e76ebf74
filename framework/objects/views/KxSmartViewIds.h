#pragma once
// Ids, keys and the pure pieces of the smart views: the derived object ids
// of the library and its views, the ids and names of grouping folders, the
// value rules of a folder, the recent-items threshold, and the copy of a
// shared object that a view hands out under its own id.
//
// Everything here is deterministic: the same definition below the same
// parent always yields the same ids, so that a view or folder made again
// is recognised as the one already kept.

#include "KxObjectItf.h"
#include "KxObjectManagerItf.h"
#include "KxPropertyItf.h"

#include <string>

class IKxObjectStorage;
class IKxRuleList;
class IKxVariant;

// The smart view library's service for its views: finds an object of the
// library's storage by id.
class ISmartManager : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_ISmartManager)
    virtual Kx::Result GetObject(Kx::Guid id, IKxObject** out) = 0;
};

namespace Kx::Smart {

inline constexpr Guid kTypeLibrary = Guid::FromString("{05f413fd-8acf-1c47-808a-8b1b3e55f3a0}");
inline constexpr Guid kFormatLibrary = Guid::FromString("{80c1a345-6718-954c-a0fc-f5656001d48e}");
inline constexpr Guid kTypeSmartContainer = Kx::kTypeSmartContainer;
inline constexpr Guid kFormatSmartView = Guid::FromString("{e74d4897-0fb1-444d-b9db-df88fb07e710}");
inline constexpr Guid kFormatSmartFolder = Guid::FromString("{62514f3a-6f6f-c744-be02-0949d810f362}");

inline constexpr Guid kKindAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
inline constexpr Guid kKindImage = Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");
inline constexpr Guid kKindMessage = Guid::FromString("{8ffaab2c-47cf-434e-8c47-cfe3928784f0}");
inline constexpr Guid kKindMediaLibrary = Guid::FromString("{e7067cdd-4e26-de4b-954c-b368f2be437b}");

inline constexpr Guid kLibraryIdMask = Guid::FromString("{6e7f4d80-f812-fee8-feb7-1cd7654ce7bd}");
inline constexpr Guid kViewIdMask = Guid::FromString("{452646d1-4414-a1af-443d-34a92684efac}");

// Definition properties of a view or folder.
inline constexpr Guid kSmartCategory = Guid::FromString("{5c480dd5-0ef1-e04e-86c1-332d4ed92d7c}");
inline constexpr PropKey kKeyGroupingKeys{kSmartCategory, 32}; // property-id list
inline constexpr PropKey kKeyRules{kSmartCategory, 48};        // object record of a rule list
inline constexpr PropKey kKeyPeriodDays{kSmartCategory, 64};   // uint16
inline constexpr PropKey kKeySpecialKind{kHiddenCategory, 1888};  // GUID
inline constexpr PropKey kKeyParentValues{kHiddenCategory, 48864}; // object record of a property list

// Object-record tags of the two records.
inline constexpr uint32_t kRecordNumber = 16;
inline constexpr Guid kRuleRecordId = Guid::FromString("{70e17af1-774d-e646-9e44-0fee253f066f}");
inline constexpr Guid kValuesRecordId = Guid::FromString("{4e45d4f5-6967-b94e-9a0e-5bce2d7b6c7c}");

// Keys the evaluations and the default views use.
inline constexpr PropKey kKeyDateAdded{Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}"), 112};
inline constexpr Guid kMessageCategory = Guid::FromString("{4fade569-4bae-9344-9911-85e311d6557a}");
inline constexpr PropKey kKeySenderAddress{kMessageCategory, 32};
inline constexpr PropKey kKeyReceiverAddress{kMessageCategory, 48};

inline constexpr Guid kMediaCategory = Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}");
inline constexpr PropKey kKeyMediaArtist{kMediaCategory, 224};
inline constexpr PropKey kKeyMediaAlbum{kMediaCategory, 240};
inline constexpr PropKey kKeyMediaGenre{kMediaCategory, 48};
inline constexpr PropKey kKeyImageDateOriginal{Guid::FromString("{27a4dee5-3244-b543-b2d2-533dce07fe23}"), 64};
inline constexpr PropKey kKeyMediaTag{Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}"), 128};
inline constexpr PropKey kKeyCreatedTime{kObjectCategory, 1648};

// The rule and recent-items queries ask for items only.
inline constexpr uint32_t kSelectClass = kClassItem;
inline constexpr uint16_t kDefaultRecentDays = 14;

// Library id: the parent's id XOR the library mask.
Guid LibraryId(const Guid& parentId);
// View ids of a library with object id `library`.
Guid GroupingViewId(const Guid& library, const PropKey& firstKey);
// value: the first rule's value (its stored bytes are hashed).
Guid RuleViewId(const Guid& library, uint32_t condition, const PropKey& key, IKxVariant* value);
Guid RecentItemsViewId(const Guid& library, uint16_t days);
Guid SpecialViewId(const Guid& library, const Guid& kind);

// Id and name of the folder of `value` of `key` below container `parent`.
// A value of a type without folder naming gives the null id and an empty
// name.
Result FolderIdAndName(const Guid& parent, const PropKey& key, IKxVariant* value, Guid* id, std::u16string* name);

// Adds the rules that select `value` of `key`: a whole UTC day for a
// date-time, condition 8 for a text, condition 1 otherwise.
Result AddValueRules(IKxRuleList* rules, const PropKey& key, IKxVariant* value);

// Date added after which an item counts as recent: now - days x 86400,
// where now is the current UTC time as an unsigned 32-bit second count.
int64_t RecentThreshold(uint32_t now, uint16_t days);
// The current UTC time as the recent-items view reads it.
uint32_t CurrentUtcSeconds();

// What a view hands out for an object it found in a shared store: the
// object itself when it already reports `parent`, otherwise an in-memory
// copy (header and properties) that does, so that the shared object keeps
// its real parent id.
Result HandOutUnder(IKxObject* found, const Guid& parent, IKxObject** out);

// Looks the id up in the container's own store, then in the store it was
// given (none: Kx::EKX_INVALID_POINTER); the shared object itself.
Result FindInStores(IKxObjectStorage* own, IKxObjectStorage* given, const Guid& id, IKxObject** out);
// The same, handed out under the container (HandOutUnder).
Result GetObjectUnder(IKxObjectStorage* own, IKxObjectStorage* given, const Guid& id, const Guid& container,
                      IKxObject** out);

} // namespace Kx::Smart
