// A file's content copied by an add or by a copy or move between folders:
// it waits for the disk only where something is at stake (a replaced file,
// a moved file's source), and a copy that fails or is cancelled leaves the
// old file, or nothing, and never a half-written file.
//
// fsync, rename, renameat2 and unlink are interposed for this test program:
// they record what they were asked below the test's folder and pass on to
// the C library.

#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFolderEnumerator.h"
#include "KxFsObjects.h"
#include "KxObjectNtf.h"
#include "KxStorageSession.h"
#include "KxFsCopyInterpose.h"
#include "KxTestTempDir.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Kx::FileSystem;

struct Recorder {
    std::string below; // only paths below this folder are recorded
    std::vector<std::string> events;

    void Add(const char* what, const std::string& a, const std::string& b = {})
    {
        if (!below.empty() && a.rfind(below, 0) == 0)
            events.push_back(std::string(what) + " " + a + (b.empty() ? "" : " " + b));
    }
};
Recorder g_recorder;

} // namespace

extern "C" int fsync(int fd)
{
    const std::string path = KxTest::PathOfFd(fd);
    if (fs::is_regular_file(path))
        g_recorder.Add("fsync", path);
    static const auto real = KxTest::NextSymbol<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    static const auto real = KxTest::NextSymbol<int (*)(const char*, const char*)>("rename");
    const int r = real(from, to);
    if (r == 0)
        g_recorder.Add("rename", from, to);
    return r;
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static const auto real = KxTest::NextSymbol<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int r = real(fromDir, from, toDir, to, flags);
    if (r == 0)
        g_recorder.Add("rename", from, to);
    return r;
}

extern "C" int unlink(const char* path)
{
    static const auto real = KxTest::NextSymbol<int (*)(const char*)>("unlink");
    const int r = real(path);
    if (r == 0)
        g_recorder.Add("unlink", path);
    return r;
}

namespace {

// Answers a cancel to the first progress report of a copy when told to.
class CancellingSink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Kx::Result OnCommitAdded(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t, IKxString*) override
    {
        return kind == 3 && cancel ? Kx::EKX_CANCELLED : Kx::KX_OK;
    }
    bool cancel = false;
};

// Files grow no larger than `bytes` while it lives; a write past that
// fails with EFBIG instead of ending the program.
class CopySizeLimit {
public:
    explicit CopySizeLimit(rlim_t bytes)
    {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &m_old), 0);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~CopySizeLimit()
    {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &m_old), 0);
        std::signal(SIGXFSZ, m_handler);
    }
    CopySizeLimit(const CopySizeLimit&) = delete;
    CopySizeLimit& operator=(const CopySizeLimit&) = delete;

private:
    rlimit m_old {};
    void (*m_handler)(int) = nullptr;
};

class FsCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::canonical(m_tmp.Path()).string();
        fs::create_directories(root + "/from");
        fs::create_directories(root + "/to");
        source = root + "/from/tune.mp3";
        content.resize(1 << 20);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>((i * 131) ^ (i >> 9));
        std::ofstream(source, std::ios::binary) << content;
        g_recorder = Recorder();
    }
    void TearDown() override { g_recorder = Recorder(); }

    CKxPtr<CKxFSFolder> Folder(const std::string& path)
    {
        CKxPtr<CKxFSFolder> folder(new CKxFSFolder());
        folder->SetPath(QString::fromStdString(path));
        EXPECT_EQ(folder->Initialize(), Kx::KX_OK);
        return folder;
    }

    // Adds the source file under `name` into "to".
    Kx::Result Add(const std::u16string& name, uint32_t flags, bool cancel = false)
    {
        CKxPtr<CKxFSFolder> folder = Folder(root + "/to");
        CKxPtr<CKxFSFile> added(new CKxFSFile());
        added->SetPath(QString::fromStdString(source));
        CKxPtr<CKxVariant> text(new CKxVariant());
        EXPECT_EQ(added->Initialize(), Kx::KX_OK);
        EXPECT_EQ(added->SetType(kTypeFile), Kx::KX_OK);
        EXPECT_EQ(text->SetText(name.c_str()), Kx::KX_OK);
        EXPECT_EQ(added->SetPropertyImpl(kKeyFileName, text, 1), Kx::KX_OK);
        CKxPtr<CancellingSink> sink(new CancellingSink());
        sink->cancel = cancel;
        CKxPtr<CKxStorageSession> session(new CKxStorageSession());
        session->EnablePathTable(true);
        session->SetManagerNtf(sink);
        CKxFolderEnumerator enumerator;
        CKxPtr<IKxObject> result;
        const Kx::Result r = enumerator.AddEntry(QString::fromStdString(root + "/to"), static_cast<IKxObject*>(folder.Get()),
                                                 session, static_cast<IKxObject*>(added.Get()), result.ResetForOutput(),
                                                 flags);
        Kx::IgnoreResult(folder->Uninitialize()); // the folder object ends with the add
        return r;
    }

    // Copies or moves the source file into "to".
    Kx::Result CopyInto(bool move, uint32_t flags)
    {
        CKxPtr<CKxFSFolder> folder = Folder(root + "/to");
        CKxFolderEnumerator enumerator;
        QString target = QString::fromStdString(root + "/to");
        const Kx::Result r = enumerator.CopyPath(static_cast<IKxObject*>(folder.Get()), nullptr,
                                                 QString::fromStdString(source), &target, nullptr, move, flags);
        Kx::IgnoreResult(folder->Uninitialize()); // the folder object ends with the copy
        return r;
    }

    static std::string Text(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::vector<std::string> Names(const std::string& folder) const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root + "/" + folder))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Index of the first event equal to `event`, or the count.
    static size_t IndexOf(const std::vector<std::string>& e, const std::string& event)
    {
        return static_cast<size_t>(std::find(e.begin(), e.end(), event) - e.begin());
    }

    KxTest::TempDir m_tmp;
    std::string root;
    std::string source;
    std::string content;
};

} // namespace

// cp leaves a copy to a free name to the page cache, and so does the add:
// the source still exists. A replaced file, and the source of a move, are
// only let go once the new file is on the disk.
TEST_F(FsCopy, WaitsForTheDiskOnlyWhereSomethingIsAtStake)
{
    enum class Kind { Add, Copy, Move };
    struct Case {
        const char* what;
        Kind kind;
        bool existing;
        uint32_t flags;
        bool synced;
    };
    const Case cases[] = {
        {"add to a free name", Kind::Add, false, 0, false},
        {"add over a file", Kind::Add, true, 0x1, true},
        {"copy to a free name", Kind::Copy, false, 0, false},
        {"copy over a file", Kind::Copy, true, 0x1, true},
        {"move to a free name", Kind::Move, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = root + "/to/tune.mp3";
        fs::remove(target);
        if (c.existing)
            std::ofstream(target, std::ios::binary) << "old";
        if (!fs::exists(source))
            std::ofstream(source, std::ios::binary) << content;
        g_recorder = Recorder();
        g_recorder.below = root + "/";
        const Kx::Result r = c.kind == Kind::Add ? Add(u"tune.mp3", c.flags) : CopyInto(c.kind == Kind::Move, c.flags);
        const std::vector<std::string> events = g_recorder.events;
        g_recorder = Recorder();
        ASSERT_EQ(r, Kx::KX_OK);
        EXPECT_TRUE(Text(target) == content) << "the copy differs from its source";
        EXPECT_EQ(Names("to"), std::vector<std::string>{"tune.mp3"});
        std::string from;
        const size_t renamed = KxTest::RenameOnto(events, target, &from);
        ASSERT_LT(renamed, events.size()) << "the new file was not renamed into place";
        const size_t synced = IndexOf(events, "fsync " + from);
        if (c.synced) {
            EXPECT_LT(synced, renamed) << "not on the disk before it took the name";
        } else {
            EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("fsync", 0) == 0; }), 0)
                << "a copy to a free name waited for the disk";
        }
        if (c.kind == Kind::Move) {
            EXPECT_FALSE(fs::exists(source));
            EXPECT_LT(renamed, IndexOf(events, "unlink " + source)) << "the source went before its copy was in place";
        }
    }
}

// A copy that cannot finish (cancelled at its first progress report, or the
// file cannot grow) answers its failure, keeps the file it was to replace,
// keeps a move's source and leaves no new file.
TEST_F(FsCopy, FailedOrCancelledCopyKeepsTheOldFileAndLeavesNothing)
{
    enum class Fault { Cancel, SizeLimit };
    enum class Kind { AddNew, AddOver, MoveOver };
    struct Case {
        const char* what;
        Kind kind;
        Fault fault;
        Kx::Result result; // KX_OK: any failure
    };
    const Case cases[] = {
        {"add to a free name, cancelled", Kind::AddNew, Fault::Cancel, Kx::EKX_CANCELLED},
        {"add over a file, cancelled", Kind::AddOver, Fault::Cancel, Kx::EKX_CANCELLED},
        {"add to a free name, too big", Kind::AddNew, Fault::SizeLimit, Kx::KX_OK},
        {"add over a file, too big", Kind::AddOver, Fault::SizeLimit, Kx::KX_OK},
        {"move over a file, too big", Kind::MoveOver, Fault::SizeLimit, Kx::KX_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = root + "/to/tune.mp3";
        fs::remove(target);
        if (c.kind != Kind::AddNew)
            std::ofstream(target, std::ios::binary) << "old";
        Kx::Result r = Kx::KX_OK;
        {
            std::optional<CopySizeLimit> limit;
            if (c.fault == Fault::SizeLimit)
                limit.emplace(64 * 1024);
            if (c.kind == Kind::MoveOver)
                r = CopyInto(true, 0x1);
            else
                r = Add(u"tune.mp3", c.kind == Kind::AddNew ? 0 : 0x1, c.fault == Fault::Cancel);
        }
        if (c.result == Kx::KX_OK) {
            EXPECT_TRUE(Kx::Failed(r)) << std::hex << r;
        } else {
            EXPECT_EQ(r, c.result);
        }
        if (c.kind == Kind::AddNew) {
            EXPECT_TRUE(Names("to").empty());
        } else {
            EXPECT_EQ(Text(target), "old");
            EXPECT_EQ(Names("to"), std::vector<std::string>{"tune.mp3"});
        }
        EXPECT_TRUE(Text(source) == content) << "the source was touched";
    }
}
