// Failures a commit must tell: content of an update that cannot be read or
// written (and content of any size copied without being held whole), a
// failed move into another storage that a later destination's success must
// not mask, and a background refresh that could not be started.
#include "TestContainers.h"

#include "KxPropertyList.h"
#include "KxResourceManager.h"
#include "KxString.h"
#include "KxTestHeldLock.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

using namespace KxTest;

namespace {

const Kx::Guid kContent = TestId(0xC0, 0xC0);

// A target that takes any size: it counts the bytes and keeps the few it
// is told to check; `failWrite` makes every write fail.
class CountingResStream : public CKxSingleInterfaceT<IKxResStream> {
public:
    Kx::Result GetSize(uint64_t* size) override
    {
        *size = announced;
        return Kx::KX_OK;
    }
    Kx::Result SetSize(uint64_t size) override
    {
        announced = size;
        return Kx::KX_OK;
    }
    Kx::Result Read(uint32_t* len, void*, uint32_t) override
    {
        *len = 0;
        return Kx::EKX_NOT_SUPPORTED;
    }
    Kx::Result Write(uint32_t* len, const void* src) override
    {
        if (failWrite)
            return Kx::EKX_FILE_WRITING_FAILED;
        const auto* p = static_cast<const uint8_t*>(src);
        for (auto& [at, byte] : probes)
            if (at >= written && at < written + *len)
                byte = p[at - written];
        written += *len;
        largestChunk = std::max<uint64_t>(largestChunk, *len);
        return Kx::KX_OK;
    }
    Kx::Result Seek(uint64_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Flush(uint32_t) override
    {
        ++flushes;
        return Kx::KX_OK;
    }
    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Close() override { return Kx::KX_OK; }
    Kx::Result SetTransferNotifications(IKxUnknown*) override { return Kx::KX_OK; }

    uint64_t announced = 0;
    uint64_t written = 0;
    uint64_t largestChunk = 0;
    int flushes = 0;
    bool failWrite = false;
    std::map<uint64_t, uint8_t> probes;
};

// An item whose content resource lives in its own real store: the
// counting target.
class ContentItem : public TestItem {
public:
    explicit ContentItem(CountingResStream* target) : m_target(target) {}
    Kx::Result Declare() { return AddResourceItem(kContent, nullptr, true); }
    Kx::Result CreateResourceImpl(Kx::Guid, uint64_t, IKxResStream** out) override
    {
        return m_target->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    }
    Kx::Result GetResourceStreamImpl(Kx::Guid id, uint32_t, IKxResStream** out) override
    {
        return CreateResourceImpl(id, 0, out);
    }

private:
    CKxPtr<CountingResStream> m_target;
};

class ContentUpdate : public ::testing::Test, public ContainerFixture {
protected:
    void SetUp() override
    {
        CKxBufResourceManager::InstallAsDefault();
        ASSERT_FALSE(m_dir.empty());
    }
    // A sparse file of `size` bytes with `marks` written at their offsets.
    bool MakeSparse(const std::string& path, uint64_t size, const std::map<uint64_t, uint8_t>& marks)
    {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
        for (const auto& [at, byte] : marks)
            ok = ok && pwrite(fd, &byte, 1, static_cast<off_t>(at)) == 1;
        close(fd);
        return ok;
    }
    // An item of folderA whose pending content is the file at `path`.
    CKxPtr<ContentItem> Item(CountingResStream* target, const std::string& path, uint64_t size)
    {
        CKxPtr<ContentItem> item(new ContentItem(target));
        EXPECT_EQ(item->SetOid(TestId(77)), Kx::KX_OK);
        EXPECT_EQ(folderA->InitializeChild(item), Kx::KX_OK);
        EXPECT_EQ(item->Declare(), Kx::KX_OK);
        CKxPtr<IKxResourceManager> own;
        EXPECT_EQ(item->GetResourceManager(own.ResetForOutput(), true), Kx::KX_OK);
        EXPECT_EQ(static_cast<CKxBufResourceManager*>(own.Get())->AddServedRoot(m_dir), Kx::KX_OK);
        CKxPtr<CKxPropertyList> properties(new CKxPropertyList());
        CKxPtr<CKxString> text(new CKxString(path.c_str()));
        CKxPtr<CKxVariant> file(new CKxVariant(text->GetBuffer()));
        EXPECT_EQ(properties->SetValue(Kx::Resource::kKeyPath, file), Kx::KX_OK);
        EXPECT_EQ(item->CreateResource(kContent, size, nullptr, properties, 1), Kx::KX_OK);
        return item;
    }
    // Commits one update of `item`; answers the result the sink heard.
    int32_t CommitUpdate(IKxObject* item)
    {
        CKxManageContext* ctx = nullptr;
        EXPECT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
        EXPECT_EQ(folderA->UpdateObject(ctx, item), Kx::KX_OK);
        CKxPtr<RecordingSink> sink(new RecordingSink());
        EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::KX_OK);
        EXPECT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
        for (const SinkEvent& e : sink->Results())
            if (e.what == "updated")
                return e.result;
        return 1;
    }
    static uint64_t PeakKiB()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<uint64_t>(usage.ru_maxrss);
    }

    KxTest::TempDir m_tmp;
    std::string m_dir = m_tmp.String() + "/";
};

TEST_F(ContentUpdate, FiveGibiByteContentIsCopiedWholeInChunks)
{
    constexpr uint64_t kSize = 5ull << 30;
    // Marks on both sides of the 4 GiB boundary and at the end.
    const std::map<uint64_t, uint8_t> marks = {{0, 0x11}, {(4ull << 30) - 1, 0x22}, {4ull << 30, 0x33},
                                               {kSize - 1, 0x44}};
    const std::string path = m_dir + "big.bin";
    if (!MakeSparse(path, kSize, marks)) {
        GTEST_SKIP() << "the file system takes no 5 GiB sparse file";
    }
    CKxPtr<CountingResStream> target(new CountingResStream());
    for (const auto& [at, byte] : marks)
        target->probes[at] = 0;
    CKxPtr<ContentItem> item = Item(target, path, kSize);

    const uint64_t before = PeakKiB();
    EXPECT_EQ(CommitUpdate(item), 0);
    EXPECT_LT(PeakKiB() - before, 100u * 1024u) << "the content was held in memory";
    EXPECT_EQ(target->announced, kSize);
    EXPECT_EQ(target->written, kSize);
    EXPECT_LE(target->largestChunk, 1u << 20);
    EXPECT_EQ(target->flushes, 1);
    EXPECT_EQ(target->probes, marks);
}

TEST_F(ContentUpdate, UnreadableOrUnwritableContentFailsTheUpdate)
{
    struct Case {
        const char* name;
        bool unreadable;
        bool failWrite;
        Kx::Result expected;
    } cases[] = {
        {"source file gone", true, false, Kx::EKX_FILE_OPENING_FAILED},
        {"target refuses writes", false, true, Kx::EKX_FILE_WRITING_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir + "small.bin";
        ASSERT_TRUE(MakeSparse(path, 4096, {{7, 0x7}}));
        CKxPtr<CountingResStream> target(new CountingResStream());
        target->failWrite = c.failWrite;
        CKxPtr<ContentItem> item = Item(target, path, 4096);
        if (c.unreadable) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
        const int32_t heard = CommitUpdate(item);
        EXPECT_LT(heard, 0);
        if (c.failWrite) {
            EXPECT_EQ(heard, c.expected);
        }
        // Nothing of an update whose content failed reached the source.
        for (const OperRecord& applied : world.applied)
            EXPECT_NE(applied.kind, static_cast<uint32_t>(Kx::kOperUpdate));
    }
}

// Two destinations in another storage; the first in key order fails after
// one object arrived, the second takes all of its objects.
TEST_F(ContentUpdate, AFailedMoveIsNotMaskedByALaterDestination)
{
    for (uint64_t n : {1, 2, 3, 4})
        AddChild(folderA, n);
    CKxPtr<IKxObject> sub = AddChild(folderB, 0xB5, true);
    Load(folderA);
    Load(folderB);
    Kx::Guid idA, idB, idSub;
    ASSERT_EQ(folderA->GetOid(&idA), Kx::KX_OK);
    ASSERT_EQ(folderB->GetOid(&idB), Kx::KX_OK);
    ASSERT_EQ(sub->GetOid(&idSub), Kx::KX_OK);
    const bool folderBFirst = idB < idSub;
    IKxObject* failing = folderBFirst ? static_cast<IKxObject*>(folderB.Get()) : sub.Get();
    IKxObject* taking = folderBFirst ? sub.Get() : static_cast<IKxObject*>(folderB.Get());
    const Kx::Guid failingId = folderBFirst ? idB : idSub;

    int adds = 0;
    world.onApply = [&](TestFolder* f, CKxOperItem* item) {
        Kx::Guid id;
        EXPECT_EQ(f->GetOid(&id), Kx::KX_OK);
        if (id == failingId && item->Kind() == Kx::kOperAdd && ++adds == 2)
            return Kx::EKX_CONNECTION_LOST;
        return Kx::EKX_NOT_IMPLEMENTED;
    };
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    ASSERT_EQ(folderA->MoveObject(ctx, TestId(1), failing, 0, nullptr), Kx::KX_OK);
    ASSERT_EQ(folderA->MoveObject(ctx, TestId(2), failing, 0, nullptr), Kx::KX_OK);
    ASSERT_EQ(folderA->MoveObject(ctx, TestId(3), taking, 0, nullptr), Kx::KX_OK);
    ASSERT_EQ(folderA->MoveObject(ctx, TestId(4), taking, 0, nullptr), Kx::KX_OK);
    CKxPtr<RecordingSink> sink(new RecordingSink());
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::EKX_CONNECTION_LOST);
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);

    EXPECT_FALSE(world.Holds(idA, TestId(1)));
    EXPECT_TRUE(world.Holds(idA, TestId(2))); // did not arrive: stays
    EXPECT_FALSE(world.Holds(idA, TestId(3)));
    EXPECT_FALSE(world.Holds(idA, TestId(4)));
    std::map<Kx::Guid, int> deletes;
    for (const OperRecord& applied : world.applied)
        if (applied.kind == Kx::kOperDelete)
            ++deletes[applied.id];
    EXPECT_EQ(deletes, (std::map<Kx::Guid, int>{{TestId(1), 1}, {TestId(3), 1}, {TestId(4), 1}}));
}

// StartAsyncUpdate that cannot take the worker list within its wait starts
// nothing and says so.
TEST(StoreRefresh, StartAsyncUpdateAnswersBusyWhenNoWorkerStarted)
{
    World world;
    CKxPtr<TestStore> store(new TestStore(&world));
    CKxPtr<IKxObject> owner(new TestItem());
    ASSERT_EQ(store->Initialize(owner, TestId(0x5A), false, false, true), Kx::KX_OK);
    HeldLock held(store->WorkerLockForTest(), Kx::kWorkerLockTimeoutMs);
    EXPECT_EQ(store->StartAsyncUpdate(nullptr), Kx::EKX_BUSY);
    // The count is not read from under the held lock either.
    EXPECT_EQ(store->WorkerCountForTest(), std::nullopt);
    held.Release();
    EXPECT_EQ(store->WorkerCountForTest(), 0u);
    EXPECT_EQ(store->StartAsyncUpdate(nullptr), Kx::KX_OK);
    EXPECT_EQ(store->Close(), Kx::KX_OK);
}

} // namespace
