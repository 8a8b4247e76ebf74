/*
 * Answers the role queries of the photo and video list models from what the caller passes in,
 * holding no state of its own. The row is checked against the items before anything is read, so
 * the role switch can take the item directly. The two kinds share the role numbers and differ in
 * the thumbnail's role name, its URL path and one extra video role.
 */
#include "GuiModelRoles.h"

#include <QDebug>

namespace Kx::App {

namespace GuiModelRoles {

QHash<int, QByteArray> mediaRoleNames(MediaKind kind)
{
    QHash<int, QByteArray> names{
        {Title, "title"},
        {Oid, "oid"},
        {Selection, "selection"},
        {Thumbnail, kind == MediaKind::Photo ? "photoAlbumThumbnail" : "videoPosterArt"},
        {FullItemAmount, "fullItemAmount"},
        {NewItemAmount, "newItemAmount"},
        {FullItemSize, "fullItemSize"},
        {NewItemSize, "newItemSize"},
    };
    if (kind == MediaKind::Video)
        names.insert(Transferred, "transferred");
    return names;
}

QString thumbnailUrl(MediaKind kind, const QUuid& id)
{
    return (kind == MediaKind::Photo ? QStringLiteral("image://thumbnails/photoAlbum/")
                                     : QStringLiteral("image://thumbnails/video/"))
           + id.toString(QUuid::WithBraces);
}

QVariant mediaItemData(MediaKind kind, const ContentItemList* items, const QList<bool>& selection, int row, int role)
{
    const qsizetype count = items ? items->size() : 0;
    if (row < 0 || row >= count)
        return QStringLiteral("!Out of bounds!");
    if (role == Qt::DecorationRole) {
        qWarning() << (kind == MediaKind::Photo ? "GuiPhotoModelLocal::data" : "GuiVideoModelLocal::data")
                   << "Missing implementation";
        return QStringLiteral("image://fooprovider/%1").arg(row);
    }
    const ContentItem& item = items->at(row);
    switch (role) {
    case Qt::DisplayRole:
    case Title:
        return item.name;
    case Oid:
        return item.id;
    case Selection:
        // The flags may be shorter than the items, for example when no view has filled them; such
        // a row gives an invalid value instead of reading past the list.
        return row < selection.size() ? QVariant(selection.at(row)) : QVariant();
    case Thumbnail:
        return thumbnailUrl(kind, item.id);
    case FullItemAmount:
        return item.fullCount;
    case NewItemAmount:
        return item.newCount;
    case FullItemSize:
        return item.fullSize;
    case NewItemSize:
        return item.newSize;
    case Transferred:
        // A video counts as transferred once its anchor is set. For a photo album the role falls
        // through to the warning, matching its absence from the photo role names.
        if (kind == MediaKind::Video)
            return item.anchor != 0;
        break;
    default:
        break;
    }
    qWarning().noquote() << QStringLiteral("Unhandled switch case %1").arg(role);
    return QVariant();
}

} // namespace GuiModelRoles

} // namespace Kx::App
