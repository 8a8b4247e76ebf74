// Replacing a file through a synced file beside it, and patching bytes in
// place, under real faults: each step of the file layer failing, a write cut
// short by a file-size limit, a folder the writer may not write, a writer
// killed at each point, and a stream whose write or flush fails; another
// program moving, removing or changing the file meanwhile, another writer
// holding its lock or sweeping leftovers; what a new file must carry over
// (owner, attributes, ACL, holes, set-id bits and file capabilities) and
// the files written where they lie instead (other links, a folder that
// takes no new file); the file's lock, taken through the stream's own open
// file, and the state the write compares, noted when the writer first read
// the file.
#include "KxSafeRewrite.h"
#include "KxTagCommon.h"
#include "TagWriteSupport.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <poll.h>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace TagWriteTest;
using Kx::Parsers::KxByteRun;
using Kx::Parsers::KxFileLayer;
using Kx::Parsers::KxRewritePiece;
using Kx::Parsers::KxSafeRewrite;
using Kx::Parsers::kMaxInPlaceCut;

namespace {

KxByteRun RunOf(const Bytes& b) { return KxByteRun(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

enum class Step { None, MakeTemp, ChangeMode, Write, ShortWrite, Sync, Close, Rename };

// Fails one step the way the system would.
class FailingLayer : public KxFileLayer {
public:
    explicit FailingLayer(Step step) : m_step(step) {}
    // (A folder that takes no new file, EACCES, gets the change where the
    // file lies: see below.)
    int MakeTemp(char* t) override { return m_step == Step::MakeTemp ? Fail(EMFILE) : KxFileLayer::MakeTemp(t); }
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

struct stat StatOf(const std::filesystem::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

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

// Drops the named capabilities (each below 32) from a root process's
// effective set.
bool DropCapabilities(std::initializer_list<int> capabilities)
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int capability : capabilities)
        data[0].effective &= ~(1u << capability);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Drops the rights of a root process to read or write where the
// permissions forbid it.
bool DropFileOverride() { return DropCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}); }

// An extended attribute name a test may give its files: trusted.* for root
// (which every file system with attributes keeps, tmpfs too), user.* for
// others.
const char* NoteAttribute() { return ::geteuid() == 0 ? "trusted.kx-note" : "user.kx-note"; }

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

// In a folder the writer may not write no new file can stand for the file:
// a new content shorter than the old one is written where the file lies,
// its end cut off, and nothing is left beside it.
TEST(SafeRewrite, AFolderThatCannotBeWrittenGetsAShorterContentWhereTheFileLies)
{
    Folder f;
    const ino_t inode = StatOf(f.file).st_ino;
    ASSERT_EQ(::chmod(f.dir.Path().c_str(), 0500), 0);
    const int code = InChild([&] {
        if (!DropFileOverride())
            return 3;
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        KxSafeRewrite rewrite(stream);
        return rewrite.Replace({RunOf(f.head)}) == Kx::KX_OK ? 0 : 1;
    });
    ::chmod(f.dir.Path().c_str(), 0700);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(f.file), f.head);
    EXPECT_EQ(StatOf(f.file).st_ino, inode);
    EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
}

namespace {

// OverOldContent: the first write over the old content of a file written
// where it lies.
enum class KillPoint { MidWrite, BeforeRename, AfterRename, OverOldContent };

// Tells the parent through a pipe that it reached its point, then waits to be killed.
class StoppingLayer : public KxFileLayer {
public:
    StoppingLayer(KillPoint point, int pipe, off_t oldEnd) : m_point(point), m_pipe(pipe), m_oldEnd(oldEnd) {}
    ssize_t WriteAt(int fd, const void* b, size_t n, off_t at) override
    {
        if (m_point == KillPoint::OverOldContent && at < m_oldEnd)
            Stop();
        return KxFileLayer::WriteAt(fd, b, n, at);
    }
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
    off_t m_oldEnd;
};

// A writer of the folder's file in a child process, stopped at its point
// (the parent has waited for it there); Kill ends it with SIGKILL. The
// writer replaces the file with the folder's head and tail, or does what
// `write` does with the stream and the stopping layer.
class StoppedWriter {
public:
    using Write = std::function<void(IKxResStream*, KxFileLayer&)>;
    StoppedWriter(const Folder& f, KillPoint point, const Write& write = nullptr)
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
            StoppingLayer layer(point, fds[1], off_t(f.old.size()));
            if (write) {
                write(stream, layer);
            } else {
                KxSafeRewrite rewrite(stream, layer);
                Kx::IgnoreResult(rewrite.Replace({RunOf(f.head), RunOf(f.tail)})); // killed before it answers
            }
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

// A file written where it lies (here: one with another link) has what goes
// past its old end, and its new size, on the disk before any byte of its
// old content changes: a writer killed as it begins to write over the old
// content leaves that content whole with the new bytes after it. So a
// container whose change appends a new part and then marks the old one
// unused (a movie atom appended, the old one made padding) stays readable
// as it was.
TEST(SafeRewrite, AWriterKilledWhereTheFileLiesLeavesTheOldContentWhole)
{
    Folder f;
    std::filesystem::create_hard_link(f.file, f.dir.Path() / "link.mp3");
    const Bytes appended = "NEW PART";
    StoppedWriter writer(f, KillPoint::OverOldContent, [&](IKxResStream* stream, KxFileLayer& layer) {
        std::vector<uint8_t> head;
        if (!Kx::Parsers::ReadAt(stream, 0, 1, &head))
            ::_exit(2); // a writer reads the file first
        KxSafeRewrite rewrite(stream, layer);
        static_cast<void>(rewrite.InOneStep("SafeRewriteTest", [&](IKxResStream* s) {
            uint32_t added = uint32_t(appended.size()), retired = 4;
            return Kx::Succeeded(s->Seek(f.old.size())) && Kx::Succeeded(s->Write(&added, appended.data()))
                   && Kx::Succeeded(s->Seek(100)) && Kx::Succeeded(s->Write(&retired, "free"));
        })); // killed before it answers
    });
    ASSERT_TRUE(writer.Stopped()) << "the writer never reached its point";
    EXPECT_TRUE(writer.Kill());
    EXPECT_EQ(ReadFile(f.file), f.old + appended);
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

namespace {

// A file layer that fails the calls a test names with the errno it names
// (after letting `skip` of them through; every one after, or only the
// first), runs a test's hook just before the first sync or the rename
// (another program or writer at work meanwhile) and after each new file it
// makes, counts the bytes it writes and those the kernel copies, and waits
// for another writer's lock as long as a test says.
class ScriptedLayer : public KxFileLayer {
public:
    struct Fault {
        int error = 0;
        int skip = 0;
        bool once = false;
    };
    std::map<std::string, Fault> faults;
    std::function<void()> beforeSync;
    std::function<void()> beforeRename;
    std::function<void(const std::string& path)> afterMakeTemp;
    bool cloneByCopy = false;   // Clone works, as on a file system that shares blocks
    bool copiesNothing = false; // CopyRange answers 0, as some file systems do before the end
    bool lockNeedsWrite = false; // Lock refuses a descriptor open for reading only (EBADF), as NFS does
    bool throws = false;        // Write and WriteAt throw, as a failed allocation would
    std::chrono::milliseconds lockWait{0}; // 0: the system's wait
    uint64_t written = 0;     // by Write and WriteAt
    uint64_t copied = 0;      // by CopyRange

    int MakeTemp(char* t) override
    {
        if (Trips("MakeTemp"))
            return -1;
        const int fd = KxFileLayer::MakeTemp(t);
        if (fd >= 0 && afterMakeTemp)
            afterMakeTemp(t);
        return fd;
    }
    int Lock(int fd, int operation) override
    {
        if (lockNeedsWrite && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
        return Trips("Lock") ? -1 : KxFileLayer::Lock(fd, operation);
    }
    std::chrono::milliseconds LockWait() override
    {
        return lockWait.count() != 0 ? lockWait : KxFileLayer::LockWait();
    }
    int ChangeOwner(int fd, uid_t u, gid_t g) override
    {
        return Trips("ChangeOwner") ? -1 : KxFileLayer::ChangeOwner(fd, u, g);
    }
    ssize_t ListAttributes(int fd, char* names, size_t size) override
    {
        return Trips("ListAttributes") ? -1 : KxFileLayer::ListAttributes(fd, names, size);
    }
    ssize_t GetAttribute(int fd, const char* name, void* value, size_t size) override
    {
        return Trips("GetAttribute") ? -1 : KxFileLayer::GetAttribute(fd, name, value, size);
    }
    int SetAttribute(int fd, const char* name, const void* value, size_t size) override
    {
        return Trips("SetAttribute") ? -1 : KxFileLayer::SetAttribute(fd, name, value, size);
    }
    int RemoveAttribute(int fd, const char* name) override
    {
        return Trips("RemoveAttribute") ? -1 : KxFileLayer::RemoveAttribute(fd, name);
    }
    int Clone(int to, int from) override
    {
        if (Trips("Clone"))
            return -1;
        if (!cloneByCopy)
            return KxFileLayer::Clone(to, from);
        // What a clone shows, copied here outside the counts.
        off_t in = 0, out = 0;
        for (;;) {
            const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(1) << 30, 0);
            if (n <= 0)
                return n == 0 ? 0 : -1;
        }
    }
    off_t FindData(int fd, off_t offset, int whence) override
    {
        return Trips("FindData") ? -1 : KxFileLayer::FindData(fd, offset, whence);
    }
    ssize_t CopyRange(int from, off_t* fromOffset, int to, off_t* toOffset, size_t count) override
    {
        if (Trips("CopyRange"))
            return -1;
        if (copiesNothing)
            return 0;
        const ssize_t n = KxFileLayer::CopyRange(from, fromOffset, to, toOffset, count);
        copied += n > 0 ? uint64_t(n) : 0;
        return n;
    }
    ssize_t WriteAt(int fd, const void* bytes, size_t count, off_t offset) override
    {
        if (throws)
            throw std::bad_alloc();
        if (Trips("WriteAt"))
            return -1;
        const ssize_t n = KxFileLayer::WriteAt(fd, bytes, count, offset);
        written += n > 0 ? uint64_t(n) : 0;
        return n;
    }
    ssize_t Write(int fd, const void* bytes, size_t count) override
    {
        if (throws)
            throw std::bad_alloc();
        if (Trips("Write"))
            return -1;
        const ssize_t n = KxFileLayer::Write(fd, bytes, count);
        written += n > 0 ? uint64_t(n) : 0;
        return n;
    }
    int Sync(int fd) override
    {
        RunOnce(beforeSync);
        return Trips("Sync") ? -1 : KxFileLayer::Sync(fd);
    }
    int Truncate(int fd, off_t length) override { return Trips("Truncate") ? -1 : KxFileLayer::Truncate(fd, length); }
    int Rename(const char* from, const char* to) override
    {
        RunOnce(beforeRename);
        return Trips("Rename") ? -1 : KxFileLayer::Rename(from, to);
    }

private:
    bool Trips(const char* call)
    {
        const auto it = faults.find(call);
        if (it == faults.end() || it->second.error == 0)
            return false;
        if (it->second.skip > 0) {
            --it->second.skip;
            return false;
        }
        errno = it->second.error;
        if (it->second.once)
            it->second.error = 0;
        return true;
    }
    static void RunOnce(std::function<void()>& hook)
    {
        if (!hook)
            return;
        const std::function<void()> run = std::move(hook);
        hook = nullptr;
        run();
    }
};

// Writes `bytes` over the file's bytes at `at`, as another program would.
void Overwrite(const std::filesystem::path& p, size_t at, const Bytes& bytes)
{
    std::fstream io(p, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(std::streamoff(at));
    io << bytes;
    EXPECT_TRUE(io.good()) << p;
}

// Moves the file's modification time ten seconds on: a change made within
// the clock tick of the writer's read shows all the same.
void Later(const std::filesystem::path& p)
{
    const struct stat st = StatOf(p);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 10;
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The folder's file with its first bytes changed where they lie (the rest
// copied over from the old content): a change that a new file takes as a
// clone, and a file where it lies.
const Bytes kNewHead = "NEW HEAD";
Kx::Result ChangeHead(KxSafeRewrite& rewrite, const Folder& f)
{
    return rewrite.Replace({RunOf(kNewHead), KxRewritePiece::OldContent(kNewHead.size(), f.old.size())});
}
Bytes WithNewHead(const Folder& f) { return kNewHead + f.old.substr(kNewHead.size()); }

// The names in the folder with what each holds.
std::map<std::string, Bytes> FilesIn(const std::filesystem::path& folder)
{
    std::map<std::string, Bytes> files;
    for (const std::string& name : Names(folder))
        files[name] = ReadFile(folder / name);
    return files;
}

} // namespace

// Another program at the file while the new file is written: the file moved
// away and another put at its name, removed, grown, or rewritten where it
// lies (same size, a later time). The write answers EKX_FILE_BUSY and leaves
// what the other program made, with no new file beside it.
TEST(SafeRewrite, AFileChangedWhileTheNewOneIsWrittenStaysAsTheOtherProgramLeftIt)
{
    using Files = std::map<std::string, Bytes>;
    struct Case {
        const char* what;
        std::function<void(const Folder&)> meanwhile;
        std::function<Files(const Folder&)> left;
    };
    const Case cases[] = {
        {"moved away, another file at its name",
         [](const Folder& f) {
             std::filesystem::rename(f.file, f.dir.Path() / "moved.mp3");
             WriteFile(f.file, "another file");
         },
         [](const Folder& f) { return Files{{"moved.mp3", f.old}, {"song.mp3", "another file"}}; }},
        {"removed", [](const Folder& f) { std::filesystem::remove(f.file); }, [](const Folder&) { return Files{}; }},
        {"grown", [](const Folder& f) { std::ofstream(f.file, std::ios::binary | std::ios::app) << "more"; },
         [](const Folder& f) { return Files{{"song.mp3", f.old + "more"}}; }},
        {"rewritten where it lies",
         [](const Folder& f) {
             Overwrite(f.file, 0, "OTHER");
             Later(f.file);
         },
         [](const Folder& f) { return Files{{"song.mp3", "OTHER" + f.old.substr(5)}}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        ScriptedLayer layer;
        layer.beforeSync = [&] { c.meanwhile(f); };
        KxSafeRewrite rewrite(stream, layer);
        EXPECT_EQ(ChangeHead(rewrite, f), Kx::EKX_FILE_BUSY);
        EXPECT_FALSE(rewrite.Reason().empty());
        EXPECT_EQ(FilesIn(f.dir.Path()), c.left(f));
    }
}

// A change another program made after the writer read the file and before
// it began to write counts too: the file must be as the stream first read
// it, not as it was when the write began; so for a file written where it
// lies (one with another link).
TEST(SafeRewrite, AFileChangedAfterTheWriterReadItStaysAsTheOtherProgramLeftIt)
{
    struct Case {
        const char* what;
        bool linked;
        bool grown; // else the same size at a later time
    };
    for (const Case& c : {Case{"replaced, the file grown", false, true},
                          Case{"replaced, the file rewritten at a later time", false, false},
                          Case{"written where it lies, the file grown", true, true}}) {
        SCOPED_TRACE(c.what);
        Folder f;
        if (c.linked)
            std::filesystem::create_hard_link(f.file, f.dir.Path() / "link.mp3");
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        Bytes changed = f.old;
        if (c.grown) {
            std::ofstream(f.file, std::ios::binary | std::ios::app) << "more";
            changed += "more";
        } else {
            Overwrite(f.file, 0, "OTHER");
            Later(f.file);
            changed.replace(0, 5, "OTHER");
        }
        KxSafeRewrite rewrite(stream);
        EXPECT_EQ(ChangeHead(rewrite, f), Kx::EKX_FILE_BUSY) << rewrite.Reason();
        EXPECT_EQ(ReadFile(f.file), changed);
        EXPECT_EQ(Names(f.dir.Path()).size(), c.linked ? 2u : 1u);
    }
}

// Another writer of the file holding its lock (as it does for its last check
// and its rename) keeps this one from writing over the file; past the wait
// this one gives up with EKX_FAILED_TIMEOUT and leaves the file as it was.
// (The other writer holds on for good: the wait is cut short.)
TEST(SafeRewrite, AWriterGivesUpWhileAnotherHoldsTheFilesLock)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "written where it lies" : "replaced");
        Folder f;
        if (linked)
            std::filesystem::create_hard_link(f.file, f.dir.Path() / "link.mp3");
        const int holder = ::open(f.file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        ScriptedLayer layer;
        layer.lockWait = std::chrono::milliseconds(50);
        KxSafeRewrite rewrite(stream, layer);
        EXPECT_EQ(ChangeHead(rewrite, f), Kx::EKX_FAILED_TIMEOUT) << rewrite.Reason();
        ::close(holder);
        EXPECT_EQ(ReadFile(f.file), f.old);
        EXPECT_EQ(Names(f.dir.Path()).size(), linked ? 2u : 1u);
    }
}

// The lock that writers of a file hold for their last check and their
// rename (or their write where it lies) is taken on the stream's own open
// file, which is open for writing: a file system that locks by byte ranges
// (NFS) refuses the lock on a descriptor open for reading only, and one
// that enforces its locks (CIFS) would let no write through another
// descriptor. The write lets go of the lock when it answers: the stream
// stays open, and another open file of the same file takes the lock at once.
TEST(SafeRewrite, TheFilesLockIsTakenThroughTheStreamAndLetGo)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "written where it lies" : "replaced");
        Folder f;
        if (linked)
            std::filesystem::create_hard_link(f.file, f.dir.Path() / "link.mp3");
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        ScriptedLayer layer;
        layer.lockNeedsWrite = true;
        KxSafeRewrite rewrite(stream, layer);
        ASSERT_EQ(ChangeHead(rewrite, f), Kx::KX_OK) << rewrite.Reason();
        EXPECT_EQ(ReadFile(f.file), WithNewHead(f));
        // The file the stream holds (replaced: no longer at its name).
        const std::string held = "/proc/self/fd/" + std::to_string(stream->GetDevice().handle());
        const int other = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0) << std::strerror(errno);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the stream's file is still locked";
        ::close(other);
    }
}

// A file system that takes no lock on the file (a descriptor it refuses, no
// locks at all) fails the write with its reason before anything goes over
// the file: the file stays as it was, with no new file beside it.
TEST(SafeRewrite, AFileThatTakesNoLockIsNotWritten)
{
    struct Case {
        const char* what;
        bool linked;
        int skip; // locks that go through first: the new file's
        int error;
    };
    const Case cases[] = {
        {"replaced, the descriptor refused", false, 1, EBADF},
        {"replaced, no locks", false, 1, ENOLCK},
        {"written where it lies, the descriptor refused", true, 0, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        if (c.linked)
            std::filesystem::create_hard_link(f.file, f.dir.Path() / "link.mp3");
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        ScriptedLayer layer;
        layer.faults["Lock"] = {c.error, c.skip};
        KxSafeRewrite rewrite(stream, layer);
        EXPECT_EQ(ChangeHead(rewrite, f), Kx::EKX_FAILED);
        EXPECT_NE(rewrite.Reason().find(std::strerror(c.error)), std::string::npos) << rewrite.Reason();
        EXPECT_EQ(ReadFile(f.file), f.old);
        EXPECT_EQ(Names(f.dir.Path()).size(), c.linked ? 2u : 1u);
    }
}

// The state a write compares is the one in which the writer first read the
// file's size or its content: a file that grew after the writer asked its
// size (and sized what it keeps of the old content by it), or after a
// stream closed and opened again read it anew, is busy and keeps what the
// other program added.
TEST(SafeRewrite, AFileChangedAfterTheWriterFirstSizedOrReadItIsBusy)
{
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "read after the stream was opened again" : "sized before any read");
        Folder f;
        CKxPtr<CKxFileStream> stream = OpenFile(f.file);
        uint64_t size = f.old.size();
        if (reopened) {
            std::vector<uint8_t> head;
            ASSERT_TRUE(Kx::Parsers::ReadAt(stream, 0, 1, &head));
            ASSERT_EQ(stream->Close(), Kx::KX_OK);
            ASSERT_EQ(stream->Open(f.file.u16string().c_str(), 3, false), Kx::KX_OK);
            ASSERT_TRUE(Kx::Parsers::ReadAt(stream, 0, 1, &head));
        } else {
            ASSERT_EQ(stream->GetSize(&size), Kx::KX_OK);
        }
        std::ofstream(f.file, std::ios::binary | std::ios::app) << "more";
        KxSafeRewrite rewrite(stream);
        EXPECT_EQ(rewrite.Replace({RunOf(kNewHead), KxRewritePiece::OldContent(kNewHead.size(), size)}),
                  Kx::EKX_FILE_BUSY)
            << rewrite.Reason();
        EXPECT_EQ(ReadFile(f.file), f.old + "more");
        EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
    }
}

// Another write of the same file that begins between this writer's close of
// its new file and its rename sweeps the new files killed writers left, but
// not this writer's: its lock holds until the rename.
TEST(SafeRewrite, ASweepOfLeftoversLeavesANewFileBetweenItsCloseAndItsRename)
{
    Folder f;
    CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
    ScriptedLayer layer;
    layer.beforeRename = [&] {
        // It fails at its first write, after its sweep.
        CKxPtr<CKxFileStream> other = OpenFile(f.file);
        FailingLayer failing(Step::Write);
        KxSafeRewrite second(other, failing);
        EXPECT_TRUE(Kx::Failed(second.Replace({RunOf(f.tail)})));
        EXPECT_EQ(Names(f.dir.Path()).size(), 2u) << "the new file was swept away";
    };
    KxSafeRewrite rewrite(stream, layer);
    EXPECT_EQ(rewrite.Replace({RunOf(f.head), RunOf(f.tail)}), Kx::KX_OK) << rewrite.Reason();
    EXPECT_EQ(ReadFile(f.file), f.head + f.tail);
    EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
}

// The new file stands for the old one in all that is kept beside its bytes:
// owner, group, permissions and extended attributes.
TEST(SafeRewrite, ReplaceKeepsTheOwnerTheGroupAndTheExtendedAttributes)
{
    Folder f(0604);
    if (::geteuid() != 0 || ::chown(f.file.c_str(), 4321, 8765) != 0)
        GTEST_SKIP() << "this user may not give a file another owner";
    const char* const attribute = NoteAttribute();
    if (::setxattr(f.file.c_str(), attribute, "kept", 4, 0) != 0)
        GTEST_SKIP() << "no attribute " << attribute << " here: " << std::strerror(errno);
    const ino_t inode = StatOf(f.file).st_ino;
    CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
    KxSafeRewrite rewrite(stream);
    ASSERT_EQ(rewrite.Replace({RunOf(f.head), RunOf(f.tail)}), Kx::KX_OK) << rewrite.Reason();
    const struct stat st = StatOf(f.file);
    EXPECT_NE(st.st_ino, inode) << "not replaced";
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    char value[16] = {};
    EXPECT_EQ(::getxattr(f.file.c_str(), attribute, value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
}

// A program's new file keeps what writing and sizing a file take off: its
// set-user-id and set-group-id bits (the writer here may not keep them
// through a write) and its file capabilities (which no writer keeps).
TEST(SafeRewrite, ReplaceKeepsTheSetIdBitsAndTheFileCapabilities)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file capabilities takes root";
    Folder f(06750);
    vfs_cap_data caps{};
    caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    caps.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    const Bytes capabilities(reinterpret_cast<const char*>(&caps), XATTR_CAPS_SZ_2);
    if (::setxattr(f.file.c_str(), "security.capability", capabilities.data(), capabilities.size(), 0) != 0)
        GTEST_SKIP() << "no file capabilities here: " << std::strerror(errno);
    ASSERT_EQ(ModeOf(f.file), 06750u);
    const ino_t inode = StatOf(f.file).st_ino;
    const int code = InChild([&] {
        if (!DropCapabilities({CAP_FSETID}))
            return 3;
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        KxSafeRewrite rewrite(stream);
        return rewrite.Replace({RunOf(f.head), RunOf(f.tail)}) == Kx::KX_OK ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(f.file), f.head + f.tail);
    EXPECT_NE(StatOf(f.file).st_ino, inode) << "not replaced";
    EXPECT_EQ(ModeOf(f.file), 06750u);
    char value[64] = {};
    const ssize_t n = ::getxattr(f.file.c_str(), "security.capability", value, sizeof value);
    EXPECT_TRUE(n > 0 && Bytes(value, size_t(n)) == capabilities) << "the capabilities were lost";
}

namespace {

// A POSIX ACL as the kernel takes it in its system.posix_acl_* attributes:
// version 2, then per entry its tag, permissions and id, sorted by tag.
Bytes AclBytes(std::initializer_list<std::array<uint32_t, 3>> entries)
{
    Bytes acl;
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.push_back(char(value >> (8 * i)));
    };
    put(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return acl;
}
constexpr uint32_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;
constexpr uint32_t kAclNoId = 0xFFFFFFFFu;

// The file's access ACL ("" when it has none).
Bytes AclOf(const std::filesystem::path& p)
{
    char acl[256];
    const ssize_t n = ::getxattr(p.c_str(), "system.posix_acl_access", acl, sizeof acl);
    EXPECT_TRUE(n >= 0 || errno == ENODATA) << std::strerror(errno);
    return n > 0 ? Bytes(acl, size_t(n)) : Bytes();
}

} // namespace

// A folder whose default ACL grants another user access gives that ACL to
// every new file made in it; the new file must grant no more than the old
// one did: it carries the old file's own ACL, or none.
TEST(SafeRewrite, ANewFileTakesTheOldFilesAclAndNoneFromItsFolder)
{
    const Bytes folderAcl = AclBytes({{kAclUserObj, 7, kAclNoId},
                                      {kAclUser, 7, 4321},
                                      {kAclGroupObj, 5, kAclNoId},
                                      {kAclMask, 7, kAclNoId},
                                      {kAclOther, 0, kAclNoId}});
    const Bytes fileAcl = AclBytes({{kAclUserObj, 6, kAclNoId},
                                    {kAclUser, 4, 2345},
                                    {kAclGroupObj, 4, kAclNoId},
                                    {kAclMask, 4, kAclNoId},
                                    {kAclOther, 0, kAclNoId}});
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "the old file has an ACL" : "the old file has none");
        Folder f(0640);
        if (::setxattr(f.dir.Path().c_str(), "system.posix_acl_default", folderAcl.data(), folderAcl.size(), 0) != 0)
            GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
        if (own) {
            ASSERT_EQ(::setxattr(f.file.c_str(), "system.posix_acl_access", fileAcl.data(), fileAcl.size(), 0), 0);
        }
        const Bytes before = AclOf(f.file);
        ASSERT_EQ(before.empty(), !own);
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        KxSafeRewrite rewrite(stream);
        ASSERT_EQ(rewrite.Replace({RunOf(f.head), RunOf(f.tail)}), Kx::KX_OK) << rewrite.Reason();
        EXPECT_EQ(ReadFile(f.file), f.head + f.tail);
        EXPECT_TRUE(AclOf(f.file) == before) << "the new file's ACL is not the old file's";
        EXPECT_EQ(ModeOf(f.file), 0640u);
    }
}

// A file with other links is written where it lies, so that every name shows
// the new content; a change that moves the old content cannot be written so
// and is refused, leaving every name as it was.
TEST(SafeRewrite, AFileWithOtherLinksIsWrittenWhereItLies)
{
    for (const bool moves : {false, true}) {
        SCOPED_TRACE(moves ? "a longer head: the old content moves" : "a head of the same length");
        Folder f;
        const auto link = f.dir.Path() / "link.mp3";
        std::filesystem::create_hard_link(f.file, link);
        const ino_t inode = StatOf(f.file).st_ino;
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        KxSafeRewrite rewrite(stream);
        const Kx::Result r = moves ? rewrite.Replace({RunOf(f.head), KxRewritePiece::OldContent(0, f.old.size())})
                                   : ChangeHead(rewrite, f);
        EXPECT_EQ(r, moves ? Kx::EKX_FILE_WRITING_FAILED : Kx::KX_OK) << rewrite.Reason();
        const Bytes expected = moves ? f.old : WithNewHead(f);
        EXPECT_EQ(ReadFile(f.file), expected);
        EXPECT_EQ(ReadFile(link), expected);
        EXPECT_EQ(StatOf(f.file).st_ino, inode);
        EXPECT_EQ(Names(f.dir.Path()), (std::vector<std::string>{"link.mp3", "song.mp3"}));
    }
}

// Old content copied into a new file keeps its holes however short its runs
// of data and of holes: a file with four bytes of data every 512 KiB over
// 16 MiB stays about as small on the disk, its content left where it lies
// or moved.
TEST(SafeRewrite, ReplaceCopiesOnlyTheDataOfASparseFile)
{
    constexpr off_t kSize = 16 << 20;
    constexpr off_t kStep = 512 << 10;
    for (const bool moves : {false, true}) {
        SCOPED_TRACE(moves ? "moved" : "where it lies");
        Folder f;
        {
            std::ofstream out(f.file, std::ios::binary | std::ios::trunc);
            for (off_t at = 0; at < kSize; at += kStep) {
                out.seekp(at);
                out << "data";
            }
        }
        ASSERT_EQ(::truncate(f.file.c_str(), kSize), 0);
        const Bytes old = ReadFile(f.file);
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        KxSafeRewrite rewrite(stream);
        const Bytes head = moves ? "a longer head " : "HEAD";
        ASSERT_EQ(rewrite.Replace({RunOf(head), KxRewritePiece::OldContent(4, old.size())}), Kx::KX_OK)
            << rewrite.Reason();
        EXPECT_TRUE(ReadFile(f.file) == head + old.substr(4));
        EXPECT_LT(uint64_t(StatOf(f.file).st_blocks) * 512, uint64_t(kSize) / 8) << "the holes were written out";
    }
}

// A file system that cannot clone, or a kernel that cannot copy between the
// two files, or a file system that cannot tell data from holes, still gives
// the new file, through reads and writes (the old content all data); any
// other failure of those calls is the answer, and the file stays as it was.
// (Past Clone the file system here clones nothing, as ext4 and tmpfs do:
// the copy is reached where it would clone too.)
TEST(SafeRewrite, ACopyTheFileSystemCannotMakeGoesThroughReadsAndWrites)
{
    struct Case {
        const char* call;
        int error; // 0: the kernel copies nothing (answers 0)
        bool ok;
    };
    const Case cases[] = {
        {"Clone", EOPNOTSUPP, true},  {"Clone", EXDEV, true},          {"Clone", EIO, false},
        {"CopyRange", EXDEV, true},   {"CopyRange", ENOSYS, true},     {"CopyRange", 0, true},
        {"CopyRange", EIO, false},    {"CopyRange", ENOSPC, false},    {"FindData", EIO, false},
        {"FindData", EINVAL, true},   {"FindData", EOPNOTSUPP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + ": " + (c.error ? std::strerror(c.error) : "nothing copied"));
        Folder f;
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        ScriptedLayer layer;
        if (std::string(c.call) != "Clone")
            layer.faults["Clone"] = {EOPNOTSUPP};
        layer.faults[c.call] = {c.error};
        layer.copiesNothing = c.error == 0;
        KxSafeRewrite rewrite(stream, layer);
        const Kx::Result r = ChangeHead(rewrite, f);
        EXPECT_EQ(Kx::Succeeded(r), c.ok) << rewrite.Reason();
        EXPECT_EQ(ReadFile(f.file), c.ok ? WithNewHead(f) : f.old);
        EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
    }
}

// Where the file system clones a file (shares its blocks), a small change
// of a large file writes only the changed bytes: the new file starts as a
// clone of the old one.
TEST(SafeRewrite, ASmallChangeOfAFileTheFileSystemClonesWritesOnlyTheChange)
{
    Folder f;
    Bytes content(4 << 20, 'm');
    WriteFile(f.file, content);
    CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
    ScriptedLayer layer;
    layer.cloneByCopy = true;
    KxSafeRewrite rewrite(stream, layer);
    EXPECT_TRUE(rewrite.PatchInOneStep("SafeRewriteTest", 1000, RunOf("CHANGED"), RunOf(content.substr(1000, 7))));
    content.replace(1000, 7, "CHANGED");
    EXPECT_TRUE(ReadFile(f.file) == content);
    EXPECT_EQ(layer.written + layer.copied, 7u);
    EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
}

namespace {

// A stream that names a file but has none open (as a phone's object might):
// its internal interface answers the path alone.
class PathOnlyInt : public CKxSingleInterfaceT<IKxResourceStreamInt> {
public:
    explicit PathOnlyInt(std::string path) : m_path(std::move(path)) {}
    Kx::Result GetFilePath(IKxString** out) override
    {
        CKxPtr<CKxString> text(new CKxString(m_path.c_str()));
        return KxHandOut(static_cast<IKxString*>(text.Get()), out);
    }
    Kx::Result Commit() override { return Kx::KX_OK; }

private:
    std::string m_path;
};
class PathOnlyStream : public BufferStream {
public:
    explicit PathOnlyStream(const std::string& path) : m_int(new PathOnlyInt(path)) {}
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        if (iid == IID_IKxResourceStreamInt)
            return m_int->QueryInterface(iid, out);
        return BufferStream::InnerQueryInterface(iid, out);
    }

private:
    CKxPtr<PathOnlyInt> m_int;
};

} // namespace

// A stream that names a file but reads none of its own (a file stream open
// for writing only, or one that has no file open) cannot tell which file it
// read, nor in what state: it is refused and the file stays.
TEST(SafeRewrite, AStreamThatReadsNoFileOfItsOwnIsRefused)
{
    for (const bool writeOnly : {true, false}) {
        SCOPED_TRACE(writeOnly ? "open for writing only" : "a path and no file");
        Folder f;
        CKxPtr<IKxResStream> stream;
        if (writeOnly)
            stream = CKxPtr<IKxResStream>(OpenFile(f.file, 2).Get());
        else
            stream = CKxPtr<IKxResStream>(new PathOnlyStream(f.file.string()));
        KxSafeRewrite rewrite(stream);
        EXPECT_EQ(rewrite.Replace({RunOf(f.head)}), Kx::EKX_NOT_SUPPORTED);
        EXPECT_EQ(ReadFile(f.file), f.old);
        if (writeOnly) {
            EXPECT_EQ(stream->Close(), Kx::KX_OK); // never flushed: its new file goes
        }
        EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
    }
}

// A stream closed and opened again on another file writes that file: the
// state it compares is the one it read of that file.
TEST(SafeRewrite, AStreamOpenedAgainWritesTheFileItHasOpenNow)
{
    Folder f;
    const auto other = f.dir.Path() / "other.mp3";
    WriteFile(other, "other content");
    CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
    ASSERT_EQ(stream->Close(), Kx::KX_OK);
    ASSERT_EQ(stream->Open(other.u16string().c_str(), 3, false), Kx::KX_OK);
    KxSafeRewrite rewrite(stream);
    EXPECT_EQ(rewrite.Replace({RunOf("new content")}), Kx::KX_OK) << rewrite.Reason();
    EXPECT_EQ(ReadFile(other), "new content");
    EXPECT_EQ(ReadFile(f.file), f.old);
}

TEST(SafeRewrite, AStreamOpenForReadingOnlyIsNotWritten)
{
    Folder f;
    CKxPtr<CKxFileStream> stream = OpenFile(f.file, 1);
    KxSafeRewrite rewrite(stream);
    EXPECT_EQ(ChangeHead(rewrite, f), Kx::EKX_NOT_ALLOWED);
    EXPECT_FALSE(rewrite.PatchInOneStep("SafeRewriteTest", 0, RunOf("NEW"), RunOf("ooo")));
    EXPECT_EQ(ReadFile(f.file), f.old);
    EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
}

TEST(SafeRewrite, OldContentPastTheFilesEndIsRefused)
{
    Folder f;
    CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
    KxSafeRewrite rewrite(stream);
    EXPECT_EQ(rewrite.Replace({KxRewritePiece::OldContent(0, f.old.size() + 100)}), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(ReadFile(f.file), f.old);
    EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
}

// A folder that takes no new file from this writer (not permitted, a
// read-only file system) gets the change where the file lies, as files did
// before they were replaced; any other failure to make the new file (no
// descriptors left, a full disk) is the answer, and the file stays.
TEST(SafeRewrite, AFolderThatTakesNoNewFileGetsTheChangeWhereTheFileLies)
{
    struct Case {
        int error;
        bool inPlace;
    };
    for (const Case& c : {Case{EACCES, true}, Case{EPERM, true}, Case{EROFS, true}, Case{EMFILE, false},
                          Case{ENFILE, false}, Case{ENOSPC, false}}) {
        SCOPED_TRACE(std::strerror(c.error));
        Folder f;
        const ino_t inode = StatOf(f.file).st_ino;
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        ScriptedLayer layer;
        layer.faults["MakeTemp"] = {c.error};
        KxSafeRewrite rewrite(stream, layer);
        EXPECT_EQ(Kx::Succeeded(ChangeHead(rewrite, f)), c.inPlace) << rewrite.Reason();
        EXPECT_EQ(ReadFile(f.file), c.inPlace ? WithNewHead(f) : f.old);
        EXPECT_EQ(StatOf(f.file).st_ino, inode);
        EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
    }

    // So in a folder the writer may not write.
    Folder f;
    const ino_t inode = StatOf(f.file).st_ino;
    ASSERT_EQ(::chmod(f.dir.Path().c_str(), 0500), 0);
    const int code = InChild([&] {
        if (!DropFileOverride())
            return 3;
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        KxSafeRewrite rewrite(stream);
        return ChangeHead(rewrite, f) == Kx::KX_OK ? 0 : 1;
    });
    ::chmod(f.dir.Path().c_str(), 0700);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(f.file), WithNewHead(f));
    EXPECT_EQ(StatOf(f.file).st_ino, inode);
}

// An owner or an attribute the new file cannot take (not permitted, not
// supported, an owner this user namespace has no id for, a security
// attribute the system's policy refuses) sends the write where the file
// lies; any other failure of those calls is the answer. An owner that would
// not change is never given (a file owned by the writer is replaced whatever
// giving one would answer), nor an attribute the new file has already with
// the same value (a label the system gives every new file), the attributes
// of a file system that keeps none are none, and a value that grows while
// it is read is read again.
TEST(SafeRewrite, AnOwnerOrAttributeTheNewFileCannotTakeSendsTheWriteWhereTheFileLies)
{
    enum class Went { InPlace, Replaced, Failed };
    // The old file's extended attribute: none, one of the test's own, a
    // security one, or one of the test's own that the new file is given
    // (with the same value) as it is made.
    enum class Attribute { None, Own, Security, GivenToNewFiles };
    struct Case {
        const char* call;
        ScriptedLayer::Fault fault;
        bool otherOwner; // the old file belongs to another user
        Attribute attribute;
        Went went;
    };
    const Case cases[] = {
        {"ChangeOwner", {EPERM}, true, Attribute::None, Went::InPlace},
        {"ChangeOwner", {EINVAL}, true, Attribute::None, Went::InPlace},
        {"ChangeOwner", {EIO}, true, Attribute::None, Went::Failed},
        {"ChangeOwner", {EPERM}, false, Attribute::None, Went::Replaced},
        {"SetAttribute", {EPERM}, false, Attribute::Own, Went::InPlace},
        {"SetAttribute", {EOPNOTSUPP}, false, Attribute::Own, Went::InPlace},
        {"SetAttribute", {EACCES}, false, Attribute::Security, Went::InPlace},
        {"SetAttribute", {EACCES}, false, Attribute::Own, Went::Failed},
        {"SetAttribute", {EIO}, false, Attribute::Own, Went::Failed},
        {"SetAttribute", {EPERM}, false, Attribute::GivenToNewFiles, Went::Replaced},
        {"RemoveAttribute", {EOPNOTSUPP}, false, Attribute::None, Went::Replaced},
        {"RemoveAttribute", {EIO}, false, Attribute::None, Went::Failed},
        {"ListAttributes", {EOPNOTSUPP}, false, Attribute::None, Went::Replaced},
        {"ListAttributes", {EIO}, false, Attribute::None, Went::Failed},
        {"GetAttribute", {ERANGE, 1, true}, false, Attribute::Own, Went::Replaced},
        {"GetAttribute", {EIO}, false, Attribute::Own, Went::Failed},
    };
    std::string skipped; // the cases this system cannot set up
    for (const Case& c : cases) {
        const std::string what = std::string(c.call) + ": " + std::strerror(c.fault.error);
        SCOPED_TRACE(what);
        Folder f;
        if (c.otherOwner && (::geteuid() != 0 || ::chown(f.file.c_str(), 4321, 8765) != 0)) {
            skipped += "; " + what + " (this user may not give a file another owner)";
            continue;
        }
        const char* const name = c.attribute == Attribute::Security ? "security.kx-note" : NoteAttribute();
        if (c.attribute != Attribute::None && ::setxattr(f.file.c_str(), name, "kept", 4, 0) != 0) {
            skipped += "; " + what + " (no attribute " + name + " here: " + std::strerror(errno) + ")";
            continue;
        }
        const ino_t inode = StatOf(f.file).st_ino;
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        ScriptedLayer layer;
        layer.faults[c.call] = c.fault;
        if (c.attribute == Attribute::GivenToNewFiles) {
            layer.afterMakeTemp = [&](const std::string& path) {
                EXPECT_EQ(::setxattr(path.c_str(), name, "kept", 4, 0), 0) << std::strerror(errno);
            };
        }
        KxSafeRewrite rewrite(stream, layer);
        const Kx::Result r = ChangeHead(rewrite, f);
        EXPECT_EQ(Kx::Succeeded(r), c.went != Went::Failed) << rewrite.Reason();
        EXPECT_EQ(ReadFile(f.file), c.went == Went::Failed ? f.old : WithNewHead(f));
        EXPECT_EQ(StatOf(f.file).st_ino == inode, c.went != Went::Replaced);
        EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
        if (c.attribute != Attribute::None && c.went != Went::Failed) {
            char value[16] = {};
            EXPECT_EQ(::getxattr(f.file.c_str(), name, value, sizeof value), 4);
            EXPECT_STREQ(value, "kept");
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << "not run" << skipped;
}

// A file written where it lies (here: one with another link) takes only the
// bytes that change: a run rewritten with two bytes changed writes those
// two, a grown end stays a hole up to the bytes written there, and the
// file's holes stay holes.
TEST(SafeRewrite, AWriteWhereTheFileLiesWritesOnlyTheBytesThatChange)
{
    constexpr off_t kHole = 8 << 20;
    Folder f;
    {
        std::ofstream out(f.file, std::ios::binary | std::ios::trunc);
        out << "0123456789abcdef";
        out.seekp(kHole);
        out << "tail";
    }
    const auto link = f.dir.Path() / "link.mp3";
    std::filesystem::create_hard_link(f.file, link);
    const Bytes old = ReadFile(f.file);
    const uint64_t grown = old.size() + kHole;
    CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
    ScriptedLayer layer;
    KxSafeRewrite rewrite(stream, layer);
    EXPECT_TRUE(rewrite.InOneStep("SafeRewriteTest", [&](IKxResStream* s) {
        uint32_t head = 16, end = 3;
        return Kx::Succeeded(s->Seek(0)) && Kx::Succeeded(s->Write(&head, "0123456789abXdeY"))
               && Kx::Succeeded(s->SetSize(grown)) && Kx::Succeeded(s->Seek(grown - 3))
               && Kx::Succeeded(s->Write(&end, "end"));
    })) << rewrite.Reason();
    Bytes expected = old;
    expected.replace(0, 16, "0123456789abXdeY");
    expected.resize(size_t(grown), '\0');
    expected.replace(size_t(grown) - 3, 3, "end");
    EXPECT_TRUE(ReadFile(f.file) == expected);
    EXPECT_TRUE(ReadFile(link) == expected);
    EXPECT_EQ(layer.written, 5u);
    EXPECT_LT(uint64_t(StatOf(f.file).st_blocks) * 512, uint64_t(kHole) / 4) << "the holes were written out";
}

// A write where the file lies that fails half way puts back what it changed:
// the old bytes, the old size, an end it cut off.
TEST(SafeRewrite, AFailedWriteWhereTheFileLiesPutsTheFileBack)
{
    struct Case {
        const char* what;
        const char* call;
        int skip; // calls that go through first
        bool cut; // the change cuts the file's end off, else grows it
    };
    const Case cases[] = {
        {"the second write fails", "WriteAt", 1, false},
        {"growing the file fails", "Truncate", 0, false},
        {"the sync after a cut fails", "Sync", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        const auto link = f.dir.Path() / "link.mp3";
        std::filesystem::create_hard_link(f.file, link);
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        ScriptedLayer layer;
        layer.faults[c.call] = {EIO, c.skip, true};
        KxSafeRewrite rewrite(stream, layer);
        EXPECT_FALSE(rewrite.InOneStep("SafeRewriteTest", [&](IKxResStream* s) {
            uint32_t first = 2, second = 2;
            return Kx::Succeeded(s->Seek(10)) && Kx::Succeeded(s->Write(&first, "AB")) && Kx::Succeeded(s->Seek(100))
                   && Kx::Succeeded(s->Write(&second, "CD"))
                   && Kx::Succeeded(s->SetSize(c.cut ? f.old.size() - 1000 : f.old.size() + 1000));
        }));
        EXPECT_EQ(ReadFile(f.file), f.old);
        EXPECT_EQ(ReadFile(link), f.old);
    }
}

// A write where the file lies keeps the end it cuts off in memory, to put it
// back on a failure: a cut longer than kMaxInPlaceCut is refused and the
// file stays whole; a cut of that length goes through.
TEST(SafeRewrite, AWriteWhereTheFileLiesCutsOffABoundedEnd)
{
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "a byte more than the bound" : "the bound");
        Folder f;
        const uint64_t size = f.old.size() + kMaxInPlaceCut + (over ? 1 : 0);
        ASSERT_EQ(::truncate(f.file.c_str(), off_t(size)), 0); // a hole after the old bytes
        std::filesystem::create_hard_link(f.file, f.dir.Path() / "link.mp3");
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        KxSafeRewrite rewrite(stream);
        EXPECT_EQ(rewrite.Replace({KxRewritePiece::OldContent(0, f.old.size())}),
                  over ? Kx::EKX_FILE_WRITING_FAILED : Kx::KX_OK)
            << rewrite.Reason();
        EXPECT_EQ(uint64_t(StatOf(f.file).st_size), over ? size : f.old.size());
        EXPECT_TRUE(ReadFile(f.file).compare(0, f.old.size(), f.old) == 0);
    }
}

// The old content is read through the stream's own open file, never opened
// again by its name: a file whose permissions let the writer open it no
// more (here: write only, changed before the writer opened it with rights
// it has no longer) is still copied, and the name is checked to stand for
// that very file.
TEST(SafeRewrite, TheOldContentIsReadThroughTheStreamsOwnFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "opening a file that its permissions keep from being read takes root";
    Folder f(0200);
    CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
    const int code = InChild([&] {
        if (!DropFileOverride())
            return 3;
        KxSafeRewrite rewrite(stream);
        return ChangeHead(rewrite, f) == Kx::KX_OK ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(f.file), WithNewHead(f));
    EXPECT_EQ(ModeOf(f.file), 0200u);
    EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
}

// Looking for the old content's data and holes moves the stream's file
// position: the write puts it back, so that a writer reading on through
// the stream (which still reads the old content) reads where it left off.
TEST(SafeRewrite, TheStreamReadsOnFromWhereItWasAfterAWrite)
{
    Folder f;
    Bytes old(5000, '\0');
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = char('a' + i % 26);
    WriteFile(f.file, old);
    CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
    ASSERT_EQ(stream->Seek(1000), Kx::KX_OK);
    KxSafeRewrite rewrite(stream);
    ASSERT_EQ(rewrite.Replace({RunOf("a longer head"), KxRewritePiece::OldContent(4, old.size())}), Kx::KX_OK)
        << rewrite.Reason();
    char got[10] = {};
    uint32_t n = sizeof got;
    ASSERT_EQ(stream->Read(&n, got, 0), Kx::KX_OK);
    EXPECT_EQ(Bytes(got, n), old.substr(1000, sizeof got));
}

// Another writer's sweep takes a new file whose lock it can take: between
// this writer's making of its new file and its lock the sweep may take it,
// and remove it. A new file swept away, or held by a sweep, is let go and
// another one made; a writer whose every new file is swept gives up and
// says so. The file is left as the write says either way.
TEST(SafeRewrite, ANewFileSweptBeforeItsLockIsMadeAgain)
{
    struct Case {
        const char* what;
        int sweeps; // of the first new files made
        bool held;  // the sweep still holds the file's lock
        bool ok;
    };
    const Case cases[] = {
        {"swept away", 1, false, true},
        {"being swept", 1, true, true},
        {"swept every time", 1000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        ScriptedLayer layer;
        int sweeps = c.sweeps;
        std::vector<int> sweepers;
        layer.afterMakeTemp = [&](const std::string& path) {
            if (sweeps-- <= 0)
                return;
            // What a sweep does with a file nobody locks.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            EXPECT_EQ(::unlink(path.c_str()), 0);
            if (c.held)
                sweepers.push_back(fd);
            else
                ::close(fd);
        };
        KxSafeRewrite rewrite(stream, layer);
        const Kx::Result r = ChangeHead(rewrite, f);
        for (const int fd : sweepers)
            ::close(fd);
        EXPECT_EQ(Kx::Succeeded(r), c.ok) << rewrite.Reason();
        EXPECT_EQ(rewrite.Reason().empty(), c.ok) << rewrite.Reason();
        EXPECT_EQ(ReadFile(f.file), c.ok ? WithNewHead(f) : f.old);
        EXPECT_EQ(Names(f.dir.Path()), std::vector<std::string>{"song.mp3"});
    }
}

// A write stopped by an exception on the way (a failed allocation) leaves
// the file as it was, no new file beside it and no lock on the file: a
// later write goes through at once.
TEST(SafeRewrite, AWriteStoppedByAnExceptionLeavesNothingBehind)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "written where it lies" : "replaced");
        Folder f;
        if (linked)
            std::filesystem::create_hard_link(f.file, f.dir.Path() / "link.mp3");
        CKxPtr<CKxFileStream> stream = OpenWithHeadRead(f.file);
        ScriptedLayer layer;
        layer.throws = true;
        KxSafeRewrite rewrite(stream, layer);
        EXPECT_THROW(static_cast<void>(ChangeHead(rewrite, f)), std::bad_alloc);
        EXPECT_EQ(ReadFile(f.file), f.old);
        EXPECT_EQ(Names(f.dir.Path()).size(), linked ? 2u : 1u);
        const int other = ::open(f.file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the file is still locked";
        ::close(other);
    }
}
