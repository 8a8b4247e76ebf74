// Batch reads of an enumeration of a database-backed storage, which hands
// out its own lists, over the real pipes of an in-process engine: each
// batch follows the walk, capped, and ends with an empty one.

#include "SessionCommands.h"

#include "KxObjectList.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

using namespace Kx;
using namespace KxTest;

namespace {

const Guid kType = Guid::FromString("{c0c0c0c0-0000-4000-8000-000000000011}");

// Items bearing the name kRefusedName can be refused, once a test tells
// them how: at their save (a batch that holds one cannot be written out) or
// as they are made (the walk's read of one fails).
constexpr const char16_t* kRefusedName = u"refused";
std::atomic<Result> g_saveRefusal{Kx::KX_OK}, g_makeRefusal{Kx::KX_OK};
// Set: the storage makes no batches of its own, as some owners do not.
std::atomic<bool> g_noBatches{false};

bool IsRefused(IKxObject* object)
{
    CKxPtr<IKxVariant> name;
    CKxVariant text(kRefusedName);
    return Succeeded(object->GetPropertyImpl(kKeyName, name.ResetForOutput(), kPropFlagsPublic)) && name
           && name->IsEqual(text.Unknown());
}

class RefusingItem : public EngineItem {
public:
    Result Save(IKxStream* stream) override
    {
        const Result answer = g_saveRefusal.load();
        if (Failed(answer) && IsRefused(this))
            return answer;
        return EngineItem::Save(stream);
    }
};

class RefusingStorage : public EngineDbStorage {
public:
    CKxPtr<IKxObject> NewItem() override { return CKxPtr<IKxObject>(new RefusingItem()); }
    Result EnumObjectsNextEach(CKxEnumContext* ctx, uint32_t count, IKxEnumEach* each) override
    {
        return g_noBatches.load() ? Kx::EKX_NOT_SUPPORTED : EngineDbStorage::EnumObjectsNextEach(ctx, count, each);
    }
    // Keeps each context a batch was read ahead for, for the test to look at
    // while the session is idle.
    Result EnumObjectsReadAhead(CKxEnumContext* ctx, uint32_t count) override
    {
        {
            std::lock_guard<std::mutex> hold(readAheadLock);
            readAheadFor.push_back(ctx);
        }
        return EngineDbStorage::EnumObjectsReadAhead(ctx, count);
    }
    std::mutex readAheadLock;
    std::vector<CKxEnumContext*> readAheadFor;

    Result EnumObjectsNextAt(CKxEnumContext* ctx, uint32_t index, IKxObject** out) override
    {
        const Result r = EngineDbStorage::EnumObjectsNextAt(ctx, index, out);
        const Result answer = g_makeRefusal.load();
        if (Succeeded(r) && Failed(answer) && out && *out && IsRefused(*out)) {
            (*out)->Release();
            *out = nullptr;
            return answer;
        }
        return r;
    }
};

class SessionBatchReadTest : public SessionTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        g_saveRefusal.store(Kx::KX_OK);
        g_makeRefusal.store(Kx::KX_OK);
        g_noBatches.store(false);
        m_storage = AddDbStorage<RefusingStorage>(m_storageId);
        std::vector<std::pair<Guid, std::u16string>> items;
        for (int i = 0; i < 5; ++i)
            items.emplace_back(NewGuid(), u"item " + std::u16string(1, static_cast<char16_t>(u'0' + i)));
        ASSERT_EQ(m_storage->AddItems(items, kType), Kx::KX_OK);
        ConnectSession();
        Begin();
    }
    void Begin()
    {
        CKxPtr<CKxCommand> begun = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kBegin},
                                        {Param(Cmd::kParamStorageId, m_treeId), Param(Cmd::kParamObjectId, m_storageId),
                                         UInt32(Cmd::kParamFlags, kEnumOptNoFirstPass), Param(Cmd::kParamNotify, false)});
        ASSERT_EQ(begun->GetStatus(), Kx::KX_OK);
        m_handle = UInt64Param(begun.Get(), Cmd::kParamContextHandle);
        ASSERT_NE(m_handle, 0u);
    }

    // The ids of the next batch of at most `count` objects; the reply's
    // status in *status.
    std::vector<Guid> NextList(uint32_t count, int32_t* status)
    {
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextList},
                                        {Handle(m_handle), UInt32(Cmd::kParamCount, count)});
        *status = reply->GetStatus();
        std::vector<Guid> ids;
        if (*status != Kx::KX_OK)
            return ids;
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        LoadRecord(reply.Get(), Cmd::kParamObjectList, static_cast<IKxObjectList*>(list.Get()));
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            CKxPtr<IKxObject> object;
            EXPECT_EQ(list->GetAt(i, object.ResetForOutput()), Kx::KX_OK);
            Guid oid;
            EXPECT_EQ(object->GetOid(&oid), Kx::KX_OK);
            ids.push_back(oid);
        }
        return ids;
    }

    // The walk's order, read one object at a time.
    std::vector<Guid> WalkOrder()
    {
        std::vector<Guid> ids;
        for (uint32_t i = 0; i < 5; ++i) {
            CKxPtr<CKxCommand> at = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt},
                                         {Handle(m_handle), UInt32(Cmd::kParamPosition, i)});
            EXPECT_EQ(at->GetStatus(), Kx::KX_OK);
            ids.push_back(RecordOid(at.Get()));
        }
        return ids;
    }

    void TearDown() override
    {
        g_saveRefusal.store(Kx::KX_OK);
        g_makeRefusal.store(Kx::KX_OK);
        g_noBatches.store(false);
        SessionTest::TearDown();
    }

    Guid m_storageId = NewGuid();
    RefusingStorage* m_storage = nullptr;
    uint64_t m_handle = 0;
};

TEST_F(SessionBatchReadTest, BatchesFollowTheWalkAndEndWithAnEmptyBatch)
{
    const std::vector<Guid> order = WalkOrder();
    // The storage's own batch, asked directly, is the walk's start too.
    CKxEnumContext* ctx = nullptr;
    ASSERT_EQ(m_storage->EnumObjectsBegin(kEnumOptNoFirstPass, nullptr, nullptr, &ctx), Kx::KX_OK);
    CKxPtr<IKxObjectList> own;
    ASSERT_EQ(m_storage->EnumObjectsNextN(ctx, 2, own.ResetForOutput()), Kx::KX_OK);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->GetCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        CKxPtr<IKxObject> object;
        ASSERT_EQ(own->GetAt(i, object.ResetForOutput()), Kx::KX_OK);
        Guid oid;
        EXPECT_EQ(object->GetOid(&oid), Kx::KX_OK);
        EXPECT_EQ(oid, order[i]);
    }
    EXPECT_EQ(m_storage->EnumObjectsEnd(ctx), Kx::KX_OK);

    int32_t status = 0;
    std::vector<Guid> read;
    for (size_t expected : {2u, 2u, 1u}) {
        const std::vector<Guid> batch = NextList(2, &status);
        ASSERT_EQ(status, Kx::KX_OK);
        ASSERT_EQ(batch.size(), expected);
        read.insert(read.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(read, order);
    // Past the end: an empty batch, as often as asked.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(NextList(2, &status).empty());
        EXPECT_EQ(status, Kx::KX_OK);
    }
    // After a reset the walk starts again.
    EXPECT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kReset}, {Handle(m_handle)})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(NextList(3, &status), std::vector<Guid>(order.begin(), order.begin() + 3));
    EXPECT_EQ(status, Kx::KX_OK);
}

TEST_F(SessionBatchReadTest, ZeroAndHugeCountsAreAnsweredWithoutHarm)
{
    const std::vector<Guid> order = WalkOrder();
    EXPECT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kReset}, {Handle(m_handle)})->GetStatus(), Kx::KX_OK);
    int32_t status = 0;
    // Nothing asked: an empty batch, the walk left where it was.
    EXPECT_TRUE(NextList(0, &status).empty());
    EXPECT_EQ(status, Kx::KX_OK);
    // The most a client can ask is capped, not reserved: the rest of the walk.
    EXPECT_EQ(NextList(0xFFFFFFFFu, &status), order);
    EXPECT_EQ(status, Kx::KX_OK);
    EXPECT_TRUE(NextList(0xFFFFFFFFu, &status).empty());
    EXPECT_EQ(status, Kx::KX_OK);
}

TEST_F(SessionBatchReadTest, ALongWalkIsReadInCappedBatches)
{
    std::vector<std::pair<Guid, std::u16string>> more;
    for (int i = 0; i < 1100; ++i)
        more.emplace_back(NewGuid(), u"more");
    ASSERT_EQ(m_storage->AddItems(more, kType), Kx::KX_OK);
    Begin();
    int32_t status = 0;
    EXPECT_EQ(NextList(0xFFFFFFFFu, &status).size(), 1024u);
    EXPECT_EQ(status, Kx::KX_OK);
    EXPECT_EQ(NextList(0xFFFFFFFFu, &status).size(), 1105u - 1024u);
    EXPECT_EQ(status, Kx::KX_OK);
    EXPECT_TRUE(NextList(0xFFFFFFFFu, &status).empty());
}

// A client with many listings open, each read one batch into with more to
// come, has the engine hold one batch read ahead at a time, not one for
// each listing; the batch it reads next is still read as it stands.
TEST_F(SessionBatchReadTest, OneBatchIsReadAheadPerSessionWhateverTheListingsOpen)
{
    const std::vector<Guid> order = WalkOrder();
    EXPECT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kReset}, {Handle(m_handle)})->GetStatus(), Kx::KX_OK);
    std::vector<uint64_t> handles{m_handle};
    for (int i = 0; i < 4; ++i) {
        Begin();
        handles.push_back(m_handle);
    }
    int32_t status = 0;
    for (uint64_t handle : handles) {
        m_handle = handle;
        EXPECT_EQ(NextList(2, &status), std::vector<Guid>(order.begin(), order.begin() + 2));
        EXPECT_EQ(status, Kx::KX_OK);
    }
    // Answered after the last batch's read-ahead: the session is idle.
    Begin();
    std::vector<CKxEnumContext*> contexts;
    {
        std::lock_guard<std::mutex> hold(m_storage->readAheadLock);
        contexts = m_storage->readAheadFor;
    }
    std::sort(contexts.begin(), contexts.end());
    contexts.erase(std::unique(contexts.begin(), contexts.end()), contexts.end());
    EXPECT_EQ(contexts.size(), handles.size()) << "each listing had its next batch read ahead";
    size_t holding = 0;
    for (CKxEnumContext* ctx : contexts)
        holding += ctx->ahead ? 1 : 0;
    EXPECT_LE(holding, 1u);
    for (uint64_t handle : handles) {
        m_handle = handle;
        EXPECT_EQ(NextList(2, &status), std::vector<Guid>(order.begin() + 2, order.begin() + 4));
    }
}

// An object that cannot be made or cannot be written into the reply, at the
// start, the middle or the end of a batch, makes the batch's answer that
// failure with no list at all: never the objects before or after it as a
// success. An answer that also means "this owner makes no batches" is no
// exception.
TEST_F(SessionBatchReadTest, AnObjectThatCannotBeReadOrWrittenFailsTheWholeBatch)
{
    std::vector<std::pair<Guid, std::u16string>> refused{{NewGuid(), kRefusedName}};
    ASSERT_EQ(m_storage->AddItems(refused, kType), Kx::KX_OK);
    Begin();
    for (const Result refusal : {Kx::EKX_NO_PERMISSION, Kx::EKX_NOT_SUPPORTED})
    for (std::atomic<Result>* where : {&g_saveRefusal, &g_makeRefusal}) {
        SCOPED_TRACE(testing::Message() << "refused with " << std::hex << refusal
                                        << (where == &g_saveRefusal ? " at its save" : " as it is made"));
        g_saveRefusal.store(Kx::KX_OK);
        g_makeRefusal.store(Kx::KX_OK);
        where->store(refusal);
        // Where the refused item lies in the walk.
        uint32_t at = 0;
        for (;; ++at) {
            ASSERT_LT(at, 6u);
            CKxPtr<CKxCommand> one = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt},
                                          {Handle(m_handle), UInt32(Cmd::kParamPosition, at)});
            if (one->GetStatus() == refusal)
                break;
            ASSERT_EQ(one->GetStatus(), Kx::KX_OK);
        }
        struct Case {
            uint32_t start, count;
        } cases[] = {{at, 6}, {0, 6}, {at > 0 ? at - 1 : 0, 2}, {0, at + 1}, {at, 1}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "from " << c.start << ", " << c.count << " asked");
            ASSERT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kSetPosition},
                           {Handle(m_handle), UInt32(Cmd::kParamPosition, c.start)})
                          ->GetStatus(),
                      Kx::KX_OK);
            CKxPtr<CKxCommand> reply = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextList},
                                            {Handle(m_handle), UInt32(Cmd::kParamCount, c.count)});
            EXPECT_EQ(reply->GetStatus(), refusal);
            CKxVariant* list = reply->FindParam(Cmd::kParamObjectList);
            EXPECT_TRUE(!list || list->GetType() == VarType::Empty);
            if (list) {
                EXPECT_EQ(list->GetLength(), 0u);
            }
        }
    }
    // Once it can be read and written again, the same batch is the whole walk.
    g_saveRefusal.store(Kx::KX_OK);
    g_makeRefusal.store(Kx::KX_OK);
    EXPECT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kReset}, {Handle(m_handle)})->GetStatus(), Kx::KX_OK);
    int32_t status = 0;
    EXPECT_EQ(NextList(6, &status).size(), 6u);
    EXPECT_EQ(status, Kx::KX_OK);
}

// An owner that makes no batches is read object by object for it: the
// same walk, in the same batches, and a failure of one object still fails
// the batch.
TEST_F(SessionBatchReadTest, AnOwnerWithoutBatchesIsReadObjectByObject)
{
    const std::vector<Guid> order = WalkOrder();
    g_noBatches.store(true);
    EXPECT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kReset}, {Handle(m_handle)})->GetStatus(), Kx::KX_OK);
    int32_t status = 0;
    std::vector<Guid> read;
    for (size_t expected : {2u, 2u, 1u, 0u}) {
        const std::vector<Guid> batch = NextList(2, &status);
        ASSERT_EQ(status, Kx::KX_OK);
        ASSERT_EQ(batch.size(), expected);
        read.insert(read.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(read, order);

    std::vector<std::pair<Guid, std::u16string>> refused{{NewGuid(), kRefusedName}};
    ASSERT_EQ(m_storage->AddItems(refused, kType), Kx::KX_OK);
    Begin();
    g_saveRefusal.store(Kx::EKX_NO_PERMISSION);
    CKxPtr<CKxCommand> reply = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextList},
                                    {Handle(m_handle), UInt32(Cmd::kParamCount, 6)});
    EXPECT_EQ(reply->GetStatus(), Kx::EKX_NO_PERMISSION);
    CKxVariant* list = reply->FindParam(Cmd::kParamObjectList);
    EXPECT_TRUE(!list || list->GetType() == VarType::Empty);
}

} // namespace
