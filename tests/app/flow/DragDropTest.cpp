// Files dragged onto the view: which drags are taken, what a drop reports,
// and the sorting of dropped paths into music (with playlists), image and
// video transfers with their counts and sizes.
#include "FlowTestApplication.h"

#include "DragDropHandler.h"
#include "KxAppUtilities.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Kx::App;

namespace {

class DragDrop : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlowTest::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        // deep/: one photo four folders down. mixed/: music, photos and a
        // playlist, and a link to a folder of music that is not followed.
        make("deep/a/b/c/photo.jpg", 10);
        make("notes.txt", 3);
        make("empty/readme.txt", 1);
        make("mixed/song.mp3", 100);
        make("mixed/sub/song2.mp3", 200);
        make("mixed/pic.png", 30);
        make("mixed/sub/pic2.jpg", 40);
        make("mixed/inner.m3u", 5);
        make("elsewhere/far.mp3", 1000);
        ASSERT_TRUE(QFile::link(path("elsewhere"), path("mixed/link")));
        ASSERT_TRUE(QFile::link(path("elsewhere"), path("linked")));
        make("single.mp3", 7);
        make("list.m3u", 2);
        make("photo.jpg", 11);
        make("clip.mp4", 50);
        // Folders named like media files.
        ASSERT_TRUE(QDir().mkpath(path("hollow.mp3")));
        make("album.jpg/one.jpg", 20);
        make("album.jpg/two.png", 21);
    }
    QString path(const QString& relative) const { return dir.filePath(relative); }
    void make(const QString& relative, int bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path(relative)).path()));
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(bytes, 'x')), bytes);
    }
    QMimeData* mime(const QStringList& relative) const
    {
        auto* m = new QMimeData;
        QList<QUrl> urls;
        for (const QString& r : relative)
            urls << (r.startsWith(QLatin1String("http")) ? QUrl(r) : QUrl::fromLocalFile(path(r)));
        m->setUrls(urls);
        return m;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(DragDrop, OnlyDragsCarryingMediaAreTaken)
{
    struct Case {
        const char* what;
        QStringList paths;
        bool accepted;
    };
    const Case cases[] = {
        {"a photo deep in a folder", {"deep"}, true},
        {"a text file", {"notes.txt"}, false},
        {"a folder without media", {"empty"}, false},
        {"a playlist", {"list.m3u"}, true},
        {"a text file and a song", {"notes.txt", "single.mp3"}, true},
        {"a link to a folder of music", {"linked"}, false},
        {"a web address", {"http://example.com/a.mp3"}, false},
        {"a missing folder", {"gone"}, false},
        {"an empty folder named like a song", {"hollow.mp3"}, false},
    };
    QObject viewport;
    DragDropHandler handler;
    handler.setWatched(&viewport);
    handler.setDropTargetEnabled(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QMimeData> data(mime(c.paths));
        EXPECT_EQ(DragDropHandler::containsMedia(data.get()), c.accepted);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        EXPECT_TRUE(handler.eventFilter(&viewport, &enter));
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        }
    }

    // Drops off: even a drag of media is refused, and a drop reports nothing.
    std::unique_ptr<QMimeData> media(mime({"single.mp3", "notes.txt", "mixed"}));
    QSignalSpy dropped(&handler, &DragDropHandler::filesDropped);
    handler.setDropTargetEnabled(false);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, media.get(), Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    EXPECT_TRUE(QCoreApplication::sendEvent(&viewport, &enter));
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent refused(QPointF(5, 5), Qt::CopyAction, media.get(), Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(handler.eventFilter(&viewport, &refused));
    EXPECT_TRUE(dropped.isEmpty());

    // Drops on: the media and the folder are reported, the text file not.
    handler.setDropTargetEnabled(true);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, media.get(), Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(QCoreApplication::sendEvent(&viewport, &drop));
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.first().at(0).toStringList(), (QStringList{path("single.mp3"), path("mixed")}));

    // Another object's events pass by.
    QObject other;
    QDropEvent elsewhere(QPointF(5, 5), Qt::CopyAction, media.get(), Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(handler.eventFilter(&other, &elsewhere));
}

TEST_F(DragDrop, DroppedPathsAreSortedIntoMusicImageAndVideoTransfers)
{
    DragDropHandler handler;
    QStringList paths{path("mixed"), path("single.mp3"), path("list.m3u"), path("photo.jpg"), path("notes.txt"),
                      path("clip.mp4")};
    QStringList music, images, videos;
    quint64 musicSize = 0, imageSize = 0, videoSize = 0;

    // The folder's two songs and its playlist (not the linked song), the
    // song, the playlist; the folder once.
    EXPECT_EQ(handler.getMusicTransfers(paths, music, musicSize), 5);
    EXPECT_EQ(music, (QStringList{path("mixed"), path("single.mp3"), path("list.m3u")}));
    EXPECT_EQ(musicSize, 100u + 200 + 5 + 7 + 2);
    EXPECT_EQ(handler.getImageTransfers(paths, images, imageSize), 3);
    EXPECT_EQ(images, (QStringList{path("mixed"), path("photo.jpg")}));
    EXPECT_EQ(imageSize, 30u + 40 + 11);
    EXPECT_EQ(handler.getVideoTransfers(paths, videos, videoSize), 1);
    EXPECT_EQ(videos, QStringList{path("clip.mp4")});
    EXPECT_EQ(videoSize, 50u);
    // What no kind took stays: the folder for the next kind, the text file.
    EXPECT_EQ(paths, (QStringList{path("mixed"), path("notes.txt")}));

    // Only unsupported files: nothing to copy.
    QStringList unsupported{path("notes.txt"), path("empty")};
    QStringList none;
    quint64 size = 0;
    EXPECT_EQ(handler.getMusicTransfers(unsupported, none, size) + handler.getImageTransfers(unsupported, none, size) +
                  handler.getVideoTransfers(unsupported, none, size),
              0);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(size, 0u);

    // A folder named like a photo is searched like any folder, not taken
    // as one photo.
    QStringList album{path("album.jpg")};
    QStringList albumImages;
    quint64 albumSize = 0;
    EXPECT_EQ(handler.getImageTransfers(album, albumImages, albumSize), 2);
    EXPECT_EQ(albumImages, QStringList{path("album.jpg")});
    EXPECT_EQ(albumSize, 41u);
}

TEST_F(DragDrop, FolderSearchesSkipLinksAndDoNotFollowThem)
{
    quint64 size = 0;
    EXPECT_EQ(DragDropHandler::countFiles(path("mixed"), nameFiltersForType(guidToQUuid(KX_TYPE_MUSIC_FILE)), size), 2);
    EXPECT_EQ(size, 300u);
    EXPECT_TRUE(DragDropHandler::dirContainsMedia(path("deep")));
    EXPECT_FALSE(DragDropHandler::dirContainsMedia(path("linked")));
    EXPECT_FALSE(DragDropHandler::dirContainsMedia(path("single.mp3")));

    // The progress objects of the three kinds, and none for playlists.
    DragDropHandler handler;
    EXPECT_EQ(handler.progressFor(guidToQUuid(KX_TYPE_MUSIC_FILE))->progressTask(), ToDeviceMusic);
    EXPECT_EQ(handler.progressFor(guidToQUuid(KX_TYPE_IMAGE_FILE))->progressTask(), ToDeviceImage);
    EXPECT_EQ(handler.progressFor(guidToQUuid(KX_TYPE_VIDEO_FILE))->progressTask(), ToDeviceVideo);
    EXPECT_EQ(handler.progressFor(guidToQUuid(KX_TYPE_PLAYLIST)), nullptr);
    handler.cancelTransfers();
    EXPECT_TRUE(handler.progressFor(guidToQUuid(KX_TYPE_VIDEO_FILE))->isCanceled());
}
