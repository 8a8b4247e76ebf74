// The composite kinds of CKxVariant: values kept as their saved form (the
// object, the lists), the object record and the array.

#include "KxVariant.h"
#include "KxVariantValues.h"

#include "KxArray.h"
#include "KxNumberList.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Every list and object interface derives from IKxUnknown alone, so its
// pointer is also the object's IKxUnknown pointer. This lets the variant
// store values whose classes it does not link.
template <class I>
IKxUnknown* UnknownOf(I* p)
{
    return reinterpret_cast<IKxUnknown*>(p);
}

// A stream that writes into a malloc'ed block it grows as the bytes come,
// so that a value is saved in one pass instead of a counting pass and a
// filling one (a listing's batch of objects is the largest such value).
class CKxGrowingStreamer : public CKxStreamImpl {
public:
    explicit CKxGrowingStreamer(uint32_t prefix) : m_prefix(prefix), m_used(prefix) {}
    ~CKxGrowingStreamer() { std::free(m_block); }
    CKxGrowingStreamer(const CKxGrowingStreamer&) = delete;
    CKxGrowingStreamer& operator=(const CKxGrowingStreamer&) = delete;

    Kx::Result Read(uint32_t*, void*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Write(uint32_t len, const void* src) override
    {
        const uint64_t need = uint64_t{m_used} + len;
        if (need > UINT32_MAX)
            return Kx::EKX_NOT_ENOUGH_MEMORY;
        if (need > m_capacity) {
            const uint64_t grown = std::min<uint64_t>(UINT32_MAX, std::max<uint64_t>(need, uint64_t{m_capacity} * 2 + 64));
            auto* b = static_cast<uint8_t*>(std::realloc(m_block, grown));
            if (!b)
                return Kx::EKX_NOT_ENOUGH_MEMORY;
            // The prefix reads as zeros until its owner fills it.
            if (!m_block)
                std::memset(b, 0, m_prefix);
            m_block = b;
            m_capacity = static_cast<uint32_t>(grown);
        }
        // A write without a source leaves zeros, as in a zeroed block.
        if (src && len)
            std::memcpy(m_block + m_used, src, len);
        else if (len)
            std::memset(m_block + m_used, 0, len);
        m_used = static_cast<uint32_t>(need);
        return Kx::KX_OK;
    }

    // The block of exactly the bytes written, handed over (null when none).
    uint8_t* Take(uint32_t* size)
    {
        *size = 0;
        if (m_used == 0)
            return nullptr;
        if (!m_block && Kx::Failed(Write(0, nullptr)))
            return nullptr;
        uint8_t* b = m_block;
        if (m_capacity != m_used) {
            // Shrinking in place; a failed shrink keeps the larger block.
            if (auto* fitted = static_cast<uint8_t*>(std::realloc(b, m_used)))
                b = fitted;
        }
        m_block = nullptr;
        m_capacity = 0;
        *size = m_used;
        return b;
    }

private:
    uint8_t* m_block = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_prefix = 0;
    uint32_t m_used = 0;
};

// Saves `value` into a new malloc'ed block of exactly its saved size, with
// `prefix` zero bytes kept free in front for the caller's own fields.
Kx::Result SaveIntoBlock(IKxSerialization* value, uint32_t prefix, uint8_t** block, uint32_t* size)
{
    *block = nullptr;
    *size = 0;
    CKxGrowingStreamer filler(prefix);
    const Kx::Result r = value->Save(&filler);
    if (Kx::Failed(r))
        return r;
    uint32_t total = 0;
    uint8_t* b = filler.Take(&total);
    if (total != 0 && !b)
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    *block = b;
    *size = total;
    return Kx::KX_OK;
}

} // namespace

// The type code is set and the old bytes dropped whatever happens next; on
// success the block holds the value's saved form. The form is built in a
// block of its own first, so a value that is (or holds) this very variant is
// saved as it was.
Kx::Result CKxVariant::StoreComposite(uint32_t type, IKxUnknown* value)
{
    if (!value)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IKxSerialization> ser;
        Kx::Result r = ser.QueryFrom(value);
        uint8_t* block = nullptr;
        uint32_t size = 0;
        if (Kx::Succeeded(r))
            r = SaveIntoBlock(ser.Get(), 0, &block, &size);
        Empty();
        m_type = type;
        if (Kx::Failed(r))
            return r;
        m_block = block;
        m_length = size;
        return Kx::KX_OK;
    });
}

template <class C, class I>
Kx::Result CKxVariant::LoadComposite(uint32_t type, const Kx::Guid& iid, I** out)
{
    if (m_type != type)
        return Kx::EKX_DIFFERENT_VARIANT_TYPE;
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        CKxPtr<C> value(new C);
        if (m_block && m_length) {
            CKxBufferStreamer reader(m_block, m_length);
            IKxSerialization* ser = value.Get();
            Kx::Result r = ser->Load(&reader);
            if (Kx::Failed(r))
                return r;
        }
        return value->QueryInterface(iid, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxVariant::SetObject(IKxUnknown* object) { return StoreComposite(Kx::VarType::Object, object); }
Kx::Result CKxVariant::SetStringList(IKxStringList* list) { return StoreComposite(Kx::VarType::StringList, UnknownOf(list)); }
Kx::Result CKxVariant::SetVariantList(IKxVariantList* list) { return StoreComposite(Kx::VarType::VariantList, UnknownOf(list)); }
Kx::Result CKxVariant::SetGuidList(IKxGuidList* list) { return StoreComposite(Kx::VarType::GuidList, UnknownOf(list)); }
Kx::Result CKxVariant::SetPropIdList(IKxPropIdList* list) { return StoreComposite(Kx::VarType::PropIdList, UnknownOf(list)); }
Kx::Result CKxVariant::SetObjectList(IKxObjectList* list) { return StoreComposite(Kx::VarType::ObjectList, UnknownOf(list)); }
Kx::Result CKxVariant::SetUInt8List(IKxList<uint8_t>* list) { return StoreComposite(Kx::VarType::UInt8List, list); }
Kx::Result CKxVariant::SetUInt16List(IKxList<uint16_t>* list) { return StoreComposite(Kx::VarType::UInt16List, list); }
Kx::Result CKxVariant::SetUInt32List(IKxList<uint32_t>* list) { return StoreComposite(Kx::VarType::UInt32List, list); }
Kx::Result CKxVariant::SetUInt64List(IKxList<uint64_t>* list) { return StoreComposite(Kx::VarType::UInt64List, list); }
Kx::Result CKxVariant::SetDateTimeList(IKxList<uint64_t>* list) { return StoreComposite(Kx::VarType::DateTimeList, list); }

Kx::Result CKxVariant::GetObject(IKxObject** out) { return Kx::VariantGetObject(*this, out); }
Kx::Result CKxVariant::GetStringList(IKxStringList** out) { return Kx::VariantGetStringList(*this, out); }
Kx::Result CKxVariant::GetVariantList(IKxVariantList** out) { return Kx::VariantGetVariantList(*this, out); }
Kx::Result CKxVariant::GetGuidList(IKxGuidList** out) { return Kx::VariantGetGuidList(*this, out); }
Kx::Result CKxVariant::GetPropIdList(IKxPropIdList** out) { return Kx::VariantGetPropIdList(*this, out); }
Kx::Result CKxVariant::GetObjectList(IKxObjectList** out) { return Kx::VariantGetObjectList(*this, out); }

Kx::Result CKxVariant::GetUInt8List(IKxList<uint8_t>** out)
{
    return LoadComposite<CKxUInt8List>(Kx::VarType::UInt8List, IID_IKxListUInt8, out);
}
Kx::Result CKxVariant::GetUInt16List(IKxList<uint16_t>** out)
{
    return LoadComposite<CKxUInt16List>(Kx::VarType::UInt16List, IID_IKxListUInt16, out);
}
Kx::Result CKxVariant::GetUInt32List(IKxList<uint32_t>** out)
{
    return LoadComposite<CKxUInt32List>(Kx::VarType::UInt32List, IID_IKxListUInt32, out);
}
Kx::Result CKxVariant::GetUInt64List(IKxList<uint64_t>** out)
{
    return LoadComposite<CKxUInt64List>(Kx::VarType::UInt64List, IID_IKxListUInt64, out);
}
Kx::Result CKxVariant::GetDateTimeList(IKxList<uint64_t>** out)
{
    return LoadComposite<CKxDateTimeList>(Kx::VarType::DateTimeList, IID_IKxDateTimeList, out);
}

// ---- array (code 81): element size, element count, element bytes ---------

Kx::Result CKxVariant::SetArray(IKxArray* array)
{
    if (!array)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        const uint64_t size = Kx::ArrayVariantFormSize(array);
        if (size > UINT32_MAX)
            return Kx::EKX_NOT_ENOUGH_MEMORY;
        // A copy first: the array may be backed by this variant's own bytes.
        uint8_t* block = static_cast<uint8_t*>(std::calloc(size, 1));
        if (!block) {
            Empty();
            m_type = Kx::VarType::Array;
            return Kx::EKX_NOT_ENOUGH_MEMORY;
        }
        CKxBufferStreamer filler(block, static_cast<uint32_t>(size));
        Kx::Result r = Kx::SaveArrayVariantForm(array, &filler);
        Empty();
        m_type = Kx::VarType::Array;
        if (Kx::Failed(r)) {
            std::free(block);
            return r;
        }
        m_block = block;
        m_length = static_cast<uint32_t>(size);
        return Kx::KX_OK;
    });
}

// The count promises count x element size bytes; when fewer are stored the
// answer is Kx::EKX_INVALID_VARIANT_DATA before any room is made for them.
Kx::Result CKxVariant::GetArray(IKxArray** out)
{
    if (m_type != Kx::VarType::Array)
        return Kx::EKX_DIFFERENT_VARIANT_TYPE;
    if (m_length < 8 || !m_block)
        return Kx::EKX_INVALID_VARIANT_DATA;
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        CKxPtr<CKxArray> array(new CKxArray);
        CKxBufferStreamer reader(m_block, m_length);
        Kx::Result r = Kx::LoadArrayVariantForm(&reader, array.Get());
        if (Kx::Failed(r))
            return r;
        return array->QueryInterface(IID_IKxArray, reinterpret_cast<void**>(out));
    });
}

// ---- object record (code 80): number, id, the value's saved form -------

Kx::Result CKxVariant::SetObjectRecord(uint32_t number, Kx::Guid id, IKxUnknown* value)
{
    if (!value)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IKxSerialization> ser;
        Kx::Result r = ser.QueryFrom(value);
        uint8_t* block = nullptr;
        uint32_t size = 0;
        if (Kx::Succeeded(r))
            r = SaveIntoBlock(ser.Get(), 20, &block, &size);
        Empty();
        m_type = Kx::VarType::ObjectRecord;
        if (Kx::Failed(r))
            return r;
        std::memcpy(block, &number, 4);
        std::memcpy(block + 4, id.bytes.data(), 16);
        m_block = block;
        m_length = size;
        return Kx::KX_OK;
    });
}

Kx::Result CKxVariant::SetObjectListRecord(uint32_t number, Kx::Guid id, const EntryWriter& write)
{
    if (!write)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        // Number, id and count in front, filled once the entries are written.
        constexpr uint32_t kFront = 4 + 16 + 4;
        CKxGrowingStreamer filler(kFront);
        uint32_t count = 0;
        Kx::Result r = write(&filler, &count);
        uint8_t* block = nullptr;
        uint32_t size = 0;
        if (Kx::Succeeded(r)) {
            block = filler.Take(&size);
            if (!block || size < kFront)
                r = Kx::EKX_NOT_ENOUGH_MEMORY;
        }
        Empty();
        m_type = Kx::VarType::ObjectRecord;
        if (Kx::Failed(r)) {
            std::free(block);
            return r;
        }
        std::memcpy(block, &number, 4);
        std::memcpy(block + 4, id.bytes.data(), 16);
        std::memcpy(block + 20, &count, 4);
        m_block = block;
        m_length = size;
        return Kx::KX_OK;
    });
}

Kx::Result CKxVariant::GetObjectRecord(uint32_t* number, Kx::Guid* id, IKxUnknown* target)
{
    if (m_type != Kx::VarType::ObjectRecord)
        return Kx::EKX_DIFFERENT_VARIANT_TYPE;
    if (m_length < 20 || !m_block)
        return Kx::EKX_INVALID_VARIANT_DATA;
    if (!number || !id)
        return Kx::EKX_INVALID_POINTER;
    std::memcpy(number, m_block, 4);
    std::memcpy(id->bytes.data(), m_block + 4, 16);
    if (!target)
        return Kx::KX_OK;
    return Kx::Guard([&] {
        CKxPtr<IKxSerialization> ser;
        Kx::Result r = ser.QueryFrom(target);
        if (Kx::Failed(r))
            return r;
        // A target that is this variant clears its own block as it loads:
        // it reads from a copy.
        std::basic_string<uint8_t> own;
        uint8_t* from = m_block + 20;
        if (ser.Get() == static_cast<IKxSerialization*>(this)) {
            own.assign(from, m_length - 20);
            from = own.data();
        }
        CKxBufferStreamer reader(from, m_length - 20);
        return ser->Load(&reader);
    });
}
