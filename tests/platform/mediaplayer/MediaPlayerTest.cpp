// The player's operations over a library in a folder of the test's own.
#include "KxMediaPlayer.h"
#include "KxMediaPlayerStore.h"
#include "KxMediaPlayerWpl.h"
#include "KxScopedEnv.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <latch>
#include <thread>
#include <optional>
#include <string>

using namespace Kx::MediaPlayer;

namespace {

using KxTest::ScopedEnv;

// Runs the player against real files in a temporary folder that is made anew for each test. A test
// writes media or playlist files, opens a player on the folder, takes a collection from it and
// checks codes and contents through the returned objects. Opening a second player on the same
// folder is how the tests tell what reached the library file from what was only in memory. The
// last test needs no folder and calls the playlist parser directly.
class MediaPlayerTest : public ::testing::Test {
protected:
    QString Folder() const { return QString::fromStdString(m_dir.Path().string()); }
    // Makes the parent folders first, so names such as "lists/Road.wpl" work. The file is closed
    // on return, so its bytes are on disk before the path is used. Failures are reported with
    // EXPECT, as ASSERT cannot be used in a function that returns a value.
    QString Write(const QString& name, const QByteArray& bytes = "x")
    {
        const QString path = Folder() + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    }
    // Makes a new player at each call, with nothing shared but the folder. On failure the test is
    // marked failed and the pointer may be null.
    std::shared_ptr<Player> Open()
    {
        std::shared_ptr<Player> player;
        EXPECT_EQ(Player::Open(Folder(), &player), kOk);
        return player;
    }
    static std::vector<QString> Urls(const std::shared_ptr<Playlist>& list)
    {
        // Stays negative if GetCount fails without setting it, so the loop does not run and the
        // result is empty.
        int32_t n = -1;
        EXPECT_EQ(list->GetCount(&n), kOk);
        std::vector<QString> out;
        for (int32_t i = 0; i < n; ++i) {
            std::shared_ptr<Media> m;
            EXPECT_EQ(list->GetItem(i, &m), kOk);
            QString url;
            EXPECT_EQ(m->GetSourceUrl(&url), kOk);
            out.push_back(url);
        }
        return out;
    }

    KxTest::TempDir m_dir;
};

} // namespace

TEST_F(MediaPlayerTest, AbsentUnlessTheEnvironmentOrASettingNamesAFolder)
{
    // Declared before the variables that point into it, so they are put back before the folder
    // goes. Both settings locations lie in here, which keeps the settings of the machine's real
    // user out of the result.
    KxTest::TempDir config;
    ScopedEnv home("XDG_CONFIG_HOME", config.Path().string());
    ScopedEnv machine("KX_MACHINE_CONFIG", (config.Path() / "machine.conf").string());
    std::shared_ptr<Player> player;
    {
        // Clears the variable, so that only the settings can name a folder.
        ScopedEnv none(kFolderEnv, std::nullopt);
        QString why;
        EXPECT_EQ(Player::Create(&player, &why), kNotAvailable);
        EXPECT_FALSE(player);
        EXPECT_FALSE(why.isEmpty());
        // The user's setting names it.
        QDir().mkpath(QString::fromStdString((config.Path() / "Halvern").string()));
        QFile conf(QString::fromStdString((config.Path() / "Halvern" / "Kestrix.conf").string()));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(("[General]\nMediaPlayerFolder=" + m_dir.Path().string() + "\n").c_str());
        conf.close();
        // The same call failed a moment ago. It has to read the settings again rather than keep
        // the first answer.
        EXPECT_EQ(Player::Create(&player), kOk);
        EXPECT_TRUE(player);
    }
    {
        // The setting still names a good folder, so the error shows that the variable wins and
        // that a bad value does not fall back to the setting.
        ScopedEnv named(kFolderEnv, (m_dir.Path() / "missing").string());
        EXPECT_EQ(Player::Create(&player), kBadFolder);
    }
    {
        // A damaged library file: refused, with the reason.
        ScopedEnv named(kFolderEnv, m_dir.Path().string());
        Write(kStoreFileName, "KXMP\x01\x00\x00\x00\x05");
        QString why;
        EXPECT_EQ(Player::Create(&player, &why), kFileOpenFailed);
        EXPECT_TRUE(why.contains(kStoreFileName)) << why.toStdString();
    }
}

TEST_F(MediaPlayerTest, MediaCollectionAddsQueriesAndRemovesAndKeepsItInTheFile)
{
    const QString song = Write("music/Song One.mp3");
    const QString picture = Write("pictures/p.jpg");
    auto player = Open();
    std::shared_ptr<MediaCollection> media;
    ASSERT_EQ(player->GetMediaCollection(&media), kOk);

    std::shared_ptr<Media> item;
    EXPECT_EQ(media->Add(Folder() + "/music/none.mp3", &item), kNotFound);
    // A relative path is refused even though that file exists below the library's folder.
    EXPECT_EQ(media->Add("music/Song One.mp3", &item), kBadArgument);
    ASSERT_EQ(media->Add(song, &item), kOk);
    QString text;
    EXPECT_EQ(item->GetName(&text), kOk);
    // The name is the file name without folder or extension; the space stays.
    EXPECT_EQ(text, "Song One");
    EXPECT_EQ(item->GetItemInfo("MediaType", &text), kOk);
    EXPECT_EQ(text, "audio");
    EXPECT_EQ(item->GetItemInfo("Artist", &text), kBadArgument);
    ASSERT_EQ(media->Add(song, &item), kOk); // already there: the same one item
    // From here on item is the picture, which the removals below rely on.
    ASSERT_EQ(media->Add(picture, &item), kOk);

    std::shared_ptr<Playlist> all;
    ASSERT_EQ(media->GetAll(&all), kOk);
    // Two entries in the order they were added: the second Add of the song made no new one.
    EXPECT_EQ(Urls(all), (std::vector<QString>{song, picture}));
    std::shared_ptr<Playlist> named;
    ASSERT_EQ(media->GetByName("p", &named), kOk);
    EXPECT_EQ(Urls(named), std::vector<QString>{picture});
    std::shared_ptr<Media> none;
    // The list has one entry, so index 1 is just past the end.
    EXPECT_EQ(named->GetItem(1, &none), kBadArgument);

    // Another player on the folder sees what was saved; removing with the
    // file deletes it, removing again finds nothing.
    auto again = Open();
    std::shared_ptr<MediaCollection> media2;
    ASSERT_EQ(again->GetMediaCollection(&media2), kOk);
    ASSERT_EQ(media2->GetAll(&all), kOk);
    EXPECT_EQ(Urls(all).size(), 2u);
    // The item came from the first player's collection, so the second must find the entry by what
    // the item says, not by which object it is.
    ASSERT_EQ(media2->Remove(*item, true), kOk);
    EXPECT_FALSE(QFile::exists(picture));
    EXPECT_EQ(media2->Remove(*item, true), kNotFound);
    // This player is a temporary that is gone after the statement, so the collection must keep
    // alive what it needs.
    ASSERT_EQ(Open()->GetMediaCollection(&media), kOk);
    ASSERT_EQ(media->GetAll(&all), kOk);
    EXPECT_EQ(Urls(all), std::vector<QString>{song});
}

TEST_F(MediaPlayerTest, AnAddThatCannotBeSavedChangesNothing)
{
    const QString song = Write("a.mp3");
    // Opened while the place of the library file is still free, since LoadStoreFile refuses a
    // folder there.
    auto player = Open();
    // A folder where the library file would go: the save fails.
    ASSERT_TRUE(QDir().mkpath(Folder() + "/" + kStoreFileName));
    std::shared_ptr<MediaCollection> media;
    ASSERT_EQ(player->GetMediaCollection(&media), kOk);
    std::shared_ptr<Media> item;
    EXPECT_EQ(media->Add(song, &item), kFileWriteFailed);
    std::shared_ptr<Playlist> all;
    // Asks the same collection again: the entry must not stay in memory when the file could not
    // take it.
    ASSERT_EQ(media->GetAll(&all), kOk);
    EXPECT_TRUE(Urls(all).empty());
}

TEST_F(MediaPlayerTest, PlaylistsAreThePlaylistFilesOfTheLibrary)
{
    const QString a = Write("m/a.mp3"), b = Write("m/b.mp3");
    // Three kinds of source: relative with backslashes, absolute, and empty. From "lists", the
    // first leads up and over to m/a.mp3; the empty one is dropped, which leaves two entries. The
    // title differs from the file name on purpose, to show which one names the playlist.
    const QString wpl = Write("lists/Road.wpl", "<?wpl version=\"1.0\"?><smil><head><title>On the road</title></head>"
                                                "<body><seq><media src=\"..\\m\\a.mp3\"/><media src=\"" +
                                                    b.toUtf8() + "\"/><media src=\"\"/></seq></body></smil>");
    auto player = Open();
    std::shared_ptr<MediaCollection> media;
    ASSERT_EQ(player->GetMediaCollection(&media), kOk);
    std::shared_ptr<Media> item;
    // The playlist goes last, so item holds it for the type check below.
    for (const QString& path : {a, b, wpl})
        ASSERT_EQ(media->Add(path, &item), kOk);
    QString type;
    EXPECT_EQ(item->GetItemInfo("MediaType", &type), kOk);
    EXPECT_EQ(type, "playlist");

    std::shared_ptr<PlaylistCollection> playlists;
    ASSERT_EQ(player->GetPlaylistCollection(&playlists), kOk);
    std::shared_ptr<PlaylistArray> array;
    // Found by the file's base name, not by its title "On the road".
    ASSERT_EQ(playlists->GetByName("Road", &array), kOk);
    int32_t n = 0;
    ASSERT_EQ(array->GetCount(&n), kOk);
    ASSERT_EQ(n, 1);
    std::shared_ptr<Playlist> road;
    ASSERT_EQ(array->Item(0, &road), kOk);
    // The failed call must leave road as it was, because the next line still reads the first
    // playlist through it.
    EXPECT_EQ(array->Item(1, &road), kBadArgument);
    EXPECT_EQ(Urls(road), (std::vector<QString>{a, b}));

    // A new name is kept in the library; removal keeps the file.
    ASSERT_EQ(road->PutName("Trip"), kOk);
    // A new player knows the name only from the library file, so finding "Trip" proves that it was
    // saved.
    ASSERT_EQ(Open()->GetPlaylistCollection(&playlists), kOk);
    ASSERT_EQ(playlists->GetByName("Trip", &array), kOk);
    ASSERT_EQ(array->GetCount(&n), kOk);
    ASSERT_EQ(n, 1);
    ASSERT_EQ(array->Item(0, &road), kOk);
    ASSERT_EQ(playlists->Remove(*road), kOk);
    // Both songs are still in the library; the array counts playlists alone.
    ASSERT_EQ(playlists->GetAll(&array), kOk);
    ASSERT_EQ(array->GetCount(&n), kOk);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(QFile::exists(wpl));
}

TEST_F(MediaPlayerTest, NewMediaAndNewPlaylistReadFilesOutsideTheLibrary)
{
    const QString a = Write("m/a.mp3");
    // Nothing exists at this source path. Reading a playlist does not require its entries to
    // exist.
    const QString wpl = Write("l/x.wpl", "<smil><body><seq><media src=\"/abs/one.wma\"/></seq></body></smil>");
    auto player = Open();
    std::shared_ptr<Media> item;
    ASSERT_EQ(player->NewMedia(a, &item), kOk);
    QString text;
    EXPECT_EQ(item->GetName(&text), kOk);
    EXPECT_EQ(text, "a");
    EXPECT_EQ(player->NewMedia("", &item), kBadArgument);

    std::shared_ptr<Playlist> list;
    // With no name given and no title in the file, the file's base name is used.
    ASSERT_EQ(player->NewPlaylist("", wpl, &list), kOk);
    EXPECT_EQ(list->GetName(&text), kOk);
    EXPECT_EQ(text, "x");
    EXPECT_EQ(Urls(list), std::vector<QString>{"/abs/one.wma"});

    // A missing file, a broken or foreign document and a kind of file that is not read each have
    // their own code. A folder counts as the last kind.
    struct Case {
        QString path;
        Code code;
    } cases[] = {
        {Folder() + "/l/missing.wpl", kNotFound},
        {Write("l/broken.wpl", "<smil><body>"), kBadPlaylist},
        {Write("l/other.wpl", "<html/>"), kBadPlaylist},
        {Write("l/list.m3u", "a.mp3\n"), kNotSupported},
        {Folder() + "/l", kNotSupported},
    };
    for (const Case& c : cases)
        EXPECT_EQ(player->NewPlaylist("", c.path, &list), c.code) << c.path.toStdString();
}

// A playlist of the library is read from its file when first asked; threads
// that ask at once each see it read once.
TEST_F(MediaPlayerTest, APlaylistAskedFromSeveralThreadsAtOnceIsReadOnce)
{
    // The 200 sources give indexes 0 to 199 and name files that do not exist.
    QByteArray body = "<smil><body><seq>";
    for (int i = 0; i < 200; ++i)
        body += "<media src=\"m/" + QByteArray::number(i) + ".mp3\"/>";
    const QString wpl = Write("Many.wpl", body + "</seq></body></smil>");
    auto player = Open();
    std::shared_ptr<MediaCollection> media;
    ASSERT_EQ(player->GetMediaCollection(&media), kOk);
    std::shared_ptr<Media> item;
    ASSERT_EQ(media->Add(wpl, &item), kOk);
    std::shared_ptr<PlaylistCollection> playlists;
    ASSERT_EQ(player->GetPlaylistCollection(&playlists), kOk);

    // A list that has been read has no first read left to race for, so each round fetches it anew.
    for (int round = 0; round < 20; ++round) {
        std::shared_ptr<PlaylistArray> array;
        ASSERT_EQ(playlists->GetAll(&array), kOk);
        std::shared_ptr<Playlist> list;
        ASSERT_EQ(array->Item(0, &list), kOk);
        // The count must match the number of threads: with fewer arrivals they would all wait for
        // ever.
        std::latch start(4);
        int32_t counts[4] = {};
        std::vector<std::thread> threads;
        // The capture refers to the array element itself, not to the loop variable, so it stays
        // valid in later turns. Each thread writes only its own slot and needs no lock.
        for (int32_t& count : counts)
            threads.emplace_back([&] {
                start.arrive_and_wait();
                EXPECT_EQ(list->GetCount(&count), kOk);
                std::shared_ptr<Media> last;
                // The last entry is missing if a thread sees a list still being filled.
                EXPECT_EQ(list->GetItem(199, &last), kOk);
                QString name;
                EXPECT_EQ(list->GetName(&name), kOk);
            });
        // All threads are joined before the first ASSERT below, since leaving with one still
        // joinable would end the process.
        for (auto& t : threads)
            t.join();
        // A second read that appended its entries would show as 400.
        for (int32_t count : counts)
            ASSERT_EQ(count, 200) << "round " << round;
    }
}

// A change the library file could not hold is refused before anything is
// written: the library keeps loading, as it was.
TEST_F(MediaPlayerTest, ANameTooLongForTheLibraryFileIsRefusedAndTheLibraryStillLoads)
{
    const QString wpl = Write("Road.wpl", "<smil/>");
    auto player = Open();
    std::shared_ptr<MediaCollection> media;
    ASSERT_EQ(player->GetMediaCollection(&media), kOk);
    std::shared_ptr<Media> item;
    ASSERT_EQ(media->Add(wpl, &item), kOk);
    std::shared_ptr<PlaylistCollection> playlists;
    ASSERT_EQ(player->GetPlaylistCollection(&playlists), kOk);
    std::shared_ptr<PlaylistArray> array;
    ASSERT_EQ(playlists->GetAll(&array), kOk);
    std::shared_ptr<Playlist> road;
    ASSERT_EQ(array->Item(0, &road), kOk);

    // Each letter is one byte in UTF-8, so this is exactly one byte over the limit.
    EXPECT_EQ(road->PutName(QString(static_cast<qsizetype>(kMaxTextBytes) + 1, u'a')), kBadArgument);
    QString name;
    EXPECT_EQ(road->GetName(&name), kOk);
    // The refused name must not stay in memory either.
    EXPECT_EQ(name, "Road");
    std::shared_ptr<Player> again;
    // Called directly rather than through Open(), so that a library that does not load stops the
    // test before the null player is used.
    ASSERT_EQ(Player::Open(Folder(), &again), kOk);
    ASSERT_EQ(again->GetPlaylistCollection(&playlists), kOk);
    ASSERT_EQ(playlists->GetByName("Road", &array), kOk);
    int32_t n = 0;
    ASSERT_EQ(array->GetCount(&n), kOk);
    EXPECT_EQ(n, 1);
}

// A playlist is a shallow document: one nested deeper than any playlist is
// refused as soon as the reader gets that deep, in the title as in the
// body, and the title keeps the text of its inner elements.
TEST(MediaPlayerWpl, ADocumentNestedDeeperThanAPlaylistIsRefused)
{
    WplContent content;
    ASSERT_EQ(ParseWpl("<smil><head><title>On <b>the</b> road</title></head><body><seq><media src=\"/a.mp3\"/>"
                       "</seq></body></smil>",
                       "/p/x.wpl", &content),
              kOk);
    // The text is gathered in document order across the inner element: "On ", "the", " road".
    EXPECT_EQ(content.title, "On the road");
    EXPECT_EQ(content.sources, QStringList{"/a.mp3"});
    for (const char* at : {"<body><seq>", "<head><title>"}) {
        QByteArray open, close;
        // Each opened element is closed again, so the document is well formed and only its depth
        // can be the reason for refusal.
        for (int i = 0; i < 5000; ++i) {
            open += "<a>";
            close.prepend("</a>");
        }
        // The second character tells the two openings apart: b for body, h for head. It picks the
        // closing tags that match.
        const QByteArray doc = QByteArray("<smil>") + at + open + close + (at[1] == 'b' ? "</seq></body>" : "</title></head>") +
                               "</smil>";
        EXPECT_EQ(ParseWpl(doc, "/p/x.wpl", &content), kBadPlaylist) << at;
    }
}
