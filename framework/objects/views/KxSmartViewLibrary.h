#pragma once
// SmartViewLibrary: the container that holds the smart views of one media
// library. It derives its own id from its parent's, makes the views (with
// ids derived from their definitions, so that views made again are the same
// views), keeps them as children in the object storage, lets the views find
// the objects their rules select (ISmartManager), and rebuilds views and
// folders from stored records (IKxObjectAllocator).

#include "KxContainer.h"
#include "KxSmartViewIds.h"

class IKxPropIdList;
class IKxRuleList;
class IKxString;

// Separates ISmartManager::GetObject from the enumerator's GetObject of the
// same signature.
class CKxSmartManagerPart : public CKxInterface<ISmartManager> {
public:
    Kx::Result GetObject(Kx::Guid id, IKxObject** out) override { return SmartGetObject(id, out); }
    virtual Kx::Result SmartGetObject(Kx::Guid id, IKxObject** out) = 0;

protected:
    ~CKxSmartManagerPart() override = default;
};

// The container and the smart manager the library is made of.
class SmartViewLibraryParts : public CKxContainerObject, public CKxSmartManagerPart {
protected:
    SmartViewLibraryParts() = default;
    ~SmartViewLibraryParts() override = default;
};

// Identity: the container's interfaces, IKxObjectAllocator and ISmartManager
// on the object's one count; the last release runs Uninitialize, then
// deletes the library.
class SmartViewLibrary : public CKxObjectImplT<SmartViewLibraryParts, IKxObjectAllocator, ISmartManager> {
public:
    SmartViewLibrary() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    using CKxContainerObject::GetObject;

    // Enumeration and child hooks
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result CreateChild(void* handle, IKxObject* object, uint32_t* flags, IKxObject** out,
                           IKxStorageSession* session) override;

    // The makers.
    virtual Kx::Result CreateDefaultViews(const Kx::Guid* kind);
    virtual Kx::Result CreateGroupingView(IKxPropIdList* keys, IKxString* name);
    virtual Kx::Result CreateRuleView(IKxRuleList* rules, IKxString* name);
    virtual Kx::Result CreateRecentItemsView(uint16_t days, IKxString* name);
    Kx::Result CreateSpecialView(Kx::Guid kind, IKxString* name);

    // ISmartManager
    Kx::Result SmartGetObject(Kx::Guid id, IKxObject** out) override;
    // IKxObjectAllocator
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    Kx::Result InitializeObject(IKxObject* object) override;

protected:
    ~SmartViewLibrary() override = default;

private:
    Kx::Result AddView(IKxObject* view);
    // Names the view: the given text or the fallback.
    static Kx::Result NameView(IKxObject* view, IKxString* name, const char16_t* fallback);
    // Initialises the view below the library and adds it as a child.
    Kx::Result AdoptView(IKxObject* view);
    Kx::Guid OwnId();
};
