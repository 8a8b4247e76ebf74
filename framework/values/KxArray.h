#pragma once
// Raw byte values: CKxArray, a fixed-size array of equal-sized elements whose
// meaning it does not know, and CKxData, a growable byte buffer that can also
// stand for a block of memory it does not own.
//
// The array has two saved forms: its own (element size, byte size, bytes) and
// the one a variant keeps (element size, element count, bytes); the second is
// offered here as Kx::SaveArrayVariantForm / Kx::LoadArrayVariantForm.

#include "KxValueBase.h"

#include <cstdint>

class IKxArray : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxArray)

    virtual uint32_t GetElementSize() = 0;
    // Stores the size only: the block and its byte size stay.
    virtual Kx::Result SetElementSize(uint32_t size) = 0;
    // Byte size / element size; 0 when the element size is 0.
    virtual uint32_t GetCount() = 0;
    // A new zero-filled block of count x element size bytes (old elements dropped).
    virtual Kx::Result SetCount(uint32_t count) = 0;
    virtual Kx::Result GetItem(uint32_t index, void* out) = 0;
    virtual Kx::Result SetItem(uint32_t index, const void* in) = 0;
    virtual Kx::Result SetData(uint32_t elementSize, uint32_t count, const void* src) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
    virtual uint32_t GetByteSize() = 0;
    // The block, owned by the array (null when there is none).
    virtual void* GetData() = 0;
};

class IKxData : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxData)

    virtual uint32_t GetLength() = 0;
    virtual Kx::Result SetLength(uint32_t n) = 0;
    virtual uint32_t GetCapacity() = 0;
    virtual Kx::Result Reserve(uint32_t n) = 0;
    virtual Kx::Result SetData(uint32_t n, const void* src) = 0;
    virtual Kx::Result AppendData(uint32_t n, const void* src) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    // Zero-fills the capacity, length 0, forgets attached memory; keeps the buffer.
    virtual Kx::Result Reset() = 0;
    // Stands for the caller's block (not owned) of `length` bytes.
    virtual Kx::Result Attach(uint32_t length, void* memory) = 0;
    virtual void* Detach() = 0;
    // The owned buffer, or the attached memory when there is none.
    virtual void* GetData() = 0;
    virtual Kx::Result Clear() = 0;
    virtual Kx::Result Assign(uint32_t n, const void* src) = 0;
};

class CKxArray : public CKxValueT<IKxArray> {
public:
    CKxArray() = default;
    ~CKxArray() override;
    CKxArray(const CKxArray&) = delete;
    CKxArray& operator=(const CKxArray&) = delete;

    uint32_t GetElementSize() override { return m_elementSize; }
    Kx::Result SetElementSize(uint32_t size) override;
    uint32_t GetCount() override;
    Kx::Result SetCount(uint32_t count) override;
    Kx::Result GetItem(uint32_t index, void* out) override;
    Kx::Result SetItem(uint32_t index, const void* in) override;
    Kx::Result SetData(uint32_t elementSize, uint32_t count, const void* src) override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }
    Kx::Result Clear() override;
    uint32_t GetByteSize() override { return m_byteSize; }
    void* GetData() override { return m_elements; }

    // uint32 element size, uint32 byte size, the block.
    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

private:
    void FreeBlock();

    uint32_t m_elementSize = 1;
    uint8_t* m_elements = nullptr;
    uint32_t m_byteSize = 0;
};

class CKxData : public CKxValueT<IKxData> {
public:
    CKxData() = default;
    ~CKxData() override;
    CKxData(const CKxData&) = delete;
    CKxData& operator=(const CKxData&) = delete;

    uint32_t GetLength() override { return m_length; }
    Kx::Result SetLength(uint32_t n) override;
    uint32_t GetCapacity() override { return m_capacity; }
    Kx::Result Reserve(uint32_t n) override;
    Kx::Result SetData(uint32_t n, const void* src) override;
    Kx::Result AppendData(uint32_t n, const void* src) override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }
    Kx::Result Reset() override;
    Kx::Result Attach(uint32_t length, void* memory) override;
    void* Detach() override;
    void* GetData() override;
    Kx::Result Clear() override;
    // Clear without a result: emptying cannot fail.
    void Empty();
    Kx::Result Assign(uint32_t n, const void* src) override { return SetData(n, src); }

    // uint32 length, then the bytes.
    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

private:
    uint8_t* m_buffer = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    void* m_attached = nullptr;
};

namespace Kx {

// Size in bytes of an array's variant form: byte size + 8.
uint64_t ArrayVariantFormSize(IKxArray* array);

// Writes the variant form of `array`: uint32 element size, uint32 element
// count, then the array's GetByteSize bytes.
Result SaveArrayVariantForm(IKxArray* array, IKxStream* stream);

// Reads the variant form into `array`: element size, count, then count x
// element size bytes. A count whose bytes the stream does not hold (or that
// does not fit 32 bits) answers Kx::EKX_INVALID_VARIANT_DATA before anything is
// allocated; the array then keeps no block.
Result LoadArrayVariantForm(IKxStream* stream, IKxArray* array);

} // namespace Kx
