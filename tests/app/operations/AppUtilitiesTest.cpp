/*
 * Checks the small helpers that sort files by extension, take slash-separated paths apart, map a
 * task number to a media type and share the current phone's name between threads. Most tests run a
 * table of inputs and expected results, so a new case is usually one more row. The extension sets
 * are set up by initMediaExtensionSets before the first query. The phone name is global to the
 * process, so its test empties it before and after use.
 */
#include "KxAppUtilities.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QThread>

#include <atomic>

using namespace Kx::App;

TEST(MediaExtensions, FileOfTypeByTheTextAfterTheLastDot)
{
    initMediaExtensionSets();
    const QUuid music = guidToQUuid(KX_TYPE_MUSIC_FILE);
    const QUuid image = guidToQUuid(KX_TYPE_IMAGE_FILE);
    const QUuid video = guidToQUuid(KX_TYPE_VIDEO_FILE);
    const QUuid playlist = guidToQUuid(KX_TYPE_PLAYLIST);
    const QUuid folder = guidToQUuid(KX_TYPE_FOLDER);
    // Only the text after the last dot counts, in either case. In "/home/me/my.mp3/song" that text
    // is "mp3/song", which matches nothing, while ".mp3" passes because the dot may be the first
    // character. A type without extensions, such as a folder or a null id, matches no name.
    const struct {
        QUuid type;
        const char* name;
        bool expected;
    } cases[] = {
        {music, "song.mp3", true},
        {music, "SONG.MP3", true},            // upper-case extension
        {music, "song.mp3.zip", false},       // an archive after an audio extension
        {music, "mp3", false},                // no dot at all
        {music, "/home/me/my.mp3/song", false},  // a dot only in a folder name
        {music, "song.", false},
        {music, ".mp3", true},
        {image, "photo.JPeG", true},
        {image, "photo.mp3", false},
        {video, "clip.dvr-ms", true},
        {video, "clip.3GPP2", true},
        {playlist, "list.wpl", true},
        {folder, "song.mp3", false},          // no media type
        {QUuid(), "song.mp3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isFileOfType(c.type, QString::fromUtf8(c.name)), c.expected) << c.name;

    // A playlist is a playlist file but no media file.
    EXPECT_TRUE(isPlaylistFile("list.m3u"));
    EXPECT_FALSE(isMediaFile("list.m3u"));
    // One name each from the audio, image and video sets.
    EXPECT_TRUE(isMediaFile("a.wav") && isMediaFile("a.bmp") && isMediaFile("a.m2ts"));
}

TEST(MediaExtensions, NameFiltersPerType)
{
    // Returned as a set, so the order of the filters is left open.
    const auto filters = [](const Kx::Guid& type) {
        const QStringList list = nameFiltersForType(guidToQUuid(type));
        return QSet<QString>(list.cbegin(), list.cend());
    };
    EXPECT_EQ(filters(KX_TYPE_PLAYLIST), (QSet<QString>{"*.m3u", "*.wpl"}));
    // These totals pin the size of each set; adding or removing an extension means changing the
    // number here.
    EXPECT_EQ(filters(KX_TYPE_MUSIC_FILE).size(), 11);
    EXPECT_EQ(filters(KX_TYPE_IMAGE_FILE).size(), 7);
    EXPECT_EQ(filters(KX_TYPE_VIDEO_FILE).size(), 33);
    EXPECT_TRUE(filters(KX_TYPE_MUSIC_FILE).contains("*.aifc"));
    EXPECT_TRUE(filters(KX_TYPE_VIDEO_FILE).contains("*.dvr-ms"));
    EXPECT_TRUE(nameFiltersForType(guidToQUuid(KX_TYPE_FOLDER)).isEmpty());
}

TEST(PathHelpers, SlashSeparatedPaths)
{
    // The display name runs from the last slash to the end and the parent from the start through
    // that slash, so "/home/me/Music/" gives "/" and the entire path. The last component alone
    // disregards a trailing slash and still finds "Music". Without a slash the first two are
    // empty.
    const struct {
        const char* path;
        const char* display;
        const char* last;
        const char* parent;
    } cases[] = {
        {"/Music", "/Music", "Music", "/"},               // one level below the root: the whole path
        {"/home/me/Music", "/Music", "Music", "/home/me/"},  // deeper: the last name with its separator
        {"/home/me/Music/", "/", "Music", "/home/me/Music/"},
        {"/home/me/song.mp3", "/song.mp3", "song.mp3", "/home/me/"},
        {"Music", "", "Music", ""},                          // no separator
        {"", "", "", ""},
        {"/", "/", "", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderDisplayName(c.path), QString::fromUtf8(c.display)) << c.path;
        EXPECT_EQ(lastPathComponent(c.path), QString::fromUtf8(c.last)) << c.path;
        EXPECT_EQ(parentFolderPath(c.path), QString::fromUtf8(c.parent)) << c.path;
    }
}

TEST(PathHelpers, IsDirectory)
{
    KxTest::TempDir dir;
    EXPECT_TRUE(isDirectory(QString::fromStdString(dir.String())));
    EXPECT_FALSE(isDirectory(QString::fromStdString(dir.String() + "/absent")));
}

TEST(MediaTypeOfTask, MusicPhotoVideoOrNone)
{
    // Indexed by task number: 0 to 2 and 3 to 5 give the same three types, while 6 and a negative
    // number give 0, no media type.
    const int expected[] = {1, 3, 2, 1, 3, 2, 0};
    for (int task = 0; task < 7; ++task)
        EXPECT_EQ(mediaTypeOfTask(task), expected[task]) << task;
    EXPECT_EQ(mediaTypeOfTask(-1), 0);
}

TEST(CurrentPhoneName, SharedBetweenThreads)
{
    setCurrentPhoneName(QString());
    EXPECT_TRUE(currentPhoneName().isEmpty());
    std::atomic<bool> stop{false};
    // A reader on another thread sees either value whole, never a torn one.
    QThread* reader = QThread::create([&] {
        // The empty name is allowed too, since the reader may get there before the first write. A
        // failed ASSERT returns from this function and so ends the thread.
        while (!stop) {
            const QString name = currentPhoneName();
            ASSERT_TRUE(name.isEmpty() || name == "Tirra 5" || name == QString::fromUtf8("Tírra ünd"));
        }
    });
    reader->start();
    // Odd rounds write the plain name, and the last round, 1999, is odd, which is why "Tirra 5" is
    // expected at the end.
    for (int i = 0; i < 2000; ++i)
        setCurrentPhoneName(i % 2 ? QStringLiteral("Tirra 5") : QString::fromUtf8("Tírra ünd"));
    // The flag has to be set before wait(), or the reader would loop forever, and the thread must
    // have finished before it is deleted.
    stop = true;
    reader->wait();
    delete reader;
    EXPECT_EQ(currentPhoneName(), QStringLiteral("Tirra 5"));
    setCurrentPhoneName(QString());
}
