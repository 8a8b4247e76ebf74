#pragma once
// The object tree of a simulated phone and its saved form.
//
// A phone folder keeps the tree in one index file: a header, then records
// that are applied in order (a snapshot of the whole tree, followed by the
// changes appended since). Every record is a type byte, a 32-bit payload
// length and the payload; all numbers are little-endian.
//
//   header    "KXSIMPHN" u32 version (1)
//   'O' put     id, parent, u64 order, u8 flags (1 data, 2 read-only),
//               u64 data size, values
//   'D' remove  id                      (an object without children)
//   'R' resource id, key, u64 size      (a resource file of the object)
//   'X' drop    id, key
//   'S' service service id, object id, guid
//   'H' next    u64 next handle
//
//   text   u32 count of UTF-16 units, the units
//   key    16-byte guid, u32 number
//   values u32 count, then per value: key, value
//   value  u8 kind, then by kind: nothing (empty, null), u8 (error, bool),
//          the integer in its width, f32/f64, u64 (file time), text, guid,
//          u32 length + bytes, u32 count + values (collection)
//
// The loader trusts nothing: every length is checked against what is left
// and against the caps below before anything is allocated, ids must be safe
// file names, a parent must exist before its child, and a bad record stops
// the load with a message and no partial tree.

#include "KxPdValues.h"

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Kx::Platform::pd::sim {

inline constexpr uint32_t kIndexVersion = 1;
inline constexpr uint64_t kMaxIndexBytes = 1ull << 30;
inline constexpr uint32_t kMaxRecordBytes = 32u << 20;
inline constexpr uint32_t kMaxTextUnits = 32768;
inline constexpr uint32_t kMaxValueBytes = 16u << 20;
inline constexpr uint32_t kMaxCollectionItems = 65536;
inline constexpr uint32_t kMaxValueDepth = 8;
inline constexpr uint32_t kMaxValuesPerObject = 4096;
inline constexpr size_t kMaxObjects = 4u << 20;
inline constexpr size_t kMaxIdUnits = 64;

struct SimObject {
    std::u16string id;
    std::u16string parent; // empty for the roots: the device object, service objects
    uint64_t order = 0;    // creation order; children are listed by it
    Values values;
    bool hasData = false;  // a data file holds its content
    bool readOnly = false; // refuses every change
    uint64_t dataSize = 0;
};

struct SimService {
    std::u16string serviceId;
    std::u16string objectId;
    Kx::Guid guid;
    bool operator==(const SimService& o) const
    {
        return serviceId == o.serviceId && objectId == o.objectId && guid == o.guid;
    }
};

using ResourceKey = std::pair<std::u16string, Kx::PropKey>;

// The object's file name (its original file name, else its name).
std::u16string NameOf(const SimObject& object);
// The name without regard to ASCII case, for comparisons.
std::u16string FoldCase(std::u16string_view text);

// The tree keeps its children by parent and by parent and name, and the
// bytes of data in and below every object, up to date with each change, so
// that a look-up by name and the used bytes of a storage cost the same on a
// phone of ten files and of a hundred thousand, as on a real phone.
class PhoneState {
public:
    const SimObject* Find(const std::u16string& id) const;
    // The children of id by creation order; null when it has none.
    const std::map<uint64_t, std::u16string>* Children(const std::u16string& id) const;
    // The first child of parent (by creation order) with that file name,
    // compared without regard to ASCII case; null for none.
    const SimObject* ChildNamed(const std::u16string& parent, std::u16string_view name) const;
    // Bytes of data in and below the object (0 for an unknown id).
    uint64_t BytesBelow(const std::u16string& id) const;
    // The object id of a persistent unique id; null when unknown.
    const std::u16string* ByPersistentId(const std::u16string& persistentId) const;
    const std::unordered_map<std::u16string, SimObject>& Objects() const { return m_objects; }
    const std::map<ResourceKey, uint64_t>& Resources() const { return m_resources; }
    const std::vector<SimService>& Services() const { return m_services; }
    uint64_t NextHandle() const { return m_nextHandle; }

    // The changes; each refuses (InvalidData, with *error) what would break
    // the tree: an unsafe id, a missing parent, a parent below the object,
    // a removed object with children.
    Status Put(SimObject object, std::string* error);
    Status Remove(const std::u16string& id, std::string* error);
    Status PutResource(const std::u16string& id, const Kx::PropKey& key, uint64_t size, std::string* error);
    Status DropResource(const std::u16string& id, const Kx::PropKey& key, std::string* error);
    Status PutService(SimService service, std::string* error);
    void SetNextHandle(uint64_t next) { m_nextHandle = next; }

    bool operator==(const PhoneState& other) const;

private:
    void Link(const SimObject& object);
    void Unlink(const SimObject& object);
    // Adds (or takes away) bytes to every object above `parent`, itself included.
    void AddBytesAbove(std::u16string parent, uint64_t bytes, bool add);

    std::unordered_map<std::u16string, SimObject> m_objects;
    std::unordered_map<std::u16string, std::map<uint64_t, std::u16string>> m_children;
    // parent -> folded name -> the children of that name by creation order.
    std::unordered_map<std::u16string, std::unordered_map<std::u16string, std::map<uint64_t, std::u16string>>>
        m_byName;
    std::unordered_map<std::u16string, uint64_t> m_bytesBelow;
    std::unordered_map<std::u16string, std::u16string> m_byPersistentId;
    std::map<ResourceKey, uint64_t> m_resources;
    std::vector<SimService> m_services;
    uint64_t m_nextHandle = 1;
};

// Object ids double as file names: 1 to 64 units of A-Z, a-z, 0-9, '_', '-'.
bool IsSafeId(std::u16string_view id);

// Records, appended to *out.
class Journal {
public:
    void Put(const SimObject& object);
    void Remove(const std::u16string& id);
    void PutResource(const std::u16string& id, const Kx::PropKey& key, uint64_t size);
    void DropResource(const std::u16string& id, const Kx::PropKey& key);
    void PutService(const SimService& service);
    void NextHandle(uint64_t next);
    const std::string& Bytes() const { return m_bytes; }
    bool Empty() const { return m_bytes.empty(); }

private:
    std::string m_bytes;
};

std::string IndexHeader();
// A whole index (header and records) that loads as state.
std::string EncodeSnapshot(const PhoneState& state);

// Applies the records of bytes (which must not hold a header) to *state.
Status ApplyRecords(std::string_view bytes, PhoneState* state, std::string* error);
// Loads a whole index into a fresh *state; on failure *state is left empty.
Status LoadIndex(std::string_view bytes, PhoneState* state, std::string* error);

} // namespace Kx::Platform::pd::sim
