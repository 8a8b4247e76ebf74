/*
 * Looks up the user's media folders through the platform layer and reads folder lists out of the
 * Zune settings file. The three folder getters share one helper, and the playlist folder is worked
 * out from the music folder on each call. GetZuneFolders picks two setting names by media type and
 * reads both through ZuneSetting. Nothing is kept here between calls.
 */
#include "KxMediaFolders.h"

#include "KxFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace Kx::FileSystem {

namespace {

constexpr Guid kAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
constexpr Guid kVideo = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
constexpr Guid kImage = Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");

QString MediaFolder(Platform::UserMedia kind)
{
    // The catch-all makes a thrown failure look like a missing folder, so callers only need to
    // test for an empty text.
    try {
        return QDir::fromNativeSeparators(QString::fromStdString(Platform::UserMediaFolder(kind)));
    } catch (...) {
        return {};
    }
}

} // namespace

QString GetMusicFolder() { return MediaFolder(Platform::UserMedia::Music); }
QString GetVideoFolder() { return MediaFolder(Platform::UserMedia::Videos); }
QString GetPictureFolder() { return MediaFolder(Platform::UserMedia::Pictures); }

QString GetPlaylistFolder()
{
    const QString music = GetMusicFolder();
    if (music.isEmpty())
        return {};
    // The order decides when both exist: a music folder holding both answers with "Playlists". A
    // plain file of either name is passed over.
    for (const char* name : {"/Playlists", "/My Playlists"}) {
        const QString folder = music + QLatin1String(name);
        if (QFileInfo(folder).isDir())
            return folder;
    }
    return music;
}

QVariant ZuneSetting(const char* name)
{
    try {
        // The user's settings file of that organisation and application, in
        // the config folder found by the same rule as user-dirs.dirs: Qt's
        // own would take a relative $XDG_CONFIG_HOME against the working
        // folder and keep the first folder it found for the whole process.
        std::string config;
        if (Failed(Platform::UserConfigFolder(&config)))
            return {};
        // The file name is joined on without a separator, so the config folder has to end in "/".
        QSettings settings(QFile::decodeName(config.c_str()) + QStringLiteral("Microsoft/Zune.conf"),
                           QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Groveler"));
        return settings.value(QLatin1String(name));
    } catch (...) {
        return {};
    }
}

QStringList GetZuneFolders(const Guid& kind)
{
    const char* first = nullptr;
    const char* second = nullptr;
    if (kind == kImage) {
        first = "MonitoredPhotoFolders";
        second = "PhotoMediaFolder";
    } else if (kind == kVideo) {
        first = "MonitoredVideoFolders";
        second = "VideoMediaFolder";
    } else if (kind == kAudio) {
        first = "MonitoredAudioFolders";
        second = "RipDirectory";
    } else {
        return {};
    }
    QStringList folders;
    for (const char* key : {first, second}) {
        const QVariant value = ZuneSetting(key);
        // A setting stored as one plain text becomes a list of one entry here.
        if (value.isValid())
            folders += value.toStringList();
    }
    return folders;
}

} // namespace Kx::FileSystem
