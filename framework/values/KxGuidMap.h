#pragma once
// Kx::GuidMap<V>: ids to values in one flat table (open addressing, linear
// probing). A walk over 100,000 children looks an id or two up per child in
// such tables; a node-based map allocates (and later frees) a node for each
// id, scattered over memory, and every look-up follows a pointer to it.
// Beside the entries the map keeps one control byte per slot (empty,
// removed, or full with seven bits of the id's hash): a probe reads the
// control bytes, which for 100,000 ids take 128 KB and stay in the cache,
// and reads an entry only when its bits match. A look-up of an id the map
// does not hold, and the search for a free slot, then touch no entry at
// all, where checking the entries themselves would read a few cache lines
// of a table no cache holds.
// Iteration order is unspecified. A value's address holds until the next
// insertion (which may move the table) or removal of that id.

#include "KxGuid.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace Kx {

// How many entries ahead a walk over ids it knows in advance asks for their
// table entries (prefetch): far enough for a fetch from memory to land
// before the walk gets there, near enough for it to stay in the cache.
inline constexpr size_t kPrefetchAhead = 16;

// Asks the processor to fetch the cache line at p, without waiting for it.
// Written as an instruction the compiler must keep: GCC 12 drops
// __builtin_prefetch once the address is read from an id's bytes in an
// inlined caller, so that every look-up ahead silently did nothing.
inline void PrefetchLine(const void* p)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
    __builtin_prefetch(p);
#endif
}

template <class V>
class GuidMap {
    // Control bytes: a full slot holds 0x80 and the top seven bits of its
    // id's hash.
    enum : uint8_t { kEmpty = 0, kRemoved = 1, kFullBit = 0x80 };

public:
    struct Entry {
        Guid key;
        [[no_unique_address]] V value{};
    };

    template <class Map, class E>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = E*;
        using reference = E&;

        Iterator() = default;
        reference operator*() const { return m_map->m_slots[m_at]; }
        pointer operator->() const { return &m_map->m_slots[m_at]; }
        Iterator& operator++()
        {
            ++m_at;
            Skip();
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

    private:
        friend class GuidMap;
        Iterator(Map* map, size_t at) : m_map(map), m_at(at) { Skip(); }
        void Skip()
        {
            while (m_at < m_map->m_ctrl.size() && !(m_map->m_ctrl[m_at] & kFullBit))
                ++m_at;
        }
        Map* m_map = nullptr;
        size_t m_at = 0;
    };
    using iterator = Iterator<GuidMap, Entry>;
    using const_iterator = Iterator<const GuidMap, const Entry>;

    GuidMap() = default;
    GuidMap(const GuidMap&) = default;
    GuidMap& operator=(const GuidMap&) = default;
    // A map moved from is empty (its counts go with its table) and takes
    // ids again.
    GuidMap(GuidMap&& other) noexcept
        : m_ctrl(std::exchange(other.m_ctrl, {})), m_slots(std::exchange(other.m_slots, {})),
          m_size(std::exchange(other.m_size, 0)), m_removed(std::exchange(other.m_removed, 0))
    {
    }
    GuidMap& operator=(GuidMap&& other) noexcept
    {
        if (this != &other) {
            // The values held so far go once the map holds the new ones.
            GuidMap gone(std::move(other));
            swap(gone);
        }
        return *this;
    }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, m_slots.size()); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_slots.size()); }

    // The value of the id, or null.
    V* find(const Guid& id)
    {
        const size_t at = Find(id);
        return at == kAbsent ? nullptr : &m_slots[at].value;
    }
    const V* find(const Guid& id) const
    {
        const size_t at = Find(id);
        return at == kAbsent ? nullptr : &m_slots[at].value;
    }
    size_t count(const Guid& id) const { return Find(id) != kAbsent ? 1 : 0; }
    // Asks the processor to fetch the table entry where a look-up of the id
    // starts, without waiting for it: a walk that knows the ids it will ask
    // for next lets the fetches of a large table run side by side rather
    // than one after the other.
    void prefetch(const Guid& id) const
    {
        if (m_slots.empty())
            return;
        const size_t at = Slot(GuidHash()(id), m_slots.size());
        PrefetchLine(&m_ctrl[at]);
        PrefetchLine(&m_slots[at]);
    }

    // The value of the id, made from `value` when the id is new; second
    // answers whether it was.
    std::pair<V*, bool> try_emplace(const Guid& id, V value = V())
    {
        const size_t hash = GuidHash()(id);
        const size_t found = Find(id, hash);
        if (found != kAbsent)
            return {&m_slots[found].value, false};
        if ((m_size + m_removed + 1) * kLoadDen > m_slots.size() * kLoadNum)
            Rehash(std::max<size_t>(m_size * 2, 8));
        const size_t at = FreeSlot(hash, m_slots.size(), m_ctrl);
        if (m_ctrl[at] == kRemoved)
            --m_removed;
        m_ctrl[at] = Tag(hash);
        Entry& entry = m_slots[at];
        entry.key = id;
        entry.value = std::move(value);
        ++m_size;
        return {&entry.value, true};
    }

    // Answers 1 when the id was there; its value is reset at once.
    size_t erase(const Guid& id)
    {
        const size_t found = Find(id);
        if (found == kAbsent)
            return 0;
        Entry& entry = m_slots[found];
        m_ctrl[found] = kRemoved;
        --m_size;
        ++m_removed;
        // The value goes once its entry is marked removed.
        [[maybe_unused]] V gone = std::exchange(entry.value, V());
        return 1;
    }

    // Empties the map and keeps its table.
    void clear()
    {
        if (m_size != 0)
            for (size_t at = 0; at < m_slots.size(); ++at)
                if (m_ctrl[at] & kFullBit)
                    m_slots[at].value = V();
        std::fill(m_ctrl.begin(), m_ctrl.end(), uint8_t(kEmpty));
        m_size = 0;
        m_removed = 0;
    }

    // Room for n ids without a rehash.
    void reserve(size_t n)
    {
        if ((n + m_removed) * kLoadDen > m_slots.size() * kLoadNum)
            Rehash(std::max(n, m_size));
    }

    void swap(GuidMap& other) noexcept
    {
        m_ctrl.swap(other.m_ctrl);
        m_slots.swap(other.m_slots);
        std::swap(m_size, other.m_size);
        std::swap(m_removed, other.m_removed);
    }

private:
    static constexpr size_t kAbsent = static_cast<size_t>(-1);
    // Largest share of the table in use (ids and removal marks): 4/5.
    static constexpr size_t kLoadNum = 4;
    static constexpr size_t kLoadDen = 5;

    static size_t Slot(size_t hash, size_t capacity) { return hash & (capacity - 1); }
    static uint8_t Tag(size_t hash) { return static_cast<uint8_t>(kFullBit | (hash >> 57)); }
    // The first slot from the id's home on that is not full.
    static size_t FreeSlot(size_t hash, size_t capacity, const std::vector<uint8_t>& ctrl)
    {
        size_t at = Slot(hash, capacity);
        while (ctrl[at] & kFullBit)
            at = (at + 1) & (capacity - 1);
        return at;
    }

    size_t Find(const Guid& id) const { return m_size == 0 ? kAbsent : Find(id, GuidHash()(id)); }
    size_t Find(const Guid& id, size_t hash) const
    {
        if (m_size == 0)
            return kAbsent;
        const uint8_t tag = Tag(hash);
        for (size_t at = Slot(hash, m_slots.size());; at = (at + 1) & (m_slots.size() - 1)) {
            const uint8_t c = m_ctrl[at];
            if (c == kEmpty)
                return kAbsent;
            if (c == tag && m_slots[at].key == id)
                return at;
        }
    }

    // A table for at least n ids (removal marks are dropped on the way).
    void Rehash(size_t n)
    {
        size_t capacity = 16;
        while (n * kLoadDen > capacity * kLoadNum)
            capacity *= 2;
        // (Not named "slots": Qt defines that word away.)
        std::vector<Entry> table(capacity);
        std::vector<uint8_t> ctrl(capacity, kEmpty);
        for (size_t from = 0; from < m_slots.size(); ++from) {
            if (!(m_ctrl[from] & kFullBit))
                continue;
            Entry& entry = m_slots[from];
            const size_t hash = GuidHash()(entry.key);
            const size_t at = FreeSlot(hash, capacity, ctrl);
            ctrl[at] = Tag(hash);
            table[at] = std::move(entry);
        }
        m_slots.swap(table);
        m_ctrl.swap(ctrl);
        m_removed = 0;
    }

    std::vector<uint8_t> m_ctrl;
    std::vector<Entry> m_slots;
    size_t m_size = 0;
    size_t m_removed = 0;
};

} // namespace Kx
