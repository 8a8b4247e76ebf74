/*
 * Gives a service object its type, format and name before the base initialises, and loads no
 * children by default.
 */
#include "WpdServiceChildren.h"

namespace Kx::Wpd {

Kx::Result WpdServiceChild::Initialize()
{
    return Guard([&] {
        // A setter that fails skips the rest, base initialisation included.
        CheckResult(SetType(m_type));
        CheckResult(SetFormat(kFormatMtp));
        CheckResult(SetName(m_name));
        return CKxServiceObject::Initialize();
    });
}

Kx::Result WpdServiceChild::LoadChildren(uint32_t, IKxStorageSession*)
{
    return KX_OK;
}

} // namespace Kx::Wpd
