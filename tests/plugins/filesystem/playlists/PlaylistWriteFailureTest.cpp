// A write that fails half way leaves the old file as it was, and no
// temporary file behind. The fault is real: the file-size limit of the
// process makes the kernel refuse the bytes past it (EFBIG).
#include "KxPlaylistFiles.h"
#include "KxZplFile.h"
#include "PlaylistTestSupport.h"

#include <functional>

#include <csignal>
#include <sys/resource.h>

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
            EXPECT_EQ(c.write(path), EKX_FILE_WRITING_FAILED) << c.name;
        }
        EXPECT_EQ(Bytes(path), c.old) << c.name;
        EXPECT_EQ(Entries(Folder()), QStringList{QString::fromUtf8(c.name)});
        QFile::remove(path);
    }
}
