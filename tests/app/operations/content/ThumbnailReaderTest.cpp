// The thumbnail reader against the real engine: videos' thumbnails as the
// parser made them, an album's picture from one of its first two members,
// the order of work, stop while a requester waits, and an engine that
// cannot be reached.
#include "ContentHarness.h"

#include "KxLocalThumbnailReader.h"
#include "LocalContentEnumerator.h"

#include "QKxEnumObject.h"
#include "QKxResStream.h"
#include "QKxStorages.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace Kx::App;

using namespace ContentTest;

namespace {

// Records the order of work and can hold the reader in its first pass.
class WatchedReader : public KxLocalThumbnailReader {
public:
    ~WatchedReader() override
    {
        stop();
        release();
        wait();
    }
    void holdFirst() { m_hold = true; }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_open = true;
        m_gate.notify_all();
    }
    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        return m_gate.wait_for(lock, std::chrono::seconds(60), [&] { return m_held; });
    }
    QStringList order()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        return m_order;
    }

protected:
    QImage getThumbnail(QKxEnumObject* parent, const QUuid& id) override
    {
        if (!m_inAlbum)
            gate(QStringLiteral("video ") + id.toString());
        return KxLocalThumbnailReader::getThumbnail(parent, id);
    }
    QImage getPhotoAlbumThumbnail(QKxEnumObject* service, const QUuid& id) override
    {
        gate(QStringLiteral("album ") + id.toString());
        m_inAlbum = true;
        QImage image = KxLocalThumbnailReader::getPhotoAlbumThumbnail(service, id);
        m_inAlbum = false;
        return image;
    }

private:
    void gate(const QString& what)
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        m_order << what;
        if (!m_hold || m_held)
            return;
        m_held = true;
        m_gate.notify_all();
        m_gate.wait(lock, [&] { return m_open; });
    }
    std::mutex m_gateMutex;
    std::condition_variable m_gate;
    QStringList m_order;
    bool m_hold = false, m_held = false, m_open = false;
    bool m_inAlbum = false; // reader thread only
};

class ThumbnailReader : public PlayerFixture {
protected:
    void TearDown() override
    {
        reader.reset();
        PlayerFixture::TearDown();
    }
    void StartReader(bool holdFirst = false)
    {
        reader = std::make_unique<WatchedReader>();
        if (holdFirst)
            reader->holdFirst();
        reader->start(QThread::LowPriority);
    }
    // The ids of the videos by title, and of the player's playlists by name.
    QMap<QString, QUuid> Videos()
    {
        LocalContentEnumerator content;
        Receiver receiver;
        content.enumVideo({}, false, receiver.forRequest());
        content.runNextOperation(&api);
        auto r = receiver.result<LocalContentEnumResult>();
        QMap<QString, QUuid> out;
        EXPECT_TRUE(r && r->status == Kx::KX_OK);
        if (r)
            for (const ContentItem& i : r->mapItems.value(Q(KX_FORMAT_WMP_STORAGE)))
                out.insert(i.name, i.id);
        return out;
    }
    QMap<QString, QUuid> Playlists()
    {
        QMap<QString, QUuid> out;
        ForEachPlayerChild(KX_FORMAT_PLAYLIST_LIBRARY, 1, [&](QKxObject* p) { out.insert(p->getName(), p->getOid()); });
        return out;
    }
    // The id of a file of the player's media library, by its name.
    QUuid FileId(const QString& name)
    {
        QUuid id;
        ForEachPlayerChild(KX_FORMAT_MEDIA_LIBRARY, 1, [&](QKxObject* f) {
            if (f->getName() == name)
                id = f->getOid();
        });
        return id;
    }
    // A file of `bytes` that no reader can make a picture of, handed to
    // the player.
    QString Broken(const std::filesystem::path& folder, const char* name)
    {
        const QString path = Path(folder / name);
        Write(path, QByteArray(4096, 'x'));
        AddToCollection({path});
        return path;
    }
    // The thumbnail resource's bytes as the engine holds them.
    QByteArray ThumbnailBytes(const QUuid& id)
    {
        QKxObject* found = nullptr;
        EXPECT_EQ(api.getService(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), &found), Kx::KX_OK);
        std::unique_ptr<QKxObject> service(found);
        auto* enumerable = qobject_cast<QKxEnumObject*>(service.get());
        if (!enumerable)
            return {};
        QKxObject* object = nullptr;
        EXPECT_EQ(enumerable->getObject(id, &object), Kx::KX_OK);
        std::unique_ptr<QKxObject> held(object);
        if (!held)
            return {};
        QUuid format;
        quint64 size = 0;
        QKxResStream stream;
        if (held->getResourceStream(Q(KX_RESOURCE_THUMBNAIL), 1, stream) != Kx::KX_OK)
            return {};
        EXPECT_EQ(held->getResourceInfo(Q(KX_RESOURCE_THUMBNAIL), format, size), Kx::KX_OK);
        QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
        quint64 amount = size;
        EXPECT_EQ(stream.read(amount, reinterpret_cast<quint8*>(bytes.data())), Kx::KX_OK);
        EXPECT_EQ(amount, size);
        Kx::IgnoreResult(stream.close());
        return bytes;
    }
    bool WaitForQueued(int n)
    {
        return KxTest::WaitUntil("the requests queued", [&] { return reader->queuedRequests() >= n; });
    }

    std::unique_ptr<WatchedReader> reader;
};

} // namespace

// The pictures are the thumbnail resources the parsers made, as the engine
// keeps them: a video's own, and an album's from its first member that has
// one (the first photo of this album has none, the second has).
TEST_F(ThumbnailReader, PicturesAreTheParsersThumbnailsByteForByte)
{
    const QString good = Path(harness->Pictures() / "good.jpg");
    KxTest::RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1",
                               good.toStdString()});
    const QString broken = Broken(harness->Pictures(), "broken.jpg");
    AddToCollection({good});
    const QString album = Path(harness->Music() / "lists" / "Photos.wpl");
    Write(album, Wpl("Photos", {broken, good}));
    AddToCollection({album});
    const QMap<QString, QUuid> videos = Videos();
    const QMap<QString, QUuid> lists = Playlists();
    ASSERT_TRUE(videos.contains(QStringLiteral("Video Title")));
    ASSERT_TRUE(lists.contains(QStringLiteral("Photos")));
    StartReader();

    const QUuid video = videos.value(QStringLiteral("Video Title"));
    const QImage clip = reader->videoThumbnail(video);
    const QByteArray clipBytes = ThumbnailBytes(video);
    ASSERT_TRUE(clipBytes.startsWith("\xff\xd8\xff")) << "a JPEG";
    EXPECT_FALSE(clip.isNull());
    EXPECT_EQ(clip, QImage::fromData(clipBytes));

    RunnerTest::MessageLog log;
    const QImage picture = reader->photoAlbumThumbnail(lists.value(QStringLiteral("Photos")));
    const QByteArray bytes = ThumbnailBytes(FileId(QStringLiteral("good.jpg")));
    ASSERT_TRUE(bytes.startsWith("\xff\xd8\xff")) << "a JPEG";
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(picture, QImage::fromData(bytes));
    EXPECT_LT(picture.width(), 640);
    EXPECT_TRUE(ThumbnailBytes(FileId(QStringLiteral("broken.jpg"))).isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("too many retries")));
}

// Pictures that cannot be made: each request asks the engine for one (the
// second refresh fails for a video that gives no frame), tries an album's
// first two members, and gives a null picture with the reason logged.
TEST_F(ThumbnailReader, PicturesThatCannotBeMadeAreNullWithTheReasonLogged)
{
    Broken(harness->Videos(), "broken.mp4");
    const QMap<QString, QUuid> videos = Videos();
    const QMap<QString, QUuid> lists = Playlists();
    ASSERT_TRUE(videos.contains(QStringLiteral("broken.mp4")));
    ASSERT_TRUE(lists.contains(QStringLiteral("Clips")) && lists.contains(QStringLiteral("Mix")));
    const QUuid video = videos.value(QStringLiteral("broken.mp4"));
    StartReader();
    struct Case {
        const char* what;
        bool album;
        QUuid id;
        const char* logged;
    };
    const Case cases[] = {
        {"a video without a frame", false, video, "KxLocalThumbnailReader::getThumbnail, failed to create thumbnail:"},
        {"an unknown video", false, QUuid::createUuid(), "KxLocalThumbnailReader::getThumbnail failed to get object:"},
        {"two songs", true, lists.value(QStringLiteral("Mix")),
         "KxLocalThumbnailReader::getPhotoAlbumThumbnail, too many retries"},
        {"an unknown album", true, QUuid::createUuid(),
         "KxLocalThumbnailReader::getPhotoAlbumThumbnail, failed to find album"},
        {"a video as album", true, video, "KxLocalThumbnailReader::getPhotoAlbumThumbnail, cast failed!!"},
        {"an empty album", true, lists.value(QStringLiteral("Empty")),
         "KxLocalThumbnailReader::getPhotoAlbumThumbnail, album is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunnerTest::MessageLog log;
        const QImage picture = c.album ? reader->photoAlbumThumbnail(c.id) : reader->videoThumbnail(c.id);
        EXPECT_TRUE(picture.isNull());
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged)));
    }
    EXPECT_TRUE(ThumbnailBytes(video).isEmpty());
}

// A null id, and a request before the thread runs, are answered at once.
TEST_F(ThumbnailReader, RequestsTheReaderCannotServeGetANullPictureAtOnce)
{
    reader = std::make_unique<WatchedReader>();
    EXPECT_TRUE(reader->videoThumbnail(Videos().value(QStringLiteral("Video Title"))).isNull());
    EXPECT_EQ(reader->queuedRequests(), 0);
    reader->start();
    EXPECT_TRUE(reader->videoThumbnail(QUuid()).isNull());
    EXPECT_TRUE(reader->photoAlbumThumbnail(QUuid()).isNull());
    EXPECT_EQ(reader->queuedRequests(), 0);
    EXPECT_TRUE(reader->order().isEmpty());
}

// Every queued video is served before the next album.
TEST_F(ThumbnailReader, VideosAreServedBeforeAlbums)
{
    const QMap<QString, QUuid> videos = Videos();
    const QMap<QString, QUuid> lists = Playlists();
    ASSERT_EQ(videos.size(), 2);
    StartReader(true);
    const QUuid first = videos.first(), second = videos.last(), album = lists.value(QStringLiteral("Mix"));
    auto a = std::async(std::launch::async, [&] { return reader->videoThumbnail(first); });
    ASSERT_TRUE(reader->waitUntilHeld());
    auto b = std::async(std::launch::async, [&] { return reader->photoAlbumThumbnail(album); });
    ASSERT_TRUE(WaitForQueued(1));
    auto c = std::async(std::launch::async, [&] { return reader->videoThumbnail(second); });
    ASSERT_TRUE(WaitForQueued(2));
    reader->release();
    a.get();
    b.get();
    c.get();
    EXPECT_EQ(reader->order(), (QStringList{"video " + first.toString(), "video " + second.toString(),
                                            "album " + album.toString()}));
}

// stop() while a requester waits: the requester returns at once with a
// null picture; the pass in work completes and the thread ends.
TEST_F(ThumbnailReader, StopReleasesAWaitingRequester)
{
    const QUuid video = Videos().value(QStringLiteral("Video Title"));
    StartReader(true);
    auto waiting = std::async(std::launch::async, [&] { return reader->videoThumbnail(video); });
    ASSERT_TRUE(reader->waitUntilHeld());
    auto queued = std::async(std::launch::async, [&] { return reader->photoAlbumThumbnail(QUuid::createUuid()); });
    ASSERT_TRUE(WaitForQueued(1));
    reader->stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(waiting.get().isNull());
    EXPECT_TRUE(queued.get().isNull());
    reader->release();
    ASSERT_TRUE(reader->wait(QDeadlineTimer(60000)));
    EXPECT_EQ(reader->order().size(), 1);
    // The request left unserved is not served by a later start.
    EXPECT_EQ(reader->queuedRequests(), 0);
}

// Without a session after three attempts the reader gives up: every
// request is refused at once.
TEST_F(ThumbnailReader, AnEngineOutOfReachEndsServing)
{
    const QUuid video = Videos().value(QStringLiteral("Video Title"));
    std::atomic<int> attempts{0};
    reader = std::make_unique<WatchedReader>();
    reader->setSessionHooks({[&](QKxApi&) {
                                 ++attempts;
                                 return Kx::EKX_CONNECTION_TO_SERVER_FAILED;
                             },
                             nullptr});
    reader->start();
    ASSERT_TRUE(KxTest::WaitUntil("the reader gives up", [&] { return reader->hasEnded(); }));
    EXPECT_EQ(attempts.load(), KxLocalThumbnailReader::kInitAttempts);
    EXPECT_TRUE(reader->videoThumbnail(video).isNull());
    EXPECT_EQ(reader->queuedRequests(), 0);
    ASSERT_TRUE(reader->wait(QDeadlineTimer(60000)));
    EXPECT_TRUE(reader->order().isEmpty());
}

// An owner that destroys a serving reader without stopping it first: the
// reader stops and its thread ends before the object goes, rather than a
// running thread being destroyed (which aborts the process).
TEST_F(ThumbnailReader, DestroyingAServingReaderStopsItsThread)
{
    const QUuid video = Videos().value(QStringLiteral("Video Title"));
    auto serving = std::make_unique<KxLocalThumbnailReader>();
    serving->start(QThread::LowPriority);
    // One request served shows the session is open and the loop waits.
    EXPECT_FALSE(serving->videoThumbnail(video).isNull());
    ASSERT_TRUE(serving->isRunning());
    ASSERT_FALSE(serving->hasEnded());
    RunnerTest::MessageLog log;
    serving.reset();
    EXPECT_TRUE(log.contains(QStringLiteral("KxLocalThumbnailReader::run() ended")));
}

