// The PC's own music library as a client of the engine sees it: songs the
// library first takes where they lie (a song a client adds by reference, the
// members of a playlist of the music folder listed before the library) are
// listed and grouped by the artist, album and title of their tags, in that
// session and in the next. The tags' reference is exiftool's reading of the
// fixtures: v23-basic.mp3 holds Basic Title / Basic Artist / Basic Album,
// v24-full.mp3 Full Title / Full Artist / Full Album.
#include "ContentHarness.h"

#include "QKxFiles.h"
#include "QKxLibraries.h"
#include "QKxPropId.h"
#include "QKxStorages.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Kx::App;

using namespace ContentTest;

namespace {

// Flag of an add: the file becomes an item where it lies.
constexpr quint32 kAddByReference = 0x100;
// Listing option: the library is read again from its folders.
constexpr quint32 kEnumRefresh = 0x1;
// The media properties the artist view groups by: artist, then album.
constexpr quint32 kArtistProperty = 224;
constexpr quint32 kAlbumProperty = 240;

// file name -> title, artist, album
using Listing = std::map<std::string, std::vector<std::string>>;
// artist -> album -> the titles of its songs, sorted
using Grouping = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

class LocalLibrary : public PlayerFixture {
protected:
    void SetUp() override { Start(false); }

    QString Song(const char* name) const { return Path(harness->Music() / "Songs" / name); }
    void CopySongs()
    {
        Copy("mp3/v23-basic.mp3", Song("basic.mp3"));
        Copy("mp3/v24-full.mp3", Song("full.mp3"));
    }

    // The child of `format` of the local music storage (known by its kind).
    std::unique_ptr<QKxObject> MusicChild(const QUuid& format)
    {
        QKxStorageList storages;
        EXPECT_EQ(api.getStorages(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
        std::string seen;
        for (QKxStorage* s : std::as_const(storages)) {
            seen += s->getName().toStdString() + " " + s->getFormat().toString().toStdString() + " " +
                    s->getType().toString().toStdString() + "; ";
            if (s->getFormat() != Q(KX_STORAGE_MUSIC) && s->getType() != Q(KX_STORAGE_MUSIC))
                continue;
            QKxObjectList children;
            EXPECT_EQ(api.enumObjects(s, 0, children), Kx::KX_OK);
            for (QKxObject* c : std::as_const(children)) {
                seen += "[" + c->getName().toStdString() + " " + c->getFormat().toString().toStdString() + "] ";
                if (c->getFormat() == format)
                    return std::unique_ptr<QKxObject>(api.createObject(c));
            }
        }
        ADD_FAILURE() << "no child " << format.toString().toStdString() << " among " << seen;
        return nullptr;
    }

    // The children of the local music storage's child of `format`, listed
    // with `options`; false when either cannot be had.
    bool ListMusicChild(const QUuid& format, quint32 options, QKxObjectList& out)
    {
        std::unique_ptr<QKxObject> child = MusicChild(format);
        return child && api.enumObjects(child.get(), options, out) == Kx::KX_OK;
    }

    // The songs of the music library, read again from its folders.
    Listing Listed()
    {
        Listing out;
        QKxObjectList songs;
        if (!ListMusicChild(Q(KX_FORMAT_MUSIC_LIBRARY), kEnumRefresh, songs))
            return out;
        for (QKxObject* o : std::as_const(songs)) {
            auto* song = qobject_cast<QKxMediaFile*>(o);
            if (song)
                out[song->getFileName().toStdString()] = {song->getTitle().toStdString(),
                                                          song->getArtist().toStdString(),
                                                          song->getAlbum().toStdString()};
        }
        return out;
    }

    static bool IsMediaKey(const QKxPropId* id, quint32 property)
    {
        return id && id->key().category == KX_CATEGORY_MEDIA && id->getId() == (property >> 4);
    }

    // The songs as the storage's artist-album view groups them.
    Grouping Grouped()
    {
        Grouping out;
        QKxObjectList list;
        if (!ListMusicChild(Q(KX_FORMAT_SMARTVIEW_LIBRARY), 0, list))
            return out;
        for (QKxObject* candidate : std::as_const(list)) {
            auto* view = qobject_cast<QKxSmartView*>(candidate);
            QKxPropIdList keys;
            if (!view || view->getViewPropIdList(keys) != Kx::KX_OK || keys.size() != 2
                || !IsMediaKey(keys.at(0), kArtistProperty) || !IsMediaKey(keys.at(1), kAlbumProperty))
                continue;
            QKxObjectList artists;
            EXPECT_EQ(api.enumObjects(view, 0, artists), Kx::KX_OK);
            for (QKxObject* artist : std::as_const(artists)) {
                QKxObjectList albums;
                EXPECT_EQ(api.enumObjects(artist, 0, albums), Kx::KX_OK);
                for (QKxObject* album : std::as_const(albums)) {
                    QKxObjectList tracks;
                    EXPECT_EQ(api.enumObjects(album, 0, tracks), Kx::KX_OK);
                    // A group without songs shows nothing, as in the
                    // application's artist tree.
                    if (tracks.isEmpty())
                        continue;
                    auto& titles = out[artist->getName().toStdString()][album->getName().toStdString()];
                    for (QKxObject* track : std::as_const(tracks)) {
                        auto* song = qobject_cast<QKxMediaFile*>(track);
                        titles.push_back(song ? song->getTitle().toStdString() : track->getName().toStdString());
                    }
                    std::sort(titles.begin(), titles.end());
                }
            }
            break;
        }
        return out;
    }

    // In this session (once the engine had the time a user would give it:
    // the library listed again until the tags show, within a bound) and in
    // the next, the songs are listed with their tags and grouped by them.
    void ExpectTagsInThisSessionAndTheNext()
    {
        const Listing listing{{"basic.mp3", {"Basic Title", "Basic Artist", "Basic Album"}},
                              {"full.mp3", {"Full Title", "Full Artist", "Full Album"}}};
        const Grouping grouping{{"Basic Artist", {{"Basic Album", {"Basic Title"}}}},
                                {"Full Artist", {{"Full Album", {"Full Title"}}}}};
        for (int session = 1; session <= 2; ++session) {
            SCOPED_TRACE(session);
            Listing listed;
            EXPECT_TRUE(KxTest::WaitUntil("the songs listed with their tags", [&] {
                listed = Listed();
                return listed == listing;
            }));
            EXPECT_EQ(listed, listing);
            EXPECT_EQ(Grouped(), grouping);
            ASSERT_EQ(api.Terminate(), Kx::KX_OK);
            ASSERT_EQ(api.Initialize(), Kx::KX_OK);
        }
    }
};

} // namespace

// A client adds tagged songs of the music folder by reference before the
// library was ever listed: each becomes an item where it lies and keeps its
// title, artist and album.
TEST_F(LocalLibrary, SongsAddedByReferenceKeepTheirTags)
{
    CopySongs();
    {
        // The client's objects go before its session ends.
        std::unique_ptr<QKxObject> library = MusicChild(Q(KX_FORMAT_MUSIC_LIBRARY));
        ASSERT_TRUE(library);
        for (const char* name : {"basic.mp3", "full.mp3"}) {
            SCOPED_TRACE(name);
            std::unique_ptr<QKxObject> made(api.createObject(Q(KX_TYPE_MUSIC_FILE)));
            auto* song = qobject_cast<QKxFile*>(made.get());
            ASSERT_TRUE(song);
            ASSERT_EQ(song->setFileName(QString::fromLatin1(name)), Kx::KX_OK);
            ASSERT_EQ(song->setFilePath(QFileInfo(Song(name)).path()), Kx::KX_OK);
            ASSERT_EQ(api.addObject(library.get(), song, kAddByReference), Kx::KX_OK);
        }
    }
    ExpectTagsInThisSessionAndTheNext();
}

// A playlist of the music folder names songs the library has not listed
// yet; its members are read first, then the library is listed and grouped.
TEST_F(LocalLibrary, SongsOfAPlaylistReadFirstKeepTheirTags)
{
    CopySongs();
    const QString lists = Path(harness->Music() / "Playlists");
    ASSERT_TRUE(QDir().mkpath(lists));
    Write(lists + "/Mix.m3u", ("#EXTM3U\n" + Song("basic.mp3") + "\n" + Song("full.mp3") + "\n").toUtf8());

    {
        // The client's objects go before its session ends.
        QKxObjectList found;
        ASSERT_TRUE(ListMusicChild(Q(KX_FORMAT_PLAYLIST_LIBRARY), kEnumRefresh, found));
        QKxObject* mix = nullptr;
        for (QKxObject* p : std::as_const(found)) {
            if (p->getName() == QLatin1String("Mix") || p->getName() == QLatin1String("Mix.m3u"))
                mix = p;
        }
        ASSERT_TRUE(mix);
        QKxObjectList members;
        ASSERT_EQ(api.enumObjects(mix, 0, members), Kx::KX_OK);
        EXPECT_EQ(members.size(), 2);
    }
    ExpectTagsInThisSessionAndTheNext();
}
