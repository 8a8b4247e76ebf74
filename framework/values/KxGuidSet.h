#pragma once
// Kx::GuidSet: a set of ids in one flat table (open addressing, linear
// probing). A walk over 100,000 children puts an id or two per child into
// such sets; a node-based set would allocate (and later free) a node for
// each, and scatter them over memory. Iteration order is unspecified.

#include "KxGuid.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace Kx {

class GuidSet {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Guid;
        using difference_type = std::ptrdiff_t;
        using pointer = const Guid*;
        using reference = const Guid&;

        const_iterator() = default;
        reference operator*() const { return m_set->m_slots[m_at]; }
        pointer operator->() const { return &m_set->m_slots[m_at]; }
        const_iterator& operator++()
        {
            ++m_at;
            Skip();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const const_iterator& other) const { return m_at != other.m_at; }

    private:
        friend class GuidSet;
        const_iterator(const GuidSet* set, size_t at) : m_set(set), m_at(at) { Skip(); }
        void Skip()
        {
            while (m_at < m_set->m_states.size() && m_set->m_states[m_at] != kFull)
                ++m_at;
        }
        const GuidSet* m_set = nullptr;
        size_t m_at = 0;
    };

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_states.size()); }

    size_t count(const Guid& id) const { return Find(id) != kAbsent ? 1 : 0; }

    // Answers whether the id was new (second), as std::unordered_set does.
    std::pair<const_iterator, bool> insert(const Guid& id)
    {
        const size_t found = Find(id);
        if (found != kAbsent)
            return {const_iterator(this, found), false};
        if ((m_size + m_removed + 1) * kLoadDen > m_states.size() * kLoadNum)
            Rehash(std::max<size_t>(m_size * 2, 8));
        size_t at = Slot(id);
        while (m_states[at] == kFull)
            at = (at + 1) & (m_states.size() - 1);
        if (m_states[at] == kRemoved)
            --m_removed;
        m_slots[at] = id;
        m_states[at] = kFull;
        ++m_size;
        return {const_iterator(this, at), true};
    }

    size_t erase(const Guid& id)
    {
        const size_t found = Find(id);
        if (found == kAbsent)
            return 0;
        m_states[found] = kRemoved;
        --m_size;
        ++m_removed;
        return 1;
    }

    // Empties the set and keeps its table.
    void clear()
    {
        std::fill(m_states.begin(), m_states.end(), kEmpty);
        m_size = 0;
        m_removed = 0;
    }

    // Room for n ids without a rehash.
    void reserve(size_t n)
    {
        if ((n + m_removed) * kLoadDen > m_states.size() * kLoadNum)
            Rehash(n);
    }

private:
    static constexpr uint8_t kEmpty = 0;
    static constexpr uint8_t kFull = 1;
    static constexpr uint8_t kRemoved = 2;
    static constexpr size_t kAbsent = static_cast<size_t>(-1);
    // Largest share of the table in use (ids and removal marks): 4/5.
    static constexpr size_t kLoadNum = 4;
    static constexpr size_t kLoadDen = 5;

    size_t Slot(const Guid& id) const { return GuidHash()(id) & (m_states.size() - 1); }

    size_t Find(const Guid& id) const
    {
        if (m_size == 0)
            return kAbsent;
        for (size_t at = Slot(id);; at = (at + 1) & (m_states.size() - 1)) {
            if (m_states[at] == kEmpty)
                return kAbsent;
            if (m_states[at] == kFull && m_slots[at] == id)
                return at;
        }
    }

    // A table for at least n ids (removal marks are dropped on the way).
    void Rehash(size_t n)
    {
        size_t capacity = 16;
        while (n * kLoadDen > capacity * kLoadNum)
            capacity *= 2;
        std::vector<Guid> ids(capacity);
        std::vector<uint8_t> states(capacity, kEmpty);
        for (size_t i = 0; i < m_states.size(); ++i) {
            if (m_states[i] != kFull)
                continue;
            size_t at = GuidHash()(m_slots[i]) & (capacity - 1);
            while (states[at] == kFull)
                at = (at + 1) & (capacity - 1);
            ids[at] = m_slots[i];
            states[at] = kFull;
        }
        m_slots.swap(ids);
        m_states.swap(states);
        m_removed = 0;
    }

    std::vector<Guid> m_slots;
    std::vector<uint8_t> m_states;
    size_t m_size = 0;
    size_t m_removed = 0;
};

} // namespace Kx
