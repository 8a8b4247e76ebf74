#pragma once
// The property model's interfaces: property values of one object, lists of
// property keys, property descriptions and search rules; with the categories,
// flags and rule codes that give them meaning.

#include "KxUnknown.h"

class IKxString;
class IKxVariant;
class IKxVariantList;

namespace Kx {

// Categories with a fixed role in a property list (bytes in memory order).
// Hidden: saved, but not listed by GetPropIds without a category.
inline constexpr Guid kHiddenCategory = Guid::FromHex("7f48376c9af0086abcc8521112cc4381");
// Transient: neither listed nor saved.
inline constexpr Guid kTransientCategory = Guid::FromHex("df48cca137f978ceb778576e8093f39c");

// Access flags of a property description.
inline constexpr uint32_t kPropReadable = 0x1;
inline constexpr uint32_t kPropWritable = 0x2;
inline constexpr uint32_t kPropDeletable = 0x4;
inline constexpr uint32_t kPropMandatory = 0x100;
inline constexpr uint32_t kPropMultiValue = 0x200;

// A bound of a description that is not set.
inline constexpr uint64_t kNoBound = ~0ull;

// How a rule list joins its rules.
inline constexpr uint8_t kRuleAnd = 1; // every rule must hold
inline constexpr uint8_t kRuleOr = 2;  // at least one rule must hold

// Rule conditions, as the object database's search applies them to the stored
// value of the property a rule names. A rule with an empty value (type 0)
// selects the objects that lack the property, whatever its condition. A key
// number 0 stands for every number of its category; a number N for the
// sixteen numbers N & ~0xF to N | 0xF (the values of a multi-value property);
// the all-zero category for every property of the object.
enum RuleCondition : uint32_t {
    kRuleEqual = 1,          // numbers: equal; text: equal ignoring ASCII case
    kRuleGreater = 2,        // numbers only
    kRuleGreaterEqual = 4,   // numbers only
    kRuleLess = 0x2002,      // numbers only
    kRuleLessEqual = 0x2004, // numbers only
    kRuleTextEqual = 8,      // text: equal ignoring ASCII case
    kRuleContains = 9,       // text: contains, ignoring ASCII case
    kRuleBeginsWith = 10,    // text: begins with, ignoring ASCII case
    kRuleEndsWith = 11,      // text: ends with, ignoring ASCII case
    kRuleCaseSensitive = 0x1000, // added to 1 or 8: text equal, case significant
};

} // namespace Kx

class IKxPropIdList : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxPropIdList)
    virtual uint32_t GetCount() = 0;
    // Index of the first equal key; a key with number 0 matches the first key
    // of its category. -1 when none.
    virtual int32_t IndexOf(Kx::PropKey key) = 0;
    virtual Kx::Result GetAt(uint32_t index, Kx::PropKey* out) = 0;
    virtual Kx::Result SetAt(uint32_t index, Kx::PropKey key) = 0;
    virtual Kx::Result Add(Kx::PropKey key) = 0;
    // Removes the first key equal in category and number (0 is no wildcard).
    virtual Kx::Result Remove(Kx::PropKey key) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};

class IKxPropertyList : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxPropertyList)
    // Every value, hidden and transient ones included.
    virtual uint32_t GetCount() = 0;
    // A new key list: with a null category every key but the hidden and
    // transient ones, else the keys of that category; key order.
    virtual Kx::Result GetPropIds(IKxPropIdList** out, const Kx::Guid* category) = 0;
    // A new variant holding a copy of the stored value.
    virtual Kx::Result GetValue(Kx::PropKey key, IKxVariant** out) = 0;
    // Stores a copy of value; the list never holds the caller's variant.
    virtual Kx::Result SetValue(Kx::PropKey key, IKxVariant* value) = 0;
    virtual Kx::Result RemoveValue(Kx::PropKey key) = 0;
    // Null: every value; else the whole category. Always Kx::KX_OK.
    virtual Kx::Result RemoveProperties(const Kx::Guid* category) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};

class IKxPropInfo : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxPropInfo)
    virtual Kx::Result GetKind(uint32_t* out) = 0;
    virtual Kx::Result GetValueType(uint32_t* out) = 0;
    virtual Kx::Result GetFlags(uint32_t* out) = 0;
    // The description's own string, with one more reference (not a copy).
    virtual Kx::Result GetDescription(IKxString** out) = 0;
    // Kx::EKX_NOT_SUPPORTED when the bound is not set.
    virtual Kx::Result GetMinValue(uint64_t* out) = 0;
    virtual Kx::Result GetMaxValue(uint64_t* out) = 0;
    virtual Kx::Result GetOption(uint8_t* out) = 0;
    // Never supported.
    virtual Kx::Result GetAllowedValues(IKxVariantList** values, uint32_t* count) = 0;
};

class IKxPropInfoList : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxPropInfoList)
    virtual uint32_t GetCount() = 0;
    virtual Kx::Result GetPropIds(IKxPropIdList** out, const Kx::Guid* category) = 0;
    // The stored description itself, with one more reference.
    virtual Kx::Result GetPropInfo(Kx::PropKey key, IKxPropInfo** out) = 0;
    // Replaces the description under key by a copy of info (null: a default one).
    virtual Kx::Result SetPropInfo(Kx::PropKey key, IKxPropInfo* info) = 0;
    // Adds the source's descriptions of keys not described here yet.
    virtual Kx::Result Merge(IKxPropInfoList* source) = 0;
    // Adds the source's entries; keys already described keep their description.
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};

class IKxRuleList : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxRuleList)
    virtual uint32_t GetCount() = 0;
    virtual Kx::Result GetOperator(uint8_t* out) = 0;
    virtual Kx::Result SetOperator(uint8_t op) = 0;
    // The condition, the key and a new copy of the rule's value.
    virtual Kx::Result GetRule(uint32_t index, uint32_t* condition, Kx::PropKey* key, IKxVariant** value) = 0;
    // Appends a rule with a copy of value (null: an empty value).
    virtual Kx::Result AddRule(uint32_t condition, Kx::PropKey key, IKxVariant* value) = 0;
    // Takes the source's operator and adds its rules after the ones held.
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    // Deletes every rule; the operator stays.
    virtual Kx::Result Clear() = 0;
};
