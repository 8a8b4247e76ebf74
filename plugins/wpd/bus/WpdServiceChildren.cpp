/*
 * Gives each service child its identity before the base initialises, and has the file system's
 * children found by storage discovery.
 */
#include "WpdServiceChildren.h"

#include "KxEngineAccess.h"
#include "WpdDevice.h"
#include "KxWpdIds.h"
#include "KxWpdManagerItf.h"
#include "WpdStorage.h"

namespace Kx::Wpd {

Kx::Result WpdServiceChild::Initialize()
{
    return Guard([&] {
        // A failed step ends the sequence, so the base is not initialised with an incomplete
        // identity.
        CheckResult(SetType(m_type));
        CheckResult(SetFormat(kFormatMtp));
        CheckResult(SetName(m_name));
        return CKxServiceObject::Initialize();
    });
}

Kx::Result WpdServiceChild::LoadChildren(uint32_t, IKxStorageSession*)
{
    // Succeeds with nothing added: a child without its own override is empty, not failed.
    return KX_OK;
}

Kx::Result WpdFileSystem::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    return DiscoverStorages(static_cast<IKxObject*>(this), options, session);
}

} // namespace Kx::Wpd
