#include "GuiMusicModelLocal.h"

#include "GuiModelRoles.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <QDebug>

GuiMusicModelLocal::GuiMusicModelLocal(QObject* flow, TransferRulesContainer* rules)
    : GuiModelBaseLocal(ToDeviceMusic, guidToQUuid(KX_TYPE_MUSIC_FILE), flow, rules)
{
    m_artistProgress = new ProgressInterfaceWrapper(new ProgressInterface(ToDeviceMusic), this);
}

GuiMusicModelLocal::~GuiMusicModelLocal() = default;

QHash<int, QByteArray> GuiMusicModelLocal::musicRoleNames()
{
    return {
        {GuiModelRoles::Title, "title"},
        {GuiModelRoles::Oid, "oid"},
        {GuiModelRoles::Selection, "selection"},
        {GuiModelRoles::ChildItem, "childItem"},
        {GuiModelRoles::Thumbnail, "thumbnail"},
        {GuiModelRoles::FullItemAmount, "fullItemAmount"},
        {GuiModelRoles::NewItemAmount, "newItemAmount"},
        {GuiModelRoles::FullItemSize, "fullItemSize"},
        {GuiModelRoles::NewItemSize, "newItemSize"},
    };
}

QHash<int, QByteArray> GuiMusicModelLocal::roleNames() const
{
    return musicRoleNames();
}

void GuiMusicModelLocal::setCheckboxSelectAllArtists(bool value)
{
    m_selectAllArtists = value;
}

QModelIndex GuiMusicModelLocal::index(int row, int column, const QModelIndex& parent) const
{
    return GuiModelBaseLocal::index(row, column, parent);
}

QModelIndex GuiMusicModelLocal::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int GuiMusicModelLocal::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : currentItemCount();
}

int GuiMusicModelLocal::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

bool GuiMusicModelLocal::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0 && columnCount(parent) > 0;
}

QVariant GuiMusicModelLocal::data(const QModelIndex&, int) const
{
    return QVariant();
}

quint32 GuiMusicModelLocal::contentCount() const
{
    return GuiModelBaseLocal::contentCount();
}

quint64 GuiMusicModelLocal::contentSize() const
{
    return GuiModelBaseLocal::contentSize();
}

QString GuiMusicModelLocal::contentSizeString() const
{
    return GuiModelBaseLocal::contentSizeString();
}

bool GuiMusicModelLocal::contentReady() const
{
    return GuiModelBaseLocal::contentReady();
}

TransferItem GuiMusicModelLocal::collectArtistTransferItems() const
{
    return TransferItem();
}

TransferItemRuleList GuiMusicModelLocal::selectedTransferItems()
{
    return GuiModelBaseLocal::selectedTransferItems();
}

void GuiMusicModelLocal::setArtistModelType(bool bActivate)
{
    m_artistView = bActivate;
}

void GuiMusicModelLocal::selectItem(int intRow, bool bSelected)
{
    GuiModelBaseLocal::selectItem(intRow, bSelected, false);
}

void GuiMusicModelLocal::selectionConfirmed(bool bAccepted)
{
    GuiModelBaseLocal::selectionConfirmed(bAccepted);
}

void GuiMusicModelLocal::onArtistContentEnumerationProgress(QUuid, ContentArtistItem) {}

void GuiMusicModelLocal::onArtistContentEnumerationFinished(QMap<QUuid, ContentArtistItemList>, bool) {}

void GuiMusicModelLocal::onChangelogFinished(TransferItem) {}

void GuiMusicModelLocal::onApplicationEnumerationFinished(UidList lstAppIDs)
{
    GuiModelBaseLocal::onApplicationEnumerationFinished(lstAppIDs);
}

void GuiMusicModelLocal::requestChangelogEnumeration()
{
    requestChangelogAfterSwitch({}, false);
}

void GuiMusicModelLocal::applyRuleSelection(bool clear)
{
    GuiModelBaseLocal::applyRuleSelection(clear);
}

void GuiMusicModelLocal::loadSelectionFlags()
{
    GuiModelBaseLocal::loadSelectionFlags();
}

void GuiMusicModelLocal::clearContent()
{
    GuiModelBaseLocal::clearContent();
}

void GuiMusicModelLocal::clearSelection()
{
    GuiModelBaseLocal::clearSelection();
}

void GuiMusicModelLocal::refreshContentState(bool keep)
{
    GuiModelBaseLocal::refreshContentState(keep);
}

void GuiMusicModelLocal::updateRuleItem(quint64 anchor)
{
    GuiModelBaseLocal::updateRuleItem(anchor);
}

void GuiMusicModelLocal::storeArtistTotals() {}

void GuiMusicModelLocal::refreshArtistContentState(bool) {}
