#pragma once
// The object that lives only in memory: its properties are its own values,
// with no database, no parent lookup and no commands. Objects that leave
// their storage as values (inside variants and object lists) come back as
// in-memory objects; containers describe the children they accept with
// in-memory templates.

#include "KxIdentity.h"
#include "KxObject.h"

// Identity: IKxUnknown, IKxObject, IKxResourceManager, IKxObjectInternal and
// IKxSerialization share one count; the last release runs Uninitialize, then
// deletes the object.
class CKxGenObject : public CKxObjectImplT<CKxObject<IKxObject>> {
public:
    CKxGenObject();

    // IKxObject
    Kx::Result Initialize() override;
    // Drops every value and every interface the object holds.
    Kx::Result Uninitialize() override;
    Kx::Result GetParentObjectImpl(IKxObject** out) override;
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result GetPropertyImpl(Kx::PropKey key, IKxVariant** out, uint32_t flags) override;
    Kx::Result GetPropertiesImpl(IKxPropIdList* keys, IKxPropertyList** out, uint32_t flags) override;
    Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags) override;
    Kx::Result SetPropertiesImpl(IKxPropertyList* values, uint32_t flags) override;
    Kx::Result DeletePropertyImpl(Kx::PropKey key, uint32_t flags) override;
    Kx::Result DeletePropertiesImpl(IKxPropIdList* keys, uint32_t flags) override;
    Kx::Result GetReferences(IKxGuidList** out, uint32_t flags) override;
    Kx::Result SetReferences(IKxGuidList* list, uint32_t flags) override;

    // IKxResourceManager: the object's own manager, always with scope 2.
    Kx::Result GetResourceIds(IKxGuidList** out, uint32_t kind) override;
    Kx::Result GetSupportedResources(IKxGuidList** out) override;
    Kx::Result GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t scope) override;
    Kx::Result SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t scope) override;
    Kx::Result CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                              uint8_t scope) override;
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t scope) override;
    Kx::Result DeleteResource(Kx::Guid id, uint8_t scope) override;

    // IKxObjectInternal
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result GetPropertyDirect(Kx::PropKey key, IKxVariant** out) override;
    Kx::Result SetPropertyDirect(Kx::PropKey key, IKxVariant* value) override;

    // A template object id from class, type and format: bytes 0-7 the hash of
    // the type, bytes 8-15 the hash of the format plus the low byte of the
    // class. The same three give the same id in every container.
    static Kx::Guid TemplateId(uint32_t cls, const Kx::Guid& type, const Kx::Guid& format);

protected:
    ~CKxGenObject() override;

private:
    // The manager without creating one (none: Kx::EKX_NOT_FOUND).
    Kx::Result ExistingManager(CKxPtr<IKxResourceManager>& out);
};
