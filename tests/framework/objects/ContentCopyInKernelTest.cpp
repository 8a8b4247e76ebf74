// The copy between two local files moves its chunks inside the kernel:
// content, progress and failures must stay what the read/write copy gives,
// on the same file system and across two (where the kernel may refuse and
// the copy goes on through the buffer).
//
// Under faults: a kernel that refuses, moves nothing or moves less than
// asked hands the rest to the read/write copy and the content stays exact;
// a target that fails (no space, too big, an I/O error) or a cancel fails
// the copy, sends no end report, keeps the old file and leaves no new file
// behind. copy_file_range is interposed for this test program: it passes on
// to the C library unless a fault is armed.

#include "KxFileStream.h"
#include "KxFsCopyInterpose.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct KernelFault {
    bool armed = false;
    int error = 0;         // errno of every call once `after` bytes moved
    uint64_t after = 0;
    bool nothing = false;  // every call answers 0
    size_t most = 0;       // each call moves at most this many bytes
    uint64_t moved = 0;
    int calls = 0;
};
KernelFault g_fault;

} // namespace

extern "C" ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t len,
                                   unsigned int flags)
{
    static const auto real =
        KxTest::NextSymbol<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("copy_file_range");
    if (!g_fault.armed)
        return real(in, inOffset, out, outOffset, len, flags);
    ++g_fault.calls;
    if (g_fault.nothing)
        return 0;
    if (g_fault.error != 0 && g_fault.moved >= g_fault.after) {
        errno = g_fault.error;
        return -1;
    }
    if (g_fault.most != 0 && len > g_fault.most)
        len = g_fault.most;
    if (g_fault.error != 0 && len > g_fault.after - g_fault.moved)
        len = static_cast<size_t>(g_fault.after - g_fault.moved);
    const ssize_t n = real(in, inOffset, out, outOffset, len, flags);
    if (n > 0)
        g_fault.moved += static_cast<uint64_t>(n);
    return n;
}

namespace {

namespace fs = std::filesystem;

inline constexpr Kx::Guid kIidKernelCopySession = Kx::Guid::FromHex("6b6e6c636f707973657373696f6e3031");
class IKernelCopySession : public IKxUnknown {
public:
    KX_DECLARE_IID(kIidKernelCopySession)
    virtual Kx::Result ReportItemProgress(uint32_t kind, uint32_t value, IKxString* name) = 0;
};

// Records the progress values; may run an action at the first progress step.
class StepSession : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKernelCopySession> {
public:
    Kx::Result ReportItemProgress(uint32_t kind, uint32_t value, IKxString*) override
    {
        steps.push_back(kind * 1000 + value);
        if (kind == 3 && atFirstStep) {
            atFirstStep();
            atFirstStep = nullptr;
        }
        return kind == 3 && cancel ? Kx::EKX_CANCELLED : Kx::KX_OK;
    }
    std::vector<uint32_t> steps;
    std::function<void()> atFirstStep;
    bool cancel = false; // answered to every progress report
};

// A file stream that counts the writes that go through the buffer.
class CountingStream : public CKxFileStreamT<IKernelCopySession> {
public:
    Kx::Result Write(uint32_t* len, const void* src) override
    {
        ++writes;
        return CKxFileStreamT<IKernelCopySession>::Write(len, src);
    }
    int writes = 0;
};

std::u16string U16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

std::string Content(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return bytes;
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the kernel copies between two files of `folder` at all.
bool KernelCopies(const std::string& folder)
{
    const std::string a = folder + "/probe-a", b = folder + "/probe-b";
    std::ofstream(a, std::ios::binary) << "probe";
    const int in = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(b.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool ok = in >= 0 && out >= 0 && copy_file_range(in, nullptr, out, nullptr, 5, 0) == 5;
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    fs::remove(a);
    fs::remove(b);
    return ok;
}

class ContentCopyInKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (fs::is_directory("/dev/shm"))
            other = otherTmp.emplace("/dev/shm").String();
    }
    template <class S = CountingStream>
    CKxPtr<S> Open(const std::string& path, uint32_t mode)
    {
        CKxPtr<S> s(new S);
        EXPECT_EQ(s->Open(U16(path).c_str(), mode, false), Kx::KX_OK) << path;
        return s;
    }
    KxTest::TempDir tmp;
    std::optional<KxTest::TempDir> otherTmp;
    std::string dir = tmp.String();
    std::string other;
};

} // namespace

// Sizes around the chunk, each from the same file system (moved by the
// kernel when it can) and from another one; both write-only targets
// (replaced) and read-write ones (in place, over longer old content).
TEST_F(ContentCopyInKernel, CopiesEveryByteWithTheSameProgressStepsOnAnyFileSystem)
{
    const bool kernel = KernelCopies(dir);
    for (const bool sameFileSystem : {true, false}) {
        if (!sameFileSystem && other.empty())
            continue;
        const std::string from = (sameFileSystem ? dir : other) + "/src";
        const std::vector<std::pair<size_t, std::vector<uint32_t>>> cases = {
            {1, {2000, 3100, 4100}},
            {65535, {2000, 3100, 4100}},
            {65536, {2000, 3099, 3100, 4100}},
            {200000, {2000, 3032, 3065, 3098, 3100, 4100}},
        };
        for (const auto& [size, steps] : cases) {
            for (const uint32_t mode : {2u, 3u}) {
                SCOPED_TRACE(testing::Message() << "same fs " << sameFileSystem << " size " << size << " mode " << mode);
                const std::string bytes = Content(size);
                std::ofstream(from, std::ios::binary) << bytes;
                std::ofstream(dir + "/dst", std::ios::binary) << std::string(size + 70000, 'o');
                auto source = Open(from, 1);
                auto target = Open(dir + "/dst", mode);
                CKxPtr<StepSession> session(new StepSession);
                ASSERT_EQ(target->CopyFromStream(source, session, u"x"), Kx::KX_OK);
                EXPECT_EQ(FileText(dir + "/dst"), bytes);
                EXPECT_EQ(session->steps, steps);
                if (sameFileSystem && kernel) {
                    EXPECT_EQ(target->writes, 0) << "the chunks go through the kernel";
                }
                // The stream reads back what the kernel wrote, from the start.
                if (mode == 3) {
                    std::string back(size, '\0');
                    uint32_t n = static_cast<uint32_t>(size);
                    ASSERT_EQ(target->Read(&n, back.data(), 0), Kx::KX_OK);
                    EXPECT_EQ(back.substr(0, n), bytes.substr(0, n));
                }
            }
        }
    }
}

// A source cut short while it is copied (another program truncates it): the
// copy fails with no data, sends no end report and a replaced file keeps
// its old content.
TEST_F(ContentCopyInKernel, SourceTruncatedDuringTheCopyFailsAndKeepsTheOldFile)
{
    const std::string from = dir + "/src";
    std::ofstream(from, std::ios::binary) << Content(400000);
    std::ofstream(dir + "/dst", std::ios::binary) << "original";
    auto source = Open(from, 1);
    auto target = Open(dir + "/dst", 2);
    CKxPtr<StepSession> session(new StepSession);
    session->atFirstStep = [&] { ASSERT_EQ(truncate(from.c_str(), 70000), 0); };
    EXPECT_EQ(target->CopyFromStream(source, session, u"x"), Kx::EKX_NO_DATA);
    ASSERT_FALSE(session->steps.empty());
    EXPECT_NE(session->steps.back() / 1000, 4u);
    EXPECT_EQ(target->Close(), Kx::KX_OK);
    EXPECT_EQ(FileText(dir + "/dst"), "original");
}

TEST_F(ContentCopyInKernel, KernelShortcomingsFallBackAndTargetFaultsKeepTheOldFile)
{
    struct Case {
        const char* what;
        KernelFault fault;
        bool cancel;
        Kx::Result result;
        bool buffered; // the read/write copy took over
    };
    const auto Error = [](int error, uint64_t after) {
        KernelFault f;
        f.error = error;
        f.after = after;
        return f;
    };
    KernelFault nothing;
    nothing.nothing = true;
    KernelFault shortCalls;
    shortCalls.most = 4097;
    const Case cases[] = {
        {"no fault", {}, false, Kx::KX_OK, false},
        {"other file systems (EXDEV)", Error(EXDEV, 0), false, Kx::KX_OK, true},
        {"not supported half way (EOPNOTSUPP)", Error(EOPNOTSUPP, 100000), false, Kx::KX_OK, true},
        {"kernel moves nothing", nothing, false, Kx::KX_OK, true},
        {"short counts", shortCalls, false, Kx::KX_OK, false},
        {"no space half way", Error(ENOSPC, 100000), false, Kx::EKX_FAILED, false},
        {"too big half way", Error(EFBIG, 100000), false, Kx::EKX_FAILED, false},
        {"I/O error at once", Error(EIO, 0), false, Kx::EKX_FAILED, false},
        {"cancelled", {}, true, Kx::EKX_CANCELLED, false},
    };
    if (!KernelCopies(dir))
        GTEST_SKIP() << "the kernel copies nothing between files here";
    const std::string bytes = Content(300000);
    std::ofstream(dir + "/src", std::ios::binary) << bytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir + "/dst", std::ios::binary) << "old content";
        auto source = Open(dir + "/src", 1);
        auto target = Open(dir + "/dst", 2);
        CKxPtr<StepSession> session(new StepSession);
        session->cancel = c.cancel;
        g_fault = c.fault;
        g_fault.armed = true;
        const Kx::Result r = target->CopyFromStream(source, session, u"x");
        const KernelFault seen = g_fault;
        g_fault = KernelFault();
        EXPECT_EQ(r, c.result);
        EXPECT_GT(seen.calls, 0) << "the kernel copy was not tried";
        EXPECT_EQ(target->writes > 0, c.buffered);
        EXPECT_EQ(target->Close(), Kx::KX_OK);
        if (Kx::Succeeded(c.result)) {
            EXPECT_TRUE(FileText(dir + "/dst") == bytes) << "the copy differs from its source";
            EXPECT_EQ(session->steps.back(), 4100u);
        } else {
            EXPECT_EQ(FileText(dir + "/dst"), "old content");
            EXPECT_TRUE(std::none_of(session->steps.begin(), session->steps.end(), [](uint32_t s) { return s / 1000 == 4; }))
                << "a failed copy reported its end";
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"dst", "src"})) << "a new file was left behind";
    }
}
