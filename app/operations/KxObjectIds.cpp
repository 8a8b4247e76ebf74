/*
 * Keeps the fixed table of the engine's object ids with their names, and converts category ids to
 * QUuid. The table is built at compile time and handed out as a read-only view, so its readers
 * share one copy and need no lock or set-up call.
 */
#include "KxObjectIds.h"

#include "QKxGuid.h"

namespace Kx::App {

namespace KxIds {
namespace {

// The # operator takes the argument's spelling before any macro expansion, so a row's text and its
// id come from one word and cannot drift apart. The values fill Row by position: text, id,
// description.
#define KX_ID_ROW(name, description) {#name, name, description}
constexpr Row kRows[] = {
    KX_ID_ROW(KX_ID_LOCAL_COMPUTER, ""),
    KX_ID_ROW(KX_SERVICE_FILES, "fileservice"),
    KX_ID_ROW(KX_SERVICE_MULTIMEDIA, "mymultimediaservice"),
    KX_ID_ROW(KX_TYPE_STORAGE, "physicalstorage"),
    KX_ID_ROW(KX_TYPE_FOLDER, "folder"),
    KX_ID_ROW(KX_TYPE_MUSIC_FILE, "audio"),
    KX_ID_ROW(KX_TYPE_IMAGE_FILE, "image"),
    KX_ID_ROW(KX_TYPE_VIDEO_FILE, "video"),
    KX_ID_ROW(KX_TYPE_PLAYLIST, "playlist"),
    KX_ID_ROW(KX_STORAGE_MUSIC, "storagemusic"),
    KX_ID_ROW(KX_STORAGE_IMAGES, "storageimage"),
    KX_ID_ROW(KX_STORAGE_VIDEO, "storagevideo"),
    KX_ID_ROW(KX_FORMAT_MUSIC_LIBRARY, "musiclibrary"),
    KX_ID_ROW(KX_FORMAT_IMAGE_LIBRARY, "imagelibrary"),
    KX_ID_ROW(KX_FORMAT_VIDEO_LIBRARY, "videolibrary"),
    KX_ID_ROW(KX_FORMAT_PLAYLIST_LIBRARY, "playlistlibrary"),
    KX_ID_ROW(KX_FORMAT_ALBUM_LIBRARY, "albumlibrary"),
    KX_ID_ROW(KX_FORMAT_MEDIA_LIBRARY, "genericlibrary"),
    KX_ID_ROW(KX_FORMAT_SMARTVIEW_LIBRARY, "smartviewlibrary"),
    KX_ID_ROW(KX_FORMAT_ITUNES_STORAGE, "iTunes"),
    KX_ID_ROW(KX_FORMAT_WMP_STORAGE, "windowsmediaplayer"),
    KX_ID_ROW(KX_FORMAT_WLPG_STORAGE, "windowslivephotogallery"),
    KX_ID_ROW(KX_FORMAT_ZUNE_STORAGE, "Zune"),
    KX_ID_ROW(KX_FORMAT_IPHOTO_STORAGE, "iPhoto"),
    KX_ID_ROW(KX_TYPE_ALBUM, "album"),
    KX_ID_ROW(KX_TYPE_MEDIA_LIBRARY, "medialibrary"),
    KX_ID_ROW(KX_FORMAT_CAMERA_LIBRARY, "cameralibrary"),
    KX_ID_ROW(KX_FORMAT_ITUNES_SMART_PLAYLIST, "fiditunessmart"),
    KX_ID_ROW(KX_FORMAT_WMP_AUTO_PLAYLIST, "fidwmpauto"),
    KX_ID_ROW(KX_FORMAT_ZUNE_AUTO_PLAYLIST, "fidzuneauto"),
    KX_ID_ROW(KX_RESOURCE_THUMBNAIL, ""),
};
#undef KX_ID_ROW

} // namespace

// The span points into static storage and stays valid for the whole run. Its length follows the
// array, so a new row needs no count changed.
std::span<const Row> ObjectModelIds()
{
    return kRows;
}

QUuid categoryToQUuid(const Kx::Guid& category)
{
    // The swap writes into a local id, so the caller's category keeps its byte order.
    Kx::Guid engineOrder;
    swapGuidByteOrder(engineOrder.bytes.data(), category.bytes.data());
    return guidToQUuid(engineOrder);
}

} // namespace KxIds

} // namespace Kx::App
