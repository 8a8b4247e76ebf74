#pragma once
// The item roles of the media list models, numbered from Qt::UserRole, and
// the rows of the PC-side photo and video models: one content item (an
// album or a video) per row, with its thumbnail URL for the "thumbnails"
// image provider.

#include "ContentItem.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QString>
#include <QVariant>

namespace Kx::App {

namespace GuiModelRoles {

enum Role : int {
    Title = Qt::UserRole,  // 32
    Oid,                   // 33
    Selection,             // 34
    ChildItem,             // 35 (music only)
    Thumbnail,             // 36: "thumbnail", "photoAlbumThumbnail" or "videoPosterArt"
    FullItemAmount,        // 37
    NewItemAmount,         // 38
    FullItemSize,          // 39
    NewItemSize,           // 40
    Transferred,           // 41 (videos only)
};

enum class MediaKind { Photo, Video };

// The role names a model of the kind publishes to its views.
QHash<int, QByteArray> mediaRoleNames(MediaKind kind);

// "image://thumbnails/photoAlbum/{id}" or "image://thumbnails/video/{id}".
QString thumbnailUrl(MediaKind kind, const QUuid& id);

// The value of `role` for the item at `row` of `items` (null for none) in a
// PC-side model of the kind; `selection` is the open view's working flags.
// A row past the items gives "!Out of bounds!"; a role the kind does not
// serve is logged and gives an invalid value.
QVariant mediaItemData(MediaKind kind, const ContentItemList* items, const QList<bool>& selection, int row,
                       int role);

} // namespace GuiModelRoles

} // namespace Kx::App
