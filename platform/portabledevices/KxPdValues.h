#pragma once
// Values that travel between a phone and its callers: the status of a device
// call, one property value of any kind a phone reports, and the keyed set of
// values of one object.
//
// Everything here is plain data: no reference counting, no interface ids.
// A Values set is ordered by Kx::PropKey (category, then number), so two sets
// with the same keys always list them in the same order.

#include "KxGuid.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kx::Platform::pd {

// The outcome of one device call. Every failure a phone can give has one
// value here; a caller maps them to its own result codes in one table.
// Ok and False are successes (False: the call did less than asked, as a
// listing that returns fewer ids than requested, or a batch where some items
// failed and their own results say which).
//
// The numbers are stored in phone folders (as error values) and must never
// change.
enum class [[nodiscard]] Status : uint8_t {
    Ok = 0,
    False = 1,
    InvalidPointer = 2,
    InvalidObjectHandle = 3, // the phone answered "invalid object handle"
    InvalidObjectFormat = 4, // the phone answered "invalid object format code"
    InvalidParentObject = 5, // the phone answered "invalid parent object"
    NoLicense = 6,           // protected content without a licence
    InvalidDataset = 7,      // the phone answered "invalid dataset"
    FileNotFound = 8,
    AccessDenied = 9,
    InvalidData = 10,
    WriteProtected = 11,
    DeviceGone = 12, // the phone stopped answering: unplugged, or failed as a whole
    NotSupported = 13,
    InvalidArgument = 14,
    DiskFull = 15,
    Busy = 16,
    AlreadyExists = 17,
    NotFound = 18,
    NoResources = 19, // the system ran out of resources for the call
    DeviceNotOpen = 20,
    DeviceHung = 21,
    MediaNoLicense = 22,      // media layer: no licence for the content
    MediaLicenseRefused = 23, // media layer: the licence refuses the use
    Cancelled = 24,           // Device::Cancel (or a bulk cancel) ended the call
    Unexpected = 25,          // a call out of order (a callback for a finished request)
    Other = 26,               // any other failure
};

inline constexpr uint8_t kStatusCount = 27;

// The one way to drop a status on purpose; the call says why beside it.
inline void IgnoreStatus(Status) noexcept {}

inline bool IsSuccess(Status s) { return s == Status::Ok || s == Status::False; }
inline bool IsFailure(Status s) { return !IsSuccess(s); }

// Stable lower-case names ("ok", "device-gone", "busy" ...), used in
// simulated phones' fault files and in messages.
const char* StatusName(Status s);
// false when the text names no status.
bool ParseStatus(std::string_view name, Status* out);

// The kind of one property value.
enum class ValueKind : uint8_t {
    Empty = 0,
    Null = 1,
    Error = 2, // a Status, as per-item results carry them
    Bool = 3,
    Int8 = 4,
    Int16 = 5,
    Int32 = 6,
    Int64 = 7,
    UInt8 = 8,
    UInt16 = 9,
    UInt32 = 10,
    UInt64 = 11,
    Float = 12,
    Double = 13,
    Date = 14,     // OLE automation date: days since 1899-12-30 00:00, as a double
    FileTime = 15, // 100-ns ticks since 1601-01-01
    String = 16,   // UTF-16
    Guid = 17,
    Bytes = 18,
    Collection = 19, // an ordered list of values (object references, per-item results)
};

inline constexpr uint8_t kValueKindCount = 20;

class PropValue {
public:
    PropValue() = default; // Empty

    static PropValue NullValue();
    static PropValue FromError(Status s);
    static PropValue FromBool(bool v);
    static PropValue FromInt8(int8_t v);
    static PropValue FromInt16(int16_t v);
    static PropValue FromInt32(int32_t v);
    static PropValue FromInt64(int64_t v);
    static PropValue FromUInt8(uint8_t v);
    static PropValue FromUInt16(uint16_t v);
    static PropValue FromUInt32(uint32_t v);
    static PropValue FromUInt64(uint64_t v);
    static PropValue FromFloat(float v);
    static PropValue FromDouble(double v);
    static PropValue FromDate(double oleDays);
    static PropValue FromFileTime(uint64_t ticks);
    static PropValue FromString(std::u16string v);
    static PropValue FromGuid(const Kx::Guid& v);
    static PropValue FromBytes(std::vector<uint8_t> v);
    static PropValue FromCollection(std::vector<PropValue> items);

    ValueKind Kind() const { return m_kind; }
    bool IsEmpty() const { return m_kind == ValueKind::Empty; }
    bool IsSigned() const { return m_kind >= ValueKind::Int8 && m_kind <= ValueKind::Int64; }
    bool IsUnsigned() const { return m_kind >= ValueKind::UInt8 && m_kind <= ValueKind::UInt64; }

    // Each reader answers the value of its own kinds and a zero (or empty)
    // value for any other kind: check Kind() first. Text(), GuidValue(),
    // BytesValue() and Items() are empty for other kinds.
    bool BoolValue() const;           // Bool
    int64_t SignedValue() const;      // Int8 ... Int64
    uint64_t UnsignedValue() const;   // UInt8 ... UInt64, FileTime
    double RealValue() const;         // Float, Double, Date
    Status ErrorValue() const;        // Error
    const std::u16string& Text() const;           // String
    const Kx::Guid& GuidValue() const;            // Guid
    const std::vector<uint8_t>& BytesValue() const;  // Bytes
    const std::vector<PropValue>& Items() const;     // Collection

    bool operator==(const PropValue& other) const;
    bool operator!=(const PropValue& other) const { return !(*this == other); }

private:
    explicit PropValue(ValueKind kind) : m_kind(kind) {}
    static PropValue Word(ValueKind kind, uint64_t word);
    static PropValue Real(ValueKind kind, double real);

    // Bytes and collections are rare and never change once made: copies of
    // a value share them, so that the common value stays small.
    struct Shared {
        std::vector<uint8_t> bytes;
        std::vector<PropValue> items;
    };

    ValueKind m_kind = ValueKind::Empty;
    // One scalar of the kind, the rest of the 16 bytes zero (they compare
    // as a whole): an integer (two's complement), bool, status or file
    // time as a uint64_t, a real as a double, a Guid.
    alignas(8) unsigned char m_scalar[16] = {};
    std::u16string m_text;                  // String
    std::shared_ptr<const Shared> m_shared; // Bytes, Collection
};

// The values of one object (or of one request), by key.
//
// They lie in one array in key order: an object's few dozen values cost one
// allocation (not one each), a look-up is a binary search over them, and
// keys set in key order (as a phone's sets are built) are appended. Setting
// or removing a value moves the others: a pointer Find gave is good until
// the set is next changed.
class Values {
public:
    using Item = std::pair<Kx::PropKey, PropValue>;

    void Set(const Kx::PropKey& key, PropValue value);
    const PropValue* Find(const Kx::PropKey& key) const;
    bool Contains(const Kx::PropKey& key) const { return Find(key) != nullptr; }
    bool Remove(const Kx::PropKey& key);
    void Clear() { m_items.clear(); }
    // Room for n values, so that setting them allocates once.
    void Reserve(size_t n) { m_items.reserve(n); }
    size_t Count() const { return m_items.size(); }
    bool Empty() const { return m_items.empty(); }
    const std::vector<Item>& Items() const { return m_items; }

    void SetString(const Kx::PropKey& key, std::u16string v) { Set(key, PropValue::FromString(std::move(v))); }
    void SetBool(const Kx::PropKey& key, bool v) { Set(key, PropValue::FromBool(v)); }
    void SetUInt32(const Kx::PropKey& key, uint32_t v) { Set(key, PropValue::FromUInt32(v)); }
    void SetUInt64(const Kx::PropKey& key, uint64_t v) { Set(key, PropValue::FromUInt64(v)); }
    void SetGuid(const Kx::PropKey& key, const Kx::Guid& v) { Set(key, PropValue::FromGuid(v)); }
    void SetDate(const Kx::PropKey& key, double oleDays) { Set(key, PropValue::FromDate(oleDays)); }

    // Typed reads: Ok, NotFound when the key is absent, InvalidData when its
    // value is of another kind (no conversion is made).
    Status GetString(const Kx::PropKey& key, std::u16string* out) const;
    Status GetBool(const Kx::PropKey& key, bool* out) const;
    Status GetUInt32(const Kx::PropKey& key, uint32_t* out) const;
    Status GetUInt64(const Kx::PropKey& key, uint64_t* out) const;
    Status GetGuid(const Kx::PropKey& key, Kx::Guid* out) const;
    Status GetDate(const Kx::PropKey& key, double* out) const;
    Status GetBytes(const Kx::PropKey& key, std::vector<uint8_t>* out) const;
    Status GetCollection(const Kx::PropKey& key, std::vector<PropValue>* out) const;
    Status GetError(const Kx::PropKey& key, Status* out) const;

    bool operator==(const Values& other) const { return m_items == other.m_items; }
    bool operator!=(const Values& other) const { return !(*this == other); }

private:
    const PropValue* FindKind(const Kx::PropKey& key, ValueKind kind, Status* status) const;

    std::vector<Item> m_items; // in key order, each key once
};

using KeyCollection = std::vector<Kx::PropKey>;

// Whether a name could be an object's file name on a phone without leaving
// its folder: not empty, not "." or "..", and holding no '/', '\' or NUL.
// Both back ends refuse other names.
bool IsSafeObjectName(std::u16string_view name);

// OLE automation dates (days since 1899-12-30) to and from seconds since
// 1970-01-01 UTC. The seconds are truncated toward zero.
double OleDateFromUnixSeconds(int64_t seconds);
int64_t UnixSecondsFromOleDate(double oleDays);

} // namespace Kx::Platform::pd
