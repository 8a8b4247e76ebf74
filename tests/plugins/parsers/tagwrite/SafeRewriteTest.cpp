// Replacing a file through a synced file beside it, and patching bytes in
// place, under real faults: each step of the file layer failing, a write cut
// short by a file-size limit, a folder the writer may not write, a writer
// killed at each point, and a stream whose write or flush fails.
#include "KxSafeRewrite.h"
#include "KxTagCommon.h"
#include "TagWriteSupport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/capability.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TagWriteTest;
using Kx::Parsers::KxByteRun;
using Kx::Parsers::KxFileLayer;
using Kx::Parsers::KxSafeRewrite;

namespace {

KxByteRun RunOf(const Bytes& b) { return KxByteRun(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

enum class Step { None, MakeTemp, ChangeMode, Write, ShortWrite, Sync, Close, Rename };

// Fails one step the way the system would.
class FailingLayer : public KxFileLayer {
public:
    explicit FailingLayer(Step step) : m_step(step) {}
    int MakeTemp(char* t) override { return m_step == Step::MakeTemp ? Fail(EACCES) : KxFileLayer::MakeTemp(t); }
    int ChangeMode(int fd, mode_t m) override
    {
        return m_step == Step::ChangeMode ? Fail(EPERM) : KxFileLayer::ChangeMode(fd, m);
    }
    ssize_t Write(int fd, const void* b, size_t n) override
    {
        if (m_step == Step::Write)
            return Fail(ENOSPC);
        if (m_step == Step::ShortWrite) {
            // Half goes to the disk, then the disk is full.
            if (m_wrote)
                return Fail(ENOSPC);
            m_wrote = true;
            return KxFileLayer::Write(fd, b, n / 2);
        }
        return KxFileLayer::Write(fd, b, n);
    }
    int Sync(int fd) override { return m_step == Step::Sync ? Fail(EIO) : KxFileLayer::Sync(fd); }
    int Close(int fd) override
    {
        const int r = KxFileLayer::Close(fd);
        return m_step == Step::Close ? Fail(EIO) : r;
    }
    int Rename(const char* a, const char* b) override
    {
        return m_step == Step::Rename ? Fail(EXDEV) : KxFileLayer::Rename(a, b);
    }

private:
    static int Fail(int e)
    {
        errno = e;
        return -1;
    }
    Step m_step;
    bool m_wrote = false;
};

struct Folder {
    KxTest::TempDir dir;
    std::filesystem::path file = dir.Path() / "song.mp3";
    Bytes old = Bytes(5000, 'o');
    Bytes head = Bytes(3000, 'h');
    Bytes tail = Bytes(4000, 't');
    Folder(mode_t mode = 0640)
    {
        WriteFile(file, old);
        ::chmod(file.c_str(), mode);
    }
};

mode_t ModeOf(const std::filesystem::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Runs `body` in a child process and answers its exit code (-1 when it did
// not exit normally).
template <class F>
int InChild(F&& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drops the right of a root process to write where the permissions forbid it.
bool DropFileOverride()
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// A file stream as a writer hands it over: its head read. (The first read
// of a file stream starts from the top, wherever it was sought to.)
CKxPtr<CKxFileStream> OpenWithHeadRead(const std::filesystem::path& path)
{
    CKxPtr<CKxFileStream> stream = OpenFile(path);
    std::vector<uint8_t> head;
    EXPECT_TRUE(Kx::Parsers::ReadAt(stream, 0, 1, &head));
    return stream;
}

} // namespace

TEST(SafeRewrite, ReplaceWritesTheRunsInOrderAndKeepsTheMode)
{
    Folder f(0640);
    CKxPtr<CKxFileStream> stream = OpenFile(f.file);
    KxSafeRewrite rewrite(stream);
    ASSERT_EQ(rewrite.Replace({RunOf(f.head), RunOf(f.tail)}), Kx::KX_OK) << rewrite.Reason();
    EXPECT_EQ(ReadFile(f.file), f.head + f.tail);
    EXPECT_EQ(ModeOf(f.file), 0640u);
    EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
}

TEST(SafeRewrite, ReplaceThroughALinkRewritesTheFileItNames)
{
    Folder f;
    const auto link = f.dir.Path() / "link.mp3";
    std::filesystem::create_symlink(f.file, link);
    CKxPtr<CKxFileStream> stream = OpenFile(link);
    KxSafeRewrite rewrite(stream);
    ASSERT_EQ(rewrite.Replace({RunOf(f.head)}), Kx::KX_OK) << rewrite.Reason();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(f.file), f.head);
}

// A name as long as a folder allows (in one-byte and in three-byte
// characters) still finds room for the new file beside it.
TEST(SafeRewrite, ReplaceRewritesAFileWithTheLongestName)
{
    std::string wide;
    for (int i = 0; i < 85; ++i)
        wide += "\xE6\x97\xA5"; // 255 bytes
    for (const std::string& name : {std::string(251, 'n') + ".mp3", wide}) {
        KxTest::TempDir dir;
        const auto file = dir.Path() / name;
        WriteFile(file, "old content");
        ASSERT_EQ(ReadFile(file), "old content");
        CKxPtr<CKxFileStream> stream = OpenFile(file);
        KxSafeRewrite rewrite(stream);
        EXPECT_EQ(rewrite.Replace({RunOf("new"), RunOf(" content")}), Kx::KX_OK) << rewrite.Reason();
        EXPECT_EQ(ReadFile(file), "new content");
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{name});
    }
}

TEST(SafeRewrite, AFailedStepLeavesTheOriginalAndNoNewFile)
{
    for (Step step : {Step::MakeTemp, Step::ChangeMode, Step::Write, Step::ShortWrite, Step::Sync, Step::Close,
                      Step::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        Folder f;
        CKxPtr<CKxFileStream> stream = OpenFile(f.file);
        FailingLayer layer(step);
        KxSafeRewrite rewrite(stream, layer);
        EXPECT_TRUE(Kx::Failed(rewrite.Replace({RunOf(f.head), RunOf(f.tail)})));
        EXPECT_FALSE(rewrite.Reason().empty());
        EXPECT_EQ(ReadFile(f.file), f.old);
        EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
    }
}

TEST(SafeRewrite, AStreamWithoutAFilePathIsRefused)
{
    CKxPtr<BufferStream> stream = MemoryStream("old content");
    KxSafeRewrite rewrite(stream);
    EXPECT_EQ(rewrite.Replace({RunOf("new")}), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(stream->Content(), "old content");
}

TEST(SafeRewrite, AWriteCutShortByTheFileSizeLimitKeepsTheOriginal)
{
    Folder f;
    const Bytes big(256 * 1024, 'n');
    const int code = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        CKxPtr<CKxFileStream> stream = OpenFile(f.file);
        KxSafeRewrite rewrite(stream);
        return Kx::Failed(rewrite.Replace({RunOf(big)})) ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(f.file), f.old);
    EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
}

TEST(SafeRewrite, AFolderThatCannotBeWrittenKeepsTheOriginal)
{
    Folder f;
    ASSERT_EQ(::chmod(f.dir.Path().c_str(), 0500), 0);
    const int code = InChild([&] {
        if (!DropFileOverride())
            return 3;
        CKxPtr<CKxFileStream> stream = OpenFile(f.file, 1);
        KxSafeRewrite rewrite(stream);
        return Kx::Failed(rewrite.Replace({RunOf(f.head)})) ? 0 : 1;
    });
    ::chmod(f.dir.Path().c_str(), 0700);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(f.file), f.old);
    EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
}

namespace {

enum class KillPoint { MidWrite, BeforeRename, AfterRename };

// Tells the parent through a pipe that it reached its point, then waits to be killed.
class StoppingLayer : public KxFileLayer {
public:
    StoppingLayer(KillPoint point, int pipe) : m_point(point), m_pipe(pipe) {}
    ssize_t Write(int fd, const void* b, size_t n) override
    {
        if (m_point != KillPoint::MidWrite)
            return KxFileLayer::Write(fd, b, n);
        const ssize_t r = KxFileLayer::Write(fd, b, n / 2);
        Stop();
        return r;
    }
    int Rename(const char* a, const char* b) override
    {
        if (m_point == KillPoint::BeforeRename)
            Stop();
        const int r = KxFileLayer::Rename(a, b);
        if (m_point == KillPoint::AfterRename)
            Stop();
        return r;
    }

private:
    void Stop()
    {
        const char c = 'x';
        if (::write(m_pipe, &c, 1) == 1)
            for (;;)
                ::pause();
    }
    KillPoint m_point;
    int m_pipe;
};

// A writer of the folder's file in a child process, stopped at its point
// (the parent has waited for it there); Kill ends it with SIGKILL.
class StoppedWriter {
public:
    StoppedWriter(const Folder& f, KillPoint point)
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            CKxPtr<CKxFileStream> stream = OpenFile(f.file);
            StoppingLayer layer(point, fds[1]);
            KxSafeRewrite rewrite(stream, layer);
            Kx::IgnoreResult(rewrite.Replace({RunOf(f.head), RunOf(f.tail)})); // killed before it answers
            ::_exit(1);
        }
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        m_stopped = ::poll(&p, 1, 60000) == 1;
        ::close(fds[0]);
    }
    bool Stopped() const { return m_stopped; }
    // True when the writer died of the signal.
    bool Kill()
    {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        const bool reaped = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = 0;
        return reaped && WIFSIGNALED(status);
    }
    ~StoppedWriter()
    {
        if (m_pid > 0 && !Kill()) {
            // a test that stopped early still ends its writer; how it died does not matter then
        }
    }

private:
    pid_t m_pid = 0;
    bool m_stopped = false;
};

// Replaces the folder's file with its tail, as a later tag write would.
void WriteTail(const Folder& f)
{
    CKxPtr<CKxFileStream> stream = OpenFile(f.file);
    KxSafeRewrite rewrite(stream);
    EXPECT_EQ(rewrite.Replace({RunOf(f.tail)}), Kx::KX_OK) << rewrite.Reason();
    Kx::IgnoreResult(stream->Close()); // the caller reads the file
}

} // namespace

TEST(SafeRewrite, AWriterKilledAtAnyPointLeavesTheOldOrTheNewFileWhole)
{
    struct Case {
        KillPoint point;
        bool newContent;
    };
    for (const Case& c : {Case{KillPoint::MidWrite, false}, Case{KillPoint::BeforeRename, false},
                          Case{KillPoint::AfterRename, true}}) {
        SCOPED_TRACE(static_cast<int>(c.point));
        Folder f;
        StoppedWriter writer(f, c.point);
        ASSERT_TRUE(writer.Stopped()) << "the writer never reached its point";
        EXPECT_TRUE(writer.Kill());
        EXPECT_EQ(ReadFile(f.file), c.newContent ? f.head + f.tail : f.old);
        // The next write of the file takes away the new file the killed
        // writer left beside it (as large as the media it copied).
        WriteTail(f);
        EXPECT_EQ(ReadFile(f.file), f.tail);
        EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
    }
}

// A writer that is still at work keeps its new file while another write of
// the same file goes through beside it.
TEST(SafeRewrite, AWriteLeavesTheNewFileOfAWriterStillAtWork)
{
    Folder f;
    StoppedWriter writer(f, KillPoint::MidWrite);
    ASSERT_TRUE(writer.Stopped()) << "the writer never reached its point";
    WriteTail(f);
    EXPECT_EQ(ReadFile(f.file), f.tail);
    EXPECT_EQ(Names(f.dir.Path()).size(), 2u); // the file and the working writer's new file
    EXPECT_TRUE(writer.Kill());
}

TEST(SafeRewrite, PatchWritesOnlyItsBytesAndPutsThemBackWhenTheWriteOrFlushFails)
{
    const Bytes file = "0123456789abcdefghij";
    struct Case {
        int failWrite;
        bool failFlush;
        bool ok;
    };
    for (const Case& c : {Case{-1, false, true}, Case{0, false, false}, Case{-1, true, false}}) {
        SCOPED_TRACE(c.failWrite * 10 + c.failFlush);
        CKxPtr<FaultyStream> stream(new FaultyStream());
        uint32_t n = uint32_t(file.size());
        ASSERT_EQ(stream->Write(&n, file.data()), Kx::KX_OK);
        stream->writes = 0;
        stream->failWrite = c.failWrite;
        stream->failFlush = c.failFlush;
        KxSafeRewrite rewrite(stream);
        const Kx::Result r = rewrite.Patch(4, RunOf("WXYZ"), RunOf("4567"));
        EXPECT_EQ(Kx::Succeeded(r), c.ok);
        EXPECT_EQ(stream->Content(), c.ok ? "0123WXYZ89abcdefghij" : file);
    }
}

TEST(SafeRewrite, ADraftReadsAndReplacesAsTheSameEditsMadeToBytesInMemory)
{
    // Writes anywhere (past the end too), cuts and growths at random, on a
    // draft over a file and on plain bytes; reads between them, and the file
    // replaced at the end, must agree with the bytes.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto below = [&](size_t n) { return size_t(random() % n); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Folder f;
        Bytes old(1 + below(9000), '\0');
        for (char& c : old)
            c = char('a' + below(26));
        WriteFile(f.file, old);
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        CKxPtr<Kx::Parsers::KxRewriteDraft> draft(new Kx::Parsers::KxRewriteDraft(stream));
        ASSERT_TRUE(draft->Ready());
        Bytes expected = old;
        // The same write on the draft and on the bytes (zeros before it past the end).
        const auto write = [&](size_t at, const Bytes& bytes) {
            uint32_t n = uint32_t(bytes.size());
            ASSERT_EQ(draft->Seek(at), Kx::KX_OK);
            ASSERT_EQ(draft->Write(&n, bytes.data()), Kx::KX_OK);
            if (expected.size() < at)
                expected.resize(at, '\0');
            expected.replace(at, std::min(bytes.size(), expected.size() - at), bytes);
        };
        for (int step = 0; step < 30; ++step) {
            const size_t at = below(expected.size() + 100);
            switch (below(4)) {
            case 0: // a write
                write(at, Bytes(1 + below(700), char('A' + below(26))));
                break;
            case 1: // a cut or a growth
                ASSERT_EQ(draft->SetSize(at), Kx::KX_OK);
                expected.resize(at, '\0');
                break;
            case 2: { // bytes put back as the file holds them
                const size_t from = below(old.size());
                write(from, old.substr(from, 1 + below(300)));
                break;
            }
            default: { // a read
                Bytes got(1 + below(900), '\0');
                uint32_t n = uint32_t(got.size());
                ASSERT_EQ(draft->Seek(at), Kx::KX_OK);
                const Kx::Result r = draft->Read(&n, got.data(), 0);
                if (at >= expected.size()) {
                    EXPECT_EQ(r, Kx::EKX_NO_DATA);
                    EXPECT_EQ(n, 0u);
                } else {
                    ASSERT_EQ(r, Kx::KX_OK);
                    EXPECT_EQ(got.substr(0, n), expected.substr(at, got.size()));
                }
            }
            }
            uint64_t size = 0;
            ASSERT_EQ(draft->GetSize(&size), Kx::KX_OK);
            ASSERT_EQ(size, expected.size());
        }
        EXPECT_EQ(draft->Changed(), expected != old);
        KxSafeRewrite rewrite(stream);
        ASSERT_EQ(rewrite.Replace(draft->Pieces()), Kx::KX_OK) << rewrite.Reason();
        EXPECT_TRUE(ReadFile(f.file) == expected);
    }
}

TEST(SafeRewrite, ReplaceKeepsASparseFileSparse)
{
    // Runs of zeros (in the middle, at the end) become holes again: a large
    // sparse file is not written out whole.
    constexpr off_t kHole = 8 << 20;
    for (const bool endsInHole : {false, true}) {
        SCOPED_TRACE(endsInHole ? "ends in a hole" : "data after the hole");
        Folder f;
        {
            std::ofstream out(f.file, std::ios::binary | std::ios::trunc);
            out << "head";
            out.seekp(kHole);
            if (!endsInHole)
                out << "tail";
        }
        if (endsInHole) {
            ASSERT_EQ(::truncate(f.file.c_str(), 2 * kHole), 0);
        }
        const Bytes old = ReadFile(f.file);
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        KxSafeRewrite rewrite(stream);
        const Bytes news = "new ";
        ASSERT_EQ(rewrite.Replace({RunOf(news), Kx::Parsers::KxRewritePiece::OldContent(4, old.size())}), Kx::KX_OK)
            << rewrite.Reason();
        EXPECT_TRUE(ReadFile(f.file) == news + old.substr(4));
        struct stat st {};
        ASSERT_EQ(::stat(f.file.c_str(), &st), 0);
        EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(kHole) / 2) << "the zeros were written out";
    }
}
