#pragma once
// The children of a media library (or the playlist library): every item of
// the library's kind below its search locations ("Search locations") and
// its default folder. A library that knows none of them, or asked with
// option bit 0x40, searches the whole phone: the items lying in each
// storage's root and every top-level folder not on the kind's skip list,
// and remembers the top-level folders that held items as its search
// locations. A camera library never searches the whole phone.
//
// "Search locations" is written only when every folder walk of the search
// succeeded; a location that no longer exists is passed over. After every
// successful listing "Last time updated" holds the time.

#include "KxObjectItf.h"

#include <set>

class IKxStorageSession;
class IWpdManager;

namespace Kx::Wpd {

Kx::Result LoadLibraryChildren(IKxObject* library, uint32_t options, IKxStorageSession* session);
Kx::Result EnumFromDeviceRoot(IKxObject* library, IWpdManager* gateway, uint32_t options, IKxStorageSession* session,
                              const std::set<Guid>& accepted);

} // namespace Kx::Wpd
