// A write that fails half way leaves the old file as it was, and no
// temporary file behind. The fault is real: the file-size limit of the
// process makes the kernel refuse the bytes past it (EFBIG).
#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"
#include "KxZplFile.h"
#include "PlaylistTestSupport.h"

#include <functional>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Kx::FileSystem;
using namespace KxPlaylistTest;

namespace {

constexpr rlim_t kLimit = 16 * 1024;

class FileSizeLimit {
public:
    FileSizeLimit()
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lower = m_old;
        lower.rlim_cur = kLimit;
        m_set = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool IsSet() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

// Runs `body` as a user without special rights: in a child process that
// drops to "nobody" when the tests run as root, who may write any file.
bool AsOrdinaryUser(const std::function<bool()>& body)
{
    if (::geteuid() != 0)
        return body();
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && body() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

class PlaylistWriteFailure : public PlaylistDir {};

TEST_F(PlaylistWriteFailure, OldBytesStayWhenTheNewOnesCannotBeWritten)
{
    QStringList many;
    QList<ZplEntry> manyZpl;
    for (int i = 0; i < 2000; ++i) {
        many << QStringLiteral("/music/some artist/some album/track %1.mp3").arg(i);
        manyZpl << ZplEntry{many.last(), 1000};
    }
    const QString longTitle(40000, u'x');

    const struct {
        const char* name;
        QByteArray old;
        std::function<Kx::Result(const QString&)> write;
    } cases[] = {
        {"l.m3u", "/old\r\n", [&](const QString& p) { return WritePlaylistFile(p, PlaylistFormat::M3u, many); }},
        {"l.m3u", "/old\r\n", [&](const QString& p) { return WriteM3uPlaylist(p, many); }},
        {"l.wpl", kEmptyWplDocument, [&](const QString& p) { return WritePlaylistFile(p, PlaylistFormat::Wpl, many); }},
        {"l.wpl", kEmptyWplDocument, [&](const QString& p) { return WriteWplPlaylist(p, many); }},
        {"l.m3u", "#EXTM3U\n#EXTINF:1,Old\n/old\r\n",
         [&](const QString& p) { return EditM3uPlaylist(p, many, [](const QString&) { return true; }); }},
        {"l.wpl", kEmptyWplDocument, [&](const QString& p) { return EditWplPlaylist(p, many, {}); }},
        {"l.zpl", kZplTemplate, [&](const QString& p) { return WriteZplEntries(p, manyZpl); }},
        {"l.zpl", "<smil><head><title>old</title></head></smil>", [&](const QString& p) { return SetZplTitle(p, longTitle); }},
        {"l.zpl", kZplTemplate, [&](const QString& p) { return WriteZplPlaylist(p, Kx::GUID_NULL, longTitle); }},
    };
    for (const auto& c : cases) {
        const QString path = Path(QString::fromUtf8(c.name));
        Put(path, c.old);
        {
            FileSizeLimit limit;
            ASSERT_TRUE(limit.IsSet());
            EXPECT_EQ(c.write(path), Kx::EKX_FILE_WRITING_FAILED) << c.name;
        }
        EXPECT_EQ(Bytes(path), c.old) << c.name;
        EXPECT_EQ(Entries(Folder()), QStringList{QString::fromUtf8(c.name)});
        QFile::remove(path);
    }
}

// A file its owner made read-only is not written, although a replacement
// needs only the folder's write right; the folder here is writable by all.
TEST_F(PlaylistWriteFailure, ReadOnlyFileIsLeftAlone)
{
    ASSERT_EQ(::chmod(Folder().toUtf8().constData(), 0777), 0);
    const struct {
        const char* name;
        QByteArray old;
        std::function<Kx::Result(const QString&)> write;
    } cases[] = {
        {"l.m3u", "/old\r\n", [](const QString& p) { return WriteM3uPlaylist(p, {QStringLiteral("/a")}); }},
        {"l.m3u", "/old\r\n", [](const QString& p) { return WritePlaylistFile(p, PlaylistFormat::M3u, {}); }},
        {"l.wpl", kEmptyWplDocument, [](const QString& p) { return WriteWplPlaylist(p, {QStringLiteral("/a")}); }},
        {"l.wpl", kEmptyWplDocument, [](const QString& p) { return EditWplPlaylist(p, {QStringLiteral("/a")}, {}); }},
        {"l.zpl", kZplTemplate, [](const QString& p) { return SetZplTitle(p, QStringLiteral("t")); }},
    };
    for (const auto& c : cases) {
        const QString path = Path(QString::fromUtf8(c.name));
        Put(path, c.old);
        ASSERT_EQ(::chmod(path.toUtf8().constData(), 0444), 0);
        EXPECT_TRUE(AsOrdinaryUser([&] { return c.write(path) == Kx::EKX_FAILED; })) << c.name;
        EXPECT_EQ(Bytes(path), c.old) << c.name;
        EXPECT_EQ(Entries(Folder()), QStringList{QString::fromUtf8(c.name)});
        QFile::remove(path);
    }
}

// A list too long for the reader is refused when written, rather than saved
// into a file that no longer reads.
TEST_F(PlaylistWriteFailure, ListTheReaderWouldRefuseIsNotWritten)
{
    const QStringList longList(int(kMaxPlaylistFileSize / 4096) + 1, u'/' + QString(4095, u'x'));
    const QString path = Path(QStringLiteral("l.m3u"));
    Put(path, "/old\r\n");
    EXPECT_EQ(WritePlaylistFile(path, PlaylistFormat::M3u, longList), Kx::EKX_FAILED);
    EXPECT_EQ(WriteM3uPlaylist(path, longList), Kx::EKX_FAILED);
    EXPECT_EQ(Bytes(path), "/old\r\n");
    QStringList back;
    EXPECT_EQ(ReadM3uPlaylist(path, &back), Kx::KX_OK);
}
