// The folder walk under a scan: trees changed while it runs, odd names,
// links to what is no folder, and the descriptors it holds.
#include "RepositoryFixture.h"

#include "KxFolders.h"
#include "KxObjectList.h"

#include <QFile>
#include <QSettings>

#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RepoTest;
using Kx::Result;
using namespace Kx::FileSystem;

namespace {

// Open descriptors of this process.
int OpenDescriptors()
{
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// A list that runs `first` when it is handed its first object, and answers
// `answer` for every object.
class HookedList : public CKxObjectList {
public:
    HookedList(std::function<void()> first, Result answer) : m_first(std::move(first)), m_answer(answer) {}
    Result Add(IKxObject* object) override
    {
        if (m_first) {
            std::function<void()> run = std::move(m_first);
            m_first = nullptr;
            run();
        }
        const Result r = CKxObjectList::Add(object);
        return Kx::Failed(r) ? r : m_answer;
    }

private:
    std::function<void()> m_first;
    Result m_answer;
};

class FolderWalk : public Fixture {};

TEST_F(FolderWalk, AFolderMovedOrRemovedMidScanFilesNothingUnderItsOldPath)
{
    struct Case {
        const char* what;
        bool remove; // else renamed beside itself
    };
    for (const Case& c : {Case{"renamed", false}, Case{"removed", true}}) {
        SCOPED_TRACE(c.what);
        const int known = m_repo->IndexCount();
        const fs::path top = m_tree / c.what;
        WriteFile(top / "A" / "first.mp3");
        for (int i = 0; i < 5; ++i)
            WriteFile(top / "A" / "Sub" / ("s" + std::to_string(i) + ".mp3"));

        // The first file found is in A: A goes before its sub-folder is read.
        CKxPtr<HookedList> list(new HookedList(
            [&] {
                if (c.remove)
                    fs::remove_all(top / "A");
                else
                    fs::rename(top / "A", top / "Moved");
            },
            Kx::KX_OK));
        ASSERT_EQ(m_repo->ScanFolder(Q(top), true, list, nullptr, nullptr, nullptr), Kx::KX_OK);
        for (int i = 0; i < 5; ++i)
            EXPECT_FALSE(m_repo->IsIndexed(Q(top / "A" / "Sub" / ("s" + std::to_string(i) + ".mp3")))) << i;
        EXPECT_EQ(m_repo->IndexCount(), known + 1);

        // The next scan finds the moved files where they are.
        ASSERT_EQ(m_repo->ScanFolder(Q(top), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
        EXPECT_EQ(m_repo->IsIndexed(Q(top / "Moved" / "Sub" / "s4.mp3")), !c.remove);
    }
}

TEST_F(FolderWalk, OddNamesAreFiledAsTheDiskHasThem)
{
    const std::vector<std::string> names = {"new\nline.mp3", "tab\there.MP3", " lead space.jpg",
                                            "glob*?[x].mp4",  "quote'\"`.mp3", "ünï çødé 音楽.Jpg",
                                            "-dash.mp3",      "a.b.c.mp3"};
    for (const std::string& name : names)
        WriteFile(m_tree / "Odd" / name);
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->IndexCount(), int(names.size()));
    for (const std::string& name : names)
        EXPECT_TRUE(m_repo->IsIndexed(Q(m_tree / "Odd" / name))) << name;
}

TEST_F(FolderWalk, LinksToWhatIsNoFolderAreNotEnteredAndNoDescriptorIsLeftOpen)
{
    WriteFile(m_tree / "Music" / "a.mp3");
    WriteFile(m_tree / "Music" / "Locked" / "l.mp3");
    ASSERT_EQ(::mkfifo((m_tree / "fifo").c_str(), 0600), 0);
    // Opened for reading, a pipe would wait for a writer: the walk must not.
    fs::create_symlink(m_tree / "fifo", m_tree / "Music" / "pipelink");
    fs::create_symlink("/dev/zero", m_tree / "Music" / "devlink");
    fs::create_directory_symlink(m_tree / "Music", m_tree / "Music" / "Locked" / "back");
    fs::create_directory_symlink("/nonexistent", m_tree / "Music" / "dangling");
    fs::permissions(m_tree / "Music" / "Locked", fs::perms::owner_read); // listable, not enterable

    const int before = OpenDescriptors();
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree / "Music"), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_TRUE(m_repo->IsIndexed(Q(m_tree / "Music" / "a.mp3")));
    EXPECT_EQ(m_repo->IndexCount(), ::geteuid() == 0 ? 2 : 1);
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree / "Music"), false, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    // A list that cancels at its first object ends the walk deep inside.
    fs::permissions(m_tree / "Music" / "Locked", fs::perms::owner_all);
    CKxPtr<HookedList> cancel(new HookedList(nullptr, Kx::EKX_CANCELLED));
    EXPECT_EQ(m_repo->ScanFolder(Q(m_tree / "Music" / "Locked"), true, cancel, nullptr, nullptr, nullptr),
              Kx::EKX_CANCELLED);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FolderWalk, RunningOutOfDescriptorsSkipsTheDeepestFoldersAndLeaksNone)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer builds check object types through a pipe of their own,
    // which cannot be made with no descriptor left: every check then reports
    // a broken object. The walk is checked here in the plain builds.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    constexpr int kLevels = 40;
    fs::path folder = m_tree / "Deep";
    std::vector<fs::path> files;
    for (int level = 1; level <= kLevels; ++level) {
        folder /= "L" + std::to_string(level);
        files.push_back(folder / ("f" + std::to_string(level) + ".mp3"));
        WriteFile(files.back());
    }
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int before = OpenDescriptors();
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(before + 12);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const Result r = m_repo->ScanFolder(Q(m_tree / "Deep"), true, nullptr, nullptr, nullptr, nullptr);
    const int indexed = m_repo->IndexCount();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(r, Kx::KX_OK);
    EXPECT_GT(indexed, 0);
    EXPECT_LT(indexed, kLevels);
    for (int level = 0; level < indexed; ++level)
        EXPECT_TRUE(m_repo->IsIndexed(Q(files[level]))) << level; // the shallowest ones
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree / "Deep"), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->IndexCount(), kLevels);
}

} // namespace

// The longest folder path walked counts every byte of the path as the walk
// reached it, the separators between folders included: a folder whose path
// is exactly at the limit is walked (its files, whose paths are longer
// still, are each refused there), one a byte longer is not entered at all.
// The framework log tells the two apart.
TEST_F(FolderWalk, AFolderPathExactlyAtTheLimitIsWalkedAndOneByteMoreIsNot)
{
    struct LogsOn {
        QSettings settings{QStringLiteral("Halvern"), QStringLiteral("Kestrix")};
        LogsOn()
        {
            settings.setValue(QStringLiteral("LogsEnabled"), true);
            settings.sync();
        }
        ~LogsOn()
        {
            settings.remove(QStringLiteral("LogsEnabled"));
            settings.sync();
        }
    } logsOn;
    ASSERT_EQ(logsOn.settings.status(), QSettings::NoError);
    std::string temp;
    ASSERT_EQ(Kx::Platform::PrivateTempFolder(&temp), Kx::KX_OK);
    const QString logPath = QString::fromStdString(temp) + QStringLiteral("/kxcore.log");
    const qint64 logStart = QFileInfo(logPath).size();

    // A chain of folders of 200-byte names, made relative to each other (the
    // whole path is longer than the system takes in one call), up to a
    // folder whose path leaves room for the two last names.
    const fs::path top = m_tree / "deep";
    fs::create_directories(top);
    std::string path = top.string();
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto descend = [&](const std::string& name) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << path.size();
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0);
        ::close(fd);
        fd = next;
        path += "/" + name;
    };
    const qsizetype limit = CKxCommonFileRepository::kMaxPathBytes;
    while (limit - qsizetype(path.size()) > 1 + 200 + 100)
        descend(std::string(200, 'd'));
    const size_t atLimit = size_t(limit) - path.size() - 1; // the separator counts
    const std::string exact(atLimit, 'e');
    const std::string over(atLimit + 1, 'o');
    for (const std::string& name : {exact, over}) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(sub, 0);
        const int file = ::openat(sub, "a.mp3", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ::close(sub);
    }
    ::close(fd);
    ASSERT_EQ(path.size() + 1 + exact.size(), size_t(limit));

    const int known = m_repo->IndexCount();
    EXPECT_EQ(m_repo->ScanFolder(Q(top), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->IndexCount(), known) << "no file that deep can be filed";

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    ASSERT_TRUE(log.seek(logStart));
    const QByteArray lines = log.readAll();
    const QByteArray walked = QByteArray::fromStdString(path + "/" + exact);
    const QByteArray skipped = QByteArray::fromStdString(path + "/" + over);
    EXPECT_TRUE(lines.contains("ScanFolder(): skipped " + walked + "/a.mp3")) << "the folder at the limit was not walked";
    EXPECT_FALSE(lines.contains("ScanFolder(): folder skipped " + walked));
    EXPECT_TRUE(lines.contains("ScanFolder(): folder skipped " + skipped));
    EXPECT_FALSE(lines.contains("ScanFolder(): skipped " + skipped + "/a.mp3")) << "the folder past the limit was walked";
}
