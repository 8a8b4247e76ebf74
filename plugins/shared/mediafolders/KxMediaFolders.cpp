/*
 * Finds the user's music, video, picture and playlist folders and reads the folder lists kept in a
 * Zune settings file. The routines returning a Result tell a failure from an empty answer; the Get
 * forms wrap them and turn a failure into an empty string or list. Folder kinds are resolved by
 * the platform layer, and the settings file is opened anew for each key that is read.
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

Result MediaFolder(Platform::UserMedia kind, QString* out)
{
    // `out` is written only once the platform call has succeeded, so a failure leaves the caller's
    // string as it was.
    return Guard([&]() -> Result {
        std::string path;
        CheckResult(Platform::UserMediaFolder(kind, &path));
        *out = QDir::fromNativeSeparators(QString::fromStdString(path));
        return KX_OK;
    });
}

QString FolderOrNone(Platform::UserMedia kind)
{
    QString folder;
    return Succeeded(MediaFolder(kind, &folder)) ? folder : QString();
}

} // namespace

Result MusicFolder(QString* out) { return MediaFolder(Platform::UserMedia::Music, out); }
Result VideoFolder(QString* out) { return MediaFolder(Platform::UserMedia::Videos, out); }
Result PictureFolder(QString* out) { return MediaFolder(Platform::UserMedia::Pictures, out); }

Result PlaylistFolder(QString* out)
{
    return Guard([&]() -> Result {
        QString music;
        CheckResult(MusicFolder(&music));
        // With an empty music folder the names below would be looked up directly under the root,
        // as "/Playlists".
        if (!music.isEmpty()) {
            // The first folder that exists wins, so "Playlists" hides "My Playlists" when both are
            // there. With neither, the music folder itself is the answer.
            for (const char* name : {"/Playlists", "/My Playlists"}) {
                const QString folder = music + QLatin1String(name);
                if (QFileInfo(folder).isDir()) {
                    *out = folder;
                    return KX_OK;
                }
            }
        }
        *out = music;
        return KX_OK;
    });
}

QString GetMusicFolder() { return FolderOrNone(Platform::UserMedia::Music); }
QString GetVideoFolder() { return FolderOrNone(Platform::UserMedia::Videos); }
QString GetPictureFolder() { return FolderOrNone(Platform::UserMedia::Pictures); }

QString GetPlaylistFolder()
{
    QString folder;
    return Succeeded(PlaylistFolder(&folder)) ? folder : QString();
}

Result ZuneSetting(const char* name, QVariant* out)
{
    return Guard([&]() -> Result {
        // The user's settings file of that organisation and application, in
        // the config folder found by the same rule as user-dirs.dirs: Qt's
        // own would take a relative $XDG_CONFIG_HOME against the working
        // folder and keep the first folder it found for the whole process.
        std::string config;
        CheckResult(Platform::UserConfigFolder(&config));
        // The two parts are joined with no separator between them, so the config folder has to end
        // in one.
        QSettings settings(QFile::decodeName(config.c_str()) + QStringLiteral("Microsoft/Zune.conf"),
                           QSettings::IniFormat);
        // A file that is there but cannot be read is not "no settings": the
        // folders it names would go unlisted as if the user had none.
        if (settings.status() != QSettings::NoError)
            return EKX_FAILED;
        settings.beginGroup(QStringLiteral("Groveler"));
        *out = settings.value(QLatin1String(name));
        return KX_OK;
    });
}

Result ZuneSettingFolders(const Guid& kind, QStringList* out)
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
        // An unknown kind is not an error: it has no keys to read, and the list is emptied so that
        // no old entries remain.
        out->clear();
        return KX_OK;
    }
    return Guard([&]() -> Result {
        // Collected locally and handed over at the end, so a failure on the second key does not
        // leave half a list in `out`.
        QStringList folders;
        for (const char* key : {first, second}) {
            QVariant value;
            CheckResult(ZuneSetting(key, &value));
            // A key that is absent adds nothing, and a single text becomes a list of one. Two
            // monitored folders and one rip folder give three entries, the monitored ones first;
            // duplicates are kept.
            if (value.isValid())
                folders += value.toStringList();
        }
        *out = std::move(folders);
        return KX_OK;
    });
}

// An unreadable settings file looks the same as no folders here; a caller that must tell them
// apart needs ZuneSettingFolders.
QStringList GetZuneFolders(const Guid& kind)
{
    QStringList folders;
    return Succeeded(ZuneSettingFolders(kind, &folders)) ? folders : QStringList();
}

} // namespace Kx::FileSystem
