#pragma once
// Lists of unsigned integers of one width (8, 16, 32, 64 bits) and the list
// of 64-bit date-times, as reference-counted values.
//
// All five share one implementation, CKxNumberListT<T, OwnIid>, on the value
// base; the concrete classes add only the interface id they answer. The
// date-time list has the 64-bit list's operations but answers its own id
// only, so a caller that asks for one kind never gets the other.
//
// Saved form: uint32 count, then each element's little-endian bytes in list
// order (no tag: the reader must know the width).

#include "KxValueBase.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace Kx {

template <class T>
struct ListIid;
template <>
struct ListIid<uint8_t> {
    static constexpr const Guid& value = IID_IKxListUInt8;
};
template <>
struct ListIid<uint16_t> {
    static constexpr const Guid& value = IID_IKxListUInt16;
};
template <>
struct ListIid<uint32_t> {
    static constexpr const Guid& value = IID_IKxListUInt32;
};
template <>
struct ListIid<uint64_t> {
    static constexpr const Guid& value = IID_IKxListUInt64;
};

// Largest element count a list loader accepts (the byte cap of
// Kx::CheckLoadCount applies on top).
inline constexpr uint32_t kMaxListElements = 1u << 28;

} // namespace Kx

template <class T>
class IKxList : public IKxUnknown {
public:
    static_assert(std::is_unsigned_v<T>, "lists hold unsigned numbers");
    static constexpr const Kx::Guid& Iid() { return Kx::ListIid<T>::value; }

    virtual uint32_t GetCount() = 0;
    // Index of the first element equal to value; -1 when none.
    virtual int32_t IndexOf(T value) = 0;
    virtual Kx::Result GetAt(uint32_t index, T* out) = 0;
    virtual Kx::Result SetAt(uint32_t index, T value) = 0;
    virtual Kx::Result Add(T value) = 0;
    // Removes every element equal to value, keeping the order of the others.
    virtual Kx::Result Remove(T value) = 0;
    virtual Kx::Result RemoveAt(uint32_t index) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};

// The list and its serialisation, answering IKxUnknown, OwnIid and the
// serialisation ids.
template <class T, const Kx::Guid& OwnIid>
class CKxNumberListT : public CKxValueT<IKxList<T>, OwnIid> {
public:
    ~CKxNumberListT() override = default;

    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }

    int32_t IndexOf(T value) override
    {
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i] == value)
                return static_cast<int32_t>(i);
        }
        return -1;
    }

    Kx::Result GetAt(uint32_t index, T* out) override
    {
        if (index >= m_items.size())
            return Kx::EKX_OUT_OF_RANGE;
        if (out)
            *out = m_items[index];
        return Kx::KX_OK;
    }

    Kx::Result SetAt(uint32_t index, T value) override
    {
        if (index >= m_items.size())
            return Kx::EKX_OUT_OF_RANGE;
        m_items[index] = value;
        return Kx::KX_OK;
    }

    Kx::Result Add(T value) override
    {
        return Kx::Guard([&] {
            // Counts travel as uint32: never grow past what can be saved.
            if (m_items.size() >= UINT32_MAX)
                return Kx::EKX_OUT_OF_RANGE;
            m_items.push_back(value);
            return Kx::KX_OK;
        });
    }

    Kx::Result Remove(T value) override
    {
        const size_t before = m_items.size();
        std::erase(m_items, value);
        return m_items.size() != before ? Kx::KX_OK : Kx::EKX_NOT_FOUND;
    }

    Kx::Result RemoveAt(uint32_t index) override
    {
        if (index >= m_items.size())
            return Kx::EKX_OUT_OF_RANGE;
        m_items.erase(m_items.begin() + index);
        return Kx::KX_OK;
    }

    // A null source changes nothing and answers Kx::KX_OK.
    Kx::Result CopyFrom(IKxUnknown* source) override { return this->CopyFromSaved(source); }

    Kx::Result Clear() override
    {
        Empty();
        return Kx::KX_OK;
    }
    // Clear without a result: emptying cannot fail.
    void Empty() { m_items.clear(); }

    // Stops at the first failed write, so that a half-written list is never
    // reported as saved.
    Kx::Result Save(IKxStream* stream) override
    {
        return Kx::Guard([&] {
            Kx::Result r = stream->WriteUInt32(static_cast<uint32_t>(m_items.size()));
            for (size_t i = 0; i < m_items.size() && Kx::Succeeded(r); ++i)
                r = WriteOne(stream, m_items[i]);
            return r;
        });
    }

    // Empties the list, then reads the count and the elements; the first
    // failed read ends the load with its code (the elements read before it
    // stay). Room is made only for what the stream can still hold.
    Kx::Result Load(IKxStream* stream) override
    {
        return Kx::Guard([&] {
            m_items.clear();
            uint32_t count = 0;
            Kx::Result r = stream->ReadUInt32(&count);
            if (Kx::Failed(r))
                return r;
            if (count > Kx::kMaxListElements)
                return Kx::EKX_BUFFER_TOO_SMALL;
            uint32_t room = 0;
            r = Kx::CheckLoadCount(stream, count, sizeof(T), &room);
            if (Kx::Failed(r))
                return r;
            m_items.reserve(room);
            for (uint32_t i = 0; i < count; ++i) {
                T v = 0;
                r = ReadOne(stream, &v);
                if (Kx::Failed(r))
                    return r;
                m_items.push_back(v);
            }
            return Kx::KX_OK;
        });
    }

    const std::vector<T>& Items() const { return m_items; }

private:
    static Kx::Result WriteOne(IKxStream* s, T v)
    {
        if constexpr (sizeof(T) == 1)
            return s->WriteUInt8(v);
        else if constexpr (sizeof(T) == 2)
            return s->WriteUInt16(v);
        else if constexpr (sizeof(T) == 4)
            return s->WriteUInt32(v);
        else
            return s->WriteUInt64(v);
    }
    static Kx::Result ReadOne(IKxStream* s, T* v)
    {
        if constexpr (sizeof(T) == 1)
            return s->ReadUInt8(v);
        else if constexpr (sizeof(T) == 2)
            return s->ReadUInt16(v);
        else if constexpr (sizeof(T) == 4)
            return s->ReadUInt32(v);
        else
            return s->ReadUInt64(v);
    }

    std::vector<T> m_items;
};

class CKxUInt8List final : public CKxNumberListT<uint8_t, IID_IKxListUInt8> {};
class CKxUInt16List final : public CKxNumberListT<uint16_t, IID_IKxListUInt16> {};
class CKxUInt32List final : public CKxNumberListT<uint32_t, IID_IKxListUInt32> {};
class CKxUInt64List final : public CKxNumberListT<uint64_t, IID_IKxListUInt64> {};
// Elements are date-times in the 64-bit seconds form; the list does not
// interpret them.
class CKxDateTimeList final : public CKxNumberListT<uint64_t, IID_IKxDateTimeList> {};

extern template class CKxNumberListT<uint8_t, IID_IKxListUInt8>;
extern template class CKxNumberListT<uint16_t, IID_IKxListUInt16>;
extern template class CKxNumberListT<uint32_t, IID_IKxListUInt32>;
extern template class CKxNumberListT<uint64_t, IID_IKxListUInt64>;
extern template class CKxNumberListT<uint64_t, IID_IKxDateTimeList>;
