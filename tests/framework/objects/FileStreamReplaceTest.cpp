// A write-only file stream replaces its file through a new file that reaches
// the disk (fsync) before it is renamed over the old one; a failed sync
// leaves the old file. A read at the end of a stream reports no bytes.
//
// fsync and rename are interposed for this test program: they record what
// they were asked and pass on to the C library, or fail when told to.

#include "KxFileStream.h"
#include "KxFsCopyInterpose.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdio.h> // RENAME_NOREPLACE
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Calls {
    bool recording = false;
    bool failSync = false;
    int noReplaceError = 0; // a no-replace rename fails with this, as on a file system without it
    std::vector<std::string> events; // "fsync <path>" and "rename <from> <to>"
};
Calls g_calls;

} // namespace

extern "C" int fsync(int fd)
{
    if (g_calls.recording) {
        const std::string path = KxTest::PathOfFd(fd);
        if (fs::is_regular_file(path)) {
            g_calls.events.push_back("fsync " + path);
            if (g_calls.failSync) {
                errno = EIO;
                return -1;
            }
        }
    }
    static const auto real = KxTest::NextSymbol<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    if (g_calls.recording)
        g_calls.events.push_back(std::string("rename ") + from + " " + to);
    static const auto real = KxTest::NextSymbol<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

// A rename that takes a free name is recorded like any other once it has
// happened.
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    if (g_calls.noReplaceError != 0 && (flags & RENAME_NOREPLACE)) {
        errno = g_calls.noReplaceError;
        return -1;
    }
    static const auto real = KxTest::NextSymbol<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int r = real(fromDir, from, toDir, to, flags);
    if (g_calls.recording && r == 0)
        g_calls.events.push_back(std::string("rename ") + from + " " + to);
    return r;
}

namespace {

class FileStreamReplace : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::canonical(tmp.Path()).string();
        target = dir + "/song.mp3";
        std::ofstream(target, std::ios::binary) << "old content";
        g_calls = Calls();
    }
    void TearDown() override
    {
        g_calls = Calls();
    }
    CKxPtr<CKxFileStream> OpenWriteOnly()
    {
        CKxPtr<CKxFileStream> s(new CKxFileStream);
        const std::u16string path = QString::fromStdString(target).toStdU16String();
        EXPECT_EQ(s->Open(path.c_str(), Kx::Content::kModeWrite, false), Kx::KX_OK);
        uint32_t n = 11;
        EXPECT_EQ(s->Write(&n, "new content"), Kx::KX_OK);
        return s;
    }
    std::string Content() const
    {
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t FilesInDir() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

    KxTest::TempDir tmp;
    std::string dir;
    std::string target;
};

} // namespace

TEST_F(FileStreamReplace, NewFileIsSyncedBeforeItIsRenamedOverTheOld)
{
    CKxPtr<CKxFileStream> s = OpenWriteOnly();
    g_calls.recording = true;
    ASSERT_EQ(s->Flush(0xFFFFFFFFu), Kx::KX_OK);
    g_calls.recording = false;
    EXPECT_EQ(Content(), "new content");

    // The rename moves a file that was synced before it, under the name it
    // was synced as.
    size_t synced = g_calls.events.size(), renamed = g_calls.events.size();
    std::string from;
    for (size_t i = 0; i < g_calls.events.size(); ++i) {
        const std::string& e = g_calls.events[i];
        if (e.rfind("rename ", 0) == 0 && e.size() > target.size() && e.substr(e.size() - target.size()) == target) {
            renamed = i;
            from = e.substr(7, e.size() - 7 - target.size() - 1);
        }
    }
    ASSERT_LT(renamed, g_calls.events.size()) << "no rename onto the target";
    for (size_t i = 0; i < renamed; ++i)
        if (g_calls.events[i] == "fsync " + from)
            synced = i;
    EXPECT_LT(synced, renamed) << "the new file was not synced before the rename";
    EXPECT_EQ(s->Close(), Kx::KX_OK);
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(FileStreamReplace, FailedSyncKeepsTheOldFile)
{
    CKxPtr<CKxFileStream> s = OpenWriteOnly();
    g_calls.recording = true;
    g_calls.failSync = true;
    EXPECT_EQ(s->Flush(0xFFFFFFFFu), Kx::EKX_FILE_WRITING_FAILED);
    g_calls.failSync = false;
    g_calls.recording = false;
    for (const std::string& e : g_calls.events)
        EXPECT_NE(e.rfind("rename ", 0), 0u) << "renamed after a failed sync: " << e;
    EXPECT_EQ(Content(), "old content");
    EXPECT_EQ(s->Close(), Kx::KX_OK);
    EXPECT_EQ(FilesInDir(), 1u) << "the unpublished new file is removed on close";
}

// Only a rename that replaces something, or a caller that removes the
// source next, waits for the disk; a file that takes a free name is
// published as cp leaves its copies.
TEST_F(FileStreamReplace, SyncsOnlyWhereTheOldContentOrTheSourceIsAtStake)
{
    struct Case {
        const char* what;
        bool existing;
        Kx::Content::Durability durability;
        bool synced;
        int noReplaceError = 0;
    };
    const Case cases[] = {
        {"free name", false, Kx::Content::Durability::WhenReplacing, false},
        {"replacing", true, Kx::Content::Durability::WhenReplacing, true},
        {"free name, source removed next", false, Kx::Content::Durability::Always, true},
        {"replacing, source removed next", true, Kx::Content::Durability::Always, true},
        // A file system without the no-replace rename: published the
        // careful way rather than failed.
        {"free name, no-replace rename refused", false, Kx::Content::Durability::WhenReplacing, true, EINVAL},
        {"replacing, no-replace rename missing", true, Kx::Content::Durability::WhenReplacing, true, ENOSYS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/case.mp3";
        fs::remove(path);
        if (c.existing)
            std::ofstream(path, std::ios::binary) << "old";
        CKxPtr<CKxFileStream> s(new CKxFileStream);
        ASSERT_EQ(s->Open(QString::fromStdString(path).toStdU16String().c_str(), Kx::Content::kModeWrite, false),
                  Kx::KX_OK);
        s->SetDurability(c.durability);
        uint32_t n = 3;
        ASSERT_EQ(s->Write(&n, "new"), Kx::KX_OK);
        g_calls = Calls();
        g_calls.recording = true;
        g_calls.noReplaceError = c.noReplaceError;
        ASSERT_EQ(s->Flush(0xFFFFFFFFu), Kx::KX_OK);
        g_calls.noReplaceError = 0;
        g_calls.recording = false;
        std::string from;
        const size_t renamed = KxTest::RenameOnto(g_calls.events, path, &from);
        ASSERT_LT(renamed, g_calls.events.size()) << "not published";
        const auto synced = std::find(g_calls.events.begin(), g_calls.events.end(), "fsync " + from);
        if (c.synced) {
            EXPECT_LT(static_cast<size_t>(synced - g_calls.events.begin()), renamed) << "not synced before the rename";
        } else {
            EXPECT_EQ(synced, g_calls.events.end()) << "a copy to a free name waited for the disk";
        }
        EXPECT_EQ(s->Close(), Kx::KX_OK);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
        EXPECT_EQ(FilesInDir(), 2u) << "song.mp3 and the published file only";
    }
}

TEST_F(FileStreamReplace, ReadAtTheEndReportsNoBytes)
{
    CKxPtr<CKxFileStream> s(new CKxFileStream);
    const std::u16string path = QString::fromStdString(target).toStdU16String();
    ASSERT_EQ(s->Open(path.c_str(), Kx::Content::kModeRead, false), Kx::KX_OK);
    char buf[32] = {};
    uint32_t n = sizeof buf;
    ASSERT_EQ(s->Read(&n, buf, 0), Kx::KX_OK);
    EXPECT_EQ(std::string(buf, n), "old content");
    n = sizeof buf;
    EXPECT_EQ(s->Read(&n, buf, 0), Kx::EKX_NO_DATA);
    EXPECT_EQ(n, 0u) << "a read that delivered nothing must not report the bytes asked for";
    EXPECT_EQ(s->Close(), Kx::KX_OK);
    n = sizeof buf;
    EXPECT_EQ(s->Read(&n, buf, 0), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(n, 0u);
}
