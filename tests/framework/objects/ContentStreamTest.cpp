// Content streams over files and the stream-to-stream copy: edge cases of
// reading, sizing, flushing and closing; the progress bands a copy reports;
// sources that lie about their size; files replaced only when a copy
// succeeds; and sizes beyond 32 bits.

#include "KxFileStream.h"

#include "KxTestFiles.h"
#include "KxTestRuntimeDir.h"
#include "KxTestSmallDisk.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <QBuffer>

#include <array>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using KxTest::WriteFile;

// The session side of a copy: only the progress reports matter here.
inline constexpr Kx::Guid kIidProgressSession = Kx::Guid::FromHex("5e55105e55105e55105e55105e55105e");
class IProgressSession : public IKxUnknown {
public:
    KX_DECLARE_IID(kIidProgressSession)
    virtual Kx::Result ReportItemProgress(uint32_t kind, uint32_t value, IKxString* name) = 0;
};

struct Report {
    uint32_t kind;
    uint32_t value;
    bool operator==(const Report& o) const { return kind == o.kind && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Report& r) { return os << "(" << r.kind << "," << r.value << ")"; }

class RecordingSession : public CKxCountedT<Kx::RefCount, Kx::NoBase, IProgressSession> {
public:
    Kx::Result ReportItemProgress(uint32_t kind, uint32_t value, IKxString* name) override
    {
        reports.push_back({kind, value});
        lastName = name && name->GetBuffer() ? name->GetBuffer() : u"";
        return kind == cancelAtKind ? Kx::EKX_CANCELLED : Kx::KX_OK;
    }
    std::vector<Report> reports;
    std::u16string lastName;
    uint32_t cancelAtKind = 0;
};

using FileStream = CKxFileStreamT<IProgressSession>;

// A named-file stream whose bytes "travel to a device": it answers a
// connection GUID and reports its push to the device in four steps.
class DeviceFileStream : public CKxResourceStreamStaticT<IProgressSession> {
public:
    Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) override
    {
        if (id != Kx::Content::kInfoConnection)
            return Kx::EKX_NOT_SUPPORTED;
        return out->SetGuid(Kx::Guid::FromHex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedf"));
    }
    int stores = 0;

protected:
    Kx::Result StoreContent(uint64_t size) override
    {
        ++stores;
        for (uint32_t p : {25u, 50u, 75u, 100u})
            Kx::CheckResult(ReportTransfer(Kx::Content::kTransferWrite, p, size, size * p / 100));
        return Kx::KX_FALSE; // becomes Kx::KX_OK
    }
};

// The bare template over a memory device; it answers IKxResStream and
// IKxTransferNotify only.
class BufferStream
    : public CKxCountedT<Kx::RefCount, CKxResourceStreamT<QBuffer, IProgressSession>, IKxResStream, IKxTransferNotify> {
protected:
    Kx::Result OpenDevice(uint32_t) override
    {
        return m_device.open(QIODevice::ReadWrite) ? Kx::KX_OK : Kx::EKX_FAILED;
    }
    Kx::Result LoadContent(uint64_t) override { return Kx::KX_OK; }
    Kx::Result StoreContent(uint64_t) override { return Kx::KX_OK; }
};

// A source that announces `size` bytes, hands out `real` of them and then
// answers success with nothing (or fails, or cancels), recording what it was
// asked for.
class ScriptedSource : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKxResStream> {
public:
    ScriptedSource(uint64_t announced, uint64_t real) : size(announced), left(real) {}
    Kx::Result GetSize(uint64_t* s) override
    {
        *s = size;
        return Kx::KX_OK;
    }
    Kx::Result SetSize(uint64_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t) override
    {
        ++reads;
        largestAsk = std::max(largestAsk, *len);
        if (left == 0 && endAnswer != Kx::KX_OK) {
            *len = 0;
            return endAnswer;
        }
        *len = static_cast<uint32_t>(std::min<uint64_t>(*len, left));
        std::memset(dst, 'x', *len);
        left -= *len;
        return Kx::KX_OK;
    }
    Kx::Result Write(uint32_t*, const void*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Seek(uint64_t) override { return Kx::KX_OK; }
    Kx::Result Flush(uint32_t) override { return Kx::KX_OK; }
    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Close() override
    {
        ++closes;
        return Kx::KX_OK;
    }
    Kx::Result SetTransferNotifications(IKxUnknown* sink) override
    {
        hasSink = sink != nullptr;
        return Kx::KX_OK;
    }

    uint64_t size;
    uint64_t left;
    Kx::Result endAnswer = Kx::KX_OK;
    int reads = 0;
    int closes = 0;
    uint32_t largestAsk = 0;
    bool hasSink = false;
};

class ContentStream : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return dir + "/" + name; }
    static std::u16string U16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }
    static std::string FileText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    template <class S = FileStream>
    CKxPtr<S> OpenStream(const std::string& path, uint32_t mode, bool removeOnClose = false)
    {
        CKxPtr<S> s(new S);
        EXPECT_EQ(s->Open(U16(path).c_str(), mode, removeOnClose), Kx::KX_OK) << path;
        return s;
    }
    KxTest::TempDir tmp;
    std::string dir = tmp.String();
};

} // namespace

TEST_F(ContentStream, ReadingAtTheEndIsNoDataAndTheFirstReadRewinds)
{
    WriteFile(Path("f"), "0123456789");
    auto s = OpenStream(Path("f"), 3);
    uint32_t n = 3;
    ASSERT_EQ(s->Write(&n, "abc"), Kx::KX_OK); // overwrites in place
    ASSERT_EQ(s->Seek(7), Kx::KX_OK);
    char buf[16] = {};
    n = 4;
    ASSERT_EQ(s->Read(&n, buf, 0), Kx::KX_OK); // prepares: back to the start
    EXPECT_EQ(std::string(buf, n), "abc3");
    ASSERT_EQ(s->Seek(8), Kx::KX_OK); // later seeks hold
    n = 16;
    ASSERT_EQ(s->Read(&n, buf, 0), Kx::KX_OK);
    EXPECT_EQ(std::string(buf, n), "89");
    n = 16;
    EXPECT_EQ(s->Read(&n, buf, 0), Kx::EKX_NO_DATA);
    EXPECT_TRUE(s->IsPrepared());
    n = 1;
    ASSERT_EQ(s->Write(&n, "Z"), Kx::KX_OK); // writing keeps it prepared
    EXPECT_TRUE(s->IsPrepared());
}

TEST_F(ContentStream, ClosedStreamsAnswerNotInitialized)
{
    CKxPtr<FileStream> s(new FileStream);
    uint64_t size = 0;
    uint32_t n = 1;
    char c = 0;
    CKxPtr<IKxString> path;
    EXPECT_EQ(s->GetSize(&size), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(s->SetSize(1), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(s->Read(&n, &c, 0), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(s->Write(&n, &c), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(s->Seek(0), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(s->Flush(0), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(s->Commit(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(s->GetFilePath(path.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(s->GetStreamInfo(1, nullptr), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(s->Open(U16(Path("missing")).c_str(), 1, false), Kx::EKX_FILE_OPENING_FAILED);
    EXPECT_EQ(s->Open(U16(Path("missing")).c_str(), 4, false), Kx::EKX_FILE_OPENING_FAILED);
    // A named-file stream opens only through Open.
    ScriptedSource* src = new ScriptedSource(1, 1);
    CKxPtr<IKxResStream> hold(src);
    EXPECT_EQ(s->CopyFromStream(src, nullptr, nullptr), Kx::EKX_FILE_OPENING_FAILED);
}

TEST_F(ContentStream, InterfacesShareOneCount)
{
    WriteFile(Path("f"), "x");
    auto s = OpenStream(Path("f"), 1);
    void* p = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_IKxTransferNotify, &p), Kx::KX_OK);
    EXPECT_EQ(p, static_cast<IKxTransferNotify*>(s.Get()));
    ASSERT_EQ(s->QueryInterface(IID_IKxResourceStreamInt, &p), Kx::KX_OK);
    EXPECT_EQ(p, static_cast<IKxResourceStreamInt*>(s.Get()));
    EXPECT_EQ(s->RefCountForTest(), 3u);
    static_cast<IKxResourceStreamInt*>(p)->Release();
    s->Release();
    p = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IKxSerialization, &p), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(s->RefCountForTest(), 1u);
}

TEST_F(ContentStream, SetSizeResizesFilesButOnlyRecordsOnTheBareTemplate)
{
    WriteFile(Path("f"), "0123456789");
    auto s = OpenStream(Path("f"), 3);
    ASSERT_EQ(s->SetSize(4), Kx::KX_OK);
    EXPECT_EQ(fs::file_size(Path("f")), 4u);
    ASSERT_EQ(s->SetSize(20), Kx::KX_OK);
    EXPECT_EQ(fs::file_size(Path("f")), 20u);
    auto ro = OpenStream(Path("f"), 1);
    EXPECT_EQ(ro->SetSize(2), Kx::EKX_FAILED);
    EXPECT_EQ(fs::file_size(Path("f")), 20u);

    CKxPtr<BufferStream> b(new BufferStream);
    b->GetDevice().setData(QByteArray("abc"));
    ASSERT_TRUE(b->GetDevice().open(QIODevice::ReadWrite));
    ASSERT_EQ(b->SetSize(100), Kx::KX_OK);
    EXPECT_EQ(b->GetDevice().size(), 3);
    uint64_t size = 0;
    ASSERT_EQ(b->GetSize(&size), Kx::KX_OK); // read back from the device
    EXPECT_EQ(size, 3u);
}

TEST_F(ContentStream, FlushRewindsAndRefreshesTheSize)
{
    WriteFile(Path("f"), "abc");
    auto s = OpenStream(Path("f"), 3);
    ASSERT_EQ(s->Seek(3), Kx::KX_OK);
    uint32_t n = 4;
    ASSERT_EQ(s->Write(&n, "defg"), Kx::KX_OK);
    ASSERT_EQ(s->Flush(0), Kx::KX_OK);
    EXPECT_EQ(s->GetDevice().pos(), 0);
    EXPECT_EQ(s->Position(), 0u);
    uint64_t size = 0;
    ASSERT_EQ(s->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(FileText(Path("f")), "abcdefg");

    CKxPtr<IKxString> path;
    ASSERT_EQ(s->GetFilePath(path.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(path->GetBuffer()), U16(fs::canonical(Path("f")).string()));
}

// A write the disk refuses fails at once and is gone: no later seek, flush
// or close puts its bytes down anywhere (a buffered copy of them once went
// over the start of the file after a rewind).
TEST_F(ContentStream, AWriteTheFullDiskRefusesNeverLandsLater)
{
    struct Case {
        const char* name;
        uint64_t free;    // what the disk has left for the write
        uint32_t length;  // bytes written at the end of the file
    };
    const Case cases[] = {
        {"a small write on a full disk", 0, 1000},
        {"a write larger than the room left", 4096, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KxTest::SmallDisk disk(256 * 1024);
        if (!disk.Mounted())
            GTEST_SKIP() << "a small file system needs the right to mount one";
        const std::string path = (disk.Path() / "f").string();
        const std::string original(8192, 'A');
        WriteFile(path, original);
        ASSERT_TRUE(disk.LeaveFree(c.free));
        auto s = OpenStream(path, 3);
        ASSERT_EQ(s->Seek(original.size()), Kx::KX_OK);
        const std::string bytes(c.length, 'B');
        uint32_t n = c.length;
        EXPECT_EQ(s->Write(&n, bytes.data()), Kx::EKX_FAILED);
        EXPECT_LT(n, c.length);
        // What the disk took of the write lies where it was written.
        EXPECT_EQ(FileText(path), original + std::string(n, 'B'));
        // The writer cuts the file back; room again: anything still held
        // back would now reach the file.
        EXPECT_EQ(s->SetSize(original.size()), Kx::KX_OK);
        fs::remove(disk.Path() / ".filler");
        EXPECT_EQ(s->Seek(0), Kx::KX_OK);
        EXPECT_EQ(s->Flush(0), Kx::KX_OK);
        EXPECT_EQ(s->Close(), Kx::KX_OK);
        EXPECT_EQ(FileText(path), original);
    }
}

TEST_F(ContentStream, CloseRemovesTheFileWhenAskedAndOnlyOnce)
{
    WriteFile(Path("gone"), "x");
    WriteFile(Path("kept"), "x");
    auto gone = OpenStream(Path("gone"), 1, true);
    auto kept = OpenStream(Path("kept"), 1, false);
    EXPECT_EQ(gone->Close(), Kx::KX_OK);
    EXPECT_EQ(kept->Close(), Kx::KX_OK);
    EXPECT_FALSE(fs::exists(Path("gone")));
    EXPECT_TRUE(fs::exists(Path("kept")));
    WriteFile(Path("gone"), "new"); // a later file of the same name stays
    EXPECT_EQ(gone->Close(), Kx::KX_OK);
    EXPECT_TRUE(fs::exists(Path("gone")));

    // A file renamed over the name while the stream was open (a safe
    // rewrite of its content) is somebody else's and stays.
    WriteFile(Path("rewritten"), "old");
    auto rewritten = OpenStream(Path("rewritten"), 3, true);
    WriteFile(Path("rewrite"), "new");
    ASSERT_EQ(std::rename(Path("rewrite").c_str(), Path("rewritten").c_str()), 0);
    EXPECT_EQ(rewritten->Close(), Kx::KX_OK);
    EXPECT_EQ(FileText(Path("rewritten")), "new");

    // Destroying a stream still open removes its file too.
    WriteFile(Path("temp"), "x");
    {
        auto t = OpenStream(Path("temp"), 1, true);
    }
    EXPECT_FALSE(fs::exists(Path("temp")));
}

// Each case: which ends are devices, and what the session must see.
struct BandCase {
    const char* name;
    bool sourceRemote;
    bool targetRemote;
    std::vector<Report> reports;
};

class CopyBands : public ContentStream, public ::testing::WithParamInterface<BandCase> {};

TEST_P(CopyBands, ProgressFillsTheBandsOfBothPhases)
{
    const BandCase& c = GetParam();
    // 200000 bytes read in chunks of 65535: read progress 32, 65, 98, 100.
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    WriteFile(Path("src"), content);
    WriteFile(Path("dst"), "old");

    CKxPtr<IKxResStream> source;
    if (c.sourceRemote)
        source = OpenStream<DeviceFileStream>(Path("src"), 1).Get();
    else
        source = OpenStream(Path("src"), 1).Get();
    CKxPtr<RecordingSession> session(new RecordingSession);
    Kx::Result r;
    if (c.targetRemote) {
        auto target = OpenStream<DeviceFileStream>(Path("dst"), 3);
        r = target->CopyFromStream(source, session, u"song.mp3");
        EXPECT_EQ(target->stores, 1);
    } else {
        auto target = OpenStream(Path("dst"), 3);
        r = target->CopyFromStream(source, session, u"song.mp3");
    }
    ASSERT_EQ(r, Kx::KX_OK);
    EXPECT_EQ(session->reports, c.reports);
    EXPECT_EQ(session->lastName, u"song.mp3");
    EXPECT_EQ(FileText(Path("dst")), content);
    uint64_t size = 0;
    EXPECT_EQ(source->GetSize(&size), Kx::EKX_NOT_INITIALIZED); // the copy closed the source
}

INSTANTIATE_TEST_SUITE_P(
    Bands, CopyBands,
    ::testing::Values(
        BandCase{"LocalToLocal", false, false, {{2, 0}, {3, 32}, {3, 65}, {3, 98}, {3, 100}, {4, 100}}},
        BandCase{"DeviceToLocal", true, false, {{2, 0}, {3, 32}, {3, 65}, {3, 98}, {3, 100}, {4, 100}}},
        BandCase{"LocalToDevice",
                 false,
                 true,
                 {{2, 0}, {3, 3}, {3, 6}, {3, 9}, {3, 10}, {3, 32}, {3, 55}, {3, 77}, {3, 100}, {4, 100}}},
        BandCase{"DeviceToDevice",
                 true,
                 true,
                 {{2, 0}, {3, 16}, {3, 32}, {3, 49}, {3, 50}, {3, 62}, {3, 75}, {3, 87}, {3, 100}, {4, 100}}}),
    [](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST_F(ContentStream, EmptySourceReportsStartAndEndWithoutWritingOrFlushing)
{
    WriteFile(Path("src"), "");
    WriteFile(Path("dst"), "old");
    auto source = OpenStream(Path("src"), 1);
    auto target = OpenStream<DeviceFileStream>(Path("dst"), 3);
    CKxPtr<RecordingSession> session(new RecordingSession);
    ASSERT_EQ(target->CopyFromStream(source, session, nullptr), Kx::KX_OK);
    EXPECT_EQ(session->reports, (std::vector<Report>{{2, 0}, {4, 100}}));
    EXPECT_EQ(session->lastName, u"");
    EXPECT_EQ(target->stores, 0);
    EXPECT_EQ(fs::file_size(Path("dst")), 0u); // SetSize(0) still applies
}

TEST_F(ContentStream, CancelAtStartReadsNothing)
{
    CKxPtr<ScriptedSource> source(new ScriptedSource(10, 10));
    WriteFile(Path("dst"), "");
    auto target = OpenStream(Path("dst"), 3);
    CKxPtr<RecordingSession> session(new RecordingSession);
    session->cancelAtKind = 2;
    EXPECT_EQ(target->CopyFromStream(source, session, u"a"), Kx::EKX_CANCELLED);
    EXPECT_EQ(source->reads, 0);
    EXPECT_EQ(session->reports, (std::vector<Report>{{2, 0}}));
}

TEST_F(ContentStream, CancelDuringReadStopsTheCopyAndClosesTheSource)
{
    WriteFile(Path("src"), std::string(200000, 'a'));
    WriteFile(Path("dst"), "");
    auto source = OpenStream(Path("src"), 1);
    auto target = OpenStream(Path("dst"), 3);
    CKxPtr<RecordingSession> session(new RecordingSession);
    session->cancelAtKind = 3;
    EXPECT_EQ(target->CopyFromStream(source, session, u"a"), Kx::EKX_CANCELLED);
    EXPECT_EQ(session->reports, (std::vector<Report>{{2, 0}, {3, 32}}));
    uint64_t size = 0;
    EXPECT_EQ(source->GetSize(&size), Kx::EKX_NOT_INITIALIZED);
}

// A source that says it holds more than it delivers: whether it answers
// success with nothing or fails at its end, the copy fails, never pads the
// target with zeros, sends no end report, and a replaced file keeps its
// old content.
TEST_F(ContentStream, ShortSourcesFailTheCopyAndLeaveTheOldFile)
{
    for (Kx::Result endAnswer : {Kx::KX_OK, Kx::EKX_NO_DATA, Kx::EKX_FAILED}) {
        WriteFile(Path("dst"), "original");
        CKxPtr<ScriptedSource> source(new ScriptedSource(300000, 100000));
        source->endAnswer = endAnswer;
        auto target = OpenStream(Path("dst"), 2); // write only: replaced on success
        CKxPtr<RecordingSession> session(new RecordingSession);
        const Kx::Result r = target->CopyFromStream(source, session, u"a");
        EXPECT_EQ(r, endAnswer == Kx::KX_OK ? Kx::EKX_NO_DATA : endAnswer);
        EXPECT_LE(source->reads, 3) << "a source answering nothing must not loop";
        EXPECT_EQ(source->largestAsk, Kx::Content::kCopyChunk); // copied in chunks
        EXPECT_EQ(source->closes, 1);
        EXPECT_FALSE(source->hasSink);
        ASSERT_FALSE(session->reports.empty());
        EXPECT_NE(session->reports.back().kind, 4u);
        ASSERT_EQ(target->Close(), Kx::KX_OK);
        EXPECT_EQ(FileText(Path("dst")), "original");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no new file left";
    }
}

TEST_F(ContentStream, WriteOnlyStreamReplacesTheFileWhenTheCopySucceeds)
{
    WriteFile(Path("dst"), "a much longer original content");
    chmod(Path("dst").c_str(), 0640);
    WriteFile(Path("src"), "new");
    auto source = OpenStream(Path("src"), 1);
    auto target = OpenStream(Path("dst"), 2);
    CKxPtr<IKxString> path;
    ASSERT_EQ(target->GetFilePath(path.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(path->GetBuffer()), U16(Path("dst")));
    EXPECT_EQ(FileText(Path("dst")), "a much longer original content"); // untouched while writing
    ASSERT_EQ(target->CopyFromStream(source, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(FileText(Path("dst")), "new");
    struct stat st {};
    ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(target->Close(), Kx::KX_OK);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    // A new file appears only when flushed.
    auto fresh = OpenStream(Path("fresh"), 2);
    uint32_t n = 2;
    ASSERT_EQ(fresh->Write(&n, "hi"), Kx::KX_OK);
    EXPECT_FALSE(fs::exists(Path("fresh")));
    ASSERT_EQ(fresh->Flush(0), Kx::KX_OK);
    EXPECT_EQ(FileText(Path("fresh")), "hi");
}

TEST_F(ContentStream, ThreeGibiByteSparseFileKeepsItsSizeAndCopies)
{
    constexpr uint64_t kSize = 3ull << 30;
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir.c_str(), &vfs), 0);
    if (static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < (64ull << 20)) {
        GTEST_SKIP() << "no room for the sample blocks";
    }
    const std::string src = Path("big");
    {
        const int fd = open(src.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        if (ftruncate(fd, static_cast<off_t>(kSize)) != 0) {
            close(fd);
            GTEST_SKIP() << "the file system takes no 3 GiB sparse file";
        }
        close(fd);
    }
    // Marked blocks around the 2 GiB and 4 GiB-minus boundaries and at the end.
    const std::vector<uint64_t> marks = {0, (2ull << 30) - 3, (2ull << 30) + 65535, kSize - 8};
    {
        CKxPtr<FileStream> w = OpenStream(src, 3);
        for (uint64_t at : marks) {
            ASSERT_EQ(w->Seek(at), Kx::KX_OK);
            uint32_t n = 8;
            const uint64_t tag = at ^ 0xA5A5A5A5A5A5A5A5ull;
            ASSERT_EQ(w->Write(&n, &tag), Kx::KX_OK);
        }
    }
    ASSERT_EQ(fs::file_size(src), kSize);

    auto source = OpenStream(src, 1);
    uint64_t size = 0;
    ASSERT_EQ(source->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, kSize);

    // The target checks the marked blocks as they pass and counts the rest,
    // so the copy costs no disk space.
    class CheckingTarget : public BufferStream {
    public:
        std::vector<uint64_t> marks;
        uint64_t seen = 0;
        Kx::Result SetSize(uint64_t s) override
        {
            announced = s;
            return Kx::KX_OK;
        }
        Kx::Result Write(uint32_t* len, const void* src) override
        {
            const auto* p = static_cast<const uint8_t*>(src);
            for (uint64_t at : marks) {
                for (uint64_t pos = at; pos < at + 8; ++pos) {
                    if (pos >= seen && pos < seen + *len)
                        got[at][pos - at] = p[pos - seen];
                }
            }
            seen += *len;
            return Kx::KX_OK;
        }
        uint64_t announced = 0;
        std::map<uint64_t, std::array<uint8_t, 8>> got;
    };
    CKxPtr<CheckingTarget> target(new CheckingTarget);
    target->marks = marks;
    ASSERT_TRUE(target->GetDevice().open(QIODevice::ReadWrite));
    ASSERT_EQ(target->CopyFromStream(source, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(target->announced, kSize);
    EXPECT_EQ(target->seen, kSize);
    for (uint64_t at : marks) {
        const uint64_t tag = at ^ 0xA5A5A5A5A5A5A5A5ull;
        std::array<uint8_t, 8> want{};
        std::memcpy(want.data(), &tag, 8);
        EXPECT_EQ(target->got[at], want) << at;
    }

    // And a file target takes a 64-bit size and offset as well.
    WriteFile(Path("dst"), "");
    auto dst = OpenStream(Path("dst"), 3);
    ASSERT_EQ(dst->SetSize(kSize), Kx::KX_OK);
    ASSERT_EQ(dst->Seek(kSize - 4), Kx::KX_OK);
    uint32_t n = 4;
    ASSERT_EQ(dst->Write(&n, "tail"), Kx::KX_OK);
    ASSERT_EQ(dst->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, kSize);
}
