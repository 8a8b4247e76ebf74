// The kernel copy between two local files under faults: a kernel that
// refuses, moves nothing or moves less than asked hands the rest to the
// read/write copy and the content stays exact; a target that fails (no
// space, too big, an I/O error) or a cancel fails the copy, sends no end
// report, keeps the old file and leaves no new file behind.
//
// copy_file_range is interposed for this test program: it passes on to the
// C library unless a fault is armed.

#include "KxFileStream.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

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
    static const auto real = reinterpret_cast<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>(
        dlsym(RTLD_NEXT, "copy_file_range"));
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

inline constexpr Kx::Guid kIidFaultSession = Kx::Guid::FromHex("6b7866617573657373696f6e30303031");
class IFaultSession : public IKxUnknown {
public:
    KX_DECLARE_IID(kIidFaultSession)
    virtual Kx::Result ReportItemProgress(uint32_t kind, uint32_t value, IKxString* name) = 0;
};

// Records the report kinds; answers a cancel to the first progress report
// when told to.
class FaultSession : public CKxInterface<IFaultSession> {
public:
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        if (iid != IID_IKxUnknown && iid != kIidFaultSession)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        *out = static_cast<IFaultSession*>(this);
        m_ref.Add();
        return Kx::KX_OK;
    }
    KX_IMPLEMENT_REFCOUNT()
    Kx::Result ReportItemProgress(uint32_t kind, uint32_t, IKxString*) override
    {
        kinds.push_back(kind);
        return kind == 3 && cancel ? Kx::EKX_CANCELLED : Kx::KX_OK;
    }
    std::vector<uint32_t> kinds;
    bool cancel = false;

private:
    Kx::RefCount m_ref;
};

// Counts the writes that go through the buffer.
class WriteCounting : public CKxFileStreamT<IFaultSession> {
public:
    Kx::Result Write(uint32_t* len, const void* src) override
    {
        ++writes;
        return CKxFileStreamT<IFaultSession>::Write(len, src);
    }
    int writes = 0;
};

std::u16string U16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(ContentCopyFaults, KernelShortcomingsFallBackAndTargetFaultsKeepTheOldFile)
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
    KxTest::TempDir tmp;
    const std::string dir = tmp.String();
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::ofstream(dir + "/src", std::ios::binary) << bytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir + "/dst", std::ios::binary) << "old content";
        CKxPtr<WriteCounting> source(new WriteCounting);
        CKxPtr<WriteCounting> target(new WriteCounting);
        ASSERT_EQ(source->Open(U16(dir + "/src").c_str(), 1, false), Kx::KX_OK);
        ASSERT_EQ(target->Open(U16(dir + "/dst").c_str(), 2, false), Kx::KX_OK);
        CKxPtr<FaultSession> session(new FaultSession);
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
            EXPECT_EQ(session->kinds.back(), 4u);
        } else {
            EXPECT_EQ(FileText(dir + "/dst"), "old content");
            EXPECT_TRUE(std::find(session->kinds.begin(), session->kinds.end(), 4u) == session->kinds.end())
                << "a failed copy reported its end";
        }
        EXPECT_EQ(Names(dir), (std::vector<std::string>{"dst", "src"})) << "a new file was left behind";
    }
}
