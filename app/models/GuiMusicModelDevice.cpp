/*
 * Sets the base up for copying music to the PC and shares the PC-side model's role names, so both
 * publish the same ones.
 */
#include "GuiMusicModelDevice.h"

#include "GuiMusicModelLocal.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

namespace Kx::App {

GuiMusicModelDevice::GuiMusicModelDevice(QObject* flow, TransferRulesContainer* rules)
    : GuiModelBaseDevice(ToLocalMusic, guidToQUuid(KX_TYPE_MUSIC_FILE), flow, rules)
{
}

QHash<int, QByteArray> GuiMusicModelDevice::roleNames() const
{
    return GuiMusicModelLocal::musicRoleNames();
}

} // namespace Kx::App
