// The PC's content as the PC-side views get it, through the real engine and
// the media-player connector over its stand-in player: playlists with their
// counts and sizes, videos, the artist tree, the applications of a media
// type and the refresh of the player's libraries.
#include "ContentHarness.h"

#include "LocalContentEnumerator.h"
#include "LocalContentEnumeratorArtist.h"
#include "LocalEnumerateApps.h"
#include "LocalRefreshContent.h"

#include "QKxFiles.h"
#include "QKxLibraries.h"
#include "QKxStorages.h"

#include <QSignalSpy>

#include <set>

using namespace Kx::App;

using namespace ContentTest;

namespace {

struct Row {
    QString name;
    int count;
    quint64 size;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name.toStdString() << " " << r.count << " " << r.size;
}

std::vector<Row> Rows(const ContentItemList& items)
{
    std::vector<Row> rows;
    for (const ContentItem& i : items)
        rows.push_back({i.name, static_cast<int>(i.fullCount), i.fullSize});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
    return rows;
}

// artist -> album -> the sizes of its tracks, smallest first
using Tree = std::map<std::string, std::map<std::string, std::vector<quint64>>>;
Tree treeOf(const ContentArtistItemList& artists)
{
    Tree tree;
    for (const ContentArtistItem& a : artists) {
        auto& albums = tree[a.artistName().toStdString()];
        for (int i = 0; i < a.albumIds().size(); ++i) {
            EXPECT_FALSE(a.albumId(i).isNull());
            auto& sizes = albums[a.albumName(i).toStdString()];
            for (quint64 size : a.albumContent().value(a.albumId(i)))
                sizes.push_back(size);
            std::sort(sizes.begin(), sizes.end());
        }
    }
    return tree;
}

// A playlist entry of an iTunes library file, of the tracks given.
QString ITunesPlaylist(const char* name, const char* id, std::initializer_list<int> tracks)
{
    QString xml = QStringLiteral("<dict><key>Name</key><string>%1</string><key>Playlist Persistent ID</key>"
                                 "<string>%2</string><key>Playlist Items</key><array>")
                      .arg(QLatin1String(name), QLatin1String(id));
    for (int track : tracks)
        xml += QStringLiteral("<dict><key>Track ID</key><integer>%1</integer></dict>").arg(track);
    return xml + QStringLiteral("</array></dict>\n");
}

class LocalContentRun : public PlayerFixture {
protected:
    std::unique_ptr<LocalContentEnumResult> Content(int kind, const QList<ToDeviceRule>& rules, bool activeOnly)
    {
        Receiver receiver;
        switch (kind) {
        case LocalContentEnumerator::kMusicPlaylists:
            content.enumMusicPlaylist(rules, activeOnly, receiver.forRequest());
            break;
        case LocalContentEnumerator::kPhotoAlbums:
            content.enumPhotoAlbums(rules, activeOnly, receiver.forRequest());
            break;
        default: content.enumVideo(rules, activeOnly, receiver.forRequest()); break;
        }
        content.runNextOperation(&api);
        return receiver.result<LocalContentEnumResult>();
    }
    std::unique_ptr<LocalContentEnumArtistResult> Artists(const QList<ToDeviceRule>& rules, bool activeOnly,
                                                          Receiver& receiver)
    {
        artists.enumMusicArtistAlbum(rules, activeOnly, receiver.forRequest());
        artists.runNextOperation(&api);
        return receiver.result<LocalContentEnumArtistResult>();
    }
    std::unique_ptr<LocalEnumerateAppsResult> Apps(const QUuid& type)
    {
        Receiver receiver;
        apps.enumerateApps(type, receiver.forRequest());
        apps.runNextOperation(&api);
        return receiver.result<LocalEnumerateAppsResult>();
    }

    LocalContentEnumerator content;
    LocalContentEnumeratorArtist artists;
    LocalEnumerateApps apps;
    LocalRefreshContent refresh;
};

class NoPlayer : public LocalContentRun {
protected:
    void SetUp() override { Start(false); }
};

// Both players hold the songs, each with a playlist of its own.
class TwoPlayers : public LocalContentRun {
protected:
    void SetUp() override { Start(true, true); }
};

// The iTunes library file holds, ahead of kITunesPlaylist, playlists whose
// persistent ids are no valid ids but read as the same value as another's:
// one whose first 16 digits are kITunesPlaylist's, one of no hex digit (read
// as zero) ahead of a valid playlist of the id 0000000000000000.
class OddITunesIds : public LocalContentRun {
protected:
    void SetUp() override
    {
        iTunesPlaylistsBefore = ITunesPlaylist("Long Decoy", "6C3D5B0F1A2E4D71FF", {3}) +
                                ITunesPlaylist("Text Decoy", "not-an-id-at-all", {2, 3}) +
                                ITunesPlaylist("Zero", "0000000000000000", {1});
        Start(true, true);
    }
};

// The Zune software installed (its uninstall key in the machine settings)
// with its folders in this home and no media player: two songs of the rip
// folder, tagged as exiftool reads them (Basic Artist / Basic Album and
// Full Artist / Full Album), and a playlist naming both, made before the
// engine starts.
class ZuneContent : public LocalContentRun {
protected:
    void SetUp() override { Start(false); }
    void PrepareEngine() override
    {
        const QString root = Path(harness->Install().Home().Root());
        const QString machine = root + "/zune-machine.conf";
        Write(machine, "[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zune]\nDisplayName=Zune\n");
        ::setenv("KX_MACHINE_CONFIG", QFile::encodeName(machine).constData(), 1);
        const QString rip = Path(harness->Home() / "Zune" / "Music");
        ASSERT_TRUE(QDir().mkpath(rip + "/Playlists"));
        ASSERT_TRUE(QDir().mkpath(Path(harness->Home() / "Zune" / "Pictures")));
        ASSERT_TRUE(QDir().mkpath(Path(harness->Home() / "Zune" / "Videos")));
        ASSERT_TRUE(QDir().mkpath(root + "/config/Microsoft"));
        Write(root + "/config/Microsoft/Zune.conf",
              ("[Groveler]\nRipDirectory=" + rip + "\nPhotoMediaFolder=" + Path(harness->Home() / "Zune" / "Pictures") +
               "\nVideoMediaFolder=" + Path(harness->Home() / "Zune" / "Videos") + "\n")
                  .toUtf8());
        basicPath = rip + "/Songs/basic.mp3";
        fullPath = rip + "/Songs/full.mp3";
        Copy("mp3/v23-basic.mp3", basicPath);
        Copy("mp3/v24-full.mp3", fullPath);
        Write(rip + "/Playlists/Mix.zpl", "<?zpl version=\"2.0\"?><smil><head><title>Mix</title></head><body><seq>"
                                          "<media src=\"" + basicPath.toUtf8() + "\"/><media src=\"" +
                                              fullPath.toUtf8() + "\"/></seq></body></smil>\n");
    }

    // The artist tree of the Zune storage once it is `expected`, as a user
    // opening the artist view again meanwhile would see it; the last tree
    // seen when the wait gives up.
    ::testing::AssertionResult ZuneArtistsBecome(const Tree& expected, Tree* seen)
    {
        return KxTest::WaitUntil("the Zune songs under the artists and albums of their tags", [&] {
            Receiver receiver;
            auto r = Artists({}, false, receiver);
            if (!r || r->status != Kx::KX_OK)
                return false;
            *seen = treeOf(r->mapArtists.value(Q(KX_FORMAT_ZUNE_STORAGE)));
            return *seen == expected;
        });
    }

    QString basicPath, fullPath;
};

} // namespace

// The player's playlists with their counts and sizes: an empty playlist is
// listed with 0, a playlist of videos and a generated playlist are not.
TEST_F(LocalContentRun, PlaylistsComeWithTheirCountsAndSizes)
{
    auto r = Content(LocalContentEnumerator::kMusicPlaylists, {}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
    EXPECT_EQ(r->resultType(), 9);
    ASSERT_EQ(r->mapItems.keys(), QList<QUuid>{Q(KX_FORMAT_WMP_STORAGE)});
    const std::vector<Row> expected{
        {QStringLiteral("Empty"), 0, 0},
        {QStringLiteral("Mix"), 2, SizeOf(SongPath("basic.mp3")) + SizeOf(SongPath("full.mp3"))}};
    EXPECT_EQ(Rows(r->mapItems.value(Q(KX_FORMAT_WMP_STORAGE))), expected);
    for (const ContentItem& item : r->mapItems.value(Q(KX_FORMAT_WMP_STORAGE)))
        EXPECT_FALSE(item.id.isNull()) << item.name.toStdString();
}

// Which libraries a run lists by the enabled rules and the flag: with the
// flag those of enabled rules only, without it the others only.
TEST_F(LocalContentRun, TheRulesAndTheFlagChooseTheLibraries)
{
    const QUuid music = Q(KX_TYPE_MUSIC_FILE);
    struct Case {
        const char* what;
        QList<ToDeviceRule> rules;
        bool activeOnly;
        bool listed;
    };
    const Case cases[] = {
        {"no rule, active only", {}, true, false},
        {"enabled rule, active only", {PlayerRule(music)}, true, true},
        {"enabled rule, the others", {PlayerRule(music)}, false, false},
        {"disabled rule, the others", {PlayerRule(music, false)}, false, true},
        {"disabled rule, active only", {PlayerRule(music, false)}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Content(LocalContentEnumerator::kMusicPlaylists, c.rules, c.activeOnly);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
        EXPECT_EQ(r->mapItems.contains(Q(KX_FORMAT_WMP_STORAGE)), c.listed);
    }
}

// Videos: one row each with its size, under the title its file carries;
// a clip without a title is listed under the object's name.
TEST_F(LocalContentRun, VideosWithoutATitleAreListedUnderTheirName)
{
    auto r = Content(LocalContentEnumerator::kVideos, {}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
    EXPECT_EQ(r->resultType(), 11);
    const std::vector<Row> expected{{QStringLiteral("Video Title"), 1, SizeOf(videoPath)},
                                    {QStringLiteral("untitled.3gp"), 1, SizeOf(untitledPath)}};
    EXPECT_EQ(Rows(r->mapItems.value(Q(KX_FORMAT_WMP_STORAGE))), expected);
}

// The artist tree is read from the view grouped by exactly (artist, album):
// of the player's grouping views, the (genre, artist, album) one is not
// taken. Its artists are those of the tags of the player's songs, each with
// its albums and their tracks' sizes; an artist whose only item is a video
// has no sized music track and is left out.
TEST_F(LocalContentRun, ArtistsComeFromTheArtistAlbumViewOnly)
{
    const QString songs = Path(harness->Music() / "made");
    const QString one = MakeTagged(songs + "/one.mp3", "Alpha", "First", "One");
    const QString two = MakeTagged(songs + "/two.mp3", "Alpha", "First", "Two");
    const QString three = MakeTagged(songs + "/three.mp3", "Alpha", "Second", "Three");
    const QString clip = MakeTagged(Path(harness->Videos() / "clip.mp4"), "Gamma", "Clips", "Clip");
    AddToCollection({one, two, three, clip});

    std::map<std::string, bool> taken;
    ForEachPlayerChild(KX_FORMAT_SMARTVIEW_LIBRARY, 0, [&](QKxObject* v) {
        if (auto* view = qobject_cast<QKxSmartView*>(v))
            taken[view->getName().toStdString()] = LocalContentEnumeratorArtist::isArtistAlbumView(view);
    });
    EXPECT_EQ(taken, (std::map<std::string, bool>{
                         {"By Media artist", true}, {"By Media genre", false}, {"Recent items smart view", false}}));

    Receiver receiver;
    QSignalSpy reported(receiver.get(), &ProgressInterface::enumArtistAlbumProgress);
    auto r = Artists({}, false, receiver);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
    EXPECT_FALSE(r->bRefreshActiveRulesOnly);
    ASSERT_EQ(r->mapArtists.keys(), QList<QUuid>{Q(KX_FORMAT_WMP_STORAGE)});

    auto sorted = [](std::vector<quint64> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const Tree expected{
        {"Alpha", {{"First", sorted({SizeOf(one), SizeOf(two)})}, {"Second", {SizeOf(three)}}}},
        {"Basic Artist", {{"Basic Album", {SizeOf(SongPath("basic.mp3")), SizeOf(SongPath("second.mp3"))}}}},
        {"Full Artist", {{"Full Album", {SizeOf(SongPath("full.mp3"))}}}},
    };
    const ContentArtistItemList listed = r->mapArtists.value(Q(KX_FORMAT_WMP_STORAGE));
    EXPECT_EQ(treeOf(listed), expected);
    // Each artist is reported once, as soon as it is built.
    ContentArtistItemList emitted;
    for (const QList<QVariant>& signal : std::as_const(reported)) {
        EXPECT_EQ(signal.at(0).toUuid(), Q(KX_FORMAT_WMP_STORAGE));
        emitted << signal.at(1).value<ContentArtistItem>();
    }
    EXPECT_EQ(treeOf(emitted), expected);
    EXPECT_EQ(emitted.size(), listed.size());

    // Listing again (the music view refreshed) gives the same tree.
    for (int run = 2; run <= 3; ++run) {
        Receiver again;
        auto next = Artists({}, false, again);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, Kx::KX_OK) << "run " << run << ": " << CodeName(next->status);
        EXPECT_EQ(treeOf(next->mapArtists.value(Q(KX_FORMAT_WMP_STORAGE))), expected) << "run " << run;
    }

    // The library's files carry the tags themselves: a song's title, artist,
    // album and length as the parsers read them.
    bool seen = false;
    ForEachPlayerChild(KX_FORMAT_MEDIA_LIBRARY, 0, [&](QKxObject* f) {
        auto* song = qobject_cast<QKxMediaFile*>(f);
        if (!song || song->getName() != u"three.mp3")
            return;
        seen = true;
        EXPECT_EQ(song->getTitle(), u"Three");
        EXPECT_EQ(song->getArtist(), u"Alpha");
        EXPECT_EQ(song->getAlbum(), u"Second");
        EXPECT_GT(song->getDuration(), 0u);
    });
    EXPECT_TRUE(seen);
}

// The music selection lists the player's playlists before its artists: the
// songs a playlist names, first met through the playlist, still come under
// the artist and album of their tags, as the songs no playlist names do.
TEST_F(LocalContentRun, SongsOfAPlaylistListedFirstKeepTheirArtists)
{
    auto lists = Content(LocalContentEnumerator::kMusicPlaylists, {}, false);
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->status, Kx::KX_OK) << CodeName(lists->status);
    Receiver receiver;
    auto r = Artists({}, false, receiver);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
    const Tree expected{
        {"Basic Artist", {{"Basic Album", {SizeOf(SongPath("basic.mp3")), SizeOf(SongPath("second.mp3"))}}}},
        {"Full Artist", {{"Full Album", {SizeOf(SongPath("full.mp3"))}}}},
    };
    EXPECT_EQ(treeOf(r->mapArtists.value(Q(KX_FORMAT_WMP_STORAGE))), expected);
}

// A playlist read first that names, besides a song of good tags (twice), an
// empty file, a song whose tag is damaged, a text under a song's name and a
// file that is gone: the odd files cost neither the read nor the good song
// its artist and album.
TEST_F(LocalContentRun, OddMembersOfAPlaylistListedFirstFailNothing)
{
    const QString lists = Path(harness->Music() / "lists");
    const QString loose = Path(harness->Music() / "loose");
    ASSERT_TRUE(QDir().mkpath(loose));
    const QString good = loose + "/good.mp3", empty = loose + "/empty.mp3", damaged = loose + "/damaged.mp3",
                  text = loose + "/notes.mp3", gone = loose + "/gone.mp3";
    ASSERT_TRUE(QFile::copy(SongPath("full.mp3"), good));
    Write(empty, {});
    QFile in(SongPath("basic.mp3"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    ASSERT_GT(bytes.size(), 400);
    for (int i = 10; i < 400; ++i) // the tag's frames, past its header
        bytes[i] = static_cast<char>(0xFF ^ i);
    Write(damaged, bytes);
    Write(text, "just some words, no sound");
    Write(lists + "/Odd.wpl", Wpl("Odd", {good, good, empty, damaged, text, gone}));
    AddToCollection({lists + "/Odd.wpl"});

    auto read = Content(LocalContentEnumerator::kMusicPlaylists, {}, false);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, Kx::KX_OK) << CodeName(read->status);
    const std::vector<Row> rows = Rows(read->mapItems.value(Q(KX_FORMAT_WMP_STORAGE)));
    const auto odd = std::find_if(rows.begin(), rows.end(), [](const Row& row) { return row.name == "Odd"; });
    ASSERT_NE(odd, rows.end()) << ::testing::PrintToString(rows);
    EXPECT_GT(odd->count, 0);
    Receiver receiver;
    auto r = Artists({}, false, receiver);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
    Tree tree = treeOf(r->mapArtists.value(Q(KX_FORMAT_WMP_STORAGE)));
    const Tree::mapped_type full{{"Full Album", {SizeOf(good), SizeOf(SongPath("full.mp3"))}}};
    const Tree::mapped_type basic{{"Basic Album", {SizeOf(SongPath("basic.mp3")), SizeOf(SongPath("second.mp3"))}}};
    EXPECT_EQ(tree["Full Artist"], full);
    EXPECT_EQ(tree["Basic Artist"], basic) << "the damaged copy keeps no tag of it";
}

// The Zune playlists are listed before the artists: the songs the playlist
// names, first met as its members, come under the artist and album of their
// tags, in that session and in the next.
TEST_F(ZuneContent, SongsOfAPlaylistListedFirstKeepTheirArtists)
{
    auto lists = Content(LocalContentEnumerator::kMusicPlaylists, {}, false);
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->status, Kx::KX_OK) << CodeName(lists->status);
    const std::vector<Row> mix{{QStringLiteral("Mix"), 2, SizeOf(basicPath) + SizeOf(fullPath)}};
    ASSERT_EQ(Rows(lists->mapItems.value(Q(KX_FORMAT_ZUNE_STORAGE))), mix);
    const Tree expected{
        {"Basic Artist", {{"Basic Album", {SizeOf(basicPath)}}}},
        {"Full Artist", {{"Full Album", {SizeOf(fullPath)}}}},
    };
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        Tree seen;
        EXPECT_TRUE(ZuneArtistsBecome(expected, &seen));
        EXPECT_EQ(seen, expected);
        ASSERT_EQ(api.Terminate(), Kx::KX_OK);
        ASSERT_EQ(api.Initialize(), Kx::KX_OK);
    }
}

// With both players present the playlists of each come with their counts
// and sizes: the iTunes playlist's members are read from its library file
// (in a new engine session too, whose playlist objects come from the
// engine's records).
TEST_F(TwoPlayers, EachPlayersPlaylistsComeWithTheirCounts)
{
    const std::vector<Row> own{{QString::fromLatin1(kITunesPlaylist), 2,
                                SizeOf(SongPath("basic.mp3")) + SizeOf(SongPath("full.mp3"))}};
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        auto r = Content(LocalContentEnumerator::kMusicPlaylists, {}, false);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
        EXPECT_EQ(Rows(r->mapItems.value(Q(KX_FORMAT_ITUNES_STORAGE))), own);
        EXPECT_EQ(Rows(r->mapItems.value(Q(KX_FORMAT_WMP_STORAGE))).size(), 2u) << "Mix and Empty";
        ASSERT_EQ(api.Terminate(), Kx::KX_OK);
        ASSERT_EQ(api.Initialize(), Kx::KX_OK);
    }
}

// A playlist whose persistent id is no valid id is left out, and never
// lends its members to the valid playlist of the same value: each listed
// playlist counts its own members, in a new engine session too.
TEST_F(OddITunesIds, EachPlaylistCountsItsOwnMembers)
{
    const std::vector<Row> expected{
        {QString::fromLatin1(kITunesPlaylist), 2, SizeOf(SongPath("basic.mp3")) + SizeOf(SongPath("full.mp3"))},
        {QStringLiteral("Zero"), 1, SizeOf(SongPath("basic.mp3"))},
    };
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        auto r = Content(LocalContentEnumerator::kMusicPlaylists, {}, false);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
        EXPECT_EQ(Rows(r->mapItems.value(Q(KX_FORMAT_ITUNES_STORAGE))), expected);
        ASSERT_EQ(api.Terminate(), Kx::KX_OK);
        ASSERT_EQ(api.Initialize(), Kx::KX_OK);
    }
}

// The library file changes between engine sessions, whose playlist objects
// come from the engine's records: a playlist keeps its persistent id under a
// new place in the file and lists its new members, and one whose id is gone
// from the file is listed no more; none lists another playlist's members.
TEST_F(TwoPlayers, PlaylistsFollowTheLibraryFileAcrossSessions)
{
    const QString file = Path(harness->Music() / "iTunes" / "iTunes Music Library.xml");
    auto rewrite = [&](const QString& playlists) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString xml = QString::fromUtf8(f.readAll());
        f.close();
        xml.truncate(xml.indexOf(QStringLiteral("<key>Playlists</key>")));
        Write(file, (xml + QStringLiteral("<key>Playlists</key>\n<array>\n") + playlists +
                     QStringLiteral("</array>\n</dict>\n</plist>\n"))
                        .toUtf8());
    };
    const quint64 basic = SizeOf(SongPath("basic.mp3")), full = SizeOf(SongPath("full.mp3")),
                  second = SizeOf(SongPath("second.mp3"));
    const QString mix = QString::fromLatin1(kITunesPlaylist);
    const struct {
        QString playlists; // the file's playlists for the session; empty: as made
        std::vector<Row> expected;
    } sessions[] = {
        {{}, {{mix, 2, basic + full}}},
        {ITunesPlaylist("Other", "1111111111111111", {1, 2}) +
             ITunesPlaylist(kITunesPlaylist, "6C3D5B0F1A2E4D71", {3}),
         {{mix, 1, second}, {"Other", 2, basic + full}}},
        {ITunesPlaylist("Other", "1111111111111111", {1, 2}) + ITunesPlaylist("Third", "2222222222222222", {3}),
         {{"Other", 2, basic + full}, {"Third", 1, second}}},
    };
    int session = 0;
    for (const auto& s : sessions) {
        SCOPED_TRACE(++session);
        if (!s.playlists.isEmpty())
            rewrite(s.playlists);
        auto r = Content(LocalContentEnumerator::kMusicPlaylists, {}, false);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
        EXPECT_EQ(Rows(r->mapItems.value(Q(KX_FORMAT_ITUNES_STORAGE))), s.expected);
        ASSERT_EQ(api.Terminate(), Kx::KX_OK);
        ASSERT_EQ(api.Initialize(), Kx::KX_OK);
    }
}

// A cancelled artist run says so; with the flag and no enabled rule the
// run ends at once, empty.
TEST_F(LocalContentRun, ArtistRunsEndEarlyWhenCancelledOrWithoutRules)
{
    Receiver cancelled;
    cancelled.get()->onCancel();
    auto r = Artists({}, false, cancelled);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Kx::EKX_CANCELLED) << CodeName(r->status);
    EXPECT_TRUE(r->mapArtists.isEmpty());

    Receiver none;
    r = Artists({}, true, none);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Kx::KX_OK);
    EXPECT_TRUE(r->mapArtists.isEmpty());
    EXPECT_TRUE(r->bRefreshActiveRulesOnly);
}

// The applications of a media type are the library storages that hold it.
TEST_F(LocalContentRun, ApplicationsOfAMediaTypeAreTheStoragesHoldingIt)
{
    const struct {
        const Kx::Guid& type;
        QList<QUuid> expected;
    } cases[] = {
        {KX_TYPE_MUSIC_FILE, {Q(KX_FORMAT_WMP_STORAGE)}},
        {KX_TYPE_VIDEO_FILE, {Q(KX_FORMAT_WMP_STORAGE)}},
        {KX_TYPE_IMAGE_FILE, {}},
    };
    for (const auto& c : cases) {
        auto r = Apps(Q(c.type));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, Kx::KX_OK);
        EXPECT_EQ(r->lstAppIDs, c.expected) << Q(c.type).toString().toStdString();
    }
}

// Refresh: with active rules only and none enabled nothing is refreshed;
// otherwise every library of the player's storage is.
TEST_F(LocalContentRun, RefreshTouchesThePlayersLibrariesUnlessNoRuleAsks)
{
    const QList<QUuid> types{Q(KX_TYPE_MUSIC_FILE), Q(KX_TYPE_VIDEO_FILE)};
    struct Case {
        bool activeOnly;
        QList<ToDeviceRule> rules;
        QList<int> kinds;
    };
    const Case cases[] = {
        {true, {}, {}},
        {true, {PlayerRule(Q(KX_TYPE_MUSIC_FILE), false)}, {}},
        {false, {}, {1, 2}},
        // Active only: the first playlist library of the rule's storage.
        {true, {PlayerRule(Q(KX_TYPE_MUSIC_FILE))}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.activeOnly);
        Receiver receiver;
        QSignalSpy refreshed(receiver.get(), &ProgressInterface::storageRefreshed);
        refresh.refreshStorages(types, c.rules, c.activeOnly, receiver.forRequest());
        refresh.runNextOperation(&api);
        auto r = receiver.result<LocalRefreshContentResult>();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
        QList<int> kinds;
        for (const QList<QVariant>& s : std::as_const(refreshed))
            kinds << static_cast<int>(s.at(0).value<ELibraryType>());
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, c.kinds);
    }
}

// With no media player configured every run ends with code 0 and nothing.
TEST_F(NoPlayer, EveryRunEndsEmptyWithCodeZero)
{
    for (int kind : {LocalContentEnumerator::kMusicPlaylists, LocalContentEnumerator::kPhotoAlbums,
                     LocalContentEnumerator::kVideos}) {
        auto r = Content(kind, {}, false);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, Kx::KX_OK) << kind;
        EXPECT_TRUE(r->mapItems.isEmpty()) << kind;
    }
    Receiver receiver;
    auto a = Artists({}, false, receiver);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, Kx::KX_OK);
    EXPECT_TRUE(a->mapArtists.isEmpty());
    for (const Kx::Guid* type : {&KX_TYPE_MUSIC_FILE, &KX_TYPE_IMAGE_FILE, &KX_TYPE_VIDEO_FILE}) {
        auto apps = Apps(Q(*type));
        ASSERT_TRUE(apps);
        EXPECT_EQ(apps->status, Kx::KX_OK);
        EXPECT_TRUE(apps->lstAppIDs.isEmpty());
    }
    Receiver refreshed;
    refresh.refreshStorages({Q(KX_TYPE_MUSIC_FILE)}, {}, false, refreshed.forRequest());
    refresh.runNextOperation(&api);
    auto rr = refreshed.result<LocalRefreshContentResult>();
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->status, Kx::KX_OK);
}

// Tags that are hard on the views: wildcards of a text match, slashes and
// dots, and names that differ only in case. Every track lands exactly once:
// names differing in the case of ASCII letters are one artist (the name
// first met), in other letters two.
TEST_F(LocalContentRun, ArtistTreeKeepsEveryTrackWhateverItsTags)
{
    const QString songs = Path(harness->Music() / "hard");
    struct Song {
        const char *file, *artist, *album;
    };
    const Song tagged[] = {{"b1.mp3", "Beta", "One"}, {"b2.mp3", "beta", "one"}, {"p1.mp3", "50%", "A_B"},
                           {"p2.mp3", "500", "AxB"},  {"s1.mp3", "AC/DC", "../.."}, {"u1.mp3", "Ölja", "Ä"},
                           {"u2.mp3", "ölja", "ä"}};
    QStringList files;
    for (const Song& t : tagged)
        files << MakeTagged(songs + "/" + t.file, t.artist, t.album, t.file);
    AddToCollection(files);

    Receiver receiver;
    auto r = Artists({}, false, receiver);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
    // ASCII case folded: which of "Beta" and "beta" names the artist is not fixed.
    auto folded = [](QString s) {
        for (QChar& c : s)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() - u'A' + u'a');
        return s.toStdString();
    };
    std::map<std::string, std::map<std::string, std::multiset<quint64>>> tree;
    for (const ContentArtistItem& a : r->mapArtists.value(Q(KX_FORMAT_WMP_STORAGE)))
        for (int i = 0; i < a.albumIds().size(); ++i)
            for (quint64 size : a.albumContent().value(a.albumId(i)))
                tree[folded(a.artistName())][folded(a.albumName(i))].insert(size);
    const auto size = [&](int i) { return SizeOf(files.at(i)); };
    const decltype(tree) expected{
        {"50%", {{"a_b", {size(2)}}}},
        {"500", {{"axb", {size(3)}}}},
        {"ac/dc", {{"../..", {size(4)}}}},
        {"basic artist", {{"basic album", {SizeOf(SongPath("basic.mp3")), SizeOf(SongPath("second.mp3"))}}}},
        {"beta", {{"one", {size(0), size(1)}}}},
        {"full artist", {{"full album", {SizeOf(SongPath("full.mp3"))}}}},
        {"Ölja", {{"Ä", {size(5)}}}},
        {"ölja", {{"ä", {size(6)}}}},
    };
    EXPECT_EQ(tree, expected);
}
