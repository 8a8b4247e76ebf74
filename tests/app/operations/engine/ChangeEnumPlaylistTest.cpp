// A selected playlist of the media player's library, followed through the
// real engine: the playlist library's change log names the playlist, its
// tracks are read from the playlist itself, and tracks the phone already
// holds (same file name and size) are set apart. The re-checks of earlier
// lists (the artist/album view's items, a change list after a transfer)
// ask the same phone.
#include "ChangeEnumDatabase.h"
#include "ChangeEnumHarness.h"

#include "KxCommonOperationsAccess.h"
#include "KxMediaPlayer.h"
#include "QKxPropId.h"
#include "QKxSearch.h"
#include "QKxStorages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace Kx::App;

using namespace ChangeEnumTest;

namespace {

std::string Fixture(const char* relative) { return std::string(KX_MP3_FIXTURES "/") + relative; }

class PlaylistChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        RunnerTest::EnsureApplication();
        KxTest::AppEngineHarness::Extras extras;
        extras.mediaPlayer = true;
        harness = std::make_unique<KxTest::AppEngineHarness>(BuiltPrograms(), extras);
        ASSERT_TRUE(harness->Ready());
        MakeCollection();
        ASSERT_TRUE(harness->MakePhone("p1", {"--path", "sim:playlists", "--no-contacts", "--no-icon"}));
        // The phone holds one of the playlist's tracks already: same name,
        // same bytes.
        ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "basic.mp3",
                                          KxTest::FileBytes(SongPath("basic.mp3").toStdString())));
        ASSERT_EQ(api.Initialize(), Kx::KX_OK);
        ASSERT_TRUE(WaitForPhoneStorage(api, Q(KX_SERVICE_MULTIMEDIA), "the phone's media storages listed", &phoneId));
        ASSERT_NO_FATAL_FAILURE(ReadPhoneIn());
        ASSERT_NO_FATAL_FAILURE(FindPlayerIds());
        LetTheSecondEnd();
    }
    void TearDown() override
    {
        if (api.session() != 0) {
            EXPECT_EQ(api.Terminate(), Kx::KX_OK);
        }
        harness.reset();
    }

    QString SongPath(const std::string& name) const
    {
        return QString::fromStdString((harness->Music() / "songs" / name).string());
    }
    void MakeCollection()
    {
        const std::map<std::string, const char*> songs{
            {"basic.mp3", "v23-basic.mp3"}, {"full.mp3", "v24-full.mp3"}, {"other.mp3", "cbr.mp3"}};
        ASSERT_TRUE(QDir().mkpath(SongPath("").chopped(1)));
        for (const auto& [name, fixture] : songs)
            ASSERT_TRUE(QFile::copy(QString::fromStdString(Fixture(fixture)), SongPath(name))) << fixture;
        const QString mix = QString::fromStdString((harness->Music() / "Mix.wpl").string());
        QFile wpl(mix);
        ASSERT_TRUE(wpl.open(QIODevice::WriteOnly));
        const QByteArray text = "<?wpl version=\"1.0\"?><smil><head><title>Mix</title></head><body><seq>"
                                "<media src=\"" + SongPath("basic.mp3").toUtf8() + "\"/><media src=\""
                                + SongPath("full.mp3").toUtf8() + "\"/></seq></body></smil>";
        ASSERT_EQ(wpl.write(text), text.size());
        wpl.close();

        std::shared_ptr<Kx::MediaPlayer::Player> player;
        ASSERT_EQ(Kx::MediaPlayer::Player::Open(QString::fromStdString(harness->MediaPlayerFolder().string()), &player),
                  Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        ASSERT_EQ(player->GetMediaCollection(&media), Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::Media> item;
        for (const QString& file : {SongPath("basic.mp3"), SongPath("full.mp3"), SongPath("other.mp3"), mix})
            ASSERT_EQ(media->Add(file, &item), Kx::MediaPlayer::kOk) << file.toStdString();
    }
    // The phone check searches the engine's record of the phone, which a
    // listing of the phone fills: the phone's own change enumeration (run
    // here as the application runs it when the phone comes) reads the
    // phone's music in. Without it the record is empty and every track
    // looks new.
    void ReadPhoneIn()
    {
        FromDeviceRule music(true);
        music.setEnabled(true);
        music.setLibraryType(Q(KX_TYPE_MUSIC_FILE));
        music.setFolderLibraryType(Q(KX_STORAGE_MUSIC));
        DeviceChangeEnumerator phone;
        Receiver receiver;
        phone.enumerateChanges(phoneId, Q(KX_TYPE_MUSIC_FILE), receiver.forRequest(), music);
        phone.runNextOperation(&api);
        const auto r = receiver.result<DeviceChangelogResult>();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
    }
    // The player's playlist "Mix" and the ids and sizes of its songs, read
    // in through the engine (which logs them).
    void FindPlayerIds()
    {
        QKxStorageList storages;
        ASSERT_EQ(api.getStorages(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
        for (QKxStorage* s : std::as_const(storages)) {
            if (s->getFormat() != Q(KX_FORMAT_WMP_STORAGE))
                continue;
            QKxObjectList libraries;
            ASSERT_EQ(api.enumObjects(s, 1, libraries), Kx::KX_OK);
            for (QKxObject* library : std::as_const(libraries)) {
                QKxObjectList children;
                ASSERT_EQ(api.enumObjects(library, 1, children), Kx::KX_OK);
                for (QKxObject* c : std::as_const(children)) {
                    if (library->getFormat() == Q(KX_FORMAT_PLAYLIST_LIBRARY) && c->getName() == "Mix")
                        mixId = c->getOid();
                    quint64 size = 0;
                    if (c->getType() == Q(KX_TYPE_MUSIC_FILE)
                        && KxCommonAccess::readUInt64(c, KxCommonAccess::fileSizeKey(), size) == Kx::KX_OK) {
                        QString name;
                        EXPECT_EQ(KxCommonAccess::readString(c, KxCommonAccess::fileNameKey(), name), Kx::KX_OK);
                        songs.insert(name, {c->getOid(), size});
                    }
                }
            }
        }
        ASSERT_FALSE(mixId.isNull()) << "the player's playlist is listed";
        ASSERT_TRUE(songs.contains("basic.mp3") && songs.contains("full.mp3")) << songs.keys().join(", ").toStdString();
    }
    ToDeviceRule MixRule(quint64 anchor = 0) const
    {
        ToDeviceRule rule(true);
        rule.setEnabled(true);
        rule.setLibraryId(Q(KX_FORMAT_WMP_STORAGE));
        rule.setLibraryType(Q(KX_TYPE_MUSIC_FILE));
        rule.setMusicIds({mixId});
        rule.setAnchor(anchor);
        return rule;
    }
    QStringList NamesOf(const TransferItem& items) const
    {
        EXPECT_EQ(items.m_lstItemIDs.size(), items.m_lstItemSizes.size());
        QStringList names;
        for (qsizetype i = 0; i < items.m_lstItemIDs.size(); ++i)
            for (auto it = songs.cbegin(); it != songs.cend(); ++it)
                if (it->first == items.m_lstItemIDs.at(i))
                    names << QStringLiteral("%1:%2").arg(it.key()).arg(items.m_lstItemSizes.value(i) == it->second);
        names.sort();
        return names;
    }
    // The phone's object of a song, found by its file name.
    QUuid PhoneSongId(const QString& name)
    {
        QKxStorageList storages;
        EXPECT_EQ(api.getStorages(phoneId, Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
        for (QKxStorage* s : std::as_const(storages)) {
            if (s->getType() != Q(KX_STORAGE_MUSIC))
                continue;
            QKxSearchRules rules;
            QKxObjectList hits;
            EXPECT_EQ(rules.addRule(QKxSearchRules::kEqual, QKxPropId(KX_CATEGORY_FILE, 16), name), Kx::KX_OK);
            if (s->searchObjects(&rules, hits) == Kx::KX_OK && !hits.isEmpty())
                return hits.first()->getOid();
        }
        return {};
    }
    TransferItem Items(const QStringList& names) const
    {
        TransferItem items;
        for (const QString& name : names) {
            items.m_lstItemIDs.append(songs.value(name).first);
            items.m_lstItemSizes.append(songs.value(name).second);
        }
        return items;
    }

    std::unique_ptr<KxTest::AppEngineHarness> harness;
    QKxApi api;
    QUuid phoneId;
    QUuid mixId;
    // The player's songs by file name: id and size.
    QMap<QString, std::pair<QUuid, quint64>> songs;
    LocalChangeEnumerator enumerator;
};

// A playlist selected in a rule of the player's library comes back as its
// tracks, each with its size and file name, under the playlist's id; the
// track the phone holds by name and size is set apart.
TEST_F(PlaylistChanges, ASelectedPlaylistIsExpandedIntoTheTracksThePhoneLacks)
{
    Receiver receiver;
    enumerator.enumerateChanges(phoneId, Q(KX_TYPE_MUSIC_FILE), {MixRule()}, receiver.forRequest());
    enumerator.runNextOperation(&api);
    const auto r = receiver.result<LocalChangelogResult>();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
    EXPECT_EQ(r->uidSelectedApp, Q(KX_FORMAT_WMP_STORAGE));
    ASSERT_TRUE(r->mapItemsAdd.contains(mixId)) << r->mapItemsAdd.size();
    EXPECT_EQ(NamesOf(r->mapItemsAdd.value(mixId)), QStringList{"full.mp3:1"}) << "with its size";
    EXPECT_EQ(r->mapFileNameItem.value(songs.value("full.mp3").first), "full.mp3");
    EXPECT_EQ(r->setFoundItems, QSet<QUuid>{songs.value("basic.mp3").first}) << "basic.mp3 is on the phone";
    EXPECT_FALSE(r->mapFileNameItem.contains(songs.value("basic.mp3").first));
    EXPECT_NE(r->nnLastAnchor, 0u);
}

// The re-checks: the artist/album view keeps the items the phone still
// holds and sets apart the others; a change list keeps the items the
// phone lacks and sets apart the others.
TEST_F(PlaylistChanges, RechecksAskThePhoneWhatItHolds)
{
    {
        Receiver receiver;
        enumerator.enumerateArtistAlbumChanges(Q(KX_FORMAT_WMP_STORAGE), phoneId, Items({"basic.mp3", "full.mp3"}),
                                               receiver.forRequest());
        enumerator.runNextOperation(&api);
        const auto r = receiver.result<LocalChangelogResult>();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
        EXPECT_EQ(r->resultType(), 6);
        EXPECT_EQ(NamesOf(r->stTransferItem), QStringList{"basic.mp3:1"}) << "still on the phone";
        EXPECT_EQ(r->setFoundItems, QSet<QUuid>{songs.value("full.mp3").first}) << "no longer on the phone";
    }
    {
        Receiver receiver;
        const MapIdString_t names{{songs.value("basic.mp3").first, "basic.mp3"},
                                  {songs.value("full.mp3").first, "full.mp3"}};
        enumerator.updateChangelog(phoneId, Q(KX_TYPE_MUSIC_FILE), names,
                                   {{mixId, Items({"basic.mp3", "full.mp3"})}}, receiver.forRequest());
        enumerator.runNextOperation(&api);
        const auto r = receiver.result<LocalChangelogResult>();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
        EXPECT_EQ(r->resultType(), 7);
        EXPECT_EQ(NamesOf(r->mapItemsAdd.value(mixId)), QStringList{"full.mp3:1"});
        EXPECT_EQ(r->setFoundItems, QSet<QUuid>{songs.value("basic.mp3").first});
    }
    {
        // The engine cannot read its record of the phone (another process
        // holds the database file locked): the re-check ends with the
        // engine's code and hands out no list, rather than offering every
        // item again.
        sqlite3* db = ChangeEnumDb::OpenHolding(harness->Home().parent_path(), quuidToGuid(PhoneSongId("basic.mp3")),
                                                SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db) << "the database file keeping the phone's songs";
        ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        Receiver receiver;
        QSignalSpy failed(receiver.get(), &ProgressInterface::failed);
        enumerator.updateChangelog(phoneId, Q(KX_TYPE_MUSIC_FILE), {{songs.value("full.mp3").first, "full.mp3"}},
                                   {{mixId, Items({"full.mp3"})}}, receiver.forRequest());
        enumerator.runNextOperation(&api);
        EXPECT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const auto r = receiver.result<LocalChangelogResult>();
        ASSERT_TRUE(r);
        EXPECT_TRUE(Kx::Failed(r->status)) << CodeName(r->status);
        EXPECT_TRUE(r->mapItemsAdd.isEmpty());
        EXPECT_TRUE(r->setFoundItems.isEmpty());
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toInt(), r->status);
    }
}

} // namespace
