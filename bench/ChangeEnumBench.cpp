// The PC's change enumeration as the application runs it, against the real
// engine with the file-system plug-in and a simulated phone (the
// application's engine harness):
//
//   BM_LocalChangesVsRawLog  a folder rule over 10,000 tracks and a rule of
//     the media player's library selecting 200 playlists of 50 of those
//     tracks: one whole enumeration from anchor 0 (the folder library's
//     change log, the playlist library's log with every playlist expanded
//     into its tracks, and the phone check of every item) against the same
//     reads by hand through the client library: both logs walked entry by
//     entry (one command round trip per entry) and each playlist's tracks
//     listed; taking turns in the same run. "entries/s" and
//     "raw_entries/s" are the two rates over the entries and tracks read,
//     "ratio" ours over the raw one.
//
//   BM_PhoneFilterVsSqlite  the phone check of 5,000 items (each searched
//     on the phone's music storage by file name and size, one search per
//     item through the client library, as the enumeration runs it) against
//     one batched query answering the same question for all 5,000 pairs on
//     the engine's object database file of that storage, read with SQLite
//     directly; taking turns in the same run. "items/s" and "sql_items/s"
//     are the two rates, "ratio" the query's time over ours (1.0: our check
//     costs no more than the one query).
//
// Sizes: KX_BENCH_TRACKS and KX_BENCH_PLAYLISTS override the counts of the
// first, KX_BENCH_PHONE_ITEMS the phone's items of the second. Run one at a
// time (--benchmark_filter): each starts an engine of its own.
#include "AppEngineHarness.h"
#include "ChangeEnumDatabase.h"
#include "KxBenchRoundTrip.h"
#include "KxMediaPlayer.h"
#include "KxObjectIds.h"
#include "KxSimPhone.h"
#include "LocalChangeEnumerator.h"
#include "ProgressInterface.h"
#include "QKxApi.h"
#include "QKxChangeLog.h"
#include "QKxGuid.h"
#include "QKxPropId.h"
#include "QKxSearch.h"
#include "QKxStorages.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

using namespace Kx::App;

namespace {

using KxBench::Seconds;

QUuid Q(const Kx::Guid& id) { return guidToQUuid(id); }

int Count(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// The application's engine harness, in a process with a Qt application
// and the operations' queued types.
std::unique_ptr<KxTest::AppEngineHarness> NewHarness(KxTest::AppEngineHarness::Extras extras = {})
{
    static int argc = 1;
    static char name[] = "bench_changeenum";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    registerOperationMetaTypes();
    return std::make_unique<KxTest::AppEngineHarness>(
        KxTest::AppEngineHarness::Built{KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM}, extras);
}

class Enumerator : public LocalChangeEnumerator {
public:
    using LocalChangeEnumerator::createLibraryForPath;
};

// The harness with the folder's tracks and playlists, read in once.
struct Setup {
    std::unique_ptr<KxTest::AppEngineHarness> harness;
    QKxApi api;
    QUuid phoneId;
    QUuid library;
    QUuid playlistLibrary;
    ToDeviceRule rule{true};
    ToDeviceRule playlistRule{true};
    QList<QUuid> playlistIds;
    int entries = 0;
    bool ready = false;

    Setup()
    {
        KxTest::AppEngineHarness::Extras extras;
        extras.mediaPlayer = true;
        harness = NewHarness(extras);
        if (!harness->Ready() || !harness->MakePhone("p1", {"--path", "sim:bench", "--no-contacts", "--no-icon", "--empty"}))
            return;
        const int tracks = Count("KX_BENCH_TRACKS", 10000), playlists = Count("KX_BENCH_PLAYLISTS", 200);
        const auto folder = harness->Music() / "Lib";
        for (int i = 0; i < tracks; ++i)
            harness->AddLocalFile(folder, "t" + std::to_string(i) + ".mp3", "track " + std::to_string(i));
        // The playlists belong to the media player (a folder library logs no
        // playlists): WPL files naming the folder's tracks.
        std::shared_ptr<Kx::MediaPlayer::Player> player;
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        if (Kx::MediaPlayer::Player::Open(QString::fromStdString(harness->MediaPlayerFolder().string()), &player)
                != Kx::MediaPlayer::kOk
            || player->GetMediaCollection(&media) != Kx::MediaPlayer::kOk)
            return;
        for (int p = 0; p < playlists; ++p) {
            std::string text = "<?wpl version=\"1.0\"?><smil><head><title>p" + std::to_string(p)
                               + "</title></head><body><seq>";
            for (int t = 0; t < 50; ++t)
                text += "<media src=\"" + (folder / ("t" + std::to_string((p * 50 + t) % tracks) + ".mp3")).string()
                        + "\"/>";
            const auto file = harness->AddLocalFile(harness->Home() / "Lists", "p" + std::to_string(p) + ".wpl",
                                                    text + "</seq></body></smil>");
            std::shared_ptr<Kx::MediaPlayer::Media> item;
            if (media->Add(QString::fromStdString(file.string()), &item) != Kx::MediaPlayer::kOk)
                return;
        }
        if (api.Initialize() != Kx::KX_OK)
            return;
        for (int i = 0; i < 600 && phoneId.isNull(); ++i) {
            QKxDeviceList devices;
            if (api.getManagedDevices(devices) == Kx::KX_OK)
                for (QKxDevice* d : std::as_const(devices))
                    if (d->getOid() != Q(KX_ID_LOCAL_COMPUTER))
                        phoneId = d->getOid();
            if (phoneId.isNull())
                QThread::msleep(100);
        }
        rule.setEnabled(true);
        rule.setLibraryId(kCustomFolderId);
        rule.setLibraryType(Q(KX_TYPE_MUSIC_FILE));
        rule.setFolderLibraryType(Q(KX_STORAGE_MUSIC));
        rule.setFolderPath(QString::fromStdString(folder.string()));
        Enumerator e;
        if (e.createLibraryForPath(&api, library, Q(KX_ID_LOCAL_COMPUTER), Q(KX_STORAGE_MUSIC), rule.folderPath(),
                                   Q(KX_TYPE_MUSIC_FILE), QUuid())
            != Kx::KX_OK)
            return;
        if (!ReadPlaylistsIn())
            return;
        playlistRule.setEnabled(true);
        playlistRule.setLibraryId(Q(KX_FORMAT_WMP_STORAGE));
        playlistRule.setLibraryType(Q(KX_TYPE_MUSIC_FILE));
        playlistRule.setMusicIds(playlistIds);
        // The first enumeration's refresh makes the engine log the folder's
        // files again, in the background, after the scan that made the
        // library: one untimed turn, and the turns are timed only once the
        // log has stopped growing. It lists only seconds that have ended.
        if (!Ours())
            return;
        for (int tries = 0, previous = -1; tries < 300 && (entries == 0 || entries != previous); ++tries) {
            QThread::msleep(1100);
            previous = entries;
            entries = static_cast<int>(RawWalk());
        }
        ready = !phoneId.isNull() && entries > 0;
    }
    ~Setup()
    {
        if (api.session() != 0)
            Kx::IgnoreResult(api.Terminate());  // the run is over either way
    }

    // The player's playlists, listed through the engine (which logs them
    // and reads their tracks in); their ids in playlistIds.
    bool ReadPlaylistsIn()
    {
        std::unique_ptr<QKxStorage> player(PlayerStorage());
        QKxObjectList libraries;
        if (!player || api.enumObjects(player.get(), 1, libraries) != Kx::KX_OK)
            return false;
        for (QKxObject* l : std::as_const(libraries)) {
            if (l->getFormat() != Q(KX_FORMAT_PLAYLIST_LIBRARY))
                continue;
            playlistLibrary = l->getOid();
            QKxObjectList lists;
            if (api.enumObjects(l, 1, lists) != Kx::KX_OK)
                return false;
            for (QKxObject* list : std::as_const(lists)) {
                QKxObjectList tracks;
                if (api.enumObjects(list, 1, tracks) != Kx::KX_OK)
                    return false;
                playlistIds.append(list->getOid());
            }
        }
        return !playlistIds.isEmpty();
    }
    QKxStorage* Storage(bool player)
    {
        QKxStorageList storages;
        if (api.getStorages(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), storages) != Kx::KX_OK)
            return nullptr;
        for (qsizetype i = 0; i < storages.size(); ++i) {
            const bool ofPlayer = storages.at(i)->getFormat() == Q(KX_FORMAT_WMP_STORAGE);
            if (player ? ofPlayer : !ofPlayer && storages.at(i)->getType() == Q(KX_STORAGE_MUSIC))
                return storages.takeAt(i);
        }
        return nullptr;
    }
    QKxStorage* PlayerStorage() { return Storage(true); }
    // A change log from anchor 0, entry by entry; the number read.
    static quint32 Walk(QKxStorage* storage, const QUuid& container)
    {
        QKxChangeLogContext log;
        if (!storage || storage->enumChangelog(0, container, log) != Kx::KX_OK)
            return 0;
        quint32 read = 0;
        QKxLogItem item;
        while (log.getNext(item) == Kx::KX_OK)
            ++read;
        return read;
    }
    // The folder library's log entry by entry (the entries a run reads).
    quint32 RawWalk()
    {
        std::unique_ptr<QKxStorage> music(Storage(false));
        return Walk(music.get(), library);
    }
    // The same reads by hand: the folder library's log and the playlist
    // library's log entry by entry, and each playlist's tracks listed; the
    // number of entries and tracks read.
    quint32 RawReads()
    {
        quint32 read = RawWalk();
        std::unique_ptr<QKxStorage> player(PlayerStorage());
        read += Walk(player.get(), playlistLibrary);
        for (const QUuid& id : std::as_const(playlistIds)) {
            QKxObject* list = nullptr;
            if (!player || player->getStorageObject(id, &list) != Kx::KX_OK) {
                delete list;
                return 0;
            }
            std::unique_ptr<QKxObject> held(list);
            QKxObjectList tracks;
            if (api.enumObjects(list, 0, tracks) != Kx::KX_OK)
                return 0;
            read += static_cast<quint32>(tracks.size());
        }
        return read;
    }
    // One whole enumeration as the runner runs it; false when it failed.
    bool Ours()
    {
        auto* pi = new ProgressInterface(ToDeviceMusic);
        pi->addRef();
        LocalChangeEnumerator e;
        e.enumerateChanges(phoneId, Q(KX_TYPE_MUSIC_FILE), {rule, playlistRule}, pi);
        e.runNextOperation(&api);
        std::unique_ptr<AbstractOperationResult> result(pi->cloneResult());
        pi->release();
        return result && result->status == Kx::KX_OK;
    }
};

void BM_LocalChangesVsRawLog(benchmark::State& state)
{
    // One engine per benchmark: the harness ends with this function.
    const auto setup = std::make_unique<Setup>();
    Setup& s = *setup;
    if (!s.ready) {
        state.SkipWithError("the harness could not be set up");
        return;
    }
    double ours = 0, raw = 0, total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!s.Ours()) {
            state.SkipWithError("the enumeration failed");
            return;
        }
        const double o = Seconds(t0);
        const auto t1 = std::chrono::steady_clock::now();
        // What the run read, read again by hand.
        const quint32 read = s.RawReads();
        if (read == 0) {
            state.SkipWithError("the reads by hand failed");
            return;
        }
        total += read;
        const double r = Seconds(t1);
        ours += o;
        raw += r;
        state.SetIterationTime(o);
    }
    state.counters["entries"] = total / static_cast<double>(state.iterations());
    state.counters["entries/s"] = total / ours;
    state.counters["raw_entries/s"] = total / raw;
    state.counters["ratio"] = raw / ours;
}
BENCHMARK(BM_LocalChangesVsRawLog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

namespace sim = Kx::Platform::pd::sim;

class Filter : public LocalChangeEnumerator {
public:
    using LocalChangeEnumerator::filterOutExistingItemsFromDevice;
};

// A simulated phone with `n` songs, read in by the engine; the items to
// check (one per song, by its file name and size) and the engine's object
// database file of the phone's music storage, opened read-only.
struct PhoneSetup {
    std::unique_ptr<KxTest::AppEngineHarness> harness;
    QKxApi api;
    QUuid phoneId;
    std::unique_ptr<QKxStorage> music;
    TransferItem items;
    MapIdString_t names;
    sqlite3* db = nullptr;
    sqlite3_int64 ns = 0, category = 0;
    std::string why;

    explicit PhoneSetup(int n) { why = Prepare(n); }
    // Empty when everything is ready, else what failed.
    std::string Prepare(int n)
    {
        harness = NewHarness();
        if (!harness->Ready() || !MakePhone(n))
            return "the phone could not be made";
        if (api.Initialize() != Kx::KX_OK)
            return "no engine session";
        for (int i = 0; i < 600 && !music; ++i) {
            FindMusic();
            if (!music)
                QThread::msleep(100);
        }
        if (!music)
            return "the phone's music storage was not listed";
        // The engine reads the phone's songs in, as the phone's own change
        // enumeration does before a sync.
        QKxObjectList libraries;
        if (api.enumObjects(music.get(), 1, libraries) != Kx::KX_OK)
            return "the music storage did not refresh";
        for (QKxObject* library : std::as_const(libraries)) {
            QKxObjectList songs;
            if (api.enumObjects(library, 1, songs) != Kx::KX_OK)
                return "a music library did not refresh";
        }
        for (int i = 0; i < n; ++i) {
            const QUuid id = QUuid::createUuid();
            items.m_lstItemIDs.append(id);
            items.m_lstItemSizes.append(Bytes(i).size());
            names.insert(id, QString::fromStdString(Name(i)));
        }
        if (!OpenDatabase())
            return "the music storage's object database was not found";
        return {};
    }
    ~PhoneSetup()
    {
        if (db)
            sqlite3_close(db);
        music.reset();
        if (api.session() != 0)
            Kx::IgnoreResult(api.Terminate());  // the run is over either way
    }
    static std::string Name(int i) { return "t" + std::to_string(i) + ".mp3"; }
    static std::string Bytes(int i)
    {
        return "song " + std::string(static_cast<size_t>(i % 97), '~') + std::to_string(i);
    }

    bool MakePhone(int n)
    {
        sim::PhoneOptions o;
        o.devicePath = u"sim:filter";
        o.contacts = false;
        o.icon = false;
        std::unique_ptr<sim::SimPhone> phone;
        if (sim::SimPhone::Create(harness->Phone("p1").string(), o, &phone, nullptr) != Kx::Platform::pd::Status::Ok)
            return false;
        std::u16string folder;
        if (phone->Find(u"Phone memory/Music", &folder) != Kx::Platform::pd::Status::Ok)
            return false;
        const std::string local = (harness->Home() / "song.bin").string();
        for (int i = 0; i < n; ++i) {
            std::ofstream(local, std::ios::binary | std::ios::trunc) << Bytes(i);
            std::u16string id;
            if (phone->AddFileFrom(folder, QString::fromStdString(Name(i)).toStdU16String(), local, {}, &id)
                != Kx::Platform::pd::Status::Ok)
                return false;
        }
        return true;
    }
    void FindMusic()
    {
        QKxDeviceList devices;
        if (api.getManagedDevices(devices) != Kx::KX_OK)
            return;
        for (QKxDevice* d : std::as_const(devices)) {
            if (d->getOid() == Q(KX_ID_LOCAL_COMPUTER))
                continue;
            QKxStorageList storages;
            if (api.getStorages(d->getOid(), Q(KX_SERVICE_MULTIMEDIA), storages) != Kx::KX_OK)
                continue;
            for (qsizetype i = 0; i < storages.size(); ++i) {
                if (storages.at(i)->getType() == Q(KX_STORAGE_MUSIC)) {
                    phoneId = d->getOid();
                    music.reset(storages.takeAt(i));
                    return;
                }
            }
        }
    }
    // The database file below the harness's folder that holds the first
    // song as an object of the music storage: the song's id is found
    // through the engine, its file name row gives the storage's namespace.
    bool OpenDatabase()
    {
        QKxSearchRules rules;
        QKxObjectList hits;
        if (rules.addRule(QKxSearchRules::kEqual, QKxPropId(KX_CATEGORY_FILE, 16), QString::fromStdString(Name(0)))
                != Kx::KX_OK
            || music->searchObjects(&rules, hits) != Kx::KX_OK || hits.size() != 1)
            return false;
        const Kx::Guid song = quuidToGuid(hits.at(0)->getOid());
        db = ChangeEnumDb::OpenHolding(harness->Home().parent_path(), song, SQLITE_OPEN_READONLY);
        if (!db)
            return false;
        category = ChangeEnumDb::IdRow(db, KX_CATEGORY_FILE);
        ns = ChangeEnumDb::Row(db, "SELECT ns FROM ptable WHERE oid=?1 AND propcat=?2 AND propid BETWEEN 16 AND 31",
                               ChangeEnumDb::IdRow(db, song), category);
        return category > 0 && ns > 0;
    }

    // Ours: how many items the phone holds, as the enumeration finds out.
    qsizetype Ours()
    {
        Filter filter;
        TransferItem left = items;
        MapIdString_t namesLeft = names;
        QSet<QUuid> found;
        if (filter.filterOutExistingItemsFromDevice(music.get(), left, namesLeft, found, true) != Kx::KX_OK)
            return -1;
        return found.size();
    }
    // The same question in one query: the (name, size) pairs that an object
    // of the storage has, names compared without regard to case as the
    // engine's search compares them.
    qsizetype Sql()
    {
        std::string sql = "WITH wanted(lname, size) AS (VALUES ";
        for (qsizetype i = 0; i < items.m_lstItemIDs.size(); ++i)
            sql += i == 0 ? "(?,?)" : ",(?,?)";
        // The storage's name rows are read once; each is looked up among the
        // wanted pairs (CROSS JOIN keeps that order, SQLite indexes the
        // pairs for it), its size row through the property index. Left to
        // itself, SQLite would read the size rows first, through the value
        // index, and scan the pairs for each.
        sql += ") SELECT COUNT(*) FROM (SELECT DISTINCT w.lname, w.size FROM ptable n "
               "CROSS JOIN wanted w ON w.lname = lower(n.string) "
               "CROSS JOIN ptable s ON s.oid = n.oid AND s.ns = n.ns AND s.propcat = n.propcat "
               "AND s.propid BETWEEN 48 AND 63 AND s.value1 = w.size "
               "WHERE n.ns = ? AND n.propcat = ? AND n.propid BETWEEN 16 AND 31)";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            return -1;
        int p = 1;
        for (qsizetype i = 0; i < items.m_lstItemIDs.size(); ++i) {
            const std::string lname = names.value(items.m_lstItemIDs.at(i)).toLower().toStdString();
            sqlite3_bind_text(stmt, p++, lname.c_str(), static_cast<int>(lname.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, p++, static_cast<sqlite3_int64>(items.m_lstItemSizes.at(i)));
        }
        sqlite3_bind_int64(stmt, p++, ns);
        sqlite3_bind_int64(stmt, p, category);
        const qsizetype count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return count;
    }
};

void BM_PhoneFilterVsSqlite(benchmark::State& state)
{
    const int n = Count("KX_BENCH_PHONE_ITEMS", 5000);
    const auto setup = std::make_unique<PhoneSetup>(n);
    PhoneSetup& s = *setup;
    if (!s.why.empty()) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    double ours = 0, sql = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, q = 0;
        qsizetype foundOurs = 0, foundSql = 0;
        // The two take turns going first.
        for (int turn = 0; turn < 2; ++turn) {
            const auto t0 = std::chrono::steady_clock::now();
            if ((turn == 0) == oursFirst) {
                foundOurs = s.Ours();
                o = Seconds(t0);
            } else {
                foundSql = s.Sql();
                q = Seconds(t0);
            }
        }
        oursFirst = !oursFirst;
        if (foundOurs != n || foundSql != n) {
            state.SkipWithError(("the phone check found " + std::to_string(foundOurs) + ", the query "
                                 + std::to_string(foundSql) + " of " + std::to_string(n))
                                    .c_str());
            return;
        }
        ours += o;
        sql += q;
        state.SetIterationTime(o);
    }
    state.counters["items"] = n;
    state.counters["items/s"] = n * static_cast<double>(state.iterations()) / ours;
    state.counters["sql_items/s"] = n * static_cast<double>(state.iterations()) / sql;
    state.counters["ratio"] = sql / ours;
}
BENCHMARK(BM_PhoneFilterVsSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace
