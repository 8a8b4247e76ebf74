// The PC's content as the application reads it, against the real engine
// with the file-system plug-in, the parsers and the media-player connector
// over its stand-in player (the application's engine harness):
//
//   BM_ArtistTreeVsSqlite  a player collection of 50,000 tagged tracks
//     (2,500 artists, 4 albums each, 5 tracks an album), listed and parsed
//     once beforehand: whole artist runs as the runner runs them (the
//     library's refresh pass, then artist, album and track with each
//     track's size through the client library) against one `sqlite3` query
//     that lists the same 50,000 tracks (artist, album, path, size) in
//     artist and album order from a table holding them, run just before and
//     just after each of ours on the same engine (their mean is the
//     reference).
//     "tracks/s" and "sqlite_tracks/s" are the two rates, "ratio" our time
//     over sqlite3's (how many times slower the engine's tree is).
//
//   BM_ThumbnailsVsQImageReader  200 videos whose thumbnails the engine has
//     made (one warm-up request each): every video's picture through the
//     thumbnail reader (its thread, its session, the resource read and the
//     decode) against QImageReader decoding the same thumbnail bytes in
//     this process, taking turns. "pictures/s" and "decoded/s" are the
//     rates, "ratio" ours over the decoder's.
//
// Sizes: KX_BENCH_TRACKS and KX_BENCH_VIDEOS override the counts. The
// tracks are one short MP3 body behind a tag written here for each file;
// the videos hard links to one clip made by ffmpeg.
#include "AppEngineHarness.h"
#include "KxBenchRoundTrip.h"
#include "KxAppUtilities.h"
#include "KxLocalThumbnailReader.h"
#include "KxMediaPlayerStore.h"
#include "KxObjectIds.h"
#include "LocalContentEnumerator.h"
#include "LocalContentEnumeratorArtist.h"
#include "OperationResults.h"
#include "ProgressInterface.h"
#include "QKxApi.h"
#include "QKxEnumObject.h"
#include "QKxGuid.h"
#include "QKxResStream.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QThread>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Kx::App;

namespace {

namespace fs = std::filesystem;
using KxBench::Seconds;

constexpr int kTracksPerAlbum = 5;
constexpr int kAlbumsPerArtist = 4;

QUuid Q(const Kx::Guid& id) { return guidToQUuid(id); }

int Count(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

bool Run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray ReadAll(const fs::path& path)
{
    QFile f(QString::fromStdString(path.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An ID3v2.3 tag with the three text frames, in ISO-8859-1.
QByteArray Id3(const std::string& artist, const std::string& album, const std::string& title)
{
    QByteArray frames;
    auto frame = [&](const char* id, const std::string& text) {
        const uint32_t size = static_cast<uint32_t>(text.size() + 1);
        frames += id;
        for (int shift = 24; shift >= 0; shift -= 8)
            frames += static_cast<char>((size >> shift) & 0xff);
        frames += QByteArray(2, '\0');
        frames += '\0';
        frames += QByteArray::fromStdString(text);
    };
    frame("TPE1", artist);
    frame("TALB", album);
    frame("TIT2", title);
    QByteArray tag("ID3\x03\x00\x00", 6);
    const uint32_t n = static_cast<uint32_t>(frames.size());
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char>((n >> shift) & 0x7f);
    return tag + frames;
}

// Files one request with `file` on a new operation of type Op and runs it
// on this thread, as the runner would; its result, null when it has none of
// type R.
template <class R, class Op, class File>
std::unique_ptr<R> RunOperation(QKxApi& api, ProgressTask task, File file)
{
    auto* pi = new ProgressInterface(task);
    pi->addRef();
    Op op;
    file(op, pi);
    op.runNextOperation(&api);
    std::unique_ptr<AbstractOperationResult> result(pi->cloneResult());
    pi->release();
    if (!dynamic_cast<R*>(result.get()))
        return nullptr;
    return std::unique_ptr<R>(static_cast<R*>(result.release()));
}

struct Track {
    std::string path, artist, album;
    qint64 size = 0;
};

struct Setup {
    std::unique_ptr<KxTest::AppEngineHarness> harness;
    QKxApi api;
    std::vector<Track> tracks;
    std::vector<QUuid> videos;
    std::vector<QByteArray> thumbnails;
    std::unique_ptr<KxLocalThumbnailReader> reader;
    QString database;
    bool ready = false;
    std::string why;

    Setup()
    {
        static int argc = 1;
        static char name[] = "bench_content_enum";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        registerOperationMetaTypes();
        KxTest::AppEngineHarness::Extras extras;
        extras.parsers = true;
        extras.mediaPlayer = true;
        harness = std::make_unique<KxTest::AppEngineHarness>(
            KxTest::AppEngineHarness::Built{KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM},
            extras);
        if (!harness->Ready()) {
            why = "the harness did not start";
            return;
        }
        // Outside the user's media folders: only the player lists them.
        const fs::path root = harness->Music().parent_path() / "collection";
        fs::create_directories(root);
        const QString body = QString::fromStdString((root / "body.mp3").string());
        const QString clip = QString::fromStdString((root / "clip.mp4").string());
        if (!Run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-c:a",
                            "libmp3lame", "-b:a", "32k", "-id3v2_version", "0", "-write_xing", "0", body}) ||
            !Run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=1",
                            "-pix_fmt", "yuv420p", clip})) {
            why = "ffmpeg failed";
            return;
        }
        const QByteArray mp3 = ReadAll(body.toStdString());
        std::vector<Kx::MediaPlayer::MediaRecord> records;
        const int count = Count("KX_BENCH_TRACKS", 50000);
        for (int i = 0; i < count; ++i) {
            const int album = i / kTracksPerAlbum, artist = album / kAlbumsPerArtist;
            Track t;
            t.artist = "Artist " + std::to_string(artist);
            t.album = "Album " + std::to_string(album);
            const fs::path folder = root / ("a" + std::to_string(artist));
            fs::create_directories(folder);
            t.path = (folder / ("t" + std::to_string(i) + ".mp3")).string();
            const QByteArray bytes = Id3(t.artist, t.album, "Track " + std::to_string(i)) + mp3;
            std::ofstream(t.path, std::ios::binary).write(bytes.constData(), bytes.size());
            t.size = bytes.size();
            records.push_back({QString::fromStdString(t.path), QString::fromStdString(fs::path(t.path).filename()),
                               QStringLiteral("audio")});
            tracks.push_back(std::move(t));
        }
        const int videoCount = Count("KX_BENCH_VIDEOS", 200);
        for (int i = 0; i < videoCount; ++i) {
            const fs::path link = root / ("v" + std::to_string(i) + ".mp4");
            std::error_code ec;
            fs::create_hard_link(clip.toStdString(), link, ec);
            records.push_back({QString::fromStdString(link.string()), QString::fromStdString(link.filename()),
                               QStringLiteral("video")});
        }
        const QString store = QString::fromStdString((harness->MediaPlayerFolder() / "library.kxmp").string());
        if (Kx::MediaPlayer::SaveStoreFile(store, records) != Kx::MediaPlayer::kOk) {
            why = "the player's library was not written";
            return;
        }
        database = QString::fromStdString((root / "tracks.db").string());
        if (!MakeDatabase()) {
            why = "the sqlite table was not written";
            return;
        }
        if (api.Initialize() != Kx::KX_OK) {
            why = "no engine session";
            return;
        }
        // The player's library is listed (and its files parsed) once before
        // anything is measured: the video listing refreshes it.
        const auto t0 = std::chrono::steady_clock::now();
        if (!ListVideos())
            return;
        std::fprintf(stderr, "collection listed and parsed (%d tracks, %zu videos): %.1f s\n", count, videos.size(),
                     Seconds(t0));
        if (!WarmThumbnails())
            return;
        ready = true;
    }
    ~Setup()
    {
        if (reader) {
            reader->stop();
            reader->wait();
        }
        reader.reset();
        if (api.session() != 0)
            Kx::IgnoreResult(api.Terminate()); // the run is over either way
    }

    bool MakeDatabase()
    {
        sqlite3* db = nullptr;
        if (sqlite3_open(database.toUtf8().constData(), &db) != SQLITE_OK)
            return false;
        bool ok = sqlite3_exec(db,
                               "CREATE TABLE tracks(path TEXT, artist TEXT, album TEXT, size INTEGER);"
                               "CREATE INDEX by_artist ON tracks(artist, album); BEGIN;",
                               nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_stmt* insert = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO tracks VALUES(?, ?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
        for (const Track& t : tracks) {
            if (!ok)
                break;
            sqlite3_bind_text(insert, 1, t.path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, t.artist.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, t.album.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 4, t.size);
            ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
        }
        sqlite3_finalize(insert);
        ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
        return sqlite3_close(db) == SQLITE_OK && ok;
    }

    // One whole artist run; the number of tracks in its tree, -1 when the
    // run failed.
    int Ours()
    {
        const auto r = RunOperation<LocalContentEnumArtistResult, LocalContentEnumeratorArtist>(
            api, ToLocalMusic, [](LocalContentEnumeratorArtist& e, ProgressInterface* pi) {
                e.enumMusicArtistAlbum({}, false, pi);
            });
        if (!r || r->status != Kx::KX_OK) {
            std::fprintf(stderr, "artist run: %s\n", r ? resultCodeName(static_cast<uint32_t>(r->status)).toStdString().c_str() : "no result");
            return -1;
        }
        int n = 0;
        for (const ContentArtistItem& a : r->mapArtists.value(Q(KX_FORMAT_WMP_STORAGE)))
            for (const auto& album : a.albumContent())
                n += static_cast<int>(album.size());
        return n;
    }
    bool Sqlite()
    {
        return Run("sqlite3", {"-batch", database,
                               "SELECT artist, album, path, size FROM tracks ORDER BY artist, album;"});
    }

    // The videos' ids, from the player's library listed afresh.
    bool ListVideos()
    {
        const auto r = RunOperation<LocalContentEnumResult, LocalContentEnumerator>(
            api, ToLocalVideo, [](LocalContentEnumerator& e, ProgressInterface* pi) { e.enumVideo({}, false, pi); });
        if (!r || r->status != Kx::KX_OK) {
            why = "the videos were not listed";
            return false;
        }
        for (const ContentItem& item : r->mapItems.value(Q(KX_FORMAT_WMP_STORAGE)))
            videos.push_back(item.id);
        return !videos.empty();
    }
    // The videos' thumbnails made by one request each, and the bytes the
    // engine keeps for each.
    bool WarmThumbnails()
    {
        reader = std::make_unique<KxLocalThumbnailReader>();
        reader->start(QThread::LowPriority);
        // A thumbnail is kept only once the repository's worker has recorded
        // the file: a video asked for before that is asked for again.
        const auto t0 = std::chrono::steady_clock::now();
        for (const QUuid& id : videos)
            while (reader->videoThumbnail(id).isNull()) {
                if (Seconds(t0) > 600) {
                    why = "a video has no thumbnail";
                    return false;
                }
                QThread::msleep(200);
            }
        QKxObject* found = nullptr;
        if (api.getService(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), &found) != Kx::KX_OK) {
            why = "no multimedia service";
            return false;
        }
        std::unique_ptr<QKxObject> service(found);
        auto* enumerable = qobject_cast<QKxEnumObject*>(service.get());
        for (const QUuid& id : videos) {
            QKxObject* object = nullptr;
            if (!enumerable || enumerable->getObject(id, &object) != Kx::KX_OK) {
                why = "a video was not found";
                return false;
            }
            std::unique_ptr<QKxObject> held(object);
            QKxResStream stream;
            QUuid format;
            quint64 size = 0;
            if (held->getResourceStream(Q(KX_RESOURCE_THUMBNAIL), 1, stream) != Kx::KX_OK ||
                held->getResourceInfo(Q(KX_RESOURCE_THUMBNAIL), format, size) != Kx::KX_OK || size == 0) {
                why = "a thumbnail cannot be read";
                return false;
            }
            QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
            quint64 amount = size;
            const Kx::Result read = stream.read(amount, reinterpret_cast<quint8*>(bytes.data()));
            Kx::IgnoreResult(stream.close()); // a read-only stream has nothing to lose
            if (read != Kx::KX_OK || amount != size) {
                why = "a thumbnail cannot be read";
                return false;
            }
            thumbnails.push_back(bytes);
        }
        return !videos.empty();
    }
    int ReaderPass()
    {
        int n = 0;
        for (const QUuid& id : videos)
            n += reader->videoThumbnail(id).isNull() ? 0 : 1;
        return n;
    }
    int DecodePass()
    {
        int n = 0;
        for (const QByteArray& bytes : thumbnails) {
            QBuffer buffer;
            buffer.setData(bytes);
            QImageReader decoder(&buffer);
            n += decoder.read().isNull() ? 0 : 1;
        }
        return n;
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

void BM_ArtistTreeVsSqlite(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    // Each measured artist run between two sqlite3 runs, on the same engine.
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!s.Sqlite()) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
        const double before = Seconds(t0);
        t0 = std::chrono::steady_clock::now();
        const int listed = s.Ours();
        const double o = Seconds(t0);
        if (listed != static_cast<int>(s.tracks.size())) {
            s.why = "the artist run failed: " + std::to_string(listed) + " tracks";
            state.SkipWithError(s.why.c_str());
            return;
        }
        t0 = std::chrono::steady_clock::now();
        if (!s.Sqlite()) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
        theirs += (before + Seconds(t0)) / 2;
        ours += o;
        state.SetIterationTime(o);
    }
    const double n = static_cast<double>(s.tracks.size()) * static_cast<double>(state.iterations());
    state.counters["tracks"] = static_cast<double>(s.tracks.size());
    state.counters["tracks/s"] = n / ours;
    state.counters["sqlite_tracks/s"] = n / theirs;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_ArtistTreeVsSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ThumbnailsVsQImageReader(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    double ours = 0, theirs = 0;
    bool oursFirst = true;
    const int n = static_cast<int>(s.videos.size());
    for (auto _ : state) {
        double o = 0, d = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto t0 = std::chrono::steady_clock::now();
            if ((turn == 0) == oursFirst) {
                if (s.ReaderPass() != n) {
                    state.SkipWithError("a picture was not served");
                    return;
                }
                o = Seconds(t0);
            } else {
                if (s.DecodePass() != n) {
                    state.SkipWithError("a picture did not decode");
                    return;
                }
                d = Seconds(t0);
            }
        }
        oursFirst = !oursFirst;
        ours += o;
        theirs += d;
        state.SetIterationTime(o);
    }
    const double pictures = static_cast<double>(n) * static_cast<double>(state.iterations());
    state.counters["pictures/s"] = pictures / ours;
    state.counters["decoded/s"] = pictures / theirs;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_ThumbnailsVsQImageReader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
