#pragma once
// Smart containers: containers whose children are computed each time they
// are enumerated, from one definition property.
//
// - NonCachedContainer keeps the computed children in a fixed-set store of
//   its own, registered with the engine under its id, and looks objects up
//   there first and then in the store it was given.
// - SmartContainerT<Base> turns the definition into children: a special
//   kind (messages per phone number), a period in days (recent items), a
//   list of grouping keys (one folder per value) or a rule list (the items
//   the database selects). The first definition present wins, in that
//   order.
// - SmartView is a view of the smart view library; SmartFolder a grouping
//   folder below a view or another folder.
//
// Folder ids are derived from the parent, the key and the value, so that an
// enumeration made again recognises the folders it made before.

#include "KxBusDeviceService.h"
#include "KxContainer.h"
#include "KxObjectStorageStatic.h"
#include "KxSmartViewIds.h"

class IKxPropIdList;
class IKxPropertyList;
class IKxDatabase;

class NonCachedContainer : public CKxContainerObject {
public:
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // The own store first, then the given one; the object found is handed
    // out under this container's id.
    Kx::Result GetObject(Kx::Guid id, IKxObject** out) override;
    // A computed child cannot be managed.
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    CKxObjectStorageStatic* OwnStore() const { return OwnStorage.Get(); }

protected:
    NonCachedContainer() = default;
    ~NonCachedContainer() override;

    CKxPtr<CKxObjectStorageStatic> OwnStorage;
    CKxPtr<IKxObjectStorage> ParentStorage;

private:
    // Set only by this container's own successful registration, so that a
    // second container with the same id never removes the first one's.
    bool m_registered = false;
};

// The identity of the container interfaces, counted under the object's lock.
class NonCachedContainerImpl : public CKxObjectImplT<NonCachedContainer> {
protected:
    NonCachedContainerImpl() = default;
    ~NonCachedContainerImpl() override = default;
};

template <class Base>
class SmartContainerT : public Base {
public:
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

protected:
    SmartContainerT() = default;
    ~SmartContainerT() override = default;

private:
    Kx::Result EvaluateRules(IKxRuleList* rules, IKxStorageSession* session);
    Kx::Result EvaluateRecent(uint16_t days, IKxStorageSession* session);
    Kx::Result EvaluateGrouping(IKxPropIdList* keys, IKxStorageSession* session);
    Kx::Result EvaluateSpecial(const Kx::Guid& kind, IKxStorageSession* session);
    Kx::Result AddFound(IKxGuidList* ids, IKxStorageSession* session);
    // The answer of an id query: not found is nothing matched.
    Kx::Result AddQueried(Kx::Result queried, IKxGuidList* ids, IKxStorageSession* session);
    Kx::Result Database(CKxPtr<IKxDatabase>& db);
    Kx::Result ReleasePrevious(IKxStorageSession* session);
    Kx::Guid OwnId();
};

using CKxSmartFolderBase = CKxContainerObjectImpl;

class SmartView : public SmartContainerT<NonCachedContainerImpl> {
public:
    SmartView() = default;
    Kx::Result Initialize() override;

protected:
    ~SmartView() override = default;
};

class SmartFolder : public SmartContainerT<CKxSmartFolderBase> {
public:
    SmartFolder() = default;
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

protected:
    ~SmartFolder() override = default;
};

extern template class SmartContainerT<NonCachedContainerImpl>;
extern template class SmartContainerT<CKxSmartFolderBase>;
