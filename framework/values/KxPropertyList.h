#pragma once
// The property values of one object: key to value, by category, guarded by
// one mutex so that an object can hand its list to several threads.
//
// Saved form: uint32 category count (every category but the transient one);
// per category in GUID order: the 16 category bytes, uint32 value count, and
// per value in number order: uint32 number, the variant's saved form. Two
// lists holding the same values therefore save the same bytes, whatever the
// order in which the values were set.

#include "KxPropertyItf.h"
#include "KxValueBase.h"
#include "KxVariant.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CKxPropIdList;

// The values of one category, by property number. Not locked: the owning
// property list guards it.
class CKxPropDataList {
public:
    CKxPropDataList();
    ~CKxPropDataList();
    CKxPropDataList(const CKxPropDataList&) = delete;
    CKxPropDataList& operator=(const CKxPropDataList&) = delete;
    // A table moves as its one array: the list keeps its tables in its own
    // array rather than one allocation each.
    CKxPropDataList(CKxPropDataList&&) noexcept = default;
    CKxPropDataList& operator=(CKxPropDataList&&) noexcept = default;

    uint32_t GetCount() const { return static_cast<uint32_t>(m_values.size()); }
    CKxVariant* Find(uint32_t number) const;
    // A new copy of the value (absent: Kx::EKX_PROP_ID_NOT_FOUND).
    Kx::Result GetCopy(uint32_t number, IKxVariant** out) const;
    // Stores a copy; an equal stored value is left untouched.
    Kx::Result Set(uint32_t number, IKxVariant* value);
    Kx::Result Remove(uint32_t number);
    // Adds {category, number} for every value, in number order; a failure is thrown.
    void AppendKeys(const Kx::Guid& category, IKxPropIdList* list) const;
    Kx::Result Save(IKxStream* stream) const;
    // Reads a value count and the values into this (empty) table.
    Kx::Result Load(IKxStream* stream);
    // Copies of every value, as a save and a load would give them (tags
    // start at 0); a failure is thrown.
    CKxPropDataList Clone() const;
    // Copies, as Clone makes them, of the values `keep(number, value)`
    // answers true for; empty when it keeps none. `keep` reads the value.
    template <class Keep>
    CKxPropDataList CloneIf(Keep&& keep)
    {
        CKxPropDataList copy;
        for (auto& [number, value] : m_values) {
            if (!keep(number, value))
                continue;
            if (copy.m_values.empty())
                copy.m_values.reserve(m_values.size());
            copy.AppendClone(number, value);
        }
        return copy;
    }

private:
    // The value lies in the entry itself: a listing makes, saves and drops
    // thousands of objects, and a value block of its own per property would
    // be an allocation and a pointer chase each. A Find's pointer therefore
    // holds only until the table next changes.
    using Entry = std::pair<uint32_t, CKxVariant>;
    std::vector<Entry>::iterator Place(uint32_t number);
    std::vector<Entry>::const_iterator Place(uint32_t number) const;
    // Adds a copy of `value` as Clone makes it, after every number held.
    void AppendClone(uint32_t number, const CKxVariant& value);

    // In number order. An object holds a handful of values per category: a
    // sorted array holds them in one allocation, and a save walks it in
    // place.
    std::vector<Entry> m_values;
};

class CKxPropertyList : public CKxValueT<IKxPropertyList> {
public:
    CKxPropertyList();
    ~CKxPropertyList() override;

    uint32_t GetCount() override;
    Kx::Result GetPropIds(IKxPropIdList** out, const Kx::Guid* category) override;
    Kx::Result GetValue(Kx::PropKey key, IKxVariant** out) override;
    Kx::Result SetValue(Kx::PropKey key, IKxVariant* value) override;
    Kx::Result RemoveValue(Kx::PropKey key) override;
    Kx::Result RemoveProperties(const Kx::Guid* category) override;
    Kx::Result Clear() override;
    // Clear without a result: emptying cannot fail.
    void Empty();
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;
    // Replaces the values by copies of `source`'s, exactly what a save of
    // `source` loaded here would hold (the transient category stays out),
    // without making the saved form in between. `source` is read under its
    // own lock and this list changes under its own, never both at once.
    Kx::Result CopyValuesFrom(CKxPropertyList& source);
    // The same for a source that is not read again: its values (but the
    // transient ones) move here instead of being copied, and it is left
    // with its transient values only.
    Kx::Result TakeValuesFrom(CKxPropertyList& source);
    // CopyValuesFrom for the values `keep(key, value)` answers true for
    // only, then `done()`: both run under one hold of `source`'s lock, so
    // that what they read and what is copied are the values of one moment,
    // and a value `keep` was shown stays where it lies until `done`
    // returns. A category left with no value is left out. Neither may call
    // into either list nor change a value; what either throws is the answer,
    // and this list is then left as it was.
    template <class Keep, class Done>
    Kx::Result CopyValuesIf(CKxPropertyList& source, Keep&& keep, Done&& done)
    {
        return Kx::Guard([&] {
            Categories copied;
            {
                std::lock_guard<std::mutex> lock(source.m_mutex);
                copied.reserve(source.m_categories.size());
                for (auto& [cat, table] : source.m_categories) {
                    if (cat == Kx::kTransientCategory)
                        continue;
                    const Kx::Guid& category = cat;
                    CKxPropDataList kept = table.CloneIf(
                            [&](uint32_t number, CKxVariant& value) { return keep(Kx::PropKey(category, number), value); });
                    if (kept.GetCount() != 0)
                        copied.emplace_back(cat, std::move(kept));
                }
                done();
            }
            ReplaceCategories(copied);
            return Kx::KX_OK;
        });
    }

    // Grows with every change (set, removal, clear, load): an equal count
    // means the same values.
    uint64_t Generation() const { return m_generation.load(); }

    // Runs use(CKxVariant&) on the stored value while the list's lock is held,
    // so the value cannot change or go away while it is used; answers false
    // when the key has no value. `use` must not call back into this list.
    // `use` reads the value; changes go through SetValue (they are counted).
    template <class F>
    bool FindValue(Kx::PropKey key, F&& use)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CKxVariant* v = FindLocked(key);
        if (!v)
            return false;
        use(*v);
        return true;
    }

private:
    // Puts `with` in place of this list's values, under its lock, as one
    // change; `with` is left holding the values it replaced.
    // The categories in GUID order, as the values of each (see CKxPropDataList).
    // A table lies in its entry: an object's handful of categories are one
    // allocation, not one each.
    using Category = std::pair<Kx::Guid, CKxPropDataList>;
    using Categories = std::vector<Category>;

    void ReplaceCategories(Categories& with);
    Categories::iterator PlaceLocked(const Kx::Guid& category);
    CKxPropDataList* FindCategoryLocked(const Kx::Guid& category);
    CKxVariant* FindLocked(const Kx::PropKey& key);
    void ClearLocked();

    Categories m_categories;
    std::mutex m_mutex;
    std::atomic<uint64_t> m_generation{0};
};
