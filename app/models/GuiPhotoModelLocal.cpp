#include "GuiPhotoModelLocal.h"

#include "GuiModelRoles.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

namespace Kx::App {

GuiPhotoModelLocal::GuiPhotoModelLocal(QObject* flow, TransferRulesContainer* rules)
    : GuiModelBaseLocal(ToDeviceImage, guidToQUuid(KX_TYPE_IMAGE_FILE), flow, rules)
{
}

int GuiPhotoModelLocal::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : currentItemCount();
}

QVariant GuiPhotoModelLocal::data(const QModelIndex& index, int role) const
{
    // An index of no model is no row of this one.
    if (!index.isValid())
        return QVariant();
    return GuiModelRoles::mediaItemData(GuiModelRoles::MediaKind::Photo, currentItems(), m_rowSelection, index.row(),
                                        role);
}

QHash<int, QByteArray> GuiPhotoModelLocal::roleNames() const
{
    return GuiModelRoles::mediaRoleNames(GuiModelRoles::MediaKind::Photo);
}

void GuiPhotoModelLocal::requestChangelogEnumeration()
{
    // A photo source's change log waits for the refresh of its albums'
    // storage after a source switch.
    static const QHash<QUuid, int> kAlbumKinds{
        {guidToQUuid(KX_FORMAT_WLPG_STORAGE), 7},
        {guidToQUuid(KX_FORMAT_IPHOTO_STORAGE), 10},
        {guidToQUuid(KX_FORMAT_ZUNE_STORAGE), 13},
    };
    requestChangelogAfterSwitch(kAlbumKinds, true);
}

} // namespace Kx::App
