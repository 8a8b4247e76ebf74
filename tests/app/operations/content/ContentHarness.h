#pragma once
// The PC content suites' engine: the application's harness with the parser
// plug-ins and the media-player connector, whose stand-in player holds a
// small collection made before the engine starts: three songs, two videos
// and playlist files of each kind the lists must tell apart. The player's
// media library lists its files with the tags the parsers read from them.
#include "ChangeEnumHarness.h"
#include "KxMediaFixtures.h"
#include "KxMediaPlayer.h"
#include "QKxStorages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <filesystem>
#include <map>
#include <string>

namespace ContentTest {

using namespace ChangeEnumTest;

inline std::string Fixture(const char* relative)
{
    return std::string(KX_FIXTURES "/") + relative;
}

class PlayerFixture : public ::testing::Test {
protected:
    // Songs and videos of the collection: file name to fixture.
    static const std::map<std::string, const char*>& Songs()
    {
        static const std::map<std::string, const char*> songs{
            {"basic.mp3", "mp3/v23-basic.mp3"}, {"full.mp3", "mp3/v24-full.mp3"}, {"second.mp3", "mp3/v23-basic.mp3"}};
        return songs;
    }

    void SetUp() override { Start(true); }

    // The harness; with `withPlayer` a player whose collection is made here,
    // with `withITunes` also an iTunes library of the same songs.
    void Start(bool withPlayer, bool withITunes = false)
    {
        RunnerTest::EnsureApplication();
        KxTest::AppEngineHarness::Extras extras;
        extras.parsers = true;
        extras.mediaPlayer = withPlayer;
        extras.iTunes = withITunes;
        harness = std::make_unique<KxTest::AppEngineHarness>(BuiltPrograms(), extras);
        ASSERT_TRUE(harness->Ready());
        if (withPlayer)
            MakeCollection();
        if (withITunes)
            MakeITunesLibrary();
        PrepareEngine();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(api.Initialize(), Kx::KX_OK);
    }
    // What a suite sets up before the engine starts (programs it finds
    // installed, their settings and collections).
    virtual void PrepareEngine() {}
    void TearDown() override
    {
        if (api.session() != 0) {
            EXPECT_EQ(api.Terminate(), Kx::KX_OK);
        }
        harness.reset();
    }

    QString Path(const std::filesystem::path& p) const { return QString::fromStdString(p.string()); }
    QString SongPath(const std::string& name) const { return Path(harness->Music() / "songs" / name); }

    void Copy(const char* fixture, const QString& to)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(Fixture(fixture)), to)) << fixture;
        ASSERT_TRUE(QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner));
    }
    void Write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QByteArray Wpl(const QString& title, const QStringList& sources, bool smart = false)
    {
        QByteArray text = "<?wpl version=\"1.0\"?><smil><head><title>" + title.toUtf8() + "</title>";
        if (smart)
            text += "<smartPlaylist version=\"2.0.0.0\"><querySet><query><mediaType>audio</mediaType></query>"
                    "</querySet></smartPlaylist>";
        text += "</head><body><seq>";
        for (const QString& s : sources)
            text += "<media src=\"" + s.toUtf8() + "\"/>";
        return text + "</seq></body></smil>";
    }

    void MakeCollection()
    {
        for (const auto& [name, fixture] : Songs())
            Copy(fixture, SongPath(name));
        videoPath = Path(harness->Videos() / "video.mp4");
        untitledPath = Path(harness->Videos() / "untitled.3gp");
        Copy("mp4/video.mp4", videoPath);
        Copy("mp4/video.3gp", untitledPath);
        const QString lists = Path(harness->Music() / "lists");
        ASSERT_TRUE(QDir().mkpath(lists));
        Write(lists + "/Mix.wpl", Wpl("Mix", {SongPath("basic.mp3"), SongPath("full.mp3")}));
        Write(lists + "/Empty.wpl", Wpl("Empty", {}));
        Write(lists + "/Clips.wpl", Wpl("Clips", {videoPath}));
        Write(lists + "/Auto.wpl", Wpl("Auto", {SongPath("basic.mp3")}, true));

        QStringList files;
        for (const auto& [name, fixture] : Songs())
            files << SongPath(name);
        files << videoPath << untitledPath;
        for (const char* list : {"Mix", "Empty", "Clips", "Auto"})
            files << lists + "/" + list + ".wpl";
        AddToCollection(files);
    }

    // The iTunes library file, where the machine configuration names the
    // program: the songs of the collection as tracks 1 to 3 and the playlist
    // kITunesPlaylist of tracks 1 and 2 (basic.mp3, full.mp3).
    static constexpr char kITunesPlaylist[] = "Harbour Mix";
    // Further playlists of the library file (their <dict> entries), ahead
    // of kITunesPlaylist; set before Start.
    QString iTunesPlaylistsBefore;
    void MakeITunesLibrary()
    {
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                     "<key>Application Version</key><string>9.2.1</string>\n<key>Tracks</key>\n<dict>\n");
        int track = 0;
        for (const auto& [name, fixture] : Songs())
            xml += QStringLiteral("<key>%1</key><dict><key>Track ID</key><integer>%1</integer><key>Name</key>"
                                  "<string>%2</string><key>Location</key><string>file://localhost%3</string></dict>\n")
                       .arg(++track)
                       .arg(QString::fromStdString(name),
                            QString::fromLatin1(QUrl::toPercentEncoding(SongPath(name), "/")));
        xml += QStringLiteral("</dict>\n<key>Playlists</key>\n<array>\n") + iTunesPlaylistsBefore;
        xml += QStringLiteral("<dict><key>Name</key><string>%1</string><key>Playlist Persistent ID</key>"
                              "<string>6C3D5B0F1A2E4D71</string><key>Playlist Items</key><array>"
                              "<dict><key>Track ID</key><integer>1</integer></dict>"
                              "<dict><key>Track ID</key><integer>2</integer></dict></array></dict>\n"
                              "</array>\n</dict>\n</plist>\n")
                   .arg(QLatin1String(kITunesPlaylist));
        const QString library = Path(harness->Music() / "iTunes");
        ASSERT_TRUE(QDir().mkpath(library));
        Write(library + "/iTunes Music Library.xml", xml.toUtf8());
        const QString config = Path(harness->Install().Home().Root() / "machine.conf");
        Write(config, "[SOFTWARE\\Apple%20Computer%2C%20Inc.\\iTunes]\nProgramFolder=iTunes\\\\\n");
        ::setenv("KX_MACHINE_CONFIG", QFile::encodeName(config).constData(), 1);
    }

    // Hands the files to the player's media collection.
    void AddToCollection(const QStringList& files)
    {
        std::shared_ptr<Kx::MediaPlayer::Player> player;
        ASSERT_EQ(Kx::MediaPlayer::Player::Open(Path(harness->MediaPlayerFolder()), &player), Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        ASSERT_EQ(player->GetMediaCollection(&media), Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::Media> item;
        for (const QString& file : files)
            ASSERT_EQ(media->Add(file, &item), Kx::MediaPlayer::kOk) << file.toStdString();
    }

    // A one-second song (or, for a name ending in ".mp4", a clip with
    // sound) tagged by ffmpeg with the artist, album and title given.
    static QString MakeTagged(const QString& path, const char* artist, const char* album, const char* title)
    {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        std::vector<std::string> args{"-v", "error", "-y"};
        if (path.endsWith(u".mp4"))
            args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1"});
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
        if (path.endsWith(u".mp3"))
            args.insert(args.end(), {"-c:a", "libmp3lame", "-id3v2_version", "3"});
        else
            args.insert(args.end(), {"-c:v", "mpeg4", "-c:a", "aac", "-shortest"});
        args.insert(args.end(), {"-metadata", std::string("artist=") + artist, "-metadata",
                                 std::string("album=") + album, "-metadata", std::string("title=") + title,
                                 path.toStdString()});
        KxTest::RunTool("ffmpeg", args);
        return path;
    }

    // Hands every child of the player storage's libraries of `format`
    // (listed with `flags`) to `visit`.
    template <class Visit>
    void ForEachPlayerChild(const Kx::Guid& format, quint32 flags, Visit visit)
    {
        Kx::App::QKxStorageList storages;
        ASSERT_EQ(api.getStorages(Q(Kx::App::KX_ID_LOCAL_COMPUTER), Q(Kx::App::KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
        for (Kx::App::QKxStorage* s : std::as_const(storages)) {
            if (s->getFormat() != Q(Kx::App::KX_FORMAT_WMP_STORAGE))
                continue;
            Kx::App::QKxObjectList libraries;
            ASSERT_EQ(api.enumObjects(s, flags, libraries), Kx::KX_OK);
            for (Kx::App::QKxObject* l : std::as_const(libraries)) {
                if (l->getFormat() != Q(format))
                    continue;
                Kx::App::QKxObjectList children;
                ASSERT_EQ(api.enumObjects(l, flags, children), Kx::KX_OK);
                for (Kx::App::QKxObject* c : std::as_const(children))
                    visit(c);
            }
        }
    }

    static quint64 SizeOf(const QString& path) { return static_cast<quint64>(QFileInfo(path).size()); }

    std::unique_ptr<KxTest::AppEngineHarness> harness;
    Kx::App::QKxApi api;
    QString videoPath, untitledPath;
};

// A rule of the media player's library for a media type.
inline Kx::App::ToDeviceRule PlayerRule(const QUuid& type, bool enabled = true)
{
    Kx::App::ToDeviceRule rule(true);
    rule.setEnabled(enabled);
    rule.setLibraryId(Q(Kx::App::KX_FORMAT_WMP_STORAGE));
    rule.setLibraryType(type);
    return rule;
}

} // namespace ContentTest
