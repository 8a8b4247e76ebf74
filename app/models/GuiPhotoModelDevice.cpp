/*
 * Specialises the device-side base for image files purely through constructor arguments and role
 * names.
 */
#include "GuiPhotoModelDevice.h"

#include "GuiModelRoles.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

namespace Kx::App {

GuiPhotoModelDevice::GuiPhotoModelDevice(QObject* flow, TransferRulesContainer* rules)
    : GuiModelBaseDevice(ToLocalImage, guidToQUuid(KX_TYPE_IMAGE_FILE), flow, rules)
{
}

QHash<int, QByteArray> GuiPhotoModelDevice::roleNames() const
{
    // GuiPhotoModelLocal makes the same call, so both models' roles match.
    return GuiModelRoles::mediaRoleNames(GuiModelRoles::MediaKind::Photo);
}

} // namespace Kx::App
