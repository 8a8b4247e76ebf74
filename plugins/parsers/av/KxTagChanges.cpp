// The change lists of a tag write.
#include "KxTagChanges.h"

#include "KxParserIds.h"
#include "KxString.h"
#include "KxVariant.h"

#include <algorithm>

namespace Kx::Parsers {

namespace {

// The keys of one kind; `present` tells whether the object handed a list out.
std::vector<PropKey> KeysOf(IKxObject* object, uint32_t kind, bool* present)
{
    std::vector<PropKey> keys;
    CKxPtr<IKxPropIdList> list;
    *present = false;
    // `*present` turns true only once a list is in hand, even one with no entries, so Collect can
    // tell an empty list from an absent one.
    if (Failed(object->GetPropertyIds(kind, list.ResetForOutput(), nullptr)) || !list)
        return keys; // an object without the list hands none out
    *present = true;
    const uint32_t n = list->GetCount();
    keys.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        PropKey k;
        // An entry that can't be read is skipped, so the result may be shorter than `n`.
        if (Succeeded(list->GetAt(i, &k)))
            keys.push_back(k);
    }
    return keys;
}

bool Holds(const std::vector<PropKey>& keys, const PropKey& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Compares the category alone, unlike Holds, which needs the whole key to match; a cover key with
// number 0 or 7 counts the same.
bool HoldsCover(const std::vector<PropKey>& keys)
{
    return std::any_of(keys.begin(), keys.end(), [](const PropKey& k) { return k.category == kAlbumArtResourceId; });
}

} // namespace

PropKey CoverChangeKey() { return PropKey(kAlbumArtResourceId, 0); }

KxTagChanges KxTagChanges::Collect(IKxObject* object)
{
    KxTagChanges c;
    if (!object)
        return c;
    bool added = false, changed = false, removed = false;
    c.m_added = KeysOf(object, kIdsStoredList1, &added);
    c.m_changed = KeysOf(object, kIdsStoredList2, &changed);
    c.m_removed = KeysOf(object, kIdsStoredList3, &removed);
    // One list is enough to rule out the fallback: an object with an empty added list and no
    // others gives no changes, not all its values.
    if (!added && !changed && !removed) {
        bool any = false;
        c.m_added = KeysOf(object, kIdsWithValues, &any);
        // Set even when this last list is absent too; the result is then Empty() with
        // TakesAllValues() true.
        c.m_allValues = true;
    }
    return c;
}

KxTagChanges KxTagChanges::Make(std::vector<PropKey> added, std::vector<PropKey> changed,
                                std::vector<PropKey> removed, bool allValues)
{
    KxTagChanges c;
    c.m_added = std::move(added);
    c.m_changed = std::move(changed);
    c.m_removed = std::move(removed);
    c.m_allValues = allValues;
    return c;
}

KxTagChanges::Change KxTagChanges::Of(const PropKey& key) const
{
    // Tested before m_removed, so a key in both m_changed and m_removed answers Set.
    if (Holds(m_added, key) || Holds(m_changed, key))
        return Change::Set;
    if (Holds(m_removed, key))
        return Change::Removed;
    return Change::None;
}

KxTagChanges::Change KxTagChanges::OfCover() const
{
    if (HoldsCover(m_added) || HoldsCover(m_changed))
        return Change::Set;
    if (HoldsCover(m_removed))
        return Change::Removed;
    return Change::None;
}

bool ReadTextValue(IKxObject* object, const PropKey& key, std::u16string* out)
{
    // Cleared before any check, so a false return leaves no old text in `out`.
    out->clear();
    CKxPtr<IKxVariant> value;
    if (!object || Failed(object->GetProperty(key, value.ResetForOutput())) || !value)
        return false;
    if (value->GetType() != VarType::Text)
        return false;
    CKxPtr<IKxString> text;
    if (Failed(value->GetString(text.ResetForOutput())) || !text)
        return false;
    // A null buffer still counts as text and gives an empty string with true. The copy ends at the
    // first zero character.
    if (const char16_t* b = text->GetBuffer())
        *out = b;
    return true;
}

uint16_t ReadUInt16Value(IKxObject* object, const PropKey& key, bool* present)
{
    if (present)
        *present = false;
    CKxPtr<IKxVariant> value;
    if (!object || Failed(object->GetProperty(key, value.ResetForOutput())) || !value)
        return 0;
    // Set before the conversion: a value that exists but doesn't convert gives 0 with `*present`
    // true, while a missing one gives 0 with false.
    if (present)
        *present = true;
    uint16_t v = 0;
    if (Failed(value->GetUInt16(&v)))
        return 0;
    return v;
}

} // namespace Kx::Parsers
