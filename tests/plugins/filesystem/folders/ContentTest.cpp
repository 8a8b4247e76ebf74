// The content resource of a file object, and what a write that fails half
// way (a real short write: the file-size limit) leaves on disk.
#include "FsTreeFixture.h"
#include "KxObjectNtf.h"
#include "KxResourceManager.h"
#include "KxStorageSession.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace FsTest;
using namespace Kx::FileSystem;

namespace {

// Runs adds and stream opens against a real directory tree and checks both the returned codes and
// what is left on disk. AddedFile builds an object whose bytes come from one path and whose target
// name is given separately, and AddEntry copies it into the root. The copy is stopped in two ways:
// ProgressSink answers a cancel through the storage session, or FileSizeLimit makes the write
// itself fail. In both cases the result pointer must stay empty, the old bytes must survive and
// the folder must hold one entry.
class Content : public Tree {
protected:
    CKxPtr<IKxResourceManager> Resources(IKxObject* o)
    {
        CKxPtr<IKxResourceManager> m;
        // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that
        // returns void.
        EXPECT_EQ(o->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(m.ResetForOutput())), Kx::KX_OK);
        return m;
    }
};

// Lowers the file-size limit for as long as it lives; a write past it fails
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The signal is ignored before the limit drops, since the default action of SIGXFSZ ends
        // the process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Starting from the old values keeps the hard limit, so the destructor can raise the soft
        // limit again without privileges.
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        // A constructor returns nothing, so the outcome is kept for the test to assert through
        // Set().
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Undoes the constructor in reverse: the limit goes back up before the signal gets its old
    // handler.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

// Counts the copy's progress reports and cancels at the given percent.
class ProgressSink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Kx::Result OnCommitAdded(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Guid, Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Guid, Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString*) override
    {
        ++reports;
        // Reports of every kind are counted, but only kind 3 can cancel. With cancelAt at 50, a
        // value of 49 continues and 50 stops the copy.
        return kind == 3 && value >= cancelAt ? Kx::EKX_CANCELLED : Kx::KX_OK;
    }
    int reports = 0;
    // Above any percentage, so by default the sink only counts.
    uint32_t cancelAt = 1000;
};

CKxPtr<CKxFSFile> AddedFile(const std::filesystem::path& path, const std::u16string& name)
{
    CKxPtr<CKxFSFile> added(new CKxFSFile());
    added->SetPath(QString::fromStdString(path.string()));
    EXPECT_EQ(added->Initialize(), Kx::KX_OK);
    EXPECT_EQ(added->SetType(kTypeAudio), Kx::KX_OK);
    CKxPtr<CKxVariant> text(new CKxVariant());
    EXPECT_EQ(text->SetText(name.c_str()), Kx::KX_OK);
    // This name decides the target, not the one in the path: big.mp3 is stored as song.mp3.
    EXPECT_EQ(added->SetPropertyImpl(kKeyFileName, text, 1), Kx::KX_OK);
    return added;
}

} // namespace

// A replace that is cancelled half way keeps the old file; one that runs
// through reports at most one progress step per percent.
TEST_F(Content, CancelledReplaceKeepsTheOldFileAndProgressIsBounded)
{
    WriteFile(m_root / "song.mp3", "the old song");
    KxTest::TempDir source;
    // The extra 17 bytes leave a short tail after the last full mebibyte, so losing it would show
    // in the size check.
    WriteFile(source.Path() / "big.mp3", std::string(4 * 1024 * 1024 + 17, 'b'));
    Drive();
    const QString root = QString::fromStdString(m_root.string());

    CKxPtr<ProgressSink> sink(new ProgressSink());
    sink->cancelAt = 50;
    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    session->EnablePathTable(true);
    session->SetManagerNtf(sink);
    CKxFolderEnumerator enumerator;
    CKxPtr<IKxObject> result;
    // Flag 0x1 permits the replace; with flags 0 an existing name is refused.
    EXPECT_EQ(enumerator.AddEntry(root, Drive(), session, AddedFile(source.Path() / "big.mp3", u"song.mp3"),
                                  result.ResetForOutput(), 0x1),
              Kx::EKX_CANCELLED);
    EXPECT_FALSE(result);
    EXPECT_EQ(ReadFile(m_root / "song.mp3"), "the old song");
    // One entry means the cancelled copy left no partial file beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_root), {}), 1);

    sink->cancelAt = 1000;
    // The session still holds this sink, so reports from the cancelled run would otherwise count
    // towards the bound below.
    sink->reports = 0;
    EXPECT_EQ(enumerator.AddEntry(root, Drive(), session, AddedFile(source.Path() / "big.mp3", u"song.mp3"),
                                  result.ResetForOutput(), 0x1),
              Kx::KX_OK);
    EXPECT_EQ(std::filesystem::file_size(m_root / "song.mp3"), 4u * 1024 * 1024 + 17);
    // More than a start and an end report, so at least one step came between.
    EXPECT_GT(sink->reports, 2);
    EXPECT_LE(sink->reports, 103) << "start, at most 101 steps, end";
    ASSERT_TRUE(result);
    EXPECT_EQ(Text(result, kKeyFileName), u"song.mp3");
}

TEST_F(Content, StreamAnswers)
{
    WriteFile(m_root / "ro.mp3", "read only");
    ::chmod(P("ro.mp3").c_str(), 0444);
    WriteFile(m_root / "rw.mp3", "0123456789");
    WriteFile(m_root / "gone.mp3", "g");
    // Listed before gone.mp3 is removed, so its object outlives the file and the open has to
    // notice.
    auto children = List(Drive());
    std::filesystem::remove(m_root / "gone.mp3");

    const struct {
        const char16_t* name;
        Guid resource;
        uint32_t mode;
        Kx::Result expected;
    } cases[] = {
        {u"ro.mp3", kContentResourceId, 2, Kx::EKX_FILE_NO_PERMISSION},
        {u"ro.mp3", kContentResourceId, 1, Kx::KX_OK},
        {u"rw.mp3", kThumbnailResourceId, 1, Kx::EKX_NOT_SUPPORTED},
        {u"rw.mp3", kContentResourceId, 3, Kx::KX_OK},
        {u"gone.mp3", kContentResourceId, 1, Kx::EKX_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.name).toStdString());
        auto* file = dynamic_cast<CKxFSFile*>(children[c.name].Get());
        ASSERT_TRUE(file);
        // Fresh for each case, so a stream left from an earlier success cannot satisfy the check
        // below.
        CKxPtr<IKxResStream> stream;
        EXPECT_EQ(file->GetResourceStreamImpl(c.resource, c.mode, stream.ResetForOutput()), c.expected);
        EXPECT_EQ(static_cast<bool>(stream), Kx::Succeeded(c.expected));
    }

    // Through the object's resources: the size and the bytes of the file.
    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(Resources(children[u"rw.mp3"])->GetResourceStream(kContentResourceId, 1, stream.ResetForOutput(), 2),
              Kx::KX_OK);
    uint64_t size = 0;
    ASSERT_EQ(stream->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 10u);
    char bytes[16] = {};
    // Goes in as the buffer's capacity, 16, and comes back as the bytes read, 10.
    uint32_t n = sizeof bytes;
    ASSERT_EQ(stream->Read(&n, bytes, 0), Kx::KX_OK);
    EXPECT_EQ(std::string(bytes, n), "0123456789");
}

// An add that replaces a file and fails writing leaves the old file whole
// and no half-written file beside it.
TEST_F(Content, FailedReplaceKeepsTheOldFile)
{
    WriteFile(m_root / "song.mp3", "the old song");
    KxTest::TempDir source;
    // Four times the 64 KiB limit set below, and written before that limit applies to the whole
    // process.
    WriteFile(source.Path() / "big.mp3", std::string(256 * 1024, 'b'));
    auto children = List(Drive());

    CKxPtr<CKxFSFile> added = AddedFile(source.Path() / "big.mp3", u"song.mp3");
    CKxPtr<IKxObject> result;
    CKxFolderEnumerator enumerator;
    // Declared outside the block so that the checks run once the limit is lifted.
    Kx::Result r = Kx::KX_OK;
    {
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.Set());
        // No session is passed, so no sink can cancel and the size limit is what stops the copy.
        r = enumerator.AddEntry(QString::fromStdString(m_root.string()), Drive(), nullptr,
                                static_cast<IKxObject*>(added.Get()), result.ResetForOutput(), 0x1);
    }
    EXPECT_TRUE(Kx::Failed(r));
    EXPECT_FALSE(result);
    EXPECT_EQ(ReadFile(m_root / "song.mp3"), "the old song");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_root))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"song.mp3"});
}
