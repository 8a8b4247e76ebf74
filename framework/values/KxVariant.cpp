#include "KxVariant.h"

#include "KxArray.h"
#include "KxBlockPool.h"
#include "KxDate.h"
#include "KxString.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace {

// Room a load from a stream that cannot tell its size gets ahead of the data.
constexpr uint32_t kLoadChunk = 1u << 20;

// Hands a new value out through QueryInterface for `iid`; the caller then
// holds the only reference.
template <class C, class I>
Kx::Result HandOut(CKxPtr<C>& value, const Kx::Guid& iid, I** out)
{
    return value->QueryInterface(iid, reinterpret_cast<void**>(out));
}

// The variant `source` is, or null. Nearly every value copied into a
// property list is a plain variant: its exact type is checked and the
// object reached through its most derived address, a small part of the
// cost of the class search that any other value still takes.
CKxVariant* AsVariant(IKxUnknown* source)
{
    if (!source)
        return nullptr;
    if (typeid(*source) == typeid(CKxVariant))
        return static_cast<CKxVariant*>(dynamic_cast<void*>(source));
    return dynamic_cast<CKxVariant*>(source);
}

} // namespace

CKxVariant::CKxVariant(const char16_t* text)
{
    // Only an allocation failure can stop these setters; it is thrown.
    if (text)
        Kx::CheckResult(SetText(text));
}

CKxVariant::CKxVariant(uint64_t v) { Kx::CheckResult(SetUInt64(v)); }

CKxVariant::CKxVariant(bool v) { Kx::CheckResult(SetBool(v)); }

CKxVariant::CKxVariant(const Kx::Guid& id) { Kx::CheckResult(SetGuid(id)); }

CKxVariant::CKxVariant(const CKxVariant& other) : CKxValueT<IKxVariant>() { CopyRaw(other); }

CKxVariant& CKxVariant::operator=(const CKxVariant& other)
{
    if (&other != this) {
        Empty();
        CopyRaw(other);
    }
    return *this;
}

CKxVariant::CKxVariant(CKxVariant&& other) noexcept : CKxValueT<IKxVariant>() { MoveRaw(other); }

CKxVariant& CKxVariant::operator=(CKxVariant&& other) noexcept
{
    if (&other != this) {
        Empty();
        MoveRaw(other);
    }
    return *this;
}

CKxVariant::~CKxVariant() { FreeBlock(); }

Kx::Result CKxVariant::CopyFrom(IKxUnknown* source)
{
    auto* other = AsVariant(source);
    // A length without its bytes (a load that failed) is the saved form's
    // to refuse.
    if (!other || (other->m_length && !other->m_block))
        return CopyFromSaved(source);
    if (other == this)
        return Kx::KX_OK;
    return Kx::Guard([&] {
        Empty();
        CopyRaw(*other);
        if (m_length != other->m_length) {
            Empty();
            return Kx::EKX_NOT_ENOUGH_MEMORY; // no block for the bytes
        }
        KeepSavedType();
        return Kx::KX_OK;
    });
}

void CKxVariant::CopyRaw(const CKxVariant& other)
{
    m_type = other.m_type;
    if (other.m_block && other.m_length) {
        m_block = TakeBlock(other.m_length);
        if (m_block) {
            std::memcpy(m_block, other.m_block, other.m_length);
            m_length = other.m_length;
        }
    }
}

void CKxVariant::MoveRaw(CKxVariant& other) noexcept
{
    m_type = other.m_type;
    m_length = other.m_length;
    m_keeper = std::move(other.m_keeper);
    if (other.m_block == other.m_inline) {
        // Inline bytes belong to the variant that holds them: copied.
        std::memcpy(m_inline, other.m_inline, m_length);
        m_block = m_inline;
    } else {
        m_block = other.m_block;
    }
    other.m_block = nullptr;
    other.m_length = 0;
    other.m_type = Kx::VarType::Empty;
}

void CKxVariant::FreeBlock()
{
    if (m_keeper) {
        m_keeper.reset();
        m_block = nullptr;
        m_length = 0;
        return;
    }
    // Every block holds exactly m_length bytes or more (those of the pool
    // may be larger): it goes back as m_length bytes. The inline room is
    // the variant's own.
    if (m_block != m_inline)
        Kx::BlockPool::Give(m_block, m_length);
    m_block = nullptr;
    m_length = 0;
}

Kx::Result CKxVariant::SetTag(uint32_t tag)
{
    m_tag = tag;
    return Kx::KX_OK;
}

void CKxVariant::Empty()
{
    FreeBlock();
    m_type = Kx::VarType::Empty;
}

Kx::Result CKxVariant::Clear()
{
    Empty();
    return Kx::KX_OK;
}

// ---- block store ---------------------------------------------------------

uint8_t* CKxVariant::TakeBlock(uint32_t len)
{
    if (len <= kInlineBytes)
        return m_inline;
    size_t capacity = 0;
    return Kx::BlockPool::Take(len, &capacity);
}

Kx::Result CKxVariant::StoreBytes(uint32_t len, const void* src)
{
    if (len != 0 && len <= kInlineBytes) {
        // Small bytes go inline; they are put aside first, since the source
        // may lie in this variant's own block, inline room included.
        alignas(8) uint8_t bytes[kInlineBytes];
        if (src)
            std::memcpy(bytes, src, len);
        else
            std::memset(bytes, 0, len);
        FreeBlock();
        std::memcpy(m_inline, bytes, len);
        m_block = m_inline;
        m_length = len;
        return Kx::KX_OK;
    }
    // The new block is made before the old one goes, so a source that lies
    // in this variant's own block stays readable while it is copied.
    size_t capacity = 0;
    uint8_t* block = len ? Kx::BlockPool::Take(len, &capacity) : nullptr;
    if (block) {
        if (src)
            std::memcpy(block, src, len);
        else
            std::memset(block, 0, len);
    }
    FreeBlock();
    if (block) {
        m_block = block;
        m_length = len;
    }
    return Kx::KX_OK;
}

void* CKxVariant::AllocateBlock(uint32_t type, uint32_t size)
{
    void* block = AllocateUnfilledBlock(type, size);
    // A block handed out again holds its last bytes.
    if (block)
        std::memset(block, 0, size);
    return block;
}

void* CKxVariant::AllocateUnfilledBlock(uint32_t type, uint32_t size)
{
    Empty();
    m_type = type;
    if (size == 0)
        return nullptr;
    m_block = TakeBlock(size);
    if (m_block)
        m_length = size;
    return m_block;
}

void CKxVariant::KeepFirst(uint32_t len)
{
    if (len >= m_length)
        return;
    if (len == 0) {
        FreeBlock();
        return;
    }
    // The block goes back later as m_length bytes, which it still holds.
    m_length = len;
}

Kx::Result CKxVariant::LendBlock(uint32_t type, uint32_t len, const void* src, std::shared_ptr<const void> keeper)
{
    if (len != 0 && (!src || !keeper))
        return Kx::EKX_INVALID_POINTER;
    Empty();
    m_type = type;
    if (len == 0)
        return Kx::KX_OK;
    // Never written through: every writer of a block makes a new one first.
    m_block = static_cast<uint8_t*>(const_cast<void*>(src));
    m_length = len;
    m_keeper = std::move(keeper);
    return Kx::KX_OK;
}

Kx::Result CKxVariant::CopyBytesTo(uint32_t len, void* dst)
{
    if (m_length < len || !m_block)
        return Kx::EKX_INVALID_VARIANT_DATA;
    if (dst && len)
        std::memcpy(dst, m_block, len);
    return Kx::KX_OK;
}

Kx::Result CKxVariant::CheckBlock(uint32_t type, uint32_t size) const
{
    if (m_type != type)
        return Kx::EKX_DIFFERENT_VARIANT_TYPE;
    if (m_length < size || !m_block)
        return Kx::EKX_INVALID_VARIANT_DATA;
    return Kx::KX_OK;
}

// ---- scalars -------------------------------------------------------------

template <class T>
Kx::Result CKxVariant::SetScalar(uint32_t type, T v)
{
    m_type = type;
    return StoreBytes(sizeof(T), &v);
}

template <class T>
Kx::Result CKxVariant::GetScalar(uint32_t type, T* out)
{
    Kx::Result r = CheckBlock(type, sizeof(T));
    if (Kx::Succeeded(r) && out)
        std::memcpy(out, m_block, sizeof(T));
    return r;
}

Kx::Result CKxVariant::SetInt8(int8_t v) { return SetScalar(Kx::VarType::Int8, v); }
Kx::Result CKxVariant::SetUInt8(uint8_t v) { return SetScalar(Kx::VarType::UInt8, v); }
Kx::Result CKxVariant::SetInt16(int16_t v) { return SetScalar(Kx::VarType::Int16, v); }
Kx::Result CKxVariant::SetUInt16(uint16_t v) { return SetScalar(Kx::VarType::UInt16, v); }
Kx::Result CKxVariant::SetInt32(int32_t v) { return SetScalar(Kx::VarType::Int32, v); }
Kx::Result CKxVariant::SetUInt32(uint32_t v) { return SetScalar(Kx::VarType::UInt32, v); }
Kx::Result CKxVariant::SetInt64(int64_t v) { return SetScalar(Kx::VarType::Int64, v); }
Kx::Result CKxVariant::SetUInt64(uint64_t v) { return SetScalar(Kx::VarType::UInt64, v); }
Kx::Result CKxVariant::SetFloat(float v) { return SetScalar(Kx::VarType::Float, v); }
Kx::Result CKxVariant::SetDouble(double v) { return SetScalar(Kx::VarType::Double, v); }
Kx::Result CKxVariant::SetBool(bool v) { return SetScalar(Kx::VarType::Bool, static_cast<uint8_t>(v ? 1 : 0)); }
Kx::Result CKxVariant::SetDateValue(uint32_t packed) { return SetScalar(Kx::VarType::Date, packed); }
Kx::Result CKxVariant::SetDateTimeValue(int64_t seconds) { return SetScalar(Kx::VarType::DateTime, seconds); }

Kx::Result CKxVariant::SetGuid(Kx::Guid id)
{
    m_type = Kx::VarType::Guid;
    return StoreBytes(16, id.bytes.data());
}

Kx::Result CKxVariant::SetPropKey(Kx::PropKey key)
{
    uint8_t raw[20];
    std::memcpy(raw, key.category.bytes.data(), 16);
    std::memcpy(raw + 16, &key.number, 4);
    m_type = Kx::VarType::PropKey;
    return StoreBytes(20, raw);
}

Kx::Result CKxVariant::GetInt8(int8_t* out) { return GetScalar(Kx::VarType::Int8, out); }
Kx::Result CKxVariant::GetUInt8(uint8_t* out) { return GetScalar(Kx::VarType::UInt8, out); }
Kx::Result CKxVariant::GetInt16(int16_t* out) { return GetScalar(Kx::VarType::Int16, out); }
Kx::Result CKxVariant::GetUInt16(uint16_t* out) { return GetScalar(Kx::VarType::UInt16, out); }
Kx::Result CKxVariant::GetInt32(int32_t* out) { return GetScalar(Kx::VarType::Int32, out); }
Kx::Result CKxVariant::GetUInt32(uint32_t* out) { return GetScalar(Kx::VarType::UInt32, out); }
Kx::Result CKxVariant::GetInt64(int64_t* out) { return GetScalar(Kx::VarType::Int64, out); }
Kx::Result CKxVariant::GetUInt64(uint64_t* out) { return GetScalar(Kx::VarType::UInt64, out); }
Kx::Result CKxVariant::GetFloat(float* out) { return GetScalar(Kx::VarType::Float, out); }
Kx::Result CKxVariant::GetDouble(double* out) { return GetScalar(Kx::VarType::Double, out); }
Kx::Result CKxVariant::GetDateValue(uint32_t* out) { return GetScalar(Kx::VarType::Date, out); }
Kx::Result CKxVariant::GetDateTimeValue(int64_t* out) { return GetScalar(Kx::VarType::DateTime, out); }

Kx::Result CKxVariant::GetBool(bool* out)
{
    uint8_t b = 0;
    Kx::Result r = GetScalar(Kx::VarType::Bool, &b);
    if (Kx::Succeeded(r) && out)
        *out = b != 0; // a stored byte other than 0 or 1 still reads as a bool
    return r;
}

Kx::Result CKxVariant::GetGuid(Kx::Guid* out)
{
    Kx::Result r = CheckBlock(Kx::VarType::Guid, 16);
    if (Kx::Succeeded(r) && out)
        std::memcpy(out->bytes.data(), m_block, 16);
    return r;
}

Kx::Result CKxVariant::GetPropKey(Kx::PropKey* out)
{
    Kx::Result r = CheckBlock(Kx::VarType::PropKey, 20);
    if (Kx::Succeeded(r) && out) {
        std::memcpy(out->category.bytes.data(), m_block, 16);
        std::memcpy(&out->number, m_block + 16, 4);
    }
    return r;
}

// ---- dates, texts and blobs ----------------------------------------------

Kx::Result CKxVariant::SetDate(IKxDate* date)
{
    if (!date)
        return Kx::EKX_INVALID_PARAMETER;
    uint32_t packed = 0;
    Kx::Result r = date->GetPacked(&packed);
    if (Kx::Failed(r))
        return r;
    return SetDateValue(packed);
}

Kx::Result CKxVariant::SetDateTime(IKxDateTime* time)
{
    if (!time)
        return Kx::EKX_INVALID_PARAMETER;
    int64_t seconds = 0;
    Kx::Result r = time->GetTime(&seconds);
    if (Kx::Failed(r))
        return r;
    return SetDateTimeValue(seconds);
}

Kx::Result CKxVariant::GetDate(IKxDate** out)
{
    return Kx::Guard([&] {
        uint32_t packed = 0;
        Kx::Result r = GetScalar(Kx::VarType::Date, &packed);
        if (Kx::Failed(r))
            return r;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxDate> date(new CKxDate);
        r = date->SetPacked(packed);
        if (Kx::Failed(r))
            return r;
        return HandOut(date, IID_IKxDate, out);
    });
}

Kx::Result CKxVariant::GetDateTime(IKxDateTime** out)
{
    return Kx::Guard([&] {
        int64_t seconds = 0;
        Kx::Result r = GetScalar(Kx::VarType::DateTime, &seconds);
        if (Kx::Failed(r))
            return r;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxDateTime> time(new CKxDateTime);
        r = time->SetTime(seconds);
        if (Kx::Failed(r))
            return r;
        return HandOut(time, IID_IKxDateTime, out);
    });
}

// Code units plus terminator as a byte count, or false when it does not fit.
static bool TextBytes(uint64_t units, uint32_t* bytes)
{
    const uint64_t n = units * 2 + 2;
    if (n > UINT32_MAX)
        return false;
    *bytes = static_cast<uint32_t>(n);
    return true;
}

Kx::Result CKxVariant::SetString(IKxString* text)
{
    if (!text)
        return Kx::EKX_INVALID_PARAMETER;
    uint32_t bytes = 0;
    if (!TextBytes(text->GetLength(), &bytes))
        return Kx::EKX_INVALID_PARAMETER;
    m_type = Kx::VarType::Text;
    return StoreBytes(bytes, text->GetBuffer());
}

Kx::Result CKxVariant::SetText(const char16_t* text)
{
    if (!text)
        return Kx::EKX_INVALID_PARAMETER;
    uint32_t bytes = 0;
    if (!TextBytes(Kx::TextLength(text), &bytes))
        return Kx::EKX_INVALID_PARAMETER;
    m_type = Kx::VarType::Text;
    return StoreBytes(bytes, text);
}

Kx::Result CKxVariant::GetString(IKxString** out)
{
    return Kx::Guard([&] {
        if (m_type != Kx::VarType::Text)
            return Kx::EKX_DIFFERENT_VARIANT_TYPE;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        // Up to the first NUL, never past the stored bytes (an odd last
        // byte is not a code unit).
        uint32_t units = 0;
        const uint32_t stored = m_block ? m_length / 2 : 0;
        while (units < stored) {
            char16_t c;
            std::memcpy(&c, m_block + 2 * units, 2);
            if (c == 0)
                break;
            ++units;
        }
        CKxPtr<CKxString> text(new CKxString);
        if (units) {
            std::u16string copy(units, u'\0');
            std::memcpy(copy.data(), m_block, 2 * size_t{units});
            Kx::CheckResult(text->SetTextN(copy.data(), units));
        }
        return HandOut(text, IID_IKxString, out);
    });
}

Kx::Result CKxVariant::SetData(IKxData* data)
{
    if (!data)
        return Kx::EKX_INVALID_PARAMETER;
    m_type = Kx::VarType::Blob;
    const uint32_t len = data->GetLength();
    return StoreBytes(len, len ? data->GetData() : nullptr);
}

Kx::Result CKxVariant::SetBytes(uint32_t len, const void* src)
{
    m_type = Kx::VarType::Blob;
    return StoreBytes(len, src);
}

Kx::Result CKxVariant::GetData(IKxData** out)
{
    return Kx::Guard([&] {
        if (m_type != Kx::VarType::Blob)
            return Kx::EKX_DIFFERENT_VARIANT_TYPE;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxData> data(new CKxData);
        if (m_block && m_length)
            Kx::CheckResult(data->Assign(m_length, m_block));
        return HandOut(data, IID_IKxData, out);
    });
}

// ---- saved form ----------------------------------------------------------

Kx::Result CKxVariant::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::Result r = stream->WriteUInt8(static_cast<uint8_t>(m_type & 0xFF));
        if (Kx::Succeeded(r))
            r = stream->WriteUInt32(m_length);
        if (Kx::Succeeded(r))
            r = stream->WriteBytes(m_length, m_block);
        return r;
    });
}

// The type byte is not checked: an unknown code loads as it is and only the
// getters refuse it. The length is checked against what the stream holds
// before room is made for it; when the bytes fail to arrive the variant keeps
// its type code but no block, so no getter reads bytes that were never sent.
Kx::Result CKxVariant::Load(IKxStream* stream) { return LoadFrom(stream, nullptr, 0, nullptr); }

Kx::Result CKxVariant::LoadInto(IKxStream* stream, void* dst, uint32_t capacity, std::shared_ptr<const void> keeper)
{
    if (!dst || !keeper)
        return Kx::EKX_INVALID_POINTER;
    return LoadFrom(stream, dst, capacity, &keeper);
}

Kx::Result CKxVariant::LoadFrom(IKxStream* stream, void* dst, uint32_t capacity, std::shared_ptr<const void>* keeper)
{
    return Kx::Guard([&] {
        Empty();
        uint8_t type = 0;
        Kx::Result r = stream->ReadUInt8(&type);
        if (Kx::Failed(r))
            return r;
        m_type = type;
        uint32_t len = 0;
        r = stream->ReadUInt32(&len);
        if (Kx::Failed(r) || len == 0)
            return r;
        // The length against the sane cap and against what the stream holds
        // when it knows (asked once: a record's loader asks for every value).
        uint32_t left = 0;
        const bool known = Kx::Succeeded(stream->GetRemaining(&left));
        if (len > Kx::kMaxLoadBytes || (known && len > left))
            return Kx::EKX_BUFFER_TOO_SMALL;
        if (dst && type == Kx::VarType::Blob && len <= capacity && len >= CKxBufferStreamer::kLendMinBytes) {
            r = stream->ReadBytes(len, dst);
            if (Kx::Failed(r))
                return r;
            return LendBlock(type, len, dst, std::move(*keeper));
        }

        // Large content stays where it lies when the stream lends it.
        if (len >= CKxBufferStreamer::kLendMinBytes) {
            if (auto* lender = dynamic_cast<CKxBufferStreamer*>(stream)) {
                std::shared_ptr<const void> keeper;
                if (const uint8_t* run = lender->Borrow(len, &keeper))
                    return LendBlock(type, len, run, std::move(keeper));
            }
        }
        if (known) {
            // The length was checked against what the stream holds: room
            // for all of it at once, filled straight from the stream.
            uint8_t* block = TakeBlock(len);
            if (!block)
                return Kx::EKX_NOT_ENOUGH_MEMORY;
            r = stream->ReadBytes(len, block);
            if (Kx::Failed(r)) {
                if (block != m_inline)
                    Kx::BlockPool::Give(block, len);
                return r;
            }
            m_block = block;
            m_length = len;
            return Kx::KX_OK;
        }
        uint8_t* block = nullptr;
        uint32_t have = 0;
        while (have < len) {
            // From a stream that cannot tell its size, room grows with the
            // bytes that actually arrive.
            const uint32_t step = std::min(len - have, kLoadChunk);
            auto* grown = static_cast<uint8_t*>(std::realloc(block, size_t{have} + step));
            if (!grown) {
                std::free(block);
                return Kx::EKX_NOT_ENOUGH_MEMORY;
            }
            block = grown;
            r = stream->ReadBytes(step, block + have);
            if (Kx::Failed(r)) {
                std::free(block);
                return r;
            }
            have += step;
        }
        m_block = block;
        m_length = len;
        return Kx::KX_OK;
    });
}

// ---- equality ------------------------------------------------------------

bool CKxVariant::SameSavedForm(IKxSerialization* other)
{
    if (auto* v = AsVariant(other)) {
        return (v->m_type & 0xFF) == (m_type & 0xFF) && v->m_length == m_length
            && (m_length == 0 || std::memcmp(v->m_block, m_block, m_length) == 0);
    }
    std::basic_string<uint8_t> mine, theirs;
    if (other && Kx::Failed(Kx::SaveToBytes(other, &theirs)))
        return false;
    if (Kx::Failed(Kx::SaveToBytes(this, &mine)))
        return false;
    return mine == theirs;
}

// Equal when the 64-bit digests of the two saved forms agree. A digest match
// is then confirmed on the saved bytes themselves, so that two different
// values whose digests happen to collide are never taken as equal (callers
// skip writing a value they believe unchanged).
bool CKxVariant::IsEqual(IKxUnknown* other)
{
    if (!other)
        return false;
    bool equal = false;
    // A comparison that fails answers "not equal": callers then write the
    // value again, which is the safe side.
    Kx::IgnoreResult(Kx::Guard([&] {
        uint64_t mine = 0, theirs = 0;
        if (Kx::Failed(Kx::DigestOf(Unknown(), &mine)) || Kx::Failed(Kx::DigestOf(other, &theirs)) || mine != theirs)
            return;
        IKxSerialization* ser = nullptr;
        if (Kx::Failed(other->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser))))
            ser = nullptr;
        equal = SameSavedForm(ser);
    }));
    return equal;
}
