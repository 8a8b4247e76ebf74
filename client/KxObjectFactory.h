#pragma once
// The library's object factory: the client-side object for a class code and
// type id (an object proxy for the object classes, a value for class 16),
// and the objects the library hands out for what the engine delivers.

#include "KxClientItf.h"

namespace Kx::Client {

// Class code 16: the value class of *type; 2-7: the proxy of the class,
// unbound, with the access object in its interface map; any other class,
// or a value type without a class: Kx::EKX_NOT_FOUND. Handed out through
// *iid.
Result CreateClientObject(int32_t cls, const Guid* type, const Guid* iid, void** out);

// KXAPI_CreateObject: a value (class 16, through the factory), a container
// proxy (class 6) or an item proxy with the class code given (any other).
Result CreateUnboundObject(int32_t cls, const Guid& type, const Guid& iid, void** out);

// The proxy for a delivered object of `cls` and `type`: the factory's, or an
// enumerable proxy when the factory has none for the class; its session
// handle property set to `session`.
Result MakeClientObject(uint32_t cls, const Guid& type, uint32_t session, IKxObject** out);

// The same for a delivered object record, loaded whole into the proxy.
Result MakeDeliveredObject(IKxVariant* record, uint32_t session, IKxObject** out);

// The same for each object of a delivered object-list record, in its order:
// the proxies a one-by-one delivery of those objects makes.
Result MakeDeliveredList(IKxVariant* record, uint32_t session, IKxObjectList** out);

} // namespace Kx::Client
