// The music models: the artist view's rows, selection and totals, the
// artist enumeration and its change log, and the artists' transfer logs
// through a finished transfer into the phone's settings file and back.
#include "DeviceSettings.h"
#include "GuiMusicModelDevice.h"
#include "GuiMusicModelLocal.h"
#include "KxCommonOperations.h"
#include "MediaModelTestSupport.h"

#include "KxTestTempDir.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <functional>
#include <utility>

using namespace Kx::App;

namespace {

using namespace MediaModelTest;

const QUuid kItunes = guidToQUuid(KX_FORMAT_ITUNES_STORAGE);
const QUuid kMusicType = guidToQUuid(KX_TYPE_MUSIC_FILE);

struct AlbumSpec {
    uchar id;
    const char* name;
    QList<std::pair<uchar, quint64>> tracks;
};

// An artist with these albums; the tracks in `copied` are logged as on the
// phone already (every album gets a log when any track is copied).
ContentArtistItem Artist(uchar id, const char* name, const QList<AlbumSpec>& albums, const QSet<uchar>& copied = {})
{
    QList<QUuid> ids;
    QList<QString> names;
    ContentArtistItem::AlbumContent content;
    ContentArtistItem::TransferLog log;
    for (const AlbumSpec& album : albums) {
        ids.append(Id(album.id));
        names.append(QString::fromLatin1(album.name));
        ContentArtistItem::TrackSizes tracks;
        ContentArtistItem::TrackLog trackLog;
        for (const auto& [track, size] : album.tracks) {
            tracks.insert(Id(track), size);
            trackLog.insert(Id(track), copied.contains(track));
        }
        content.insert(Id(album.id), tracks);
        if (!copied.isEmpty())
            log.insert(Id(album.id), trackLog);
    }
    ContentArtistItem artist;
    artist.setContent(QString::fromLatin1(name), Id(id), ids, names, content);
    artist.setTransferLog(log);
    return artist;
}

// Artist A: album A1 (tracks 0x61 100, 0x62 200), album A2 (0x63 300).
// Artist B: album B1 (0x64 400, 0x65 500), both already on the phone.
ContentArtistItem ArtistA()
{
    return Artist(0x50, "Artist A", {{0x51, "Album A1", {{0x61, 100}, {0x62, 200}}}, {0x52, "Album A2", {{0x63, 300}}}});
}

ContentArtistItem ArtistB()
{
    return Artist(0x53, "Artist B", {{0x54, "Album B1", {{0x64, 400}, {0x65, 500}}}}, {0x64, 0x65});
}

void DeliverArtists(GuiMusicModelLocal& model, const QMap<QUuid, ContentArtistItemList>& artists,
                    bool activeRulesOnly = false)
{
    auto* result = new LocalContentEnumArtistResult;
    result->mapArtists = artists;
    result->bRefreshActiveRulesOnly = activeRulesOnly;
    Deliver(model.artistProgress(), result);
}

// One artist reported while the artist enumeration runs.
void DeliverArtistProgress(GuiMusicModelLocal& model, const QUuid& source, const ContentArtistItem& artist)
{
    ProgressInterface* pi = model.artistProgress()->progressInterface();
    ASSERT_NE(pi, nullptr);
    emit pi->enumArtistAlbumProgress(source, artist);
    pi->release();
}

// The artist album change log: the tracks it found on the phone.
void DeliverArtistChangelog(GuiMusicModelLocal& model, const QList<uchar>& tracks)
{
    auto* result = new LocalChangelogResult(6);
    for (uchar track : tracks) {
        result->stTransferItem.m_lstItemIDs.append(Id(track));
        result->stTransferItem.m_lstItemSizes.append(0);
    }
    Deliver(model.artistProgress(), result);
}

QList<bool> RowFlags(const GuiMusicModelLocal& model)
{
    QList<bool> flags;
    for (int row = 0; row < model.rowCount(); ++row)
        flags.append(model.data(model.index(row), GuiModelRoles::Selection).toBool());
    return flags;
}

QStringList Titles(const GuiMusicModelLocal& model)
{
    QStringList titles;
    for (int row = 0; row < model.rowCount(); ++row)
        titles.append(model.data(model.index(row), GuiModelRoles::Title).toString());
    return titles;
}

QList<quintptr> RowValues(const GuiMusicModelLocal& model)
{
    QList<quintptr> values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.index(row).internalId());
    return values;
}

class MusicModel : public Fixture {
protected:
    // The PC-side model on iTunes with one playlist and artists A and B,
    // the rule on.
    std::unique_ptr<GuiMusicModelLocal> MakeMusic(TransferRulesContainer* container = nullptr)
    {
        auto model = MakeLocal<GuiMusicModelLocal>(kItunes, {Item(1, {10, 20})}, container);
        DeliverArtists(*model, {{kItunes, {ArtistA(), ArtistB()}}});
        return model;
    }

    // The iTunes music rule, enabled, listing these albums.
    void StoreRule(const QList<QUuid>& albums)
    {
        ToDeviceRule rule;
        rule.setLibraryType(kMusicType);
        rule.setLibraryId(kItunes);
        rule.setEnabled(true);
        rule.setAlbumIds(albums);
        rules.setToDeviceRule(rule);
    }
};

// Rows: 0 Artist A, 1 Album A1, 2 Album A2, 3 Artist B, 4 Album B1.
TEST_F(MusicModel, ArtistViewRowsCarryPackedValuesAndAlbumAmounts)
{
    auto model = MakeMusic();
    model->openSelectionView();
    model->setArtistModelType(true);
    ASSERT_EQ(model->rowCount(), 5);
    EXPECT_EQ(RowValues(*model), (QList<quintptr>{0x10000, 0x10001, 0x10002, 0x20000, 0x20001}));
    EXPECT_EQ(Titles(*model), (QStringList{"Artist A", "Album A1", "Album A2", "Artist B", "Album B1"}));
    const struct {
        int row;
        QUuid oid;
        bool child;
        QVariant amount;
        QVariant size;
    } rows[] = {
        {0, Id(0x50), false, QVariant(), QVariant()},
        {1, Id(0x51), true, 2, quint64(300)},
        {2, Id(0x52), true, 1, quint64(300)},
        {3, Id(0x53), false, QVariant(), QVariant()},
        {4, Id(0x54), true, 0, quint64(0)},  // every track on the phone already
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        const QModelIndex at = model->index(r.row);
        EXPECT_EQ(model->data(at, GuiModelRoles::Oid).toUuid(), r.oid);
        EXPECT_EQ(model->data(at, GuiModelRoles::ChildItem).toBool(), r.child);
        EXPECT_EQ(model->data(at, GuiModelRoles::FullItemAmount), r.amount);
        EXPECT_EQ(model->data(at, GuiModelRoles::FullItemSize), r.size);
        EXPECT_FALSE(model->data(at, GuiModelRoles::NewItemAmount).isValid());
        EXPECT_FALSE(model->data(at, GuiModelRoles::NewItemSize).isValid());
    }
    // Back in the playlist view the rows are the playlists again.
    model->setArtistModelType(false);
    EXPECT_EQ(Titles(*model), QStringList{"item 1"});
    EXPECT_EQ(model->data(model->index(0), GuiModelRoles::ChildItem), QVariant(false));
}

TEST_F(MusicModel, ArtistSelectionTicksAlbumsAndArtistsAndCountsWhatIsLeft)
{
    auto model = MakeMusic();
    model->openSelectionView();
    model->setArtistModelType(true);
    QSignalSpy allChanged(model.get(), &GuiMusicModelLocal::checkboxSelectAllArtistsChanged);
    const struct {
        int row;
        bool select;
        QList<bool> flags;
        quint32 count;
        quint64 size;
        bool all;
    } steps[] = {
        {1, true, {true, true, false, false, false}, 2, 300, false},   // an album ticks its artist
        {2, true, {true, true, true, false, false}, 3, 600, false},
        {1, false, {true, false, true, false, false}, 1, 300, false},  // another album keeps it
        {2, false, {false, false, false, false, false}, 0, 0, false},  // the last album unticks it
        {0, true, {true, true, true, false, false}, 3, 600, false},    // the artist ticks its albums
        // Artist rows add nothing; a fully copied album adds 0.
        {3, true, {true, true, true, true, true}, 3, 600, true},
        {4, false, {true, true, true, false, false}, 3, 600, false},
        {0, false, {false, false, false, false, false}, 0, 0, false},
        {9, true, {false, false, false, false, false}, 0, 0, false},  // no such row
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "row " << s.row << " -> " << s.select);
        model->selectItem(s.row, s.select);
        EXPECT_EQ(RowFlags(*model), s.flags);
        EXPECT_EQ(model->contentCount(), s.count);
        EXPECT_EQ(model->contentSize(), s.size);
        EXPECT_EQ(model->checkboxSelectAllArtists(), s.all);
    }
    EXPECT_EQ(allChanged.count(), 2);
    // The view calls selectItem(row, selected) by name: the artist view's.
    ASSERT_TRUE(QMetaObject::invokeMethod(model.get(), "selectItem", Q_ARG(int, 2), Q_ARG(bool, true)));
    EXPECT_EQ(RowFlags(*model), (QList<bool>{true, false, true, false, false}));
    model->selectItem(2, false);

    // Select-all ticks every row; the rule switched off shows nothing.
    model->setCheckboxSelectAllArtists(true);
    EXPECT_EQ(RowFlags(*model), QList<bool>(5, true));
    EXPECT_EQ(model->contentCount(), 3u);
    model->setCheckboxRuleState(false);
    EXPECT_EQ(model->contentCount(), 0u);
    EXPECT_EQ(model->contentSize(), 0u);
    EXPECT_EQ(model->contentSizeString(), QString());
    model->setCheckboxRuleState(true);
    EXPECT_EQ(model->contentCount(), 3u);

    // Confirming writes the chosen artists and albums with their totals.
    model->selectItem(3, false);
    model->selectionConfirmed(true);
    const ToDeviceRule rule = StoredToRule(kMusicType, kItunes);
    EXPECT_TRUE(rule.isEnabled());
    EXPECT_EQ(rule.artistIds(), QList<QUuid>{Id(0x50)});
    EXPECT_EQ(rule.albumIds(), (QList<QUuid>{Id(0x51), Id(0x52)}));
    EXPECT_EQ(rule.artistTotalCount(), 3u);
    EXPECT_EQ(rule.artistTotalSize(), 600u);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_FALSE(model->checkboxSelectAllArtists());
    EXPECT_EQ(model->contentCount(), 3u);

    // A new view starts from the rule; cancelling keeps the rule's totals.
    model->openSelectionView();
    EXPECT_EQ(RowFlags(*model), (QList<bool>{true, true, true, false, false}));
    model->selectItem(0, false);
    EXPECT_EQ(model->contentCount(), 0u);
    model->selectionConfirmed(false);
    EXPECT_EQ(model->contentCount(), 3u);
    EXPECT_EQ(StoredToRule(kMusicType, kItunes).albumIds(), (QList<QUuid>{Id(0x51), Id(0x52)}));
}

// Playlists saved before the artists arrived leave the rule's albums alone.
TEST_F(MusicModel, SavingPlaylistsBeforeTheArtistsArriveKeepsTheRulesAlbums)
{
    StoreRule({Id(0x51)});
    auto model = Make<GuiMusicModelLocal>();
    DeliverApps(*model, {kItunes});
    DeliverContent(*model, kItunes, {Item(1, {10, 20})}, 9);
    model->openSelectionView();
    model->selectItem(0, true);
    model->selectionConfirmed(true);
    const ToDeviceRule rule = StoredToRule(kMusicType, kItunes);
    EXPECT_EQ(rule.albumIds(), QList<QUuid>{Id(0x51)});
    EXPECT_EQ(rule.musicIds(), QList<QUuid>{Id(1)});
    DeliverArtists(*model, {{kItunes, {ArtistA(), ArtistB()}}});
    EXPECT_EQ(model->contentCount(), 4u);  // the playlist's 2 and album A1's 2
    EXPECT_EQ(model->contentSize(), 330u);
}

// Row values hold 16 bits each for the artist and the album: what lies past
// them has no row, instead of a value that wraps onto another artist's, also
// when the enumeration reports that artist again with an album more.
TEST_F(MusicModel, ArtistViewStopsAtWhatARowValueCanName)
{
    constexpr int kMany = 0x10000;
    QList<QUuid> albums;
    for (int c = 0; c < kMany; ++c)
        albums.append(QUuid(quint32(c + 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20));
    ContentArtistItem oneWithManyAlbums;
    oneWithManyAlbums.setContent("Many albums", Id(0x70), albums, QList<QString>(kMany), {});
    // One artist more than the row values can name: 0x10000 + 1 would wrap
    // onto the first artist's 1.
    ContentArtistItemList manyArtists;
    for (int a = 0; a < kMany + 1; ++a) {
        ContentArtistItem artist;
        artist.setContent("Artist", QUuid(quint32(a + 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21), {}, {}, {});
        manyArtists.append(artist);
    }
    const struct {
        const char* name;
        ContentArtistItemList artists;
        int rows;
        quintptr lastValue;
    } cases[] = {
        {"65536 albums", {oneWithManyAlbums}, 1 + 0xFFFF, 0x1FFFF},
        {"65537 artists", manyArtists, 0xFFFF, 0xFFFF0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No model tester: it would read every row after each reset.
        GuiMusicModelLocal model(nullptr, &rules);
        DeliverApps(model, {kItunes});
        model.selectApp(GuiModelBase::applicationName(kItunes));
        DeliverArtists(model, {{kItunes, c.artists}});
        model.openSelectionView();
        model.setArtistModelType(true);
        ASSERT_EQ(model.rowCount(), c.rows);
        EXPECT_EQ(model.index(c.rows - 1).internalId(), c.lastValue);
        const QList<quintptr> before = RowValues(model);
        ContentArtistItem again = c.artists.constLast();
        QList<QUuid> moreAlbums = again.albumIds();
        moreAlbums.append(Id(0x71));
        again.setContent(again.artistName(), again.artistId(), moreAlbums, {}, {});
        DeliverArtistProgress(model, kItunes, again);
        EXPECT_EQ(RowValues(model), before);
    }
}

// An album listed twice, by one artist or by two entries of the same
// artist, is copied once: the totals count it once, from the rows, from the
// confirmed choice, from the rule and from a later enumeration alike.
TEST_F(MusicModel, AnAlbumListedTwiceCountsOnceAsItIsCopiedOnce)
{
    const AlbumSpec a1{0x51, "Album A1", {{0x61, 100}, {0x62, 200}}};
    const struct {
        const char* name;
        ContentArtistItemList artists;
        int rows;
        quint32 count;
        quint64 size;
    } cases[] = {
        {"one artist lists the album twice", {Artist(0x50, "Artist A", {a1, a1})}, 3, 2, 300},
        {"the artist comes twice", {ArtistA(), ArtistA()}, 6, 3, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRulesContainer container(QStringLiteral("350000000000003"));
        auto model = MakeLocal<GuiMusicModelLocal>(kItunes, {}, &container);
        DeliverArtists(*model, {{kItunes, c.artists}});
        model->openSelectionView();
        model->setArtistModelType(true);
        ASSERT_EQ(model->rowCount(), c.rows);
        model->setCheckboxSelectAllArtists(true);
        EXPECT_EQ(model->contentCount(), c.count);
        EXPECT_EQ(model->contentSize(), c.size);
        model->selectionConfirmed(true);
        EXPECT_EQ(model->contentCount(), c.count);
        EXPECT_EQ(model->collectArtistTransferItems().m_lstItemIDs.size(), qsizetype(c.count));
        ToDeviceRule rule;
        for (const ToDeviceRule& r : container.toDeviceRules(kMusicType))
            rule = r;
        EXPECT_EQ(rule.artistTotalCount(), c.count);
        EXPECT_EQ(rule.artistTotalSize(), c.size);
        // Cancelled, the totals come from the rule, which lists the album
        // as often as it had rows.
        model->openSelectionView();
        model->selectionConfirmed(false);
        EXPECT_EQ(model->contentCount(), c.count);
        DeliverArtists(*model, {{kItunes, c.artists}});
        EXPECT_EQ(model->contentCount(), c.count);
        EXPECT_EQ(model->contentSize(), c.size);
    }
}

TEST_F(MusicModel, SelectionRoleOnlyForRowsOfTheWorkingSelection)
{
    auto model = MakeLocal<GuiMusicModelLocal>(kItunes, {Item(1, {10}), Item(2, {20})});
    model->openSelectionView();
    model->selectItem(1, true);
    EXPECT_EQ(model->data(model->index(0), GuiModelRoles::Selection), QVariant(false));
    EXPECT_EQ(model->data(model->index(1), GuiModelRoles::Selection), QVariant(true));
    EXPECT_EQ(model->contentCount(), 1u);
    // A third playlist arriving under the open view gets an unticked flag.
    DeliverContent(*model, kItunes, {Item(1, {10}), Item(2, {20}), Item(3, {30})}, 9);
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->data(model->index(2), GuiModelRoles::Selection), QVariant(false));
    // Confirmed, the view is gone and no row has a working flag.
    model->selectionConfirmed(true);
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(model->data(model->index(row), GuiModelRoles::Selection).isValid()) << row;

    RunnerTest::MessageLog log;
    EXPECT_EQ(model->data(model->index(2), Qt::DecorationRole).toString(), QStringLiteral("image://fooprovider/2"));
    EXPECT_TRUE(log.contains(QStringLiteral("GuiMusicModelLocal::data Missing implementation")));
    for (int role : {int(GuiModelRoles::Thumbnail), int(GuiModelRoles::Transferred), int(Qt::ToolTipRole)}) {
        EXPECT_FALSE(model->data(model->index(0), role).isValid()) << role;
        EXPECT_TRUE(log.contains(QStringLiteral("Unhandled switch case %1").arg(role))) << role;
    }
    EXPECT_EQ(model->roleNames().value(GuiModelRoles::ChildItem), QByteArray("childItem"));
    EXPECT_EQ(model->roleNames().value(GuiModelRoles::Thumbnail), QByteArray("thumbnail"));
}

TEST_F(MusicModel, EmptyRefreshOfActiveRulesKeepsArtistsWhenTheRuleListsAlbums)
{
    const struct {
        const char* name;
        bool activeRulesOnly;
        QList<QUuid> albums;
        bool kept;
        int changelogRequests;
    } cases[] = {
        {"refresh, rule lists albums", true, {Id(0x51)}, true, 1},
        {"full enumeration", false, {Id(0x51)}, false, 0},
        {"refresh, rule lists none", true, {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRulesContainer container(QStringLiteral("350000000000002"));
        ToDeviceRule rule;
        rule.setLibraryType(kMusicType);
        rule.setLibraryId(kItunes);
        rule.setEnabled(true);
        rule.setAlbumIds(c.albums);
        container.setToDeviceRule(rule);
        auto model = Make<GuiMusicModelLocal>(&container);
        DeliverApps(*model, {kItunes});
        ASSERT_EQ(model->currentSource(), kItunes);
        DeliverArtists(*model, {{kItunes, {ArtistA(), ArtistB()}}});
        EXPECT_EQ(model->contentCount(), c.albums.isEmpty() ? 0u : 2u);
        QSignalSpy changelog(model.get(), &GuiMusicModelLocal::startEnumerateArtistAlbumChangelog);
        DeliverArtists(*model, {{kItunes, {}}}, c.activeRulesOnly);
        EXPECT_EQ(changelog.count(), c.changelogRequests);
        QMap<QUuid, ContentArtistItemList> stored;
        ASSERT_TRUE(container.artistItems(stored));
        EXPECT_EQ(stored.value(kItunes).size(), c.kept ? 2 : 0);
        model->openSelectionView();
        model->setArtistModelType(true);
        EXPECT_EQ(model->rowCount(), c.kept ? 5 : 0);
    }
}

TEST_F(MusicModel, ContentIsReadyOnlyOnceBothEnumerationsDelivered)
{
    auto model = MakeLocal<GuiMusicModelLocal>(kItunes, {Item(1, {10})});
    EXPECT_FALSE(model->contentReady());
    QSignalSpy refreshed(model.get(), &GuiModelBase::contentRefreshed);
    DeliverArtists(*model, {{kItunes, {ArtistA()}}});
    EXPECT_TRUE(model->contentReady());
    EXPECT_EQ(refreshed.count(), 1);
    // Artists alone are not enough either.
    auto other = Make<GuiMusicModelLocal>();
    DeliverApps(*other, {kItunes});
    other->selectApp(GuiModelBase::applicationName(kItunes));
    DeliverArtists(*other, {{kItunes, {ArtistA()}}});
    EXPECT_FALSE(other->contentReady());
}

// Artists reported again while the artist view is open change their rows in
// place: a vanished album's row goes, a new album's row comes unticked, and
// the album rows of the artist count 1, 2, 3 ... again.
TEST_F(MusicModel, ArtistsReportedUnderAnOpenViewPatchTheRows)
{
    auto model = MakeMusic();
    model->openSelectionView();
    model->setArtistModelType(true);
    model->selectItem(2, true);  // Album A2
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);

    const ContentArtistItem changedA = Artist(
        0x50, "Artist A", {{0x52, "Album A2", {{0x63, 300}}}, {0x55, "Album A3", {{0x66, 50}, {0x67, 70}}}});
    DeliverArtistProgress(*model, kItunes, changedA);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(Titles(*model), (QStringList{"Artist A", "Album A2", "Album A3", "Artist B", "Album B1"}));
    EXPECT_EQ(RowValues(*model), (QList<quintptr>{0x10000, 0x10001, 0x10002, 0x20000, 0x20001}));
    EXPECT_EQ(RowFlags(*model), (QList<bool>{true, true, false, false, false}));
    EXPECT_EQ(model->data(model->index(2), GuiModelRoles::FullItemAmount), QVariant(2));

    // A new artist's rows are appended unticked.
    DeliverArtistProgress(*model, kItunes, Artist(0x56, "Artist C", {{0x57, "Album C1", {{0x68, 10}}}}));
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(Titles(*model).mid(5), (QStringList{"Artist C", "Album C1"}));
    EXPECT_EQ(RowValues(*model).mid(5), (QList<quintptr>{0x30000, 0x30001}));
    model->selectItem(6, true);
    EXPECT_EQ(model->contentCount(), 2u);  // A2 300 and C1 10

    // The end of the enumeration rebuilds the rows and keeps the ticks.
    DeliverArtists(*model, {{kItunes, {changedA, ArtistB(), Artist(0x56, "Artist C", {{0x57, "Album C1", {{0x68, 10}}}})}}});
    EXPECT_EQ(RowFlags(*model), (QList<bool>{true, true, false, false, false, true, true}));
    EXPECT_EQ(model->contentCount(), 2u);
    EXPECT_EQ(model->contentSize(), 310u);
}

// Artists arriving under an open view keep the working selection: an album
// the user unticked stays unticked at the end of the enumeration though the
// rule lists it, and the select-all checkbox is told when a new artist's
// rows undo it.
TEST_F(MusicModel, ArtistsArrivingUnderAnOpenViewKeepTheWorkingSelection)
{
    StoreRule({Id(0x51)});
    auto model = MakeMusic();
    model->openSelectionView();
    model->setArtistModelType(true);
    EXPECT_EQ(RowFlags(*model), (QList<bool>{false, true, false, false, false}));
    model->selectItem(1, false);
    DeliverArtists(*model, {{kItunes, {ArtistA(), ArtistB()}}});
    EXPECT_EQ(RowFlags(*model), QList<bool>(5, false));
    EXPECT_EQ(model->contentCount(), 0u);

    // A new artist's rows arrive unticked, reported alone or at the end.
    const ContentArtistItem artistC = Artist(0x56, "Artist C", {{0x57, "Album C1", {{0x68, 10}}}});
    const std::function<void()> arrivals[] = {
        [&] { DeliverArtistProgress(*model, kItunes, artistC); },
        [&] { DeliverArtists(*model, {{kItunes, {ArtistA(), ArtistB(), artistC}}}); },
    };
    for (const auto& arrive : arrivals) {
        DeliverArtists(*model, {{kItunes, {ArtistA(), ArtistB()}}});
        model->setCheckboxSelectAllArtists(true);
        QSignalSpy allChanged(model.get(), &GuiMusicModelLocal::checkboxSelectAllArtistsChanged);
        arrive();
        EXPECT_EQ(RowFlags(*model), (QList<bool>{true, true, true, true, true, false, false}));
        EXPECT_FALSE(model->checkboxSelectAllArtists());
        EXPECT_EQ(allChanged.count(), 1);
    }
    model->selectionConfirmed(true);
    EXPECT_EQ(StoredToRule(kMusicType, kItunes).albumIds(), (QList<QUuid>{Id(0x51), Id(0x52), Id(0x54)}));
}

// Artist results handled while the view is being reset (from a handler of
// the reset) are part of that reset: no row is announced inside it.
TEST_F(MusicModel, ArtistResultsDuringAResetJoinIt)
{
    auto model = MakeMusic();
    model->openSelectionView();
    model->setArtistModelType(true);
    bool delivered = false;
    QObject::connect(model.get(), &QAbstractItemModel::modelAboutToBeReset, model.get(), [&] {
        if (std::exchange(delivered, true))
            return;
        DeliverArtistProgress(*model, kItunes, Artist(0x56, "Artist C", {{0x57, "Album C1", {{0x68, 10}}}}));
        DeliverArtistProgress(*model, kItunes, Artist(0x50, "Artist A", {{0x52, "Album A2", {{0x63, 300}}}}));
    });
    model->setArtistModelType(true);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(Titles(*model), (QStringList{"Artist A", "Album A2", "Artist B", "Album B1", "Artist C", "Album C1"}));
}

// A row click with no artist rows (nothing arrived yet) ticks nothing, so
// select-all stays off.
TEST_F(MusicModel, RowClickWithoutArtistRowsLeavesSelectAllOff)
{
    auto model = MakeLocal<GuiMusicModelLocal>(kItunes, {Item(1, {10})});
    model->openSelectionView();
    model->setArtistModelType(true);
    ASSERT_EQ(model->rowCount(), 0);
    QSignalSpy allChanged(model.get(), &GuiMusicModelLocal::checkboxSelectAllArtistsChanged);
    model->selectItem(0, true);
    EXPECT_FALSE(model->checkboxSelectAllArtists());
    EXPECT_EQ(allChanged.count(), 0);
}

TEST_F(MusicModel, ArtistChangelogMarksTracksAndTransferItemsLeaveThemOut)
{
    auto model = MakeMusic();
    model->openSelectionView();
    model->setArtistModelType(true);
    model->selectItem(0, true);  // Artist A with both albums
    model->selectItem(4, true);  // Album B1, already on the phone
    model->selectionConfirmed(true);
    EXPECT_EQ(model->contentCount(), 3u);

    TransferItem items = model->collectArtistTransferItems();
    std::sort(items.m_lstItemIDs.begin(), items.m_lstItemIDs.end());
    EXPECT_EQ(items.m_lstItemIDs, (QList<QUuid>{Id(0x61), Id(0x62), Id(0x63)}));

    // The change log found track 0x62 on the phone.
    QSignalSpy count(model.get(), &GuiModelBase::contentCountUpdated);
    DeliverArtistChangelog(*model, {0x62});
    EXPECT_GE(count.count(), 1);
    EXPECT_EQ(model->contentCount(), 2u);
    EXPECT_EQ(model->contentSize(), 400u);
    EXPECT_EQ(StoredToRule(kMusicType, kItunes).artistTotalCount(), 2u);
    QMap<QUuid, ContentArtistItemList> stored;
    ASSERT_TRUE(rules.artistItems(stored));
    EXPECT_TRUE(stored.value(kItunes).at(0).isTrackTransferred(Id(0x51), Id(0x62)));
    // A new enumeration knows nothing of the phone: the artists it reports
    // take over the logs held so far.
    DeliverArtists(*model, {{kItunes, {ArtistA(), Artist(0x53, "Artist B", {{0x54, "Album B1", {{0x64, 400}, {0x65, 500}}}})}}});
    EXPECT_EQ(model->contentCount(), 2u);
    EXPECT_EQ(model->contentSize(), 400u);

    // The transfer's first record is the artists' tracks; the playlists
    // follow when one is selected.
    const TransferItemRuleList records = model->selectedTransferItems();
    ASSERT_EQ(records.size(), 1);
    QList<QUuid> ids = records.at(0).itemIds;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<QUuid>{Id(0x61), Id(0x63)}));
    EXPECT_EQ(records.at(0).toDeviceRule.libraryId(), kItunes);
    // Without the rule there is nothing to copy.
    model->setCheckboxRuleState(false);
    EXPECT_TRUE(model->collectArtistTransferItems().m_lstItemIDs.isEmpty());
    EXPECT_TRUE(model->selectedTransferItems().isEmpty());
}

// After a source switch the music change log waits for the refresh of the
// source's playlists: the kind the content enumeration reports for them.
// Albums the user confirms while a transfer runs were not sent: the finished
// transfer marks only the albums its items were taken from, so the new ones
// are still offered afterwards.
TEST_F(MusicModel, AlbumsAddedDuringATransferAreNotMarkedCopied)
{
    auto model = MakeMusic();
    model->openSelectionView();
    model->setArtistModelType(true);
    model->selectItem(1, true);  // Album A1: 0x61, 0x62
    model->selectionConfirmed(true);
    const TransferItemRuleList records = model->selectedTransferItems();
    ASSERT_EQ(records.size(), 1);
    model->setTransferRunning(true);

    model->openSelectionView();
    model->selectItem(2, true);  // Album A2: 0x63, chosen while the copy runs
    model->selectionConfirmed(true);
    DeliverTransfer(*model, records.at(0).itemIds);

    QMap<QUuid, ContentArtistItemList> stored;
    ASSERT_TRUE(rules.artistItems(stored));
    const ContentArtistItem artist = stored.value(kItunes).at(0);
    EXPECT_TRUE(artist.isTrackTransferred(Id(0x51), Id(0x61)));
    EXPECT_TRUE(artist.isTrackTransferred(Id(0x51), Id(0x62)));
    EXPECT_FALSE(artist.isTrackTransferred(Id(0x52), Id(0x63)));
    const TransferItem left = model->collectArtistTransferItems();
    EXPECT_EQ(left.m_lstItemIDs, QList<QUuid>{Id(0x63)});
}

TEST_F(MusicModel, ChangelogAfterASwitchWaitsForTheSourcesPlaylistRefresh)
{
    const QUuid playlists = guidToQUuid(KX_FORMAT_PLAYLIST_LIBRARY);
    for (const QUuid& source : {guidToQUuid(KX_FORMAT_WMP_STORAGE), kItunes, guidToQUuid(KX_FORMAT_ZUNE_STORAGE)}) {
        SCOPED_TRACE(qPrintable(source.toString()));
        const int kind = KxCommonOperations::libraryKind(source, playlists);
        ASSERT_NE(kind, 0);
        TransferRulesContainer container(QStringLiteral("350000000000004"));
        auto model = MakeLocal<GuiMusicModelLocal>(source, {Item(1, {10})}, &container);
        QSignalSpy changelog(model.get(), &GuiModelBase::startEnumerateChangelog);
        model->openSelectionView();
        model->selectItem(0, true);
        model->selectionConfirmed(true);
        EXPECT_EQ(changelog.count(), 0);
        // The media library's refresh (the artist enumeration's) is another kind.
        model->onStorageRefreshed(KxCommonOperations::libraryKind(source, guidToQUuid(KX_FORMAT_MEDIA_LIBRARY)));
        EXPECT_EQ(changelog.count(), 0);
        model->onStorageRefreshed(kind);
        EXPECT_EQ(changelog.count(), 1);
    }
}

// The change log after a switch never waits for what has come or will not
// come: a refresh seen before the switch lets it go at once, a refresh that
// never comes holds it only for the refresh wait (and a late one asks for
// no second), and a folder source, having no storage to refresh, goes at
// once, though only once it has a folder.
TEST_F(MusicModel, ChangelogAfterASwitchNeverWaitsForARefreshThatCameOrWillNotCome)
{
    const int kind = KxCommonOperations::libraryKind(kItunes, guidToQUuid(KX_FORMAT_PLAYLIST_LIBRARY));
    for (bool refreshedBefore : {true, false}) {
        SCOPED_TRACE(refreshedBefore ? "refresh before the switch" : "no refresh");
        TransferRulesContainer container(QStringLiteral("350000000000005"));
        auto model = MakeLocal<GuiMusicModelLocal>(kItunes, {Item(1, {10})}, &container);
        model->setRefreshWait(100);
        if (refreshedBefore)
            model->onStorageRefreshed(kind);
        QSignalSpy changelog(model.get(), &GuiModelBase::startEnumerateChangelog);
        model->openSelectionView();
        model->selectItem(0, true);
        model->selectionConfirmed(true);
        EXPECT_EQ(changelog.count(), refreshedBefore ? 1 : 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return changelog.count() >= 1; }, 5000));
        model->onStorageRefreshed(kind);
        QTest::qWait(200);
        EXPECT_EQ(changelog.count(), 1);
    }

    TransferRulesContainer container(QStringLiteral("350000000000006"));
    auto model = MakeLocal<GuiMusicModelLocal>(kItunes, {Item(1, {10})}, &container);
    model->setRefreshWait(60000);
    QSignalSpy changelog(model.get(), &GuiModelBase::startEnumerateChangelog);
    const QString browse = GuiModelBase::browseFoldersText();
    const QString folder = QStringLiteral("/home/user/Music");
    const struct Step {
        const char* name;
        std::function<void()> act;
        int changelogs;
    } steps[] = {
        {"browse entry without a folder", [&] { model->selectApp(browse); }, 0},
        {"folder chosen", [&] { model->selectFolder(folder); }, 1},
        {"back to the application", [&] { model->selectApp(GuiModelBase::applicationName(kItunes)); }, 0},
        {"back to the chosen folder", [&] { model->selectApp(browse); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        changelog.clear();
        step.act();
        EXPECT_EQ(changelog.count(), step.changelogs);
    }
    EXPECT_EQ(model->selectedFolder(), folder);
}

TEST_F(MusicModel, PhoneSideMusicModelHasNoRows)
{
    FromDeviceRule rule;
    rule.setLibraryType(kMusicType);
    rule.setLibraryId(kItunes);
    rule.setEnabled(true);
    rules.setFromDeviceRule(rule);
    auto model = Make<GuiMusicModelDevice>();
    EXPECT_EQ(model->task(), ToLocalMusic);
    DeliverApps(*model, {kItunes});
    DeliverPhoneChangelog(*model, 7, Changes({{1, 100}, {2, 200}}));
    EXPECT_EQ(model->contentCount(), 2u);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_FALSE(model->data(model->index(0), GuiModelRoles::Title).isValid());
    EXPECT_EQ(model->roleNames(), GuiMusicModelLocal::musicRoleNames());
    DeliverTransfer(*model, {Id(1), Id(2)});
    EXPECT_EQ(model->contentCount(), 0u);
    EXPECT_EQ(rules.fromDeviceRule(kMusicType).anchor(), 7u);
}

// The phone's settings file "full" (tests/fixtures/device) holds iTunes
// artist one (albums 51: tracks 60, 62 copied, 61 not; 52: 63, 64, empty
// log) and artist two. After a finished transfer of albums 51 and 52 the
// logs hold every track as copied, in the model, in the file written and in
// that file read back; reading and writing it again changes no byte.
TEST_F(MusicModel, FinishedTransferMarksArtistLogsThroughTheSettingsFile)
{
    // The fixture script's ids.
    auto uid = [](quint64 n) {
        return QUuid(QString::asprintf("{%08x-a1b2-4c3d-8e4f-%012llx}", unsigned(quint32(n * 0x9E3779B1ull)),
                                       static_cast<unsigned long long>(n)));
    };
    const QString deviceId = QStringLiteral("356938035643809");
    for (const quint64 changelogAnchor : {quint64(1700000300), quint64(0)}) {
        SCOPED_TRACE(changelogAnchor);
        KxTest::TempDir dir;
        const QString folder = QString::fromStdString(dir.Path().string());
        auto* settings = new DeviceSettings(deviceId, folder);
        ASSERT_TRUE(QFile::copy(QStringLiteral(KX_DEVICE_FIXTURES "/full.dat"), settings->filePath()));
        settings->setDeviceInfo(2, QUuid(), "Phone", "2.1.0.45", "RM-1", "Model", 0);
        ASSERT_TRUE(settings->load());
        {
            auto model = Make<GuiMusicModelLocal>(settings->transferRules());
            DeliverApps(*model, {kItunes});
            ASSERT_EQ(model->currentSource(), kItunes);
            model->openSelectionView();
            model->setArtistModelType(true);
            ASSERT_EQ(model->rowCount(), 5);
            model->selectItem(1, true);  // album 51: track 61 (2000) left
            model->selectItem(2, true);  // album 52: 63 (4000) and 64 (5000)
            model->selectionConfirmed(true);
            EXPECT_EQ(model->contentCount(), 3u);
            TransferItem items = model->collectArtistTransferItems();
            ASSERT_EQ(items.m_lstItemIDs.size(), 3);
            if (changelogAnchor != 0)
                DeliverLocalChangelog(*model, kItunes, changelogAnchor, {});
            model->setTransferRunning(true);
            DeliverTransfer(*model, items.m_lstItemIDs);
            EXPECT_EQ(model->contentCount(), 0u);
            model->openSelectionView();
            EXPECT_EQ(model->data(model->index(1), GuiModelRoles::FullItemAmount), QVariant(0));
            EXPECT_EQ(model->data(model->index(2), GuiModelRoles::FullItemAmount), QVariant(0));
            model->selectionConfirmed(false);
        }
        ASSERT_EQ(settings->save(), Kx::KX_OK);
        settings->dispose(true);

        auto copied = [&](const QList<quint64>& tracks) {
            ContentArtistItem::TrackLog log;
            for (quint64 track : tracks)
                log.insert(uid(track), true);
            return log;
        };
        const ContentArtistItem::TransferLog expected{{uid(51), copied({60, 61, 62})}, {uid(52), copied({63, 64})}};
        auto* reread = new DeviceSettings(deviceId, folder);
        reread->setDeviceInfo(2, QUuid(), "Phone", "2.1.0.45", "RM-1", "Model", 0);
        ASSERT_TRUE(reread->load());
        QMap<QUuid, ContentArtistItemList> artists;
        ASSERT_TRUE(reread->transferRules()->artistItems(artists));
        const ContentArtistItemList itunes = artists.value(kItunes);
        ASSERT_EQ(itunes.size(), 2);
        EXPECT_EQ(itunes.at(0).artistId(), uid(50));
        EXPECT_EQ(itunes.at(0).transferLog(), expected);
        EXPECT_TRUE(itunes.at(1).transferLog().isEmpty());  // artist two was not chosen
        ToDeviceRule rule;
        for (const ToDeviceRule& r : reread->transferRules()->toDeviceRules(kMusicType)) {
            if (r.libraryId() == kItunes)
                rule = r;
        }
        EXPECT_EQ(rule.albumIds(), (QList<QUuid>{uid(51), uid(52)}));
        EXPECT_EQ(rule.artistIds(), QList<QUuid>{uid(50)});
        EXPECT_EQ(rule.artistTotalCount(), 0u);

        // Read and written again, the file stays byte for byte.
        QFile first(reread->filePath());
        ASSERT_TRUE(first.open(QIODevice::ReadOnly));
        const QByteArray written = first.readAll();
        first.close();
        KxTest::TempDir again;
        auto* copy = new DeviceSettings(deviceId, QString::fromStdString(again.Path().string()));
        ASSERT_TRUE(QFile::copy(reread->filePath(), copy->filePath()));
        copy->setDeviceInfo(2, QUuid(), "Phone", "2.1.0.45", "RM-1", "Model", 0);
        ASSERT_TRUE(copy->load());
        ASSERT_EQ(copy->save(), Kx::KX_OK);
        QFile second(copy->filePath());
        ASSERT_TRUE(second.open(QIODevice::ReadOnly));
        EXPECT_EQ(second.readAll(), written);
        copy->dispose(true);
        reread->dispose(true);
    }
}

} // namespace
