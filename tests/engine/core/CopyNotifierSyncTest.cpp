// A move into another storage deletes its source only once the copy that
// arrived as a local file is on the disk: its fsync comes before the
// source's deletion, and a copy that cannot be synced keeps its source.
//
// fsync is interposed for this test program: it records the calls on files
// below the test's folder and fails them for one file when told to.

#include "KxCopyNotifier.h"
#include "KxEngine.h"
#include "KxFileStream.h"
#include "KxFsCopyInterpose.h"
#include "KxResStreamInt.h"
#include "KxResourceManager.h"
#include "KxTestStorage.h"
#include "KxTestTempDir.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace Kx;

namespace {

struct SyncRecorder {
    std::string below;   // only files below this folder are recorded
    std::string failing; // fsync of this file fails with EIO
    std::vector<std::string> events;
};
SyncRecorder g_sync;

} // namespace

extern "C" int fsync(int fd)
{
    const std::string path = KxTest::PathOfFd(fd);
    if (!g_sync.below.empty() && path.rfind(g_sync.below, 0) == 0) {
        g_sync.events.push_back("fsync " + path);
        if (path == g_sync.failing) {
            errno = EIO;
            return -1;
        }
    }
    static const auto real = KxTest::NextSymbol<int (*)(int)>("fsync");
    return real(fd);
}

namespace {

// An arrived copy whose content is the local file `path` (none when empty).
class FileItem : public KxTest::EngineItem {
public:
    explicit FileItem(std::string path) : m_path(std::move(path)) {}
    Result GetResourceStream(Guid id, uint32_t mode, IKxResStream** out, uint8_t) override
    {
        if (id != Resource::kContentId || m_path.empty())
            return Kx::EKX_NOT_FOUND;
        CKxPtr<CKxFileStream> stream(new CKxFileStream());
        const QString path = QString::fromStdString(m_path);
        CheckResult(stream->Open(reinterpret_cast<const char16_t*>(path.utf16()), mode, false));
        return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    }

private:
    std::string m_path;
};

CKxPtr<IKxObject> ArrivedFile(const Guid& from, const std::string& path)
{
    CKxPtr<IKxObject> object(new FileItem(path));
    EXPECT_EQ(object->SetOid(NewGuid()), Kx::KX_OK);
    EXPECT_EQ(object->SetClass(kClassItem), Kx::KX_OK);
    EXPECT_EQ(object->SetType(Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}")), Kx::KX_OK); // a file
    CKxVariant v(from);
    EXPECT_EQ(object->SetPropertyImpl(kKeyOriginalOid, &v, kPropFlagsPublic), Kx::KX_OK);
    return object;
}

// The source container: each deletion joins the recorded calls.
class RecordingSource : public CKxSingleInterfaceT<IKxObjectManager> {
public:
    Result GetSupportedObjects(IKxObjectList**) override { return Kx::EKX_NOT_SUPPORTED; }
    Result AddObject(CKxManageContext*, IKxObject*, uint32_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Result UpdateObject(CKxManageContext*, IKxObject*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result DeleteObject(CKxManageContext*, Guid id, uint32_t) override
    {
        g_sync.events.push_back("delete " + names.at(id));
        return Kx::KX_OK;
    }
    Result RecoverObject(CKxManageContext*, Guid) override { return Kx::EKX_NOT_SUPPORTED; }
    Result CopyObject(CKxManageContext*, Guid, IKxObject*, uint32_t, Guid*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result MoveObject(CKxManageContext*, Guid, IKxObject*, uint32_t, Guid*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result ManageObjectsBegin(uint32_t, CKxManageContext**) override { return Kx::EKX_NOT_SUPPORTED; }
    Result CommitChanges(CKxManageContext*, IKxObjectManagerNtf*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result ResetChanges(CKxManageContext*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result ManageObjectsEnd(CKxManageContext*) override { return Kx::EKX_NOT_SUPPORTED; }
    std::map<Guid, std::string> names;
};

class MovedHeard : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Result OnCommitAdded(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Result OnCommitCopied(int32_t, Guid, Guid) override { return Kx::KX_OK; }
    Result OnCommitMoved(int32_t r, Guid, Guid) override
    {
        results.push_back(r);
        return Kx::KX_OK;
    }
    Result OnCommitItemProgress(uint32_t, uint32_t, IKxString*) override { return Kx::KX_OK; }
    std::vector<int32_t> results;
};

// A live engine, whatever engine an earlier test ended (see CopyNotifierTest).
class CopyNotifierSync : public ::testing::Test {
protected:
    CKxEngine m_running;
};

TEST_F(CopyNotifierSync, AMovedCopyInALocalFileIsSyncedBeforeItsSourceGoesAndKeepsItWhenItCannotBe)
{
    KxTest::TempDir dir;
    const std::string below = std::filesystem::canonical(dir.Path()).string();
    const std::string synced = below + "/synced.bin", unsyncable = below + "/unsyncable.bin";
    for (const std::string& path : {synced, unsyncable})
        std::ofstream(path) << "arrived";
    g_sync = {below, unsyncable, {}};

    const Guid a = NewGuid(), b = NewGuid(), c = NewGuid();
    CKxPtr<RecordingSource> source(new RecordingSource());
    source->names = {{a, "a"}, {b, "b"}, {c, "c"}};
    CKxPtr<MovedHeard> caller(new MovedHeard());
    CKxPtr<CKxCopyNotifier> n(new CKxCopyNotifier(source, caller, nullptr, true, 0, 100));
    for (const Guid& id : {a, b, c})
        n->AddSourceId(id);
    EXPECT_EQ(n->OnCommitAdded(0, ArrivedFile(a, synced)), Kx::KX_OK);
    EXPECT_EQ(n->OnCommitAdded(0, ArrivedFile(b, unsyncable)), Kx::KX_OK);
    EXPECT_EQ(n->OnCommitAdded(0, ArrivedFile(c, "")), Kx::KX_OK); // no local file: nothing to sync
    EXPECT_TRUE(g_sync.events.empty()); // nothing goes before the commit succeeded
    n->Finish(Kx::KX_OK);
    g_sync.below.clear();

    // The copy, then its folder entry, then the source.
    EXPECT_EQ(g_sync.events, (std::vector<std::string>{"fsync " + synced, "fsync " + below, "delete a",
                                                       "fsync " + unsyncable, "delete c"}));
    ASSERT_EQ(caller->results.size(), 3u);
    EXPECT_EQ(caller->results[0], Kx::KX_OK);
    EXPECT_EQ(caller->results[1], Kx::EKX_FILE_WRITING_FAILED); // b stays
    EXPECT_EQ(caller->results[2], Kx::KX_OK);
}

} // namespace
