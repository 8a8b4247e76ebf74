/*
 * Sets the shared device model up for the video direction and video file type, and takes its role
 * names from the common media table.
 */
#include "GuiVideoModelDevice.h"

#include "GuiModelRoles.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

namespace Kx::App {

GuiVideoModelDevice::GuiVideoModelDevice(QObject* flow, TransferRulesContainer* rules)
    : GuiModelBaseDevice(ToLocalVideo, guidToQUuid(KX_TYPE_VIDEO_FILE), flow, rules)
{
}

QHash<int, QByteArray> GuiVideoModelDevice::roleNames() const
{
    return GuiModelRoles::mediaRoleNames(GuiModelRoles::MediaKind::Video);
}

} // namespace Kx::App
