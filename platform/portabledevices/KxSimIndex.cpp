/*
 * Encodes and decodes the simulated phone's object tree as a binary index, and keeps the in-memory
 * state that the index describes. Journal writes each change as a typed, length-prefixed record
 * through Writer; ApplyRecords reads records back through Reader and hands them to ApplyOne, which
 * calls the matching PhoneState method. PhoneState checks a change before making it and keeps the
 * lookups by parent, name and persistent id, and the byte totals, in step with the objects. Order
 * matters in the stream: an object must follow its parent, and resources and services must follow
 * the object they name.
 */
#include "KxSimIndex.h"

#include "KxPdKeys.h"

#include <algorithm>

#include <cstring>
#include <deque>

namespace Kx::Platform::pd::sim {

namespace {

// Eight characters with no terminating zero, so this must be used with its size and never as a C
// string.
constexpr char kMagic[8] = {'K', 'X', 'S', 'I', 'M', 'P', 'H', 'N'};
// The magic is followed by a 32-bit version: 8 + 4 = 12 bytes before the first record.
constexpr size_t kHeaderBytes = sizeof kMagic + 4;

// These values are the type bytes in stored records. Changing one makes existing indexes
// unreadable or gives their records another meaning.
enum RecordType : uint8_t {
    kPut = 'O',
    kRemove = 'D',
    kResource = 'R',
    kDropResource = 'X',
    kService = 'S',
    kNextHandle = 'H',
};

// Bits of a kPut record's flags byte: an object with data that is also read-only stores 1 | 2 = 3.
// ApplyOne refuses other bits, so a new flag must be added to its mask too.
constexpr uint8_t kFlagData = 1;
constexpr uint8_t kFlagReadOnly = 2;

// For error messages only, as it loses information: each unit outside printable ASCII becomes one
// '?', so a surrogate pair gives two.
std::string Utf8Of(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

// ---- writing ----

class Writer {
public:
    // Appends to a string it does not own, which must outlive it. Numbers go out little-endian
    // whatever the host's byte order.
    explicit Writer(std::string* out) : m_out(out) {}
    void U8(uint8_t v) { m_out->push_back(static_cast<char>(v)); }
    void U16(uint16_t v) { Le(v, 2); }
    void U32(uint32_t v) { Le(v, 4); }
    void U64(uint64_t v) { Le(v, 8); }
    void Raw(const void* p, size_t n) { m_out->append(static_cast<const char*>(p), n); }
    void Text(std::u16string_view t)
    {
        // The count is in UTF-16 units, not bytes: a three-unit text takes 4 + 6 = 10 bytes.
        U32(static_cast<uint32_t>(t.size()));
        for (char16_t c : t)
            U16(c);
    }
    void GuidOf(const Kx::Guid& g) { Raw(g.bytes.data(), g.bytes.size()); }
    void Key(const Kx::PropKey& k)
    {
        GuidOf(k.category);
        U32(k.number);
    }
    void Value(const PropValue& v)
    {
        // The kind byte decides how Reader::Value parses what follows, so the numbering of
        // ValueKind is part of the format, and each case here needs its exact counterpart there.
        U8(static_cast<uint8_t>(v.Kind()));
        switch (v.Kind()) {
        case ValueKind::Empty:
        case ValueKind::Null:
            break;
        case ValueKind::Error:
            U8(static_cast<uint8_t>(v.ErrorValue()));
            break;
        case ValueKind::Bool:
            U8(v.BoolValue() ? 1 : 0);
            break;
        case ValueKind::Int8:
        case ValueKind::UInt8:
            // Both one-byte kinds share this case, so the accessor is picked by signedness. An
            // Int8 of -1 is stored as 0xFF, which the reader casts back to int8_t to get -1.
            U8(static_cast<uint8_t>(v.IsSigned() ? static_cast<uint64_t>(v.SignedValue()) : v.UnsignedValue()));
            break;
        case ValueKind::Int16:
            U16(static_cast<uint16_t>(v.SignedValue()));
            break;
        case ValueKind::UInt16:
            U16(static_cast<uint16_t>(v.UnsignedValue()));
            break;
        case ValueKind::Int32:
            U32(static_cast<uint32_t>(v.SignedValue()));
            break;
        case ValueKind::UInt32:
            U32(static_cast<uint32_t>(v.UnsignedValue()));
            break;
        case ValueKind::Int64:
            U64(static_cast<uint64_t>(v.SignedValue()));
            break;
        case ValueKind::UInt64:
        case ValueKind::FileTime:
            U64(v.UnsignedValue());
            break;
        case ValueKind::Float: {
            const float f = static_cast<float>(v.RealValue());
            uint32_t bits = 0;
            // The bit pattern is moved into an integer so that U32 fixes its byte order;
            // converting the number itself would drop the fraction.
            std::memcpy(&bits, &f, 4);
            U32(bits);
            break;
        }
        case ValueKind::Double:
        case ValueKind::Date: {
            const double d = v.RealValue();
            uint64_t bits = 0;
            std::memcpy(&bits, &d, 8);
            U64(bits);
            break;
        }
        case ValueKind::String:
            Text(v.Text());
            break;
        case ValueKind::Guid:
            GuidOf(v.GuidValue());
            break;
        case ValueKind::Bytes:
            U32(static_cast<uint32_t>(v.BytesValue().size()));
            Raw(v.BytesValue().data(), v.BytesValue().size());
            break;
        case ValueKind::Collection:
            // Items are written with their own kind bytes, so a collection may mix kinds and
            // contain further collections.
            U32(static_cast<uint32_t>(v.Items().size()));
            for (const PropValue& item : v.Items())
                Value(item);
            break;
        }
    }
    void ValuesOf(const Values& values)
    {
        U32(static_cast<uint32_t>(values.Count()));
        for (const auto& [key, value] : values.Items()) {
            Key(key);
            Value(value);
        }
    }

private:
    void Le(uint64_t v, int bytes)
    {
        // Lowest byte first: 300 is 0x012C and is written as 2C 01 in two bytes.
        for (int i = 0; i < bytes; ++i)
            m_out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    std::string* m_out;
};

// A record: its type, then its payload's length, then the payload.
template <class Body>
void AppendRecord(std::string* out, RecordType type, Body body)
{
    // The length comes before the payload, so the payload is built apart and measured first. A
    // kNextHandle record is 1 type byte, the length 8 in four bytes, then 8 bytes of payload: 13
    // in all.
    std::string payload;
    Writer w(&payload);
    body(w);
    Writer head(out);
    head.U8(type);
    head.U32(static_cast<uint32_t>(payload.size()));
    out->append(payload);
}

// ---- reading ----

class Reader {
public:
    // Walks over bytes it does not own; they must outlive the reader and every pointer that Take
    // hands out. Errors stick, so callers can read several fields in a row and check Failed once
    // before using them.
    explicit Reader(std::string_view bytes) : m_p(reinterpret_cast<const uint8_t*>(bytes.data())), m_left(bytes.size()) {}

    // An error is known by its text, so Fail must never be given an empty string.
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    size_t Left() const { return m_left; }
    void Fail(const std::string& why)
    {
        // The first error is kept because later ones merely follow from it. Clearing m_left makes
        // further number reads fail and return 0, and ends loops that run while bytes are left.
        if (m_error.empty())
            m_error = why;
        m_left = 0;
    }

    uint8_t U8() { return static_cast<uint8_t>(Le(1, "byte")); }
    uint16_t U16() { return static_cast<uint16_t>(Le(2, "16-bit number")); }
    uint32_t U32() { return static_cast<uint32_t>(Le(4, "32-bit number")); }
    uint64_t U64() { return Le(8, "64-bit number"); }
    bool Take(size_t n, const uint8_t** at, const char* what)
    {
        // Comparing with what is left, instead of adding to a position, cannot overflow for a huge
        // n. On failure *at is not set, so callers must test the result first.
        if (n > m_left) {
            Fail(std::string(what) + " runs past the end");
            return false;
        }
        *at = m_p;
        m_p += n;
        m_left -= n;
        return true;
    }
    std::u16string Text(uint32_t cap, const char* what)
    {
        const uint32_t count = U32();
        if (Failed())
            return {};
        // The cap is tested before any memory is taken, so a damaged count cannot cause a huge
        // allocation.
        if (count > cap) {
            Fail(std::string(what) + " longer than " + std::to_string(cap) + " units");
            return {};
        }
        const uint8_t* at = nullptr;
        if (!Take(size_t{count} * 2, &at, what))
            return {};
        std::u16string out(count, u'\0');
        for (uint32_t i = 0; i < count; ++i)
            out[i] = static_cast<char16_t>(at[2 * i] | at[2 * i + 1] << 8);
        return out;
    }
    Kx::Guid GuidOf()
    {
        Kx::Guid g;
        const uint8_t* at = nullptr;
        // After a failed read the guid is returned as constructed; callers rely on Failed, not on
        // its contents.
        if (Take(16, &at, "guid"))
            std::memcpy(g.bytes.data(), at, 16);
        return g;
    }
    Kx::PropKey Key()
    {
        Kx::PropKey k;
        k.category = GuidOf();
        k.number = U32();
        return k;
    }
    // The depth is the number of collections around this value: ValuesOf starts at 0 and each
    // nested collection adds one. On failure some placeholder value is returned, so the caller
    // must check Failed before keeping it.
    PropValue Value(uint32_t depth)
    {
        const uint8_t kind = U8();
        if (Failed())
            return {};
        // Checked before the cast so that the switch only sees kinds that exist.
        if (kind >= kValueKindCount) {
            Fail("unknown value kind " + std::to_string(kind));
            return {};
        }
        switch (static_cast<ValueKind>(kind)) {
        case ValueKind::Empty:
            return {};
        case ValueKind::Null:
            return PropValue::NullValue();
        case ValueKind::Error: {
            const uint8_t s = U8();
            if (!Failed() && s >= kStatusCount)
                Fail("unknown status " + std::to_string(s));
            // An unknown status has already set the error; using 0 here only keeps the cast within
            // the known statuses.
            return PropValue::FromError(static_cast<Status>(s < kStatusCount ? s : 0));
        }
        case ValueKind::Bool: {
            const uint8_t b = U8();
            if (!Failed() && b > 1)
                Fail("bool value " + std::to_string(b));
            return PropValue::FromBool(b == 1);
        }
        case ValueKind::Int8:
            return PropValue::FromInt8(static_cast<int8_t>(U8()));
        case ValueKind::Int16:
            return PropValue::FromInt16(static_cast<int16_t>(U16()));
        case ValueKind::Int32:
            return PropValue::FromInt32(static_cast<int32_t>(U32()));
        case ValueKind::Int64:
            return PropValue::FromInt64(static_cast<int64_t>(U64()));
        case ValueKind::UInt8:
            return PropValue::FromUInt8(U8());
        case ValueKind::UInt16:
            return PropValue::FromUInt16(U16());
        case ValueKind::UInt32:
            return PropValue::FromUInt32(U32());
        case ValueKind::UInt64:
            return PropValue::FromUInt64(U64());
        case ValueKind::FileTime:
            return PropValue::FromFileTime(U64());
        case ValueKind::Float: {
            const uint32_t bits = U32();
            float f = 0;
            std::memcpy(&f, &bits, 4);
            return PropValue::FromFloat(f);
        }
        case ValueKind::Double:
        case ValueKind::Date: {
            const uint64_t bits = U64();
            double d = 0;
            std::memcpy(&d, &bits, 8);
            return static_cast<ValueKind>(kind) == ValueKind::Date ? PropValue::FromDate(d) : PropValue::FromDouble(d);
        }
        case ValueKind::String:
            return PropValue::FromString(Text(kMaxTextUnits, "text value"));
        case ValueKind::Guid:
            return PropValue::FromGuid(GuidOf());
        case ValueKind::Bytes: {
            const uint32_t n = U32();
            if (Failed())
                return {};
            if (n > kMaxValueBytes) {
                Fail("byte value longer than the cap");
                return {};
            }
            const uint8_t* at = nullptr;
            if (!Take(n, &at, "byte value"))
                return {};
            return PropValue::FromBytes(std::vector<uint8_t>(at, at + n));
        }
        case ValueKind::Collection: {
            const uint32_t n = U32();
            if (Failed())
                return {};
            // At the depth limit plain values are still accepted, but a further collection is
            // refused, even an empty one. This bounds the recursion on crafted or damaged input.
            if (depth >= kMaxValueDepth) {
                Fail("collections nested too deep");
                return {};
            }
            // Each item takes at least its kind byte.
            if (n > kMaxCollectionItems || n > m_left) {
                Fail("collection count beyond what is left or the cap");
                return {};
            }
            std::vector<PropValue> items;
            for (uint32_t i = 0; i < n && !Failed(); ++i)
                items.push_back(Value(depth + 1));
            return PropValue::FromCollection(std::move(items));
        }
        }
        return {};
    }
    Values ValuesOf()
    {
        Values out;
        const uint32_t n = U32();
        if (Failed())
            return out;
        // Each value takes at least a key and a kind: 21 bytes.
        if (n > kMaxValuesPerObject || n > m_left / 21) {
            Fail("value count beyond what is left or the cap");
            return out;
        }
        for (uint32_t i = 0; i < n && !Failed(); ++i) {
            const Kx::PropKey key = Key();
            PropValue value = Value(0);
            if (Failed())
                break;
            // Repeated keys are refused, so the result never depends on which of two values came
            // last.
            if (out.Contains(key)) {
                Fail("a key twice in one object");
                break;
            }
            out.Set(key, std::move(value));
        }
        return out;
    }

private:
    uint64_t Le(int bytes, const char* what)
    {
        const uint8_t* at = nullptr;
        if (!Take(static_cast<size_t>(bytes), &at, what))
            return 0;
        uint64_t v = 0;
        // Goes from the last byte to the first, the reverse of Writer::Le: for 2C 01, v becomes 1,
        // then 1 << 8 | 0x2C = 300.
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | at[i];
        return v;
    }

    const uint8_t* m_p;
    size_t m_left;
    std::string m_error;
};

// Callers may pass a null error when they want only the status.
Status Refuse(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return Status::InvalidData;
}

// Reads one record's payload in the field order Journal writes it, and changes the state only once
// all fields have been read without error. Bytes left over are for ApplyRecords to detect.
Status ApplyOne(uint8_t type, Reader& r, PhoneState* state, std::string* error)
{
    switch (type) {
    case kPut: {
        SimObject o;
        o.id = r.Text(kMaxIdUnits, "object id");
        o.parent = r.Text(kMaxIdUnits, "parent id");
        o.order = r.U64();
        const uint8_t flags = r.U8();
        o.dataSize = r.U64();
        o.values = r.ValuesOf();
        if (r.Failed())
            return Refuse(error, r.Error());
        // Unknown bits are refused rather than dropped, since writing the object back would lose
        // them: a flags byte of 4 fails here, 3 passes.
        if (flags & ~(kFlagData | kFlagReadOnly))
            return Refuse(error, "unknown object flags");
        o.hasData = (flags & kFlagData) != 0;
        o.readOnly = (flags & kFlagReadOnly) != 0;
        return state->Put(std::move(o), error);
    }
    case kRemove: {
        const std::u16string id = r.Text(kMaxIdUnits, "object id");
        return r.Failed() ? Refuse(error, r.Error()) : state->Remove(id, error);
    }
    case kResource: {
        const std::u16string id = r.Text(kMaxIdUnits, "object id");
        const Kx::PropKey key = r.Key();
        const uint64_t size = r.U64();
        return r.Failed() ? Refuse(error, r.Error()) : state->PutResource(id, key, size, error);
    }
    case kDropResource: {
        const std::u16string id = r.Text(kMaxIdUnits, "object id");
        const Kx::PropKey key = r.Key();
        return r.Failed() ? Refuse(error, r.Error()) : state->DropResource(id, key, error);
    }
    case kService: {
        SimService s;
        s.serviceId = r.Text(kMaxTextUnits, "service id");
        s.objectId = r.Text(kMaxIdUnits, "service object id");
        s.guid = r.GuidOf();
        return r.Failed() ? Refuse(error, r.Error()) : state->PutService(std::move(s), error);
    }
    case kNextHandle: {
        const uint64_t next = r.U64();
        if (r.Failed())
            return Refuse(error, r.Error());
        state->SetNextHandle(next);
        return Status::Ok;
    }
    default:
        return Refuse(error, "unknown record type " + std::to_string(type));
    }
}

} // namespace

// Allows ASCII letters, digits, '_' and '-' only, so an id holds no dot, slash or space: "IMG_01"
// passes, "../x" does not. Empty ids fail too, which leaves the empty string free to mean "no
// parent".
bool IsSafeId(std::u16string_view id)
{
    if (id.empty() || id.size() > kMaxIdUnits)
        return false;
    for (char16_t c : id) {
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                        c == u'-';
        if (!ok)
            return false;
    }
    return true;
}

// ---- PhoneState ----

const SimObject* PhoneState::Find(const std::u16string& id) const
{
    const auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : &it->second;
}

const std::map<uint64_t, std::u16string>* PhoneState::Children(const std::u16string& id) const
{
    const auto it = m_children.find(id);
    // Callers get null both for an unknown id and for an object without children, so a non-null
    // result always has at least one entry.
    return it == m_children.end() || it->second.empty() ? nullptr : &it->second;
}

const std::u16string* PhoneState::ByPersistentId(const std::u16string& persistentId) const
{
    const auto it = m_byPersistentId.find(persistentId);
    return it == m_byPersistentId.end() ? nullptr : &it->second;
}

std::u16string NameOf(const SimObject& object)
{
    std::u16string name;
    // The original file name wins whenever it can be read as a string; the object name is only the
    // fallback. With neither, the name is empty and Link files the object under the empty name.
    if (object.values.GetString(kObjectOriginalFileName, &name) == Status::Ok)
        return name;
    if (object.values.GetString(kObjectName, &name) == Status::Ok)
        return name;
    return {};
}

// Folds ASCII letters only, so accented letters still differ by case. Link, Unlink and ChildNamed
// must all use the same folding, or entries would not be found again.
std::u16string FoldCase(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

const SimObject* PhoneState::ChildNamed(const std::u16string& parent, std::u16string_view name) const
{
    const auto children = m_byName.find(parent);
    if (children == m_byName.end())
        return nullptr;
    const auto named = children->second.find(FoldCase(name));
    if (named == children->second.end() || named->second.empty())
        return nullptr;
    // Several children may share a folded name. They are kept by order, so the one with the
    // smallest order is returned: with "A.jpg" at order 3 and "a.JPG" at order 7, either spelling
    // finds the first.
    return Find(named->second.begin()->second);
}

// The total includes the object's own data as well as that of everything under it, so for a file
// without children it is the file's size.
uint64_t PhoneState::BytesBelow(const std::u16string& id) const
{
    const auto it = m_bytesBelow.find(id);
    return it == m_bytesBelow.end() ? 0 : it->second;
}

// Adds or subtracts the bytes on the given parent and each of its ancestors. Ancestors are looked
// up in m_objects, so they must be stored already; the object being linked need not be.
void PhoneState::AddBytesAbove(std::u16string parent, uint64_t bytes, bool add)
{
    // Put refuses a parent below its child, so the walk ends at a root.
    while (!parent.empty() && bytes != 0) {
        uint64_t& total = m_bytesBelow[parent];
        total = add ? total + bytes : total - bytes;
        const auto up = m_objects.find(parent);
        parent = up == m_objects.end() ? std::u16string() : up->second.parent;
    }
}

void PhoneState::Link(const SimObject& object)
{
    uint64_t& below = m_bytesBelow[object.id]; // what its children hold, kept while it was unlinked
    // The object's own data joins its children's before the sum goes up, so moving a folder takes
    // its whole subtree's bytes along. A folder holding 300 bytes adds 300 to each new ancestor.
    below += object.hasData ? object.dataSize : 0;
    if (!object.parent.empty()) {
        m_children[object.parent][object.order] = object.id;
        m_byName[object.parent][FoldCase(NameOf(object))][object.order] = object.id;
        AddBytesAbove(object.parent, below, true);
    }
    std::u16string puid;
    // Empty persistent ids are not indexed, so several objects may have one without clashing in
    // Put.
    if (object.values.GetString(kObjectPersistentUniqueId, &puid) == Status::Ok && !puid.empty())
        m_byPersistentId[puid] = object.id;
}

// Undoes Link and must be given the object as it was linked: the old parent, order, name and size
// are the keys to remove. The entries for its own children stay, since they remain in place when
// Put replaces it.
void PhoneState::Unlink(const SimObject& object)
{
    uint64_t& below = m_bytesBelow[object.id];
    if (!object.parent.empty()) {
        // Must come before the object's own size is taken from below, because the ancestors were
        // given the full sum. Replacing a 100-byte file by one of 250 takes 100 off each ancestor
        // here, and Link then adds 250.
        AddBytesAbove(object.parent, below, false);
        auto it = m_children.find(object.parent);
        if (it != m_children.end()) {
            it->second.erase(object.order);
            if (it->second.empty())
                m_children.erase(it);
        }
        auto names = m_byName.find(object.parent);
        if (names != m_byName.end()) {
            auto named = names->second.find(FoldCase(NameOf(object)));
            if (named != names->second.end()) {
                named->second.erase(object.order);
                if (named->second.empty())
                    names->second.erase(named);
            }
            if (names->second.empty())
                m_byName.erase(names);
        }
    }
    // What remains is the children's share, which Link picks up again when the object is being
    // replaced.
    below -= object.hasData ? object.dataSize : 0;
    std::u16string puid;
    if (object.values.GetString(kObjectPersistentUniqueId, &puid) == Status::Ok) {
        const auto it = m_byPersistentId.find(puid);
        // Removes the entry only if it points to this object, so another object's persistent id is
        // never dropped.
        if (it != m_byPersistentId.end() && it->second == object.id)
            m_byPersistentId.erase(it);
    }
}

// Adds an object or replaces the one with the same id. All refusals come before Unlink, so a
// refused object leaves the state as it was.
Status PhoneState::Put(SimObject object, std::string* error)
{
    if (!IsSafeId(object.id))
        return Refuse(error, "unsafe object id \"" + Utf8Of(object.id) + "\"");
    if (!object.parent.empty()) {
        if (m_objects.count(object.parent) == 0)
            return Refuse(error, "object \"" + Utf8Of(object.id) + "\" names a missing parent");
        // The new parent must not lie below the object (nor be the object).
        std::u16string up = object.parent;
        // Climbs from the new parent to a root. With c under b and b under a, putting a below c
        // visits c, b, a and is refused. The step limit ends the walk even if the stored parents
        // formed a loop.
        for (size_t steps = 0; !up.empty(); ++steps) {
            if (up == object.id || steps > m_objects.size())
                return Refuse(error, "object \"" + Utf8Of(object.id) + "\" would be its own ancestor");
            // The lookup cannot miss: a parent must exist when its child is put, and Remove
            // refuses an object that has children.
            up = m_objects.at(up).parent;
        }
    }
    const auto existing = m_objects.find(object.id);
    // The cap applies to new ids only; replacing an object still works when the state is full.
    if (existing == m_objects.end() && m_objects.size() >= kMaxObjects)
        return Refuse(error, "more objects than the cap");
    std::u16string puid;
    if (object.values.GetString(kObjectPersistentUniqueId, &puid) == Status::Ok) {
        const auto other = m_byPersistentId.find(puid);
        if (other != m_byPersistentId.end() && other->second != object.id)
            return Refuse(error, "persistent id of \"" + Utf8Of(object.id) + "\" is taken");
    }
    if (!object.parent.empty()) {
        // The order is the key in m_children, so a second child with the same order would
        // overwrite the first. An object may keep its own slot. Do not use this reference after
        // Unlink, which may erase the map it refers to.
        auto& siblings = m_children[object.parent];
        const auto slot = siblings.find(object.order);
        if (slot != siblings.end() && slot->second != object.id)
            return Refuse(error, "two children of one parent with the same order");
    }
    if (existing != m_objects.end())
        Unlink(existing->second);
    Link(object);
    // The id is copied because the object, its id included, is moved into the map.
    const std::u16string id = object.id;
    m_objects[id] = std::move(object);
    return Status::Ok;
}

Status PhoneState::Remove(const std::u16string& id, std::string* error)
{
    const auto it = m_objects.find(id);
    if (it == m_objects.end())
        return Refuse(error, "removes a missing object");
    // Children must be removed first; otherwise their parent ids would point to nothing and the
    // climbs in Put would fail.
    if (Children(id) != nullptr)
        return Refuse(error, "removes an object that has children");
    Unlink(it->second);
    // Unlink leaves a zero total behind for a childless object; without this, entries of removed
    // objects would pile up.
    m_bytesBelow.erase(id);
    // The object's resources sort together, from the smallest key on.
    for (auto r = m_resources.lower_bound({id, Kx::PropKey()}); r != m_resources.end() && r->first.first == id;)
        r = m_resources.erase(r);
    m_objects.erase(it);
    return Status::Ok;
}

Status PhoneState::PutResource(const std::u16string& id, const Kx::PropKey& key, uint64_t size, std::string* error)
{
    if (m_objects.count(id) == 0)
        return Refuse(error, "resource of a missing object");
    // Putting a resource that exists replaces its size, so a repeated record does no harm.
    m_resources[{id, key}] = size;
    return Status::Ok;
}

Status PhoneState::DropResource(const std::u16string& id, const Kx::PropKey& key, std::string* error)
{
    if (m_resources.erase({id, key}) == 0)
        return Refuse(error, "drops a missing resource");
    return Status::Ok;
}

Status PhoneState::PutService(SimService service, std::string* error)
{
    if (service.serviceId.empty())
        return Refuse(error, "service without an id");
    if (m_objects.count(service.objectId) == 0)
        return Refuse(error, "service names a missing object");
    // A known service id is replaced in place, which keeps its position and works even at the cap.
    // The search must therefore come before the count check.
    for (SimService& s : m_services) {
        if (s.serviceId == service.serviceId) {
            s = std::move(service);
            return Status::Ok;
        }
    }
    if (m_services.size() >= 256)
        return Refuse(error, "more services than the cap");
    m_services.push_back(std::move(service));
    return Status::Ok;
}

bool PhoneState::operator==(const PhoneState& other) const
{
    // The child, name, persistent id and byte lookups are not compared because they follow from
    // the objects. Services are compared in sequence, so the same services in another order make
    // two states unequal.
    if (m_nextHandle != other.m_nextHandle || m_resources != other.m_resources || m_services != other.m_services ||
        m_objects.size() != other.m_objects.size())
        return false;
    for (const auto& [id, o] : m_objects) {
        // The sizes are equal by now, so finding each of this state's ids in the other proves that
        // the id sets match.
        const SimObject* p = other.Find(id);
        if (p == nullptr || p->parent != o.parent || p->order != o.order || p->values != o.values ||
            p->hasData != o.hasData || p->readOnly != o.readOnly || p->dataSize != o.dataSize)
            return false;
    }
    return true;
}

// ---- Journal ----

void Journal::Put(const SimObject& o)
{
    // The field order must match the kPut case in ApplyOne. A field added on one side only makes
    // loading fail, either by running past the end or by leaving bytes over.
    AppendRecord(&m_bytes, kPut, [&](Writer& w) {
        w.Text(o.id);
        w.Text(o.parent);
        w.U64(o.order);
        w.U8(static_cast<uint8_t>((o.hasData ? kFlagData : 0) | (o.readOnly ? kFlagReadOnly : 0)));
        w.U64(o.dataSize);
        w.ValuesOf(o.values);
    });
}

void Journal::Remove(const std::u16string& id)
{
    AppendRecord(&m_bytes, kRemove, [&](Writer& w) { w.Text(id); });
}

void Journal::PutResource(const std::u16string& id, const Kx::PropKey& key, uint64_t size)
{
    AppendRecord(&m_bytes, kResource, [&](Writer& w) {
        w.Text(id);
        w.Key(key);
        w.U64(size);
    });
}

void Journal::DropResource(const std::u16string& id, const Kx::PropKey& key)
{
    AppendRecord(&m_bytes, kDropResource, [&](Writer& w) {
        w.Text(id);
        w.Key(key);
    });
}

void Journal::PutService(const SimService& s)
{
    AppendRecord(&m_bytes, kService, [&](Writer& w) {
        w.Text(s.serviceId);
        w.Text(s.objectId);
        w.GuidOf(s.guid);
    });
}

void Journal::NextHandle(uint64_t next)
{
    AppendRecord(&m_bytes, kNextHandle, [&](Writer& w) { w.U64(next); });
}

// Journal bytes carry no header. A file starts with this once, and records can then be appended
// behind it.
std::string IndexHeader()
{
    std::string out(kMagic, sizeof kMagic);
    Writer(&out).U32(kIndexVersion);
    return out;
}

// Writes the state as the records that would build it from nothing, so LoadIndex needs no separate
// snapshot format.
std::string EncodeSnapshot(const PhoneState& state)
{
    Journal j;
    j.NextHandle(state.NextHandle());
    // Parents before children: the roots first, then level by level.
    std::deque<const SimObject*> queue;
    std::vector<const SimObject*> roots;
    for (const auto& [id, o] : state.Objects()) {
        if (o.parent.empty())
            roots.push_back(&o);
    }
    // Sorting makes the order of the roots depend on their ids alone, not on how the object map
    // iterates.
    std::sort(roots.begin(), roots.end(), [](const SimObject* a, const SimObject* b) { return a->id < b->id; });
    queue.assign(roots.begin(), roots.end());
    // Working through a queue puts each object before its children, as Put needs when loading. The
    // queue points into the state, which must not change meanwhile.
    while (!queue.empty()) {
        const SimObject* o = queue.front();
        queue.pop_front();
        j.Put(*o);
        if (const auto* children = state.Children(o->id)) {
            for (const auto& [order, id] : *children)
                queue.push_back(state.Find(id));
        }
    }
    // Resources and services come after all objects because PutResource and PutService refuse an
    // object that does not exist yet.
    for (const auto& [key, size] : state.Resources())
        j.PutResource(key.first, key.second, size);
    for (const SimService& s : state.Services())
        j.PutService(s);
    return IndexHeader() + j.Bytes();
}

// Applies records directly to the state and stops at the first failure, so the records before it
// stay applied. A caller that needs all or nothing should work on a separate state, as LoadIndex
// does.
Status ApplyRecords(std::string_view bytes, PhoneState* state, std::string* error)
{
    Reader r(bytes);
    while (r.Left() > 0) {
        const uint8_t type = r.U8();
        const uint32_t length = r.U32();
        // A cut-off tail is an error, not an end: with 3 bytes left the type is read, but the
        // 4-byte length fails.
        if (r.Failed())
            return Refuse(error, "record header " + r.Error());
        if (length > kMaxRecordBytes)
            return Refuse(error, "record longer than the cap");
        const uint8_t* at = nullptr;
        if (!r.Take(length, &at, "record"))
            return Refuse(error, r.Error());
        // The body reader sees only this record's bytes, so a bad field cannot run into the next
        // record.
        Reader body(std::string_view(reinterpret_cast<const char*>(at), length));
        const Status s = ApplyOne(type, body, state, error);
        if (IsFailure(s))
            return s;
        // Found only after the record has been applied; the state already holds its change when
        // this is refused.
        if (body.Left() != 0)
            return Refuse(error, "record has bytes after its fields");
    }
    return Status::Ok;
}

// Replaces the state completely or leaves it empty: it is cleared first, so no failure keeps the
// old contents.
Status LoadIndex(std::string_view bytes, PhoneState* state, std::string* error)
{
    *state = PhoneState();
    if (bytes.size() > kMaxIndexBytes)
        return Refuse(error, "index larger than the cap");
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return Refuse(error, "not a phone index");
    // The size check above ensures these four bytes exist, so the read cannot fail.
    Reader head(bytes.substr(sizeof kMagic, 4));
    if (head.U32() != kIndexVersion)
        return Refuse(error, "unknown index version");
    // Records go into a local state first, so a failure halfway never shows the caller a partly
    // loaded phone. A header with no records behind it loads as an empty state.
    PhoneState loaded;
    const Status s = ApplyRecords(bytes.substr(kHeaderBytes), &loaded, error);
    if (IsFailure(s))
        return s;
    *state = std::move(loaded);
    return Status::Ok;
}

} // namespace Kx::Platform::pd::sim
