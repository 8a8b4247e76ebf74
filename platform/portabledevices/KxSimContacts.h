#pragma once
// How a simulated phone's contacts service names its objects: a contact or
// group is written with the name it was given in the extension field a phone
// keeps it in, and the service shows that text as the object's name (which
// clients cannot write themselves).

#include "KxPdValues.h"

namespace Kx::Platform::pd::sim {

// The extension field that carries the name a service object was given.
inline constexpr Kx::PropKey kServiceGivenName{Kx::Guid::FromString("{43966125-352F-4BF7-BA43-A37B111A6B32}"), 27};

// Sets the object name of a service object's values from its given name,
// when it has one.
void NameServiceObject(Values* values);

} // namespace Kx::Platform::pd::sim
