// The "thumbnails" image provider against the real engine (the reader needs
// its session and the PC's multimedia service): album and video ids go to
// their queues, every answer is scaled into the requested size with its
// aspect ratio kept, and anything the reader cannot serve, a stopped reader
// included, is the default picture.
#include "FlowTestApplication.h"

#include "AppEngineHarness.h"
#include "ThumbnailProvider.h"

#include <QMutex>
#include <QMutexLocker>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

using namespace Kx::App;

namespace {

// Pictures of known size for two ids, none for any other; records what
// the reader thread was asked.
class PaintingReader : public KxLocalThumbnailReader {
public:
    PaintingReader(const QUuid& video, const QUuid& album) : m_video(video), m_album(album) {}
    ~PaintingReader() override
    {
        stop();
        wait();
    }
    QStringList asked()
    {
        QMutexLocker lock(&m_mutex);
        return m_asked;
    }

protected:
    QImage getThumbnail(QKxEnumObject*, const QUuid& id) override
    {
        note(QStringLiteral("video ") + id.toString());
        return id == m_video ? filled(400, 200, Qt::red) : QImage();
    }
    QImage getPhotoAlbumThumbnail(QKxEnumObject*, const QUuid& id) override
    {
        note(QStringLiteral("album ") + id.toString());
        return id == m_album ? filled(100, 300, Qt::blue) : QImage();
    }

private:
    static QImage filled(int w, int h, Qt::GlobalColor color)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }
    void note(const QString& what)
    {
        QMutexLocker lock(&m_mutex);
        m_asked << what;
    }
    const QUuid m_video, m_album;
    QMutex m_mutex;
    QStringList m_asked;
};

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlowTest::ensureApplication();
        harness = std::make_unique<KxTest::AppEngineHarness>(
            KxTest::AppEngineHarness::Built{KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM});
        ASSERT_TRUE(harness->Ready());
    }
    void TearDown() override { harness.reset(); }

    std::unique_ptr<KxTest::AppEngineHarness> harness;
};

} // namespace

TEST_F(Thumbnails, IdsGoToTheirQueuesAndAnswersAreScaledIntoTheRequestedSize)
{
    const QUuid video = QUuid::createUuid(), album = QUuid::createUuid(), unknown = QUuid::createUuid();
    auto owned = std::make_unique<PaintingReader>(video, album);
    PaintingReader* reader = owned.get();
    ThumbnailProvider provider(std::move(owned));
    const QImage fallback = QImage(QString::fromLatin1(ThumbnailProvider::kDefaultImage));
    ASSERT_EQ(fallback.size(), QSize(140, 90));

    struct Case {
        const char* what;
        QString id;
        QSize requested;
        QSize size;
        QRgb colour;  // 0: the default picture
        QString asked;
    };
    const QSize thumb(140, 90);
    const Case cases[] = {
        {"an album", "photoAlbum/" + album.toString(), thumb, QSize(30, 90), qRgb(0, 0, 255), "album " + album.toString()},
        {"a video", "video/" + video.toString(), thumb, QSize(140, 70), qRgb(255, 0, 0), "video " + video.toString()},
        {"no album of that id", "photoAlbum/" + unknown.toString(), thumb, thumb, 0, "album " + unknown.toString()},
        {"a video in the album queue", "photoAlbum/" + video.toString(), thumb, thumb, 0, "album " + video.toString()},
        {"a smaller size", "video/" + video.toString(), QSize(70, 45), QSize(70, 35), qRgb(255, 0, 0),
         "video " + video.toString()},
        {"no size asked", "video/" + video.toString(), QSize(-1, -1), QSize(400, 200), qRgb(255, 0, 0),
         "video " + video.toString()},
        {"another prefix", "music/" + video.toString(), thumb, thumb, 0, {}},
        {"a prefix in another case", "Video/" + video.toString(), thumb, thumb, 0, {}},
        {"no id", "photoAlbum/not-an-id", thumb, thumb, 0, {}},
        {"no slash", "photoAlbum", thumb, thumb, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = reader->asked().size();
        QSize size;
        const QImage image = provider.requestImage(c.id, &size, c.requested);
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(size, c.size);
        if (c.colour != 0) {
            EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2), c.colour);
        } else {
            EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32), fallback.convertToFormat(QImage::Format_RGB32));
        }
        const QStringList asked = reader->asked().mid(before);
        EXPECT_EQ(asked, c.asked.isEmpty() ? QStringList() : QStringList{c.asked});
    }

    // Stopped: the default picture at once, and the reader asked nothing.
    provider.stopReader();
    const int before = reader->asked().size();
    QSize size;
    const QImage image = provider.requestImage("video/" + video.toString(), &size, thumb);
    EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32), fallback.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(reader->asked().size(), before);
}

// The real reader finds no album of an unknown id in the engine.
TEST_F(Thumbnails, TheRealReaderGivesTheDefaultPictureForAnUnknownAlbum)
{
    ThumbnailProvider provider;
    QSize size;
    const QImage image = provider.requestImage("photoAlbum/" + QUuid::createUuid().toString(), &size, QSize(70, 45));
    EXPECT_EQ(size, QSize(70, 45));
    EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32),
              QImage(QString::fromLatin1(ThumbnailProvider::kDefaultImage))
                  .scaled(70, 45, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_RGB32));
}

// The engine goes while the provider serves: a request after that still
// ends, with the default picture, and the provider goes without a hang.
TEST_F(Thumbnails, AnEngineThatEndsLeavesTheDefaultPicture)
{
    auto provider = std::make_unique<ThumbnailProvider>();
    QSize size;
    provider->requestImage("photoAlbum/" + QUuid::createUuid().toString(), &size, QSize(140, 90));
    KxTest::EndEngineLeftRunning();
    auto pending = std::async(std::launch::async, [&] {
        return provider->requestImage("video/" + QUuid::createUuid().toString(), &size, QSize(140, 90));
    });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(pending.get().convertToFormat(QImage::Format_RGB32),
              QImage(QString::fromLatin1(ThumbnailProvider::kDefaultImage)).convertToFormat(QImage::Format_RGB32));
    provider.reset();
}
