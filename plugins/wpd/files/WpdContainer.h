#pragma once
// WpdContainerT<Base>: a framework container whose children live on the
// phone (a phone folder or storage). When a client lists it, LoadChildren
// reads one level of children from the phone: in one bulk request when the
// phone has a bulk reader, else object by object. Each child takes the
// name-based id of its persistent unique id; a child without one is not
// listed. A new child is made and queued as added; a known child is read
// again and queued as updated only when its modification time differs from
// the one the engine database holds, or when option bit 0x08 asks for
// every child. The gateway's id cache learns every listed child.
//
// A lost listing (the phone went away) answers EKX_CONNECTION_LOST; a
// cancelled session EKX_CANCELLED. What the session received before a
// failure stays queued; the framework decides whether it is applied.

#include "KxPdValues.h"
#include "KxResult.h"
#include "KxStorageSessionItf.h"
#include "WpdBulkEnumerator.h"

#include <set>
#include <string>

class IWpdManager;

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// Enumeration option bit: read every known child again.
inline constexpr uint32_t kEnumRefreshAll = 0x08;

// The keys read of each child.
const pd::KeyCollection& ChildKeys();

// The children of the phone object `parentId` into the session of
// `container` (the object the new children are initialised below).
Kx::Result EnumFolderTree(IKxObject* container, IWpdManager* gateway, const std::u16string& parentId,
                          uint32_t options, IKxStorageSession* session, const std::set<Guid>& accepted);

// One child from its values: true when it is listed (new or known).
// Throws Kx::Result.
bool AddChildFromValues(IKxObject* container, IKxStorageSession* session, uint32_t options, const pd::Values& values,
                        const std::set<Guid>& accepted, Guid* type, std::u16string* persistentId);

// The phone's values of `object` itself (every key), with the gateway and
// the object's phone id.
Kx::Result ReadOwnPhoneValues(IKxObject* object, CKxPtr<IWpdManager>* gateway, std::u16string* id,
                              pd::Values* values);

// The framework hooks, shared by every phone container.
Kx::Result LoadPhoneChildren(IKxObject* container, uint32_t options, IKxStorageSession* session);
Kx::Result LoadChildDetails(IKxObject* child);

template <class Base>
class WpdContainerT : public Base {
public:
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override
    {
        return LoadPhoneChildren(static_cast<IKxObject*>(this), options, session);
    }
    Kx::Result ProcessChild(Kx::Guid, IKxObject* child, IKxStorageSession*) override
    {
        return LoadChildDetails(child);
    }

protected:
    WpdContainerT() = default;
    ~WpdContainerT() override = default;
};

} // namespace Kx::Wpd
