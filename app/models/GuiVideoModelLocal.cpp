#include "GuiVideoModelLocal.h"

#include "GuiModelRoles.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

namespace Kx::App {

GuiVideoModelLocal::GuiVideoModelLocal(QObject* flow, TransferRulesContainer* rules)
    : GuiModelBaseLocal(ToDeviceVideo, guidToQUuid(KX_TYPE_VIDEO_FILE), flow, rules)
{
}

int GuiVideoModelLocal::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : currentItemCount();
}

QVariant GuiVideoModelLocal::data(const QModelIndex& index, int role) const
{
    // An index of no model is no row of this one.
    if (!index.isValid())
        return QVariant();
    return GuiModelRoles::mediaItemData(GuiModelRoles::MediaKind::Video, currentItems(), m_rowSelection, index.row(),
                                        role);
}

QHash<int, QByteArray> GuiVideoModelLocal::roleNames() const
{
    return GuiModelRoles::mediaRoleNames(GuiModelRoles::MediaKind::Video);
}

void GuiVideoModelLocal::requestChangelogEnumeration()
{
    // Videos never wait for a storage refresh.
    requestChangelogAfterSwitch({}, false);
}

} // namespace Kx::App
