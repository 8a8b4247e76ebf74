// A process killed while it creates or rewrites playlist files: under a
// playlist's name there is only ever a whole file, and what the killed
// writes leave are hidden work files that the next run's sweep removes.
#include "KxCommonFileRepository.h"
#include "KxPlaylistIo.h"
#include "KxPlaylistFiles.h"
#include "KxPlaylistNames.h"
#include "KxTestSmallDisk.h"
#include "PlaylistTestSupport.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <set>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Kx::FileSystem;
using namespace KxPlaylistTest;

namespace {

class PlaylistKill : public PlaylistDir {};

} // namespace

TEST_F(PlaylistKill, AKilledWriterLeavesWholeListsAndOnlyWorkFilesTheSweepRemoves)
{
    // Large enough that a kill lands in the middle of a write most times.
    const QByteArray first = QByteArray(3 << 20, 'a') + "\r\n";
    const QByteArray second = QByteArray(2 << 20, 'b') + "\r\n";
    const QString rewritten = Path(QStringLiteral("Rewritten.m3u"));
    const QString created = Path(QStringLiteral("Created.wpl"));
    Put(rewritten, first);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int roundsWithWorkFiles = 0;
    // Twenty rounds, and more (bounded) until a kill has landed within the
    // work: on a loaded machine the delays may all fall between copies.
    for (int round = 0; round < 20 || (roundsWithWorkFiles == 0 && round < 200); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Creates and removes one list and rewrites another, again and
            // again, until it is killed (bounded, should the kill not come).
            // A kill between a create and its remove leaves the created list
            // whole; this round's writer starts by removing it.
            QFile::remove(created);
            for (int i = 0; i < 100000; ++i) {
                if (Kx::Failed(CreatePlaylistFile(created, i % 2 ? first : second)) ||
                    Kx::Failed(ReplacePlaylistFile(rewritten, i % 2 ? first : second)) || !QFile::remove(created))
                    ::_exit(3);
            }
            ::_exit(0);
        }
        // A random point of the writer's work: the delay only places the kill.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 40000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);

        bool workFiles = false;
        for (const QString& name : Entries(Folder())) {
            if (name.startsWith(u'.')) {
                workFiles = true;
                // Named for the list it was to become, as the sweep knows them.
                EXPECT_TRUE(name.startsWith(QStringLiteral(".Rewritten.m3u.kx-")) ||
                            name.startsWith(QStringLiteral(".Created.wpl.kx-")))
                    << name.toStdString();
                continue;
            }
            const QByteArray bytes = Bytes(Path(name));
            EXPECT_TRUE(bytes == first || bytes == second)
                << name.toStdString() << " holds " << bytes.size() << " bytes, not a whole list";
        }
        roundsWithWorkFiles += workFiles ? 1 : 0;
        ASSERT_TRUE(QFileInfo::exists(rewritten)) << "the rewritten list never goes away";
    }
    EXPECT_GT(roundsWithWorkFiles, 0) << "no kill landed within a write";

    // The next run's sweep (its start after these writes) removes every work
    // file and nothing else.
    QStringList lists;
    for (const QString& name : Entries(Folder())) {
        if (!name.startsWith(u'.'))
            lists << name;
    }
    uint32_t removed = 0;
    ASSERT_EQ(CKxCommonFileRepository::RemoveCopyLeftovers(Folder(), QDateTime::currentDateTimeUtc().addSecs(1),
                                                           &removed),
              Kx::KX_OK);
    EXPECT_EQ(Entries(Folder()), lists);
}

// A new list is held to the size the readers accept, as a rewrite is.
TEST_F(PlaylistKill, ACreateAndARewriteShareOneSizeLimit)
{
    const QByteArray fits(int(kMaxPlaylistFileSize), 'x');
    const QByteArray over = fits + 'x';
    EXPECT_EQ(CreatePlaylistFile(Path(QStringLiteral("over.m3u")), over), Kx::EKX_FAILED);
    EXPECT_EQ(CreatePlaylistFile(Path(QStringLiteral("fits.m3u")), fits), Kx::KX_OK);
    EXPECT_EQ(ReplacePlaylistFile(Path(QStringLiteral("fits.m3u")), over), Kx::EKX_FAILED);
    EXPECT_EQ(QFileInfo(Path(QStringLiteral("fits.m3u"))).size(), kMaxPlaylistFileSize);
    EXPECT_EQ(Entries(Folder()), QStringList{QStringLiteral("fits.m3u")});
}

// A disk that fills during a create or a rewrite: the write fails and says
// so, the list under the name keeps its old content (a create makes none),
// and no work file is left behind.
TEST(PlaylistFullDisk, AWriteThatDoesNotFitFailsAndLeavesTheOldListAndNoWorkFile)
{
    KxTest::SmallDisk disk(1 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::filesystem::path lists = disk.Path() / "lists";
    ASSERT_TRUE(std::filesystem::create_directory(lists));
    const QString folder = QString::fromStdString(lists.string());
    const QByteArray oldM3u = "#EXTM3U\r\n/m/old.mp3\r\n";
    const QByteArray oldWpl = QByteArray(Kx::FileSystem::kEmptyWplDocument) + '\n';
    ASSERT_EQ(CreatePlaylistFile(folder + "/Old.m3u", oldM3u), Kx::KX_OK);
    ASSERT_EQ(CreatePlaylistFile(folder + "/Old.wpl", oldWpl), Kx::KX_OK);
    ASSERT_TRUE(disk.LeaveFree(8192));

    QStringList many;
    for (int i = 0; i < 4000; ++i)
        many << QStringLiteral("/m/a rather long folder name/track %1.mp3").arg(i);
    const struct {
        const char* what;
        std::function<Kx::Result()> write;
        const char* name;
        QByteArray before; // empty: no file
    } kCases[] = {
        {"append", [&] { return WriteM3uPlaylist(folder + "/Old.m3u", many); }, "Old.m3u", oldM3u},
        {"rewrite", [&] { return WritePlaylistFile(folder + "/Old.wpl", PlaylistFormat::Wpl, many); }, "Old.wpl",
         oldWpl},
        {"create", [&] { return CreatePlaylistFile(folder + "/New.m3u", QByteArray(64 << 10, 'n')); }, "New.m3u", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Kx::Failed(c.write()));
        QFile file(folder + '/' + QString::fromUtf8(c.name));
        if (c.before.isEmpty()) {
            EXPECT_FALSE(file.exists());
        } else {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), c.before);
        }
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(lists))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"Old.m3u", "Old.wpl"}));
    }
}
