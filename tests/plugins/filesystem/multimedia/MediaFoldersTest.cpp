// The user's media folders, the playlist folder and the Zune folder lists,
// read from a scratch home whose settings the test writes.
#include "KxMediaFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstdlib>
#include <filesystem>

using namespace Kx::FileSystem;
using Kx::Guid;

namespace {

constexpr Guid kAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
constexpr Guid kVideo = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
constexpr Guid kImage = Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");
constexpr Guid kOther = Guid::FromString("{1ac099cb-3ba1-4f45-9eda-db5910d56330}");

// One home for the whole run: QSettings fixes its folder on first use.
class ScratchHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-media-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = QString::fromStdString(pattern);
        ::setenv("HOME", pattern.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
        ASSERT_TRUE(QDir().mkpath(root + "/config"));
    }
    void TearDown() override { QDir(root).removeRecursively(); }
    static QString root;
};
QString ScratchHome::root;
const auto* const g_home = ::testing::AddGlobalTestEnvironment(new ScratchHome());

void WriteUserDirs(const QString& text)
{
    QFile f(ScratchHome::root + "/config/user-dirs.dirs");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// The Zune settings as QSettings writes them; an empty map removes them.
void WriteZune(const QVariantMap& values)
{
    QSettings settings(QSettings::UserScope, QStringLiteral("Microsoft"), QStringLiteral("Zune"));
    settings.clear();
    settings.beginGroup(QStringLiteral("Groveler"));
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

} // namespace

TEST(MediaFolders, ShellFoldersFollowUserDirsAndNeedTheFolder)
{
    const QString home = ScratchHome::root;
    WriteUserDirs("XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_PICTURES_DIR=\"" + home + "/Photos\"\n");
    ASSERT_TRUE(QDir().mkpath(home + "/Tunes"));
    ASSERT_TRUE(QDir().mkpath(home + "/Videos"));
    EXPECT_EQ(GetMusicFolder(), home + "/Tunes");
    EXPECT_EQ(GetVideoFolder(), home + "/Videos"); // the default, no line for it
    // A folder that does not exist is no folder: never a fallback.
    EXPECT_EQ(GetPictureFolder(), QString());
    ASSERT_TRUE(QDir().mkpath(home + "/Photos"));
    EXPECT_EQ(GetPictureFolder(), home + "/Photos");
}

TEST(MediaFolders, PlaylistFolder)
{
    const QString home = ScratchHome::root;
    const QString music = home + "/Songs";
    WriteUserDirs("XDG_MUSIC_DIR=\"$HOME/Songs\"\n");
    EXPECT_EQ(GetPlaylistFolder(), QString()) << "no music folder";
    ASSERT_TRUE(QDir().mkpath(music));
    EXPECT_EQ(GetPlaylistFolder(), music) << "neither sub-folder";
    ASSERT_TRUE(QDir().mkpath(music + "/My Playlists"));
    EXPECT_EQ(GetPlaylistFolder(), music + "/My Playlists");
    ASSERT_TRUE(QDir().mkpath(music + "/Playlists"));
    EXPECT_EQ(GetPlaylistFolder(), music + "/Playlists") << "both: Playlists first";
    // Names are exact: another letter case is not the sub-folder.
    ASSERT_TRUE(QDir(music).rename("Playlists", "playlists"));
    EXPECT_EQ(GetPlaylistFolder(), music + "/My Playlists");
}

TEST(MediaFolders, ZuneFoldersByKind)
{
    WriteZune({});
    for (const Guid& kind : {kAudio, kVideo, kImage, kOther})
        EXPECT_TRUE(GetZuneFolders(kind).isEmpty());

    WriteZune({{"RipDirectory", "C:\\Users\\me\\Music\\Rip"}});
    ASSERT_TRUE(QFile::exists(ScratchHome::root + "/config/Microsoft/Zune.conf")) << "the user's own settings file";
    EXPECT_EQ(GetZuneFolders(kAudio), QStringList{"C:\\Users\\me\\Music\\Rip"}) << "as stored";
    EXPECT_TRUE(GetZuneFolders(kVideo).isEmpty());

    WriteZune({{"MonitoredAudioFolders", QStringList{"/a", "/b", "/a"}},
               {"RipDirectory", "/rip"},
               {"MonitoredVideoFolders", QStringList{"/v"}},
               {"VideoMediaFolder", "/vm"},
               {"MonitoredPhotoFolders", QStringList{"/p1", "/p2"}},
               {"PhotoMediaFolder", "/pm"}});
    EXPECT_EQ(GetZuneFolders(kAudio), (QStringList{"/a", "/b", "/a", "/rip"}));
    EXPECT_EQ(GetZuneFolders(kVideo), (QStringList{"/v", "/vm"}));
    EXPECT_EQ(GetZuneFolders(kImage), (QStringList{"/p1", "/p2", "/pm"}));
    EXPECT_TRUE(GetZuneFolders(kOther).isEmpty()) << "another kind, even with settings";
    EXPECT_TRUE(GetZuneFolders(Guid()).isEmpty());
}

// The settings are the user's own file whatever the process met first: a
// relative $XDG_CONFIG_HOME counts for nothing (never a file under the
// working folder), and a change of the variable is seen at the next call.
TEST(MediaFolders, ZuneSettingsComeFromTheUsersConfigFolder)
{
    WriteZune({{"RipDirectory", "/first"}});
    ASSERT_EQ(GetZuneFolders(kAudio), QStringList{"/first"});

    const QString root = ScratchHome::root;
    const auto writeConf = [](const QString& folder, const char* rip) {
        ASSERT_TRUE(QDir().mkpath(folder + "/Microsoft"));
        QFile f(folder + "/Microsoft/Zune.conf");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[Groveler]\nRipDirectory=") + rip + "\n");
    };
    writeConf(root + "/work/cfg", "/planted");
    writeConf(root + "/.config", "/home-default");
    writeConf(root + "/other", "/other");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root + "/work"));
    const struct {
        const char* configHome;
        QStringList expected;
    } cases[] = {
        {"cfg", {"/home-default"}},
        {"", {"/home-default"}},
        {nullptr, {"/other"}}, // an absolute one, below
    };
    for (const auto& c : cases) {
        const QByteArray value = c.configHome ? QByteArray(c.configHome) : (root + "/other").toUtf8();
        ::setenv("XDG_CONFIG_HOME", value.constData(), 1);
        EXPECT_EQ(GetZuneFolders(kAudio), c.expected) << "XDG_CONFIG_HOME=" << value.constData();
    }
    ::setenv("XDG_CONFIG_HOME", (root + "/config").toUtf8().constData(), 1);
    ASSERT_TRUE(QDir::setCurrent(before));
    EXPECT_EQ(GetZuneFolders(kAudio), QStringList{"/first"});
}
