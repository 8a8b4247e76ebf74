/*
 * Shows the non-empty name kept in a service object's extension field as its object name.
 */
#include "KxSimContacts.h"

#include "KxPdKeys.h"

namespace Kx::Platform::pd::sim {

void NameServiceObject(Values* values)
{
    std::u16string given;
    if (values->GetString(kServiceGivenName, &given) == Status::Ok && !given.empty())
        values->SetString(kObjectName, given);
}

} // namespace Kx::Platform::pd::sim
