#pragma once
// The list interfaces that cross every interface of the object model: GUIDs,
// strings, variants and objects. Indexes are unsigned 32-bit; an index at or
// past the count answers Kx::EKX_OUT_OF_RANGE.

#include "KxUnknown.h"

class IKxString;
class IKxVariant;
class IKxObject;

class IKxGuidList : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxGuidList)
    virtual uint32_t GetCount() = 0;
    virtual bool Contains(Kx::Guid id) = 0;
    virtual Kx::Result GetAt(uint32_t index, Kx::Guid* out) = 0;
    virtual Kx::Result SetAt(uint32_t index, Kx::Guid id) = 0;
    virtual Kx::Result Add(Kx::Guid id) = 0;
    // Removes the first equal element; later elements move up one place.
    virtual Kx::Result Remove(Kx::Guid id) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};

class IKxStringList : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxStringList)
    virtual uint32_t GetCount() = 0;
    // A new string holding a copy of the element; the caller owns it.
    virtual Kx::Result GetAt(uint32_t index, IKxString** out) = 0;
    virtual Kx::Result SetAt(uint32_t index, const char16_t* text) = 0;
    virtual Kx::Result Add(const char16_t* text) = 0;
    // Removes the first element equal code unit by code unit (case-sensitive).
    virtual Kx::Result Remove(const char16_t* text) = 0;
    virtual Kx::Result RemoveAt(uint32_t index) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};

class IKxVariantList : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxVariantList)
    virtual uint32_t GetCount() = 0;
    // A new variant that is a copy of the element; the caller owns it.
    virtual Kx::Result GetAt(uint32_t index, IKxVariant** out) = 0;
    // Copies value into the element; a null value changes nothing.
    virtual Kx::Result SetAt(uint32_t index, IKxVariant* value) = 0;
    // Appends a copy; a null value is refused with Kx::EKX_NOT_ENOUGH_MEMORY.
    virtual Kx::Result Add(IKxVariant* value) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};

// Objects by reference: answered by CKxObjectList (insertion order) and by
// CKxObjectMap (keyed and ordered by object id).
class IKxObjectList : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObjectList)
    virtual bool Contains(Kx::Guid oid) = 0;
    virtual uint32_t GetCount() = 0;
    virtual Kx::Result GetById(Kx::Guid oid, IKxObject** out) = 0;
    virtual Kx::Result GetAt(uint32_t index, IKxObject** out) = 0;
    virtual Kx::Result Replace(Kx::Guid oid, IKxObject* object) = 0;
    virtual Kx::Result Add(IKxObject* object) = 0;
    virtual Kx::Result Remove(Kx::Guid oid) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};
