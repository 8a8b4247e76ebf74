/*
 * Holds raw bytes in two shapes and moves them to and from streams. The array keeps a byte size
 * and an element size and derives its count from them, so each size change goes through a fresh
 * zeroed block. The buffer answers from its own allocation when it has one and otherwise from a
 * block the caller attached. The loaders take sizes from the stream and test them against what it
 * holds before allocating. The free functions at the end work through IKxArray alone.
 */
#include "KxArray.h"

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- CKxArray

CKxArray::~CKxArray() { std::free(m_elements); }

// Leaves m_byteSize as it was, so each caller has to set it to match the new state.
void CKxArray::FreeBlock()
{
    std::free(m_elements);
    m_elements = nullptr;
}

Kx::Result CKxArray::SetElementSize(uint32_t size)
{
    // The count follows from the kept byte size: 12 bytes hold 3 elements of size 4, but 2 of size
    // 5, with the last 2 bytes out of reach. Rounding down keeps GetItem and SetItem inside the
    // block.
    m_elementSize = size;
    return Kx::KX_OK;
}

uint32_t CKxArray::GetCount()
{
    return m_elementSize == 0 ? 0 : m_byteSize / m_elementSize;
}

Kx::Result CKxArray::SetCount(uint32_t count)
{
    FreeBlock();
    // A product past 32 bits cannot be a block size: refuse it as the
    // allocation it would be instead of allocating the wrapped size.
    const uint64_t bytes = static_cast<uint64_t>(count) * m_elementSize;
    // 65536 elements of 65536 bytes make 4294967296, which a 32-bit product would turn into 0.
    if (bytes > UINT32_MAX)
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    // A count or element size of 0 succeeds without a block, so GetData is then null.
    if (bytes != 0) {
        m_elements = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (!m_elements)
            return Kx::EKX_NOT_ENOUGH_MEMORY;
    }
    m_byteSize = static_cast<uint32_t>(bytes);
    return Kx::KX_OK;
}

Kx::Result CKxArray::GetItem(uint32_t index, void* out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    if (index >= GetCount())
        return Kx::EKX_OUT_OF_RANGE;
    if (!m_elements)
        return Kx::EKX_NO_DATA;
    // The offset is computed in 64 bits, and exactly one element is copied, so `out` must have
    // room for m_elementSize bytes.
    std::memcpy(out, m_elements + static_cast<uint64_t>(index) * m_elementSize, m_elementSize);
    return Kx::KX_OK;
}

Kx::Result CKxArray::SetItem(uint32_t index, const void* in)
{
    if (!in)
        return Kx::EKX_INVALID_PARAMETER;
    if (index >= GetCount())
        return Kx::EKX_OUT_OF_RANGE;
    if (!m_elements)
        return Kx::EKX_NO_DATA;
    std::memcpy(m_elements + static_cast<uint64_t>(index) * m_elementSize, in, m_elementSize);
    return Kx::KX_OK;
}

Kx::Result CKxArray::SetData(uint32_t elementSize, uint32_t count, const void* src)
{
    // The element size goes in first because SetCount multiplies by it; it stays changed when
    // SetCount fails. `src` must not point into this array's block, which SetCount frees before
    // the copy. A null `src` leaves the new elements zero.
    m_elementSize = elementSize;
    const Kx::Result r = SetCount(count);
    if (Kx::Failed(r))
        return r;
    if (src && m_byteSize)
        std::memcpy(m_elements, src, m_byteSize);
    return Kx::KX_OK;
}

Kx::Result CKxArray::Clear()
{
    // The element size survives, so a later SetCount still uses it.
    FreeBlock();
    m_byteSize = 0;
    return Kx::KX_OK;
}

Kx::Result CKxArray::Save(IKxStream* stream)
{
    Kx::Result r = stream->WriteUInt32(m_elementSize);
    if (Kx::Failed(r))
        return r;
    // This form stores the byte size rather than the count, so bytes beyond the last whole element
    // are kept too.
    r = stream->WriteUInt32(m_byteSize);
    if (Kx::Succeeded(r) && m_byteSize != 0)
        r = stream->WriteBytes(m_byteSize, m_elements);
    return r;
}

Kx::Result CKxArray::Load(IKxStream* stream)
{
    FreeBlock();
    m_byteSize = 0;
    uint32_t elementSize = 0;
    uint32_t byteSize = 0;
    Kx::Result r = stream->ReadUInt32(&elementSize);
    if (Kx::Failed(r))
        return r;
    // Taken before the byte size is read, so that an empty array also gets its saved element size
    // back.
    m_elementSize = elementSize;
    r = stream->ReadUInt32(&byteSize);
    if (Kx::Failed(r))
        return r;
    if (byteSize == 0)
        return Kx::KX_OK;
    // The byte size comes from outside: allocate only what the stream holds.
    r = Kx::CheckLoadable(stream, byteSize, 1);
    if (Kx::Failed(r))
        return r;
    m_elements = static_cast<uint8_t*>(std::calloc(byteSize, 1));
    if (!m_elements)
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    m_byteSize = byteSize;
    return stream->ReadBytes(byteSize, m_elements);
}

// ---------------------------------------------------------------- CKxData

CKxData::~CKxData() { std::free(m_buffer); }

Kx::Result CKxData::SetLength(uint32_t n)
{
    // Capacity counts owned memory only. After Attach it is 0, so any length but 0 is refused here
    // until Reserve makes a buffer.
    if (n > m_capacity)
        return Kx::EKX_INVALID_PARAMETER;
    m_length = n;
    return Kx::KX_OK;
}

Kx::Result CKxData::Reserve(uint32_t n)
{
    // Growth is to exactly n, with no slack: appending 10 bytes and then 5 asks for 10 and then
    // 15. A smaller n never shrinks the buffer.
    if (m_capacity < n) {
        if (m_buffer) {
            void* grown = std::realloc(m_buffer, n);
            if (grown) {
                m_buffer = static_cast<uint8_t*>(grown);
                m_capacity = n;
            }
        } else {
            m_buffer = static_cast<uint8_t*>(std::calloc(n, 1));
            if (m_buffer) {
                m_capacity = n;
                // A value standing for attached memory keeps its content when
                // it starts owning: an append then extends those bytes rather
                // than zeros.
                if (m_attached && m_length)
                    std::memcpy(m_buffer, m_attached, m_length < n ? m_length : n);
            }
        }
    }
    return m_buffer ? Kx::KX_OK : Kx::EKX_NOT_ENOUGH_MEMORY;
}

Kx::Result CKxData::SetData(uint32_t n, const void* src)
{
    if (n > m_capacity) {
        const Kx::Result r = Reserve(n);
        if (Kx::Failed(r))
            return r;
    }
    if (m_buffer) {
        // A null `src` sets the length alone and leaves the buffer's bytes as they are.
        if (src && n)
            std::memcpy(m_buffer, src, n);
        m_length = n;
    }
    return Kx::KX_OK;
}

Kx::Result CKxData::AppendData(uint32_t n, const void* src)
{
    // A total past 32 bits cannot be held: refuse it rather than wrap.
    const uint64_t total = static_cast<uint64_t>(m_length) + n;
    if (total > UINT32_MAX)
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    // `src` must not point into this buffer, since growing may move it before the copy below.
    if (total > m_capacity) {
        const Kx::Result r = Reserve(static_cast<uint32_t>(total));
        if (Kx::Failed(r))
            return r;
    }
    if (m_buffer) {
        if (src && n)
            std::memcpy(m_buffer + m_length, src, n);
        m_length = static_cast<uint32_t>(total);
    }
    return Kx::KX_OK;
}

Kx::Result CKxData::Reset()
{
    // The whole capacity is cleared, not just the used length, because SetLength can later bring
    // any of it back into view.
    if (m_buffer && m_capacity)
        std::memset(m_buffer, 0, m_capacity);
    m_length = 0;
    m_attached = nullptr;
    return Kx::KX_OK;
}

Kx::Result CKxData::Attach(uint32_t length, void* memory)
{
    // Owned memory has to go first: GetData prefers m_buffer and would hide the attached block.
    std::free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
    m_length = length;
    m_attached = memory;
    return Kx::KX_OK;
}

void* CKxData::Detach()
{
    // Hands back only attached memory, null when there is none. An owned buffer stays with the
    // object, though its length also becomes 0.
    void* memory = m_attached;
    m_attached = nullptr;
    m_length = 0;
    return memory;
}

void* CKxData::GetData() { return m_buffer ? static_cast<void*>(m_buffer) : m_attached; }

void CKxData::Empty()
{
    std::free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_attached = nullptr;
}

Kx::Result CKxData::Clear()
{
    Empty();
    return Kx::KX_OK;
}

Kx::Result CKxData::Save(IKxStream* stream)
{
    // Attached memory is saved like owned bytes, so loading the result gives an owned copy.
    Kx::Result r = stream->WriteUInt32(m_length);
    if (Kx::Succeeded(r) && m_length != 0)
        r = stream->WriteBytes(m_length, GetData());
    return r;
}

Kx::Result CKxData::Load(IKxStream* stream)
{
    // Reset keeps the buffer for reuse and forgets attached memory, so the load neither copies
    // from the caller's block nor writes to it.
    Kx::Result r = Reset();
    if (Kx::Failed(r))
        return r;
    uint32_t length = 0;
    r = stream->ReadUInt32(&length);
    if (Kx::Failed(r))
        return r;
    if (length == 0)
        return Kx::KX_OK;
    // The length comes from outside: allocate only what the stream holds.
    r = Kx::CheckLoadable(stream, length, 1);
    if (Kx::Failed(r))
        return r;
    if (Kx::Failed(Reserve(length)))
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    m_length = length;
    return stream->ReadBytes(length, m_buffer);
}

// ---------------------------------------------------------------- variant form

namespace Kx {

// The 8 bytes are the two uint32 fields before the data. The sum is made in 64 bits because
// 4294967295 + 8 would wrap to 7 in 32.
uint64_t ArrayVariantFormSize(IKxArray* array) { return static_cast<uint64_t>(array->GetByteSize()) + 8; }

Result SaveArrayVariantForm(IKxArray* array, IKxStream* stream)
{
    Result r = stream->WriteUInt32(array->GetElementSize());
    if (Failed(r))
        return r;
    r = stream->WriteUInt32(array->GetCount());
    if (Succeeded(r) && array->GetByteSize() != 0)
        r = stream->WriteBytes(array->GetByteSize(), array->GetData());
    return r;
}

Result LoadArrayVariantForm(IKxStream* stream, IKxArray* array)
{
    Result r = array->Clear();
    if (Failed(r))
        return r;
    uint32_t elementSize = 0;
    uint32_t count = 0;
    // A stream that ends within the two fields is reported as bad variant data, not with the
    // stream's own error.
    if (Failed(stream->ReadUInt32(&elementSize)) || Failed(stream->ReadUInt32(&count)))
        return Kx::EKX_INVALID_VARIANT_DATA;
    // The count promises count x element size bytes: they must be there
    // before anything is allocated for them.
    const uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
    // Element size 4 and count 3 need 12 bytes left in the stream; with 11 the load stops here,
    // with the array already cleared.
    if (bytes > UINT32_MAX || Failed(CheckLoadable(stream, bytes, 1)))
        return Kx::EKX_INVALID_VARIANT_DATA;
    // SetCount multiplies by the element size, so this order must stay.
    r = array->SetElementSize(elementSize);
    if (Succeeded(r))
        r = array->SetCount(count);
    if (Failed(r))
        return r;
    const uint32_t byteSize = array->GetByteSize();
    if (byteSize != 0 && Failed(stream->ReadBytes(byteSize, array->GetData()))) {
        // The bytes did not arrive: no zeros are kept in their place. A
        // failed Clear would still leave the load failed.
        r = array->Clear();
        return Failed(r) ? r : Kx::EKX_INVALID_VARIANT_DATA;
    }
    return Kx::KX_OK;
}

} // namespace Kx
