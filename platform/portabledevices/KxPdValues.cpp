/*
 * Holds the property values of portable devices, the key-ordered sets that carry them, and
 * conversions for statuses, dates, names and formats. A factory stores its input as a kind plus a
 * 16-byte scalar, a text or a shared block, and a reader hands it back only when the kind fits.
 * Values keeps its items sorted by key: Set, Find and Remove share one binary search, and the
 * typed getters go through FindKind, which settles the status. Nothing here converts between
 * kinds.
 */
#include "KxPdValues.h"

#include "KxPdKeys.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Kx::Platform::pd {

namespace {

// Indexed by the number of a Status, so the order must follow the enum. A missing name would leave
// a null pointer at the end, which ParseStatus would then compare with.
const char* const kStatusNames[kStatusCount] = {
    "ok",
    "false",
    "invalid-pointer",
    "invalid-object-handle",
    "invalid-object-format",
    "invalid-parent-object",
    "no-license",
    "invalid-dataset",
    "file-not-found",
    "access-denied",
    "invalid-data",
    "write-protected",
    "device-gone",
    "not-supported",
    "invalid-argument",
    "disk-full",
    "busy",
    "already-exists",
    "not-found",
    "no-resources",
    "device-not-open",
    "device-hung",
    "media-no-license",
    "media-license-refused",
    "cancelled",
    "unexpected",
    "other",
};

// Days from 1899-12-30 to 1970-01-01, the distance between the two epochs.
constexpr double kUnixEpochOleDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

} // namespace

const char* StatusName(Status s)
{
    const auto i = static_cast<uint8_t>(s);
    // A number outside the enum can arrive through a cast, so it is checked before it indexes the
    // table.
    return i < kStatusCount ? kStatusNames[i] : "unknown";
}

// The match is exact, including case, and *out is left alone when no name fits.
bool ParseStatus(std::string_view name, Status* out)
{
    for (uint8_t i = 0; i < kStatusCount; ++i) {
        if (name == kStatusNames[i]) {
            *out = static_cast<Status>(i);
            return true;
        }
    }
    return false;
}

PropValue PropValue::NullValue() { return PropValue(ValueKind::Null); }

PropValue PropValue::FromError(Status s) { return Word(ValueKind::Error, static_cast<uint64_t>(s)); }

PropValue PropValue::FromBool(bool b) { return Word(ValueKind::Bool, b ? 1 : 0); }

// Signed values are widened through int64_t to keep their sign: -1 becomes 64 one bits, and
// SignedValue reads -1 back whatever the width was.
PropValue PropValue::FromInt8(int8_t v) { return Word(ValueKind::Int8, static_cast<uint64_t>(static_cast<int64_t>(v))); }
PropValue PropValue::FromInt16(int16_t v) { return Word(ValueKind::Int16, static_cast<uint64_t>(static_cast<int64_t>(v))); }
PropValue PropValue::FromInt32(int32_t v) { return Word(ValueKind::Int32, static_cast<uint64_t>(static_cast<int64_t>(v))); }
PropValue PropValue::FromInt64(int64_t v) { return Word(ValueKind::Int64, static_cast<uint64_t>(v)); }
PropValue PropValue::FromUInt8(uint8_t v) { return Word(ValueKind::UInt8, v); }
PropValue PropValue::FromUInt16(uint16_t v) { return Word(ValueKind::UInt16, v); }
PropValue PropValue::FromUInt32(uint32_t v) { return Word(ValueKind::UInt32, v); }
PropValue PropValue::FromUInt64(uint64_t v) { return Word(ValueKind::UInt64, v); }
PropValue PropValue::FromFileTime(uint64_t ticks) { return Word(ValueKind::FileTime, ticks); }
// Every float fits a double exactly, so RealValue can read all real kinds the same way.
PropValue PropValue::FromFloat(float f) { return Real(ValueKind::Float, static_cast<double>(f)); }
PropValue PropValue::FromDouble(double d) { return Real(ValueKind::Double, d); }
PropValue PropValue::FromDate(double oleDays) { return Real(ValueKind::Date, oleDays); }

PropValue PropValue::FromString(std::u16string text)
{
    PropValue v(ValueKind::String);
    v.m_text = std::move(text);
    return v;
}

PropValue PropValue::FromGuid(const Kx::Guid& g)
{
    // A Guid fills the whole scalar, so no byte of it is left over for operator== to trip on.
    static_assert(sizeof(Kx::Guid) == sizeof(m_scalar));
    PropValue v(ValueKind::Guid);
    std::memcpy(v.m_scalar, &g, sizeof g);
    return v;
}

PropValue PropValue::FromBytes(std::vector<uint8_t> bytes)
{
    PropValue v(ValueKind::Bytes);
    // The block is const from the start, which lets copies of the value point to it without one
    // changing another.
    v.m_shared = std::make_shared<const Shared>(Shared{std::move(bytes), {}});
    return v;
}

PropValue PropValue::FromCollection(std::vector<PropValue> items)
{
    PropValue v(ValueKind::Collection);
    v.m_shared = std::make_shared<const Shared>(Shared{{}, std::move(items)});
    return v;
}

PropValue PropValue::Word(ValueKind kind, uint64_t word)
{
    // The constructor zeroes the scalar and only the first 8 bytes are written; operator==
    // compares all 16, so the rest must stay zero.
    PropValue v(kind);
    std::memcpy(v.m_scalar, &word, sizeof word);
    return v;
}

PropValue PropValue::Real(ValueKind kind, double real)
{
    PropValue v(kind);
    std::memcpy(v.m_scalar, &real, sizeof real);
    return v;
}

namespace {

uint64_t WordOf(const unsigned char* scalar)
{
    uint64_t word;
    std::memcpy(&word, scalar, sizeof word);
    return word;
}

} // namespace

bool PropValue::BoolValue() const { return m_kind == ValueKind::Bool && WordOf(m_scalar) != 0; }

int64_t PropValue::SignedValue() const { return IsSigned() ? static_cast<int64_t>(WordOf(m_scalar)) : 0; }

uint64_t PropValue::UnsignedValue() const
{
    // FileTime lies outside the range IsUnsigned tests but is stored as the same kind of word.
    return (IsUnsigned() || m_kind == ValueKind::FileTime) ? WordOf(m_scalar) : 0;
}

double PropValue::RealValue() const
{
    const bool real = m_kind == ValueKind::Float || m_kind == ValueKind::Double || m_kind == ValueKind::Date;
    double value = 0.0;
    if (real)
        std::memcpy(&value, m_scalar, sizeof value);
    return value;
}

Status PropValue::ErrorValue() const
{
    if (m_kind != ValueKind::Error)
        return Status::Ok;
    const uint64_t word = WordOf(m_scalar);
    // A stored number that no Status has becomes Other, so callers never receive a value outside
    // the enum.
    return word < kStatusCount ? static_cast<Status>(word) : Status::Other;
}

const std::u16string& PropValue::Text() const { return m_text; }

const Kx::Guid& PropValue::GuidValue() const
{
    // The reader returns a reference, so other kinds need an object that outlives the call. For a
    // Guid the reference points into this value and ends with it.
    static const Kx::Guid none;
    // The bytes of a Guid, which holds nothing else.
    return m_kind == ValueKind::Guid ? *reinterpret_cast<const Kx::Guid*>(m_scalar) : none;
}

const std::vector<uint8_t>& PropValue::BytesValue() const
{
    static const std::vector<uint8_t> none;
    return m_kind == ValueKind::Bytes && m_shared ? m_shared->bytes : none;
}

const std::vector<PropValue>& PropValue::Items() const
{
    static const std::vector<PropValue> none;
    return m_kind == ValueKind::Collection && m_shared ? m_shared->items : none;
}

// The kind counts too, so an Int32 of 1 differs from a UInt32 of 1, and 0.0 differs from -0.0.
// Copies that share one block are equal at once, without walking their contents.
bool PropValue::operator==(const PropValue& other) const
{
    // Reals compare by their bits, so that a value read back equals the one
    // written even when it is not a number.
    return m_kind == other.m_kind && std::memcmp(m_scalar, other.m_scalar, sizeof m_scalar) == 0 &&
           m_text == other.m_text &&
           (m_shared == other.m_shared || (BytesValue() == other.BytesValue() && Items() == other.Items()));
}

namespace {

// Gives the first item whose key is not below the wanted one, or the end. That item may have a
// larger key, so callers must still compare it. Being a template, it serves both const and mutable
// arrays.
template <class Items>
auto FirstNotBefore(Items& items, const Kx::PropKey& key)
{
    return std::lower_bound(items.begin(), items.end(), key,
                            [](const Values::Item& item, const Kx::PropKey& k) { return item.first < k; });
}

} // namespace

void Values::Set(const Kx::PropKey& key, PropValue value)
{
    // A key above the last one is appended without a search, so building a set in key order moves
    // no items.
    if (m_items.empty() || m_items.back().first < key) {
        m_items.emplace_back(key, std::move(value));
        return;
    }
    // The position found is also where a new key belongs: with keys 1 and 3 present, setting 2
    // finds 3 and inserts before it. An equal key has its value replaced, which keeps each key
    // unique.
    const auto at = FirstNotBefore(m_items, key);
    if (at != m_items.end() && at->first == key)
        at->second = std::move(value);
    else
        m_items.emplace(at, key, std::move(value));
}

const PropValue* Values::Find(const Kx::PropKey& key) const
{
    const auto at = FirstNotBefore(m_items, key);
    return at == m_items.end() || at->first != key ? nullptr : &at->second;
}

bool Values::Remove(const Kx::PropKey& key)
{
    const auto at = FirstNotBefore(m_items, key);
    if (at == m_items.end() || at->first != key)
        return false;
    m_items.erase(at);
    return true;
}

// Sets *status on every path and returns a value only together with Ok. The typed getters rely on
// this, and they leave *out untouched on NotFound or InvalidData.
const PropValue* Values::FindKind(const Kx::PropKey& key, ValueKind kind, Status* status) const
{
    const PropValue* v = Find(key);
    if (v == nullptr) {
        *status = Status::NotFound;
        return nullptr;
    }
    if (v->Kind() != kind) {
        *status = Status::InvalidData;
        return nullptr;
    }
    *status = Status::Ok;
    return v;
}

Status Values::GetString(const Kx::PropKey& key, std::u16string* out) const
{
    Status s;
    if (const PropValue* v = FindKind(key, ValueKind::String, &s))
        *out = v->Text();
    return s;
}

Status Values::GetBool(const Kx::PropKey& key, bool* out) const
{
    Status s;
    if (const PropValue* v = FindKind(key, ValueKind::Bool, &s))
        *out = v->BoolValue();
    return s;
}

Status Values::GetUInt32(const Kx::PropKey& key, uint32_t* out) const
{
    Status s;
    // The kind was matched exactly, so the word came from a uint32_t and the cast loses nothing.
    if (const PropValue* v = FindKind(key, ValueKind::UInt32, &s))
        *out = static_cast<uint32_t>(v->UnsignedValue());
    return s;
}

Status Values::GetUInt64(const Kx::PropKey& key, uint64_t* out) const
{
    Status s;
    if (const PropValue* v = FindKind(key, ValueKind::UInt64, &s))
        *out = v->UnsignedValue();
    return s;
}

Status Values::GetGuid(const Kx::PropKey& key, Kx::Guid* out) const
{
    Status s;
    if (const PropValue* v = FindKind(key, ValueKind::Guid, &s))
        *out = v->GuidValue();
    return s;
}

Status Values::GetDate(const Kx::PropKey& key, double* out) const
{
    Status s;
    if (const PropValue* v = FindKind(key, ValueKind::Date, &s))
        *out = v->RealValue();
    return s;
}

Status Values::GetBytes(const Kx::PropKey& key, std::vector<uint8_t>* out) const
{
    Status s;
    if (const PropValue* v = FindKind(key, ValueKind::Bytes, &s))
        *out = v->BytesValue();
    return s;
}

Status Values::GetCollection(const Kx::PropKey& key, std::vector<PropValue>* out) const
{
    Status s;
    if (const PropValue* v = FindKind(key, ValueKind::Collection, &s))
        *out = v->Items();
    return s;
}

Status Values::GetError(const Kx::PropKey& key, Status* out) const
{
    Status s;
    if (const PropValue* v = FindKind(key, ValueKind::Error, &s))
        *out = v->ErrorValue();
    return s;
}

double OleDateFromUnixSeconds(int64_t seconds)
{
    // Half a day, 43200 seconds, gives 25569.5; times before 1970 give smaller numbers.
    return kUnixEpochOleDays + static_cast<double>(seconds) / kSecondsPerDay;
}

int64_t UnixSecondsFromOleDate(double oleDays)
{
    const double s = (oleDays - kUnixEpochOleDays) * kSecondsPerDay;
    // Dates beyond what 64-bit seconds can hold are clamped, never undefined.
    if (!(s > -9.2e18))
        return s != s ? 0 : INT64_MIN;
    // The limits lie just inside the int64_t range of about 9.22e18, because casting a double
    // beyond it is undefined. The negated test above also catches NaN, which fails every ordered
    // comparison and becomes 0.
    if (s >= 9.2e18)
        return INT64_MAX;
    // Dropping the fraction moves times before 1970 forward: -1.5 seconds becomes -1.
    return static_cast<int64_t>(std::trunc(s));
}

bool IsSafeObjectName(std::u16string_view name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    // Either slash could lead into another folder, and a NUL would cut the name short in calls
    // that take C strings.
    for (char16_t c : name) {
        if (c == u'/' || c == u'\\' || c == u'\0')
            return false;
    }
    return true;
}

// Blanks the two bytes that carry the code and compares the rest with the format of code 0, so
// only Guids of that family pass. The code is little-endian: bytes 0x01, 0x38 give 0x3801. *code
// is written only on success.
bool MtpFormatCode(const Kx::Guid& format, uint16_t* code)
{
    Kx::Guid pattern = format;
    pattern.bytes[2] = pattern.bytes[3] = 0;
    if (pattern != MtpFormat(0) || format.bytes[0] != 0 || format.bytes[1] != 0)
        return false;
    *code = static_cast<uint16_t>(format.bytes[2] | format.bytes[3] << 8);
    return true;
}

} // namespace Kx::Platform::pd
