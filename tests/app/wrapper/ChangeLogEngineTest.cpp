// Change-log walks of a storage: against the real engine and client library
// (the contact storage's log), and against a scripted log whose time stamps
// need all 64 bits, which the engine's clock does not reach.
#include "KxGenObject.h"
#include "KxString.h"
#include "KxVariant.h"
#include "QKxChangeLog.h"
#include "QKxPropId.h"
#include "QKxStorages.h"
#include "QKxValueClasses.h"
#include "WrapperEngineSupport.h"

#include <QThread>

#include <vector>

using namespace Kx::App;

namespace {

using namespace KxWrapperTest;
using Kx::KX_OK;

// A change log that hands out scripted entries and records the calls.
class ScriptedLog : public CKxSingleInterfaceT<IKxChangeLog> {
public:
    // The three members are the three outputs of one EnumChangeLogNext call. The smart pointer
    // keeps a reference to the object for as long as the log holds the entry, so a walk can be
    // repeated.
    struct Entry {
        uint32_t kind;
        uint64_t stamp;
        CKxPtr<IKxObject> object;
    };
    std::vector<Entry> entries;
    // Index of the entry handed out next. Begin and Reset set it to 0 and Next advances it, so the
    // position belongs to the log and not to a context.
    size_t next = 0;
    uint64_t begunAt = 0;
    Kx::Guid begunParent;
    int ends = 0;
    // What GetCount returns. A test sets a failure here while the log still holds its entries.
    Kx::Result countAnswer = KX_OK;

    // Stores the anchor and parent exactly as they arrive, so a test can compare what the wrapper
    // sent. The context output is left unwritten, and the other methods ignore the context they
    // are given.
    Kx::Result EnumChangeLogBegin(uint64_t anchor, CKxChangeLogContext**, Kx::Guid parent) override
    {
        begunAt = anchor;
        begunParent = parent;
        next = 0;
        return KX_OK;
    }
    // Writes the real number of entries even when countAnswer is a failure. A wrapper that passed
    // the output through without looking at the result would then show 2 instead of 0.
    Kx::Result GetCount(CKxChangeLogContext*, uint32_t* out) override
    {
        *out = static_cast<uint32_t>(entries.size());
        return countAnswer;
    }
    Kx::Result EnumChangeLogNext(CKxChangeLogContext*, uint32_t* kind, uint64_t* stamp, IKxObject** out) override
    {
        // Past the last entry the outputs stay unwritten, so whatever the item shows afterwards is
        // the wrapper's own doing.
        if (next >= entries.size())
            return Kx::EKX_ALL_LISTED;
        // The caller gets a reference of its own through the AddRef below, and the entry keeps the
        // one it has.
        const Entry& e = entries[next++];
        *kind = e.kind;
        *stamp = e.stamp;
        *out = e.object.Get();
        (*out)->AddRef();
        return KX_OK;
    }
    Kx::Result EnumChangeLogReset(CKxChangeLogContext*) override
    {
        next = 0;
        return KX_OK;
    }
    Kx::Result EnumChangeLogEnd(CKxChangeLogContext*, uint64_t* anchor) override
    {
        // Counted so that a test can see an open walk being closed when the same context starts
        // another one.
        ++ends;
        *anchor = 0;
        return KX_OK;
    }
};

// A storage whose change log is the scripted one.
class ScriptedStorage : public CKxGenObject {
public:
    explicit ScriptedStorage(ScriptedLog* log) : m_log(log) {}
    // Redirects the change-log interface alone to the scripted log. Any other interface id falls
    // through to the generic object, which makes this usable wherever a storage object is
    // expected.
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        if (iid == IID_IKxChangeLog)
            return m_log->QueryInterface(iid, out);
        return CKxGenObject::InnerQueryInterface(iid, out);
    }

private:
    // Shares ownership of the log with the test, which keeps its own pointer to read the recorded
    // calls.
    CKxPtr<ScriptedLog> m_log;
};

// Makes an object with the id, name and class that a log entry needs. The steps use EXPECT because
// ASSERT cannot be used in a function that returns a value.
CKxPtr<IKxObject> Entry(const char16_t* name, const Kx::Guid& id)
{
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    EXPECT_EQ(object->Initialize(), KX_OK);
    EXPECT_EQ(object->SetOid(id), KX_OK);
    EXPECT_EQ(object->SetName(name), KX_OK);
    EXPECT_EQ(object->SetClass(Kx::kClassItem), KX_OK);
    // The returned pointer needs a reference of its own, since the local one gives up its
    // reference on return.
    return CKxPtr<IKxObject>(static_cast<IKxObject*>(object.Get()));
}

// A context that was never given a walk answers "not initialized" to each read, and an attempt on
// an empty storage leaves it in that state.
TEST(ChangeLogContext, WithoutAWalkNothingIsRead)
{
    QKxChangeLogContext context;
    QKxLogItem item;
    // Starts at 7 so that the 0 checked below can only have been written by the failing getCount.
    quint32 count = 7;
    EXPECT_EQ(context.getCount(count), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(context.getNext(item), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(context.reset(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(context.getLastAnchor(), 0u);
    // An empty storage has no engine object to ask. The anchor 5 of the failed attempt must not
    // show up in the context.
    QKxStorage empty;
    EXPECT_EQ(empty.enumChangelog(5, context), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(context.getLastAnchor(), 0u);
}

TEST(ChangeLogContext, TheLastAnchorKeepsAll64BitsWhileItemsShowTheLow32AsSeconds)
{
    CKxPtr<ScriptedLog> log(new ScriptedLog());
    const Kx::Guid first = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-0000000000a1}");
    const Kx::Guid second = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-0000000000a2}");
    // Both stamps differ from their low halves: 0x100000010 cut to 32 bits is 0x10, and
    // 0x200000020 is 0x20. An anchor that lost its upper half would fail the comparisons below.
    const uint64_t t1 = 0x100000010ull, t2 = 0x200000020ull;
    log->entries.push_back({1, t1, Entry(u"one", first)});
    log->entries.push_back({3, t2, Entry(u"two", second)});
    CKxPtr<ScriptedStorage> object(new ScriptedStorage(log.Get()));
    QKxStorage storage(static_cast<IKxObject*>(object.Get()));

    QKxChangeLogContext context;
    // The low 32 bits are all zero, so a truncated start would read back as 0.
    const quint64 start = 0x100000000ull;
    const QUuid parent("{00000000-0000-4000-8000-0000000000ff}");
    ASSERT_EQ(storage.enumChangelog(start, parent, context), KX_OK);
    EXPECT_EQ(log->begunAt, start);
    EXPECT_TRUE(guidEqualsQUuid(log->begunParent, parent)) << "the three-argument form sends the parent";
    // Before the first entry is read, the last anchor is the one the walk started from.
    EXPECT_EQ(context.getLastAnchor(), start);
    quint32 count = 0;
    EXPECT_EQ(context.getCount(count), KX_OK);
    EXPECT_EQ(count, 2u);

    QKxLogItem item;
    ASSERT_EQ(context.getNext(item), KX_OK);
    EXPECT_EQ(item.getChangeType(), 1u);
    EXPECT_EQ(item.getObjectName(), QString("one"));
    EXPECT_EQ(item.getOid(), guidToQUuid(first));
    // 0x100000010 & 0xFFFFFFFF is 0x10, so the item shows 16 seconds after the epoch while the
    // anchor keeps the whole stamp.
    EXPECT_EQ(item.getTimestamp().toSecsSinceEpoch(), 0x10);
    EXPECT_EQ(context.getLastAnchor(), t1);
    ASSERT_EQ(context.getNext(item), KX_OK);
    EXPECT_EQ(item.getChangeType(), 3u);
    EXPECT_EQ(item.getTimestamp().toSecsSinceEpoch(), 0x20);
    EXPECT_EQ(context.getLastAnchor(), t2);
    EXPECT_EQ(item.getFileSize(), 0u) << "no file size";

    // The end of the log resets the item but keeps what stays until the next entry.
    EXPECT_EQ(context.getNext(item), Kx::EKX_ALL_LISTED);
    EXPECT_EQ(item.getChangeType(), 0u);
    EXPECT_TRUE(item.getObjectName().isEmpty());
    EXPECT_TRUE(item.getOid().isNull());
    // Type, name and id are cleared at the end, but the time is still that of the second entry,
    // 0x20.
    EXPECT_EQ(item.getTimestamp().toSecsSinceEpoch(), 0x20);
    EXPECT_EQ(context.getLastAnchor(), t2);

    // A new walk ends the open one; the two-argument form sends the null parent.
    ASSERT_EQ(storage.enumChangelog(7, context), KX_OK);
    // Two walks have begun and one has ended, so the second is still open at this point.
    EXPECT_EQ(log->ends, 1);
    EXPECT_TRUE(log->begunParent.IsNull());
    EXPECT_EQ(context.getLastAnchor(), 7u);

    // A count the engine cannot give is its failure, never an empty log.
    log->countAnswer = Kx::EKX_BUSY;
    // The log writes 2 next to its failure and the caller passes in 9. Neither may survive: the
    // count has to be 0.
    count = 9;
    EXPECT_EQ(context.getCount(count), Kx::EKX_BUSY);
    EXPECT_EQ(count, 0u);
}

// The test storage plug-in's storage that keeps a change log.
class ChangeLogEngine : public TestStorageEngine {
protected:
    void SetUp() override
    {
        TestStorageEngine::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one has to
        // check before it uses the session.
        if (HasFatalFailure())
            return;
        CKxPtr<IKxObject> bus;
        ASSERT_EQ(Binder().GetObject(m_api.session(), kRootStorage, KxTestStorage::kBus, bus.ResetForOutput()),
                  KX_OK);
        // The child is reached through the bus, so the bus must be fetched first. A failed lookup
        // shows as an invalid pointer, which the next line turns into a fatal failure.
        m_logged = Child(m_api.session(), bus.Get(), KxTestStorage::kLoggedStorage);
        ASSERT_TRUE(m_logged.IsValid());
    }
    void TearDown() override
    {
        // The storage was obtained through the base fixture's session, so it is let go before the
        // base tears down.
        m_logged.Release();
        TestStorageEngine::TearDown();
    }
    // Adds an item named `name` (with a file size unless 0); its id.
    QUuid Add(const QString& name, quint64 size = 0)
    {
        CKxPtr<IKxParamList> params;
        CKxPtr<IKxVariant> value;
        EXPECT_EQ(createValue(QKxValueClass::kParamList, params.ResetForOutput()), KX_OK);
        EXPECT_EQ(createValue(QKxValueClass::kVariant, value.ResetForOutput()), KX_OK);
        EXPECT_EQ(value->SetText(utf16Of(name)), KX_OK);
        EXPECT_EQ(params->SetParam(1, value.Get()), KX_OK);
        // A size of 0 sends no second parameter at all, which gives an entry without a file size,
        // as opposed to one whose size is zero.
        if (size != 0) {
            EXPECT_EQ(value->SetUInt64(size), KX_OK);
            EXPECT_EQ(params->SetParam(2, value.Get()), KX_OK);
        }
        // The command answers in the list it was given: after the call parameter 3 holds the id of
        // the new item.
        EXPECT_EQ(m_logged->ExecuteCommandImpl({KxTestStorage::kInspectGroup, KxTestStorage::kAddLogged}, params.Get()),
                  KX_OK);
        Kx::Guid id;
        EXPECT_EQ(params->GetParam(3, value.ResetForOutput()), KX_OK);
        EXPECT_EQ(value->GetGuid(&id), KX_OK);
        return guidToQUuid(id);
    }

    CKxPtr<IKxObject> m_logged;
};

TEST_F(ChangeLogEngine, AWalkReadsWhatWasAddedSinceItsAnchor)
{
    QKxStorage storage(m_logged.Get());
    QKxChangeLogContext context;
    // Everything logged so far, to start after it.
    ASSERT_EQ(storage.enumChangelog(0, context), KX_OK);
    QKxLogItem item;
    // The body is empty because only the anchor reached at the end matters, not the entries passed
    // on the way.
    while (context.getNext(item) == KX_OK) {
    }
    const quint64 start = context.getLastAnchor();

    // The engine lists only seconds that have ended: t1 < t2 needs a second between.
    const QUuid first = Add("First", 4096);
    // 1100 ms is longer than one second, so the two items fall into different seconds. The second
    // sleep lets the later item's second end, without which the walk could miss it.
    QThread::msleep(1100);
    const QUuid second = Add("Second");
    QThread::msleep(1100);

    ASSERT_EQ(storage.enumChangelog(start, context), KX_OK);
    EXPECT_EQ(storage.getLastError(), KX_OK);
    EXPECT_EQ(context.getLastAnchor(), start);
    quint32 count = 0;
    EXPECT_EQ(context.getCount(count), KX_OK);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(context.getNext(item), KX_OK);
    EXPECT_EQ(item.getOid(), first);
    EXPECT_EQ(item.getObjectName(), QString("First"));
    EXPECT_EQ(item.getChangeType(), 1u);
    EXPECT_EQ(item.getObjectClass(), static_cast<quint32>(Kx::kClassItem));
    EXPECT_EQ(item.getObjectType(), guidToQUuid(KxTestStorage::kTypeAudio));
    EXPECT_EQ(item.getFileSize(), 4096u);
    const quint64 t1 = context.getLastAnchor();
    // Compares with the low half of the anchor, because the item's time carries no more than 32
    // bits of it.
    EXPECT_EQ(static_cast<quint64>(item.getTimestamp().toSecsSinceEpoch()), t1 & 0xFFFFFFFFu);
    ASSERT_EQ(context.getNext(item), KX_OK);
    EXPECT_EQ(item.getOid(), second);
    EXPECT_EQ(item.getFileSize(), 0u) << "no file size, and the read still succeeds";
    const quint64 t2 = context.getLastAnchor();
    // The anchor moves with each entry read, which is why t1 and t2 had to be taken right after
    // their own getNext.
    EXPECT_LT(t1, t2);
    EXPECT_EQ(static_cast<quint64>(item.getTimestamp().toSecsSinceEpoch()), t2 & 0xFFFFFFFFu);
    EXPECT_NE(context.getNext(item), KX_OK) << "the end of the log is the engine's failure";
    EXPECT_TRUE(item.getOid().isNull()) << "and leaves the item reset";
    EXPECT_EQ(context.getLastAnchor(), t2);
    ASSERT_EQ(context.reset(), KX_OK);
    ASSERT_EQ(context.getNext(item), KX_OK);
    EXPECT_EQ(item.getOid(), first) << "walked again after reset";

    // From the last anchor nothing is new: the walk is empty and keeps it.
    ASSERT_EQ(storage.enumChangelog(t2, context), KX_OK);
    // The entry stamped t2 is not listed again, so a walk starts after its anchor and not at it.
    EXPECT_NE(context.getNext(item), KX_OK);
    EXPECT_EQ(context.getLastAnchor(), t2);
    // A starting anchor beyond 32 bits is kept whole as well.
    const quint64 far = 0x1234567890ull;
    // Cut to 32 bits, 0x1234567890 would read back as 0x34567890. The walk lists nothing, so no
    // entry's stamp can replace the starting anchor.
    ASSERT_EQ(storage.enumChangelog(far, context), KX_OK);
    EXPECT_NE(context.getNext(item), KX_OK);
    EXPECT_EQ(context.getLastAnchor(), far);
}

TEST_F(ChangeLogEngine, FailuresToOpenAWalkAreRecordedAndLeaveTheContextIdle)
{
    // The contact storage keeps no change log.
    QKxStorage contacts(m_contacts->storage.Get());
    QKxChangeLogContext context;
    // The engine's exact failure is not fixed here. What counts is that the returned value and the
    // storage's last error agree.
    const Kx::Result r = contacts.enumChangelog(0, context);
    EXPECT_NE(r, KX_OK);
    EXPECT_EQ(contacts.getLastError(), r);
    QKxLogItem item;
    EXPECT_EQ(context.getNext(item), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(context.getLastAnchor(), 0u) << "the anchor is taken only by a walk that opened";

    // A parent the storage does not hold.
    QKxStorage storage(m_logged.Get());
    // This storage does keep a log, so the unknown parent is what makes the call fail. The same
    // context is used again and must still be idle afterwards.
    const Kx::Result parent = storage.enumChangelog(9, QUuid("{7e57c0b0-0000-4000-8000-00000000dead}"), context);
    EXPECT_NE(parent, KX_OK);
    EXPECT_EQ(storage.getLastError(), parent);
    quint32 count = 3;
    EXPECT_EQ(context.getCount(count), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(context.getNext(item), Kx::EKX_NOT_INITIALIZED);
}

} // namespace
