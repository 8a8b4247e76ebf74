#pragma once
// CKxVirtualContainer: a container whose children are references to objects
// of its parent's storage (playlists, albums, contact groups). The list of
// referenced ids is one property of the container (the references
// property); adding a child appends a reference, deleting one removes it,
// and the referenced objects themselves are never created or deleted here.
//
// A subclass whose list mirrors an outside source (a playlist file)
// overrides LoadExternalReferences and SaveExternalReferences. A batch of
// child operations reads the list once and writes it once, and a list equal
// to the stored one is not written again.
//
// CKxGenericAlbum and CKxContactGroup are the two concrete classes of the
// framework.

#include "KxBusDeviceService.h"
#include "KxContainer.h"
#include "KxObjectStorageStatic.h"

namespace Kx {
inline constexpr Guid kFormatAbstract = Guid::FromString("{a8009425-6209-4b4f-97f7-143f4ec7ed1b}");
// GetReferences/SetReferences flag: the stored list in its full form.
inline constexpr uint32_t kReferencesFull = 2;
} // namespace Kx

class CKxVirtualContainer : public CKxContainerObject {
public:
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result GetReferences(IKxGuidList** out, uint32_t flags) override;
    Kx::Result SetReferences(IKxGuidList* list, uint32_t flags) override;

    // IKxObjectInternal: the referenced objects keep their own storage's map.
    Kx::Result InitializeChild(IKxObject* child) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    // IKxObjectEnumerator: the object is handed out under this container.
    Kx::Result GetObject(Kx::Guid id, IKxObject** out) override;

    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result BeginCommit(void** handle) override;
    Kx::Result EndCommit(void* handle, IKxStorageSession* session, IKxObjectManagerNtf* sink) override;
    Kx::Result DeleteChildTree(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // The outside source of the list; the base has none.
    virtual Kx::Result LoadExternalReferences(IKxGuidList* list);
    virtual Kx::Result SaveExternalReferences(IKxGuidList* list);

    void SetAllowDuplicates(bool allow) { AllowDuplicates = allow; }
    void SetPruneMissing(bool prune) { PruneMissing = prune; }

    // The object found in the own store, else in the parent's; the shared
    // object itself, not yet handed out.
    Kx::Result FindReferencedObject(Kx::Guid id, IKxObject** out);

protected:
    CKxVirtualContainer() = default;
    ~CKxVirtualContainer() override;

    CKxPtr<CKxObjectStorageStatic> OwnStorage;
    CKxPtr<IKxObjectStorage> ParentStorage;
    CKxPtr<IKxGuidList> CommitReferences;
    bool AllowDuplicates = true;
    bool PruneMissing = false;

private:
    // Removes from the list the ids an open database definitely does not
    // know; true when any was removed.
    bool PruneUnknown(IKxGuidList* list);
};

class CKxVirtualContainerImpl : public CKxObjectImplT<CKxVirtualContainer> {
protected:
    CKxVirtualContainerImpl() = default;
    ~CKxVirtualContainerImpl() override = default;
};

// A virtual container of one type, format "abstract", whose properties are
// never re-read from a source.
template <const Kx::Guid& Type>
class CKxAbstractReferenceContainerT : public CKxVirtualContainerImpl {
public:
    Kx::Result Initialize() override
    {
        return Kx::Guard([&] {
            Kx::CheckResult(this->SetType(Type));
            Kx::CheckResult(this->SetFormat(Kx::kFormatAbstract));
            return CKxVirtualContainer::Initialize();
        });
    }
    Kx::Result Uninitialize() override
    {
        return Kx::Guard([&] { return CKxVirtualContainer::Uninitialize(); });
    }
    Kx::Result Refresh(uint32_t) override { return Kx::KX_OK; }

protected:
    ~CKxAbstractReferenceContainerT() override = default;
};

class CKxGenericAlbum : public CKxAbstractReferenceContainerT<Kx::kTypeAlbum> {
public:
    CKxGenericAlbum() = default;

protected:
    ~CKxGenericAlbum() override = default;
};

class CKxContactGroup : public CKxAbstractReferenceContainerT<Kx::kTypeContactGroup> {
public:
    CKxContactGroup() = default;

protected:
    ~CKxContactGroup() override = default;
};
