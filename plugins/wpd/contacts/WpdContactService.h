#pragma once
// WpdContactService: the phone's contacts ("MyContacts"), a service child
// of the device whose one child is the contact storage (WpdContacts.h).

#include "WpdServiceChildren.h"

namespace Kx::Wpd {

class WpdContactService : public WpdServiceChild {
public:
    WpdContactService() : WpdServiceChild(kTypeContactService, u"MyContacts") {}
    // The one contact storage (WpdContactStorage.cpp).
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
};

} // namespace Kx::Wpd
