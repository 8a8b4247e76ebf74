#pragma once
// Kx::GuidSet: a set of ids in one flat table (a Kx::GuidMap without
// values). A walk over 100,000 children puts an id or two per child into
// such sets; a node-based set would allocate (and later free) a node for
// each, and scatter them over memory. Iteration order is unspecified.

#include "KxGuidMap.h"

namespace Kx {

class GuidSet {
    struct Nothing {};
    using Table = GuidMap<Nothing>;

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Guid;
        using difference_type = std::ptrdiff_t;
        using pointer = const Guid*;
        using reference = const Guid&;

        const_iterator() = default;
        reference operator*() const { return m_at->key; }
        pointer operator->() const { return &m_at->key; }
        const_iterator& operator++()
        {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++m_at;
            return was;
        }
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const const_iterator& other) const { return m_at != other.m_at; }

    private:
        friend class GuidSet;
        explicit const_iterator(Table::const_iterator at) : m_at(at) {}
        Table::const_iterator m_at;
    };

    size_t size() const { return m_table.size(); }
    bool empty() const { return m_table.empty(); }
    const_iterator begin() const { return const_iterator(m_table.begin()); }
    const_iterator end() const { return const_iterator(m_table.end()); }
    size_t count(const Guid& id) const { return m_table.count(id); }
    // See GuidMap::prefetch.
    void prefetch(const Guid& id) const { m_table.prefetch(id); }
    // Answers whether the id was new, in `second` as std::unordered_set does.
    struct Inserted {
        bool second;
    };
    Inserted insert(const Guid& id) { return {m_table.try_emplace(id).second}; }
    size_t erase(const Guid& id) { return m_table.erase(id); }
    // Empties the set and keeps its table.
    void clear() { m_table.clear(); }
    // Room for n ids without a rehash.
    void reserve(size_t n) { m_table.reserve(n); }

private:
    Table m_table;
};

} // namespace Kx
