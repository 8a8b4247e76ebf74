/*
 * Implements an object whose single-property calls go straight to its own value list and whose
 * resource calls are forwarded to its resource manager. References are stored as an ordinary
 * property holding a GUID list, so Uninitialize drops them with the other values. Only
 * CreateResource asks for a manager to be made; the other forwarded calls return the look-up's
 * failure when there is none. Bulk property calls, parent look-up and Refresh answer
 * EKX_NOT_SUPPORTED.
 */
#include "KxGenObject.h"

#include "KxGuidList.h"
#include "KxVariant.h"
#include "KxVariantValues.h"

#include <cstring>

CKxGenObject::CKxGenObject() = default;
CKxGenObject::~CKxGenObject() = default;

Kx::Result CKxGenObject::Initialize() { return Kx::KX_OK; }

Kx::Result CKxGenObject::Uninitialize()
{
    Properties().Empty();
    Interfaces().Clear();
    return Kx::KX_OK;
}

Kx::Result CKxGenObject::GetParentObjectImpl(IKxObject**) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result CKxGenObject::Refresh(uint32_t) { return Kx::EKX_NOT_SUPPORTED; }

// Flags have no effect here; the value list's own result is passed on unchanged.
Kx::Result CKxGenObject::GetPropertyImpl(Kx::PropKey key, IKxVariant** out, uint32_t)
{
    return Properties().GetValue(key, out);
}

Kx::Result CKxGenObject::GetPropertiesImpl(IKxPropIdList*, IKxPropertyList**, uint32_t) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxGenObject::SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t)
{
    return Properties().SetValue(key, value);
}

Kx::Result CKxGenObject::SetPropertiesImpl(IKxPropertyList*, uint32_t) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxGenObject::DeletePropertyImpl(Kx::PropKey key, uint32_t) { return Properties().RemoveValue(key); }

Kx::Result CKxGenObject::DeletePropertiesImpl(IKxPropIdList*, uint32_t) { return Kx::EKX_NOT_SUPPORTED; }

// The preset result survives only when FindValue does not run the callback; a value that is found
// replaces it with the outcome of VariantGetGuidList, which may itself be a failure.
Kx::Result CKxGenObject::GetReferences(IKxGuidList** out, uint32_t)
{
    return Kx::Guard([&] {
        Kx::Result r = Kx::EKX_NOT_SUPPORTED; // no reference list stored
        // Read while the list's lock is held: the value cannot change under it.
        Properties().FindValue(Kx::kKeyReferences, [&](CKxVariant& value) { r = Kx::VariantGetGuidList(value, out); });
        return r;
    });
}

// A failed SetGuidList throws through CheckResult to the Guard before the property is touched, so
// the stored references stay as they were.
Kx::Result CKxGenObject::SetReferences(IKxGuidList* list, uint32_t)
{
    return Kx::Guard([&] {
        CKxPtr<CKxVariant> value(new CKxVariant());
        Kx::CheckResult(value->SetGuidList(list));
        return SetPropertyImpl(Kx::kKeyReferences, value, Kx::kPropFlagsPublic);
    });
}

// Passing false looks the manager up without creating it, so reading or deleting resources does
// not make one as a side effect.
Kx::Result CKxGenObject::ExistingManager(CKxPtr<IKxResourceManager>& out)
{
    return GetResourceManager(out.ResetForOutput(), false);
}

Kx::Result CKxGenObject::GetResourceIds(IKxGuidList** out, uint32_t kind)
{
    CKxPtr<IKxResourceManager> manager;
    Kx::Result r = ExistingManager(manager);
    // The manager is called only after a successful look-up, since the pointer may be empty
    // otherwise.
    return Kx::Failed(r) ? r : manager->GetResourceIds(out, kind);
}

Kx::Result CKxGenObject::GetSupportedResources(IKxGuidList**) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxGenObject::GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t)
{
    CKxPtr<IKxResourceManager> manager;
    Kx::Result r = ExistingManager(manager);
    // Whatever scope the caller gives, the manager receives the own scope.
    return Kx::Failed(r) ? r : manager->GetResourceInfo(id, out, Kx::kResourceScopeOwn);
}

Kx::Result CKxGenObject::SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t)
{
    CKxPtr<IKxResourceManager> manager;
    Kx::Result r = ExistingManager(manager);
    return Kx::Failed(r) ? r : manager->SetResourceInfo(id, properties, Kx::kResourceScopeOwn);
}

Kx::Result CKxGenObject::CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                                        uint8_t)
{
    CKxPtr<IKxResourceManager> manager;
    // Passing true lets the manager be created on first use; a failure returns before any resource
    // is requested.
    Kx::Result r = GetResourceManager(manager.ResetForOutput(), true);
    return Kx::Failed(r) ? r : manager->CreateResource(id, size, out, properties, Kx::kResourceScopeOwn);
}

Kx::Result CKxGenObject::GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t)
{
    CKxPtr<IKxResourceManager> manager;
    Kx::Result r = ExistingManager(manager);
    return Kx::Failed(r) ? r : manager->GetResourceStream(id, mode, out, Kx::kResourceScopeOwn);
}

Kx::Result CKxGenObject::DeleteResource(Kx::Guid id, uint8_t)
{
    CKxPtr<IKxResourceManager> manager;
    Kx::Result r = ExistingManager(manager);
    return Kx::Failed(r) ? r : manager->DeleteResource(id, Kx::kResourceScopeOwn);
}

Kx::Result CKxGenObject::GetPropInfoList(IKxPropInfoList**) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result CKxGenObject::GetPropertyDirect(Kx::PropKey, IKxVariant**) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result CKxGenObject::SetPropertyDirect(Kx::PropKey, IKxVariant*) { return Kx::EKX_NOT_SUPPORTED; }

// Both hashes are written lowest byte first by shifting, so their layout does not follow the
// machine's byte order. Only the low byte of cls counts: 0x101 and 0x001 give the same id. With a
// low hash byte of 0xFF and class 1, byte 8 becomes 0 and the carry goes into byte 9.
Kx::Guid CKxGenObject::TemplateId(uint32_t cls, const Kx::Guid& type, const Kx::Guid& format)
{
    Kx::Guid id;
    const uint64_t high = Kx::HashBytes64(type.bytes.data(), size_t{16});
    for (int i = 0; i < 8; ++i)
        id.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(high >> (8 * i));
    uint64_t low = Kx::HashBytes64(format.bytes.data(), size_t{16});
    // The class's low byte is added to the number; a carry runs upwards.
    low += static_cast<uint8_t>(cls);
    for (int i = 0; i < 8; ++i)
        id.bytes[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(low >> (8 * i));
    return id;
}
