#pragma once
// What a tag writer is to change in a file: the keys the engine recorded on
// the object as added, changed and removed since its stored state. An
// object that carries none of the three lists has never been compared with
// a stored state; then every key that has a value counts as added.
//
// The cover picture is not a property: it travels as the object's
// album-art resource. A change list names it with a key whose category is
// the album-art resource id (any number). Writers touch the picture of a
// file only when a list names it, so a picture this system cannot show
// (and therefore never took into the object) survives a text edit.

#include "KxObjectItf.h"
#include "KxPropertyItf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kx::Parsers {

class KxTagChanges {
public:
    enum class Change { None, Set, Removed };

    // Reads the lists of `object` (kinds 256, 512 and 1024, else kind 1).
    // A null object gives no change at all.
    static KxTagChanges Collect(IKxObject* object);

    const std::vector<PropKey>& Added() const { return m_added; }
    const std::vector<PropKey>& Changed() const { return m_changed; }
    const std::vector<PropKey>& Removed() const { return m_removed; }
    // True when the object had no list and every key with a value was taken.
    bool TakesAllValues() const { return m_allValues; }
    bool Empty() const { return m_added.empty() && m_changed.empty() && m_removed.empty(); }

    // What happened to one key: set (added or changed) wins over removed.
    Change Of(const PropKey& key) const;
    // What happened to the cover picture.
    Change OfCover() const;

    // Builds a set of changes directly (writers' tests and fuzz targets).
    static KxTagChanges Make(std::vector<PropKey> added, std::vector<PropKey> changed, std::vector<PropKey> removed,
                             bool allValues = false);

private:
    std::vector<PropKey> m_added;
    std::vector<PropKey> m_changed;
    std::vector<PropKey> m_removed;
    bool m_allValues = false;
};

// The key by which a change list names the cover picture.
PropKey CoverChangeKey();

// A property's text; false when the object has no such property or its
// value is not text (type 30). Writers read every value through these two.
bool ReadTextValue(IKxObject* object, const PropKey& key, std::u16string* out);
// A property as a 16-bit number; 0 when it cannot be read as one.
uint16_t ReadUInt16Value(IKxObject* object, const PropKey& key, bool* present = nullptr);

} // namespace Kx::Parsers
