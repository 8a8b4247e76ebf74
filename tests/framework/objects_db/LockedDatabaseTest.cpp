// The locked view through which threads share one engine database, on the
// engine's real SQLite database: a close that meets a call inside the
// database, the streams handed out before a close, a transaction whose
// owner leaves by an exception, and a look-up that meets another thread's
// commit.
#include "DbStoreSupport.h"

#include "KxDatabaseLookup.h"
#include "KxGatedDatabase.h"
#include "KxLockedDatabase.h"
#include "KxResStream.h"
#include "KxTestWait.h"
#include "KxTransactionScope.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace KxTest;

namespace {

const Kx::Guid kItem = TestId(2);
constexpr Kx::Guid kViewResource = Kx::Guid::FromString("{c0c0c0c0-0000-4000-8000-0000000000a1}");

// A wait no step of a passing test comes near: a call that queued for the
// lock where it should have been refused waits it out and answers the
// timeout, so the test fails instead of passing by luck.
const uint32_t kLongWaitMs = static_cast<uint32_t>(kEventDeadline.count());
// A wait that the test outlasts on purpose: the call inside is let go only
// after the close has answered.
constexpr uint32_t kShortWaitMs = 50;

class LockedDatabase : public ::testing::Test {
protected:
    // The real database of storage `m_sid`, opened with `kItem` stored,
    // behind a gate, and the view over it that waits `waitMs` for its lock.
    void Open(uint32_t waitMs)
    {
        m_real.Assign(new CKxDatabase());
        m_real->SetFolder(m_folder.Path16());
        ASSERT_EQ(m_real->Open(m_sid, nullptr, Kx::Db::kOpenResources, nullptr), Kx::KX_OK);
        ASSERT_EQ(m_real->WriteObject(MakeItem(kItem, m_sid, u"kept"), 0), Kx::KX_OK);
        m_gated.Assign(new GatedDatabase(static_cast<IKxDatabase*>(m_real.Get()), nullptr));
        m_view.Assign(new CKxLockedDatabase(static_cast<IKxDatabase*>(m_gated.Get()), waitMs));
    }
    std::string MainFile() const { return m_folder.Path() + Kx::FormatObjectIdUtf8(m_sid); }
    IKxDatabase* View() const { return m_view.Get(); }
    int Records() { return SqliteCount(MainFile(), "SELECT count(*) FROM otable"); }
    int Resources() { return SqliteCount(MainFile() + "_res", "SELECT count(*) FROM rtable"); }
    // A stream of a new copy of `kItem` with `bytes` written and not flushed.
    CKxPtr<IKxResStream> WrittenStream(const std::string& bytes)
    {
        CKxPtr<IKxResStream> stream;
        EXPECT_EQ(m_view->CreateResource(kItem, kViewResource, 0, nullptr, stream.ResetForOutput()), Kx::KX_OK);
        if (!stream)
            return stream;
        uint32_t len = static_cast<uint32_t>(bytes.size());
        EXPECT_EQ(stream->Write(&len, bytes.data()), Kx::KX_OK);
        return stream;
    }

    TempFolder m_folder;
    Kx::Guid m_sid = TestId(1, 0x4c4f434b00000000ull);
    CKxPtr<CKxDatabase> m_real;
    CKxPtr<GatedDatabase> m_gated;
    CKxPtr<CKxLockedDatabase> m_view;
};

// A phone leaves while a client's read is inside its database: from the
// start of the close, every other call and every stream handed out is
// refused at once, where it queued for the lock and kept the close waiting
// behind it; the read inside finishes on the open connection, and the close
// goes through once it is out.
TEST_F(LockedDatabase, ACloseRefusesNewCallsAtOnceAndWaitsForTheCallInside)
{
    Open(kLongWaitMs);
    CKxPtr<IKxResStream> early = WrittenStream("copy");
    ASSERT_TRUE(early);
    const int records = Records();
    Gate inside;
    m_gated->holdRead = &inside;
    Kx::Result read = Kx::EKX_UNKNOWN_ERROR;
    CKxPtr<IKxVariant> name;
    std::thread reader([&] { read = m_view->GetProperty(kItem, Kx::kKeyName, name.ResetForOutput()); });
    const ::testing::AssertionResult held = inside.WaitArrived();
    EXPECT_TRUE(held) << "the read never reached the database";
    Kx::Result closed = Kx::EKX_UNKNOWN_ERROR;
    std::thread closer([&] { closed = m_view->Close(0); });
    EXPECT_TRUE(WaitUntil("the close to begin", [&] { return m_view->ClosingForTest(); }));

    CKxPtr<CKxGenObject> header(new CKxGenObject());
    EXPECT_EQ(m_view->ReadObjectHeader(kItem, header), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(m_view->WriteObject(MakeItem(TestId(3), m_sid, u"late"), 0), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(early->Flush(0), Kx::EKX_NOT_INITIALIZED);

    inside.Open();
    reader.join();
    closer.join();
    EXPECT_EQ(read, Kx::KX_OK) << "the read met a closed connection";
    EXPECT_TRUE(name);
    EXPECT_EQ(closed, Kx::KX_OK);
    EXPECT_EQ(m_view->GetProperty(kItem, Kx::kKeyName, name.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(early->Close(), Kx::KX_OK);
    EXPECT_EQ(Records(), records) << "a refused write landed";
}

// A transaction inside the database outlasts the close's wait, whether the
// view is closed directly or by the store that holds it: the close answers
// the timeout instead of success, the transaction goes on to its commit on
// the open connection, every other call is refused meanwhile, and a later
// close goes through.
TEST_F(LockedDatabase, ACloseThatOutlastsItsWaitAnswersTheTimeoutAndLeavesTheConnectionToTheCallInside)
{
    const struct {
        const char* name;
        bool throughStore;
    } cases[] = {{"the view closed", false}, {"its store closed", true}};
    uint64_t n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sid = TestId(++n, 0x4c4f434b00000000ull);
        Open(kShortWaitMs);
        const int records = Records();
        CKxPtr<CKxObjectStorageCache> store;
        if (c.throughStore) {
            store.Assign(new CKxObjectStorageCache());
            CKxPtr<IKxObject> owner = MakeItem(m_sid, Kx::Guid(), u"storage");
            ASSERT_EQ(store->Initialize(owner, m_sid, false, false, false), Kx::KX_OK);
            ASSERT_EQ(store->SetDatabase(static_cast<IKxDatabase*>(m_view.Get())), Kx::KX_OK);
        }
        Gate inside;
        m_gated->holdWrite = &inside;
        Kx::Result began = Kx::EKX_UNKNOWN_ERROR, wrote = Kx::EKX_UNKNOWN_ERROR, committed = Kx::EKX_UNKNOWN_ERROR;
        std::thread writer([&] {
            began = m_view->BeginTransaction();
            if (Kx::Failed(began))
                return;
            wrote = m_view->WriteObject(MakeItem(TestId(4), m_sid, u"inside"), 0);
            committed = m_view->CommitTransaction();
        });
        const ::testing::AssertionResult held = inside.WaitArrived();
        EXPECT_TRUE(held) << "the transaction never wrote";

        const Kx::Result closed = store ? store->Close() : m_view->Close(0);
        EXPECT_EQ(closed, Kx::EKX_FAILED_TIMEOUT) << "a close that did not happen answered " << std::hex << closed;
        CKxPtr<IKxVariant> name;
        EXPECT_EQ(m_view->GetProperty(kItem, Kx::kKeyName, name.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);

        inside.Open();
        writer.join();
        EXPECT_EQ(began, Kx::KX_OK);
        EXPECT_EQ(wrote, Kx::KX_OK);
        EXPECT_EQ(committed, Kx::KX_OK) << "the connection did not stay with the transaction inside";
        EXPECT_EQ(m_view->Close(0), Kx::KX_OK);
        EXPECT_EQ(m_view->GetProperty(kItem, Kx::kKeyName, name.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);
        EXPECT_EQ(Records(), records + 1);
    }
}

// An object read from the database ends its storage from within the read
// (its method, called back under the lock, closes the storage's view), with
// or without a transaction of the reading thread open: that close cannot
// wait for the read it runs in, and answers busy instead of freeing the
// connection the read goes on in. Every other thread is refused from then
// on; the close made once the read is out goes through, the transaction's
// lock included.
TEST_F(LockedDatabase, ACloseFromWithinACallOfItsOwnThreadAnswersBusyAndLeavesTheConnectionToThatCall)
{
    const struct {
        const char* name;
        bool inTransaction;
    } cases[] = {{"a read alone", false}, {"a read inside its thread's transaction", true}};
    uint64_t n = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sid = TestId(++n, 0x4c4f434b00000000ull);
        Open(kShortWaitMs);
        if (c.inTransaction) {
            ASSERT_EQ(m_view->BeginTransaction(), Kx::KX_OK);
        }
        Kx::Result closedInside = Kx::EKX_UNKNOWN_ERROR, other = Kx::EKX_UNKNOWN_ERROR;
        m_gated->insideRead = [&] {
            closedInside = m_view->Close(0);
            std::thread otherThread([&] {
                CKxPtr<CKxGenObject> header(new CKxGenObject());
                other = m_view->ReadObjectHeader(kItem, header);
            });
            otherThread.join();
        };
        CKxPtr<CKxGenObject> read(new CKxGenObject());
        EXPECT_EQ(m_view->ReadObject(kItem, read, nullptr), Kx::KX_OK) << "the read went on in a closed connection";
        Kx::Guid id;
        EXPECT_EQ(read->GetOid(&id), Kx::KX_OK);
        EXPECT_EQ(id, kItem);
        EXPECT_EQ(closedInside, Kx::EKX_BUSY) << std::hex << closedInside;
        EXPECT_EQ(other, Kx::EKX_NOT_INITIALIZED) << "another thread came in while a close was owed";
        EXPECT_TRUE(m_view->ClosingForTest());

        m_gated->insideRead = nullptr;
        EXPECT_EQ(m_view->Close(0), Kx::KX_OK);
        CKxPtr<CKxGenObject> header(new CKxGenObject());
        EXPECT_EQ(m_view->ReadObjectHeader(kItem, header), Kx::EKX_NOT_INITIALIZED);
        // Another thread has the lock at once: the close gave back the
        // transaction's.
        std::thread after([&] { other = m_view->Open(m_sid, nullptr, Kx::Db::kOpenResources, nullptr); });
        after.join();
        EXPECT_EQ(other, Kx::KX_OK) << std::hex << other;
        EXPECT_EQ(m_view->Close(0), Kx::KX_OK);
    }
}

// A close the database refuses leaves the connection open, and the view
// with it: the failure is answered, and the calls of every thread, the
// transaction of the closing thread and the streams handed out before go on,
// where the view counted a close that did not happen and refused them all on
// a connection still open. A close that goes through later closes it.
TEST_F(LockedDatabase, ACloseTheDatabaseRefusesLeavesTheViewOpen)
{
    Open(kShortWaitMs);
    const int records = Records();
    CKxPtr<IKxResStream> early = WrittenStream("kept");
    ASSERT_TRUE(early);
    ASSERT_EQ(m_view->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_view->WriteObject(MakeItem(TestId(10), m_sid, u"in the transaction"), 0), Kx::KX_OK);
    m_gated->closeAnswer.store(Kx::EKX_DATABASE_BUSY);
    EXPECT_EQ(m_view->Close(0), Kx::EKX_DATABASE_BUSY);
    EXPECT_FALSE(m_view->ClosingForTest());
    EXPECT_EQ(m_view->CommitTransaction(), Kx::KX_OK) << "the transaction was taken for closed";

    Kx::Result other = Kx::EKX_UNKNOWN_ERROR;
    CKxPtr<IKxVariant> name;
    std::thread reader([&] { other = m_view->GetProperty(kItem, Kx::kKeyName, name.ResetForOutput()); });
    reader.join();
    EXPECT_EQ(other, Kx::KX_OK) << std::hex << other;
    EXPECT_EQ(early->Flush(0), Kx::KX_OK) << "the stream answers for a close that did not happen";
    EXPECT_EQ(early->Close(), Kx::KX_OK);
    EXPECT_EQ(Records(), records + 1);

    m_gated->closeAnswer.store(Kx::KX_OK);
    EXPECT_EQ(m_view->Close(0), Kx::KX_OK);
    EXPECT_EQ(m_view->GetProperty(kItem, Kx::kKeyName, name.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);
}

// A call that came before a close queues for the lock behind a read
// inside; the close begins, outlasts its wait and answers the timeout, and
// the read ends. The queued call now has the lock ahead of the close still
// owed, and is refused then, instead of reaching the connection that the
// close left open only for the read inside.
TEST_F(LockedDatabase, ACallQueuedBeforeACloseIsRefusedWhenItHasTheLockAheadOfIt)
{
    Open(kLongWaitMs);
    const int records = Records();
    Gate inside;
    m_gated->holdRead = &inside;
    Kx::Result read = Kx::EKX_UNKNOWN_ERROR, queued = Kx::EKX_UNKNOWN_ERROR;
    CKxPtr<IKxVariant> name;
    std::thread reader([&] { read = m_view->GetProperty(kItem, Kx::kKeyName, name.ResetForOutput()); });
    const ::testing::AssertionResult held = inside.WaitArrived();
    EXPECT_TRUE(held) << "the read never reached the database";
    std::thread writer([&] { queued = m_view->WriteObject(MakeItem(TestId(12), m_sid, u"queued"), 0); });
    EXPECT_TRUE(WaitUntil("the write to queue for the lock", [&] { return m_view->WaitingForTest() == 1; }));
    // Only the close waits briefly; the queued write keeps its long wait.
    m_view->SetWaitForTest(kShortWaitMs);
    EXPECT_EQ(m_view->Close(0), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_EQ(m_view->WaitingForTest(), 1u) << "the queued write gave up";

    inside.Open();
    reader.join();
    writer.join();
    EXPECT_EQ(read, Kx::KX_OK);
    EXPECT_EQ(queued, Kx::EKX_NOT_INITIALIZED) << "a call queued before the close went on after it";
    EXPECT_EQ(Records(), records);
    EXPECT_EQ(m_view->Close(0), Kx::KX_OK);
}

// A stream handed out before a close answers for the connection that
// closed: once the view is opened again it stays refused, where its flush
// reached the new connection and wrote what the client had given up on.
TEST_F(LockedDatabase, AStreamHandedOutBeforeACloseStaysClosedAfterTheViewOpensAgain)
{
    Open(kLongWaitMs);
    CKxPtr<IKxResStream> early = WrittenStream("lost");
    ASSERT_TRUE(early);
    const int resources = Resources();
    ASSERT_EQ(m_view->Close(0), Kx::KX_OK);
    ASSERT_EQ(m_view->Open(m_sid, nullptr, Kx::Db::kOpenResources, nullptr), Kx::KX_OK);
    EXPECT_FALSE(m_view->ClosingForTest());

    EXPECT_EQ(early->Flush(0), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(early->Close(), Kx::KX_OK);
    EXPECT_EQ(Resources(), resources);
    // A stream of the connection opened again works.
    CKxPtr<IKxResStream> late = WrittenStream("kept");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->Flush(0), Kx::KX_OK);
    EXPECT_EQ(late->Close(), Kx::KX_OK);
    CKxPtr<IKxResStream> back;
    ASSERT_EQ(m_view->OpenResourceStream(kItem, kViewResource, 1, back.ResetForOutput()), Kx::KX_OK);
    char bytes[8] = {};
    uint32_t len = sizeof(bytes);
    ASSERT_EQ(back->Read(&len, bytes, 0), Kx::KX_OK);
    EXPECT_EQ(std::string(bytes, len), "kept");
    EXPECT_EQ(back->Close(), Kx::KX_OK);
    EXPECT_EQ(m_view->Close(0), Kx::KX_OK);
}

// A commit that throws between its begin and its end (an allocation that
// failed) rolls its transaction back on the way out: what it wrote is
// undone and the other threads get the lock, where the transaction kept it
// and every later call waited out its wait and failed.
TEST_F(LockedDatabase, ATransactionLeftByAnExceptionIsRolledBackAndLetsTheOtherThreadsIn)
{
    Open(kShortWaitMs);
    const int records = Records();
    Kx::Result left = Kx::KX_OK;
    std::thread owner([&] {
        left = Kx::Guard([&]() -> Kx::Result {
            CKxTransactionScope transaction(static_cast<IKxDatabase*>(m_view.Get()));
            Kx::CheckResult(transaction.Begin());
            Kx::CheckResult(m_view->WriteObject(MakeItem(TestId(5), m_sid, u"undone"), 0));
            throw Kx::EKX_NOT_ENOUGH_MEMORY;
        });
    });
    owner.join();
    EXPECT_EQ(left, Kx::EKX_NOT_ENOUGH_MEMORY);
    CKxPtr<IKxVariant> name;
    EXPECT_EQ(m_view->GetProperty(kItem, Kx::kKeyName, name.ResetForOutput()), Kx::KX_OK)
        << "the transaction left open kept the lock";
    EXPECT_EQ(m_view->Close(0), Kx::KX_OK);
    EXPECT_EQ(Records(), records) << "the write of the abandoned transaction was kept";
}

// A commit the database refuses, then a rollback it refuses: the view tries
// the rollback once more. Refused once, the retry undoes the transaction
// and the view serves on. Refused again, the transaction is still open in
// the connection, and the view gives the connection up instead of keeping
// its lock for good with the committing thread (a session's worker, which
// ends): the close rolls the transaction back, nothing of it is in the
// file, the file is free for another connection, and the other threads are
// answered at once, not initialised, where each waited out the lock and
// failed for as long as the engine ran. Another thread's write never lands
// in the transaction left open.
TEST_F(LockedDatabase, ACommitAndRollbackThatFailFreeTheOtherThreadsOnceTheRetriedRollbackFailsToo)
{
    const struct {
        const char* what;
        int refusals; // rollbacks the database refuses
        bool givenUp;
    } cases[] = {{"a rollback refused once", 1, false}, {"a rollback refused twice", 2, true}};
    uint64_t storage = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_sid = TestId(++storage, 0x4c4f434b00000000ull);
        Open(kShortWaitMs);
        const int records = Records();
        CKxPtr<IKxResStream> handed = WrittenStream("before");
        m_gated->commitAnswer.store(Kx::EKX_DATABASE_IOERR);
        m_gated->rollbackAnswer.store(Kx::EKX_DATABASE_IOERR);
        m_gated->rollbackRefusals.store(c.refusals);
        Kx::Result began = Kx::EKX_UNKNOWN_ERROR, wrote = Kx::EKX_UNKNOWN_ERROR;
        Kx::Result committed = Kx::EKX_UNKNOWN_ERROR, rolledBack = Kx::EKX_UNKNOWN_ERROR;
        // The committing thread ends before anyone else comes.
        std::thread owner([&] {
            CKxTransactionScope transaction(static_cast<IKxDatabase*>(m_view.Get()));
            began = transaction.Begin();
            if (Kx::Failed(began))
                return;
            wrote = m_view->WriteObject(MakeItem(TestId(8), m_sid, u"half written"), 0);
            committed = transaction.Commit();
            rolledBack = transaction.Rollback();
        });
        owner.join();
        EXPECT_EQ(began, Kx::KX_OK);
        EXPECT_EQ(wrote, Kx::KX_OK);
        EXPECT_EQ(committed, Kx::EKX_DATABASE_IOERR);
        EXPECT_EQ(rolledBack, c.givenUp ? Kx::EKX_DATABASE_IOERR : Kx::KX_OK);
        EXPECT_EQ(m_gated->rollbacks.load(), 2);
        EXPECT_EQ(Records(), records) << "the half-written transaction is in the file";
        // Another connection may write the file: no transaction holds it.
        EXPECT_EQ(SqliteWrite(MainFile(), "CREATE TABLE probe(x); DROP TABLE probe;"), "");

        Kx::Result later = Kx::EKX_UNKNOWN_ERROR, flushed = Kx::EKX_UNKNOWN_ERROR;
        std::thread other([&] {
            later = m_view->WriteObject(MakeItem(TestId(9), m_sid, u"later"), 0);
            flushed = handed->Flush(0);
        });
        other.join();
        EXPECT_EQ(m_view->TimeoutsForTest(), 0u) << "the other thread waited out a lock nobody gives back";
        EXPECT_EQ(later, c.givenUp ? Kx::EKX_NOT_INITIALIZED : Kx::KX_OK);
        EXPECT_EQ(flushed, c.givenUp ? Kx::EKX_NOT_INITIALIZED : Kx::KX_OK);
        EXPECT_EQ(m_view->Close(0), Kx::KX_OK);
        EXPECT_EQ(Records(), records + (c.givenUp ? 0 : 1)) << "the later write was lost, or landed in the transaction";
        handed.Release();
        m_view.Release();
        m_gated.Release();
        m_real.Release();
    }
}

// A child looks an object up while another thread's commit holds the
// database past the wait: the look-up answers the timeout after one wait for
// the lock, where ObjectExists alone answered false and the caller took the
// object for absent (and made a second one under its id, or skipped its
// delete), and where asking again after it waited out the lock a second
// time. With the database free, a stored object and a missing one are told
// apart.
TEST_F(LockedDatabase, ALookUpThatMeetsACommitPastTheWaitAnswersTheTimeoutNotAbsent)
{
    Open(kShortWaitMs);
    const Kx::Guid missing = TestId(6);
    EXPECT_EQ(Kx::Db::LookUpObject(View(), kItem), Kx::KX_OK);
    EXPECT_EQ(Kx::Db::LookUpObject(View(), missing), Kx::EKX_NOT_FOUND);

    Gate inside;
    m_gated->holdWrite = &inside;
    Kx::Result committed = Kx::EKX_UNKNOWN_ERROR;
    std::thread commit([&] {
        committed = m_view->BeginTransaction();
        if (Kx::Succeeded(committed))
            committed = m_view->WriteObject(MakeItem(TestId(7), m_sid, u"committed"), 0);
        if (Kx::Succeeded(committed))
            committed = m_view->CommitTransaction();
    });
    const ::testing::AssertionResult held = inside.WaitArrived();
    EXPECT_TRUE(held) << "the commit never wrote";
    for (const Kx::Guid& id : {kItem, missing}) {
        const uint64_t before = m_view->TimeoutsForTest();
        EXPECT_EQ(Kx::Db::LookUpObject(View(), id), Kx::EKX_FAILED_TIMEOUT);
        EXPECT_EQ(m_view->TimeoutsForTest() - before, 1u) << "the look-up waited out the lock more than once";
    }
    inside.Open();
    commit.join();
    EXPECT_EQ(committed, Kx::KX_OK);
    EXPECT_EQ(Kx::Db::LookUpObject(View(), missing), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_view->Close(0), Kx::KX_OK);
}

// An object called back under the database's lock calls into its store (it
// loads a sibling) while another thread's commit holds the store lock and
// waits for the database's: the two locks are taken in reverse order.
// Neither hangs: the commit's wait runs out and it answers the timeout,
// writing nothing and keeping its session, and the object's call then has
// the store lock and goes on. The commit made again writes the session.
// The two meet only when the object asks the store while the commit still
// waits, a window as long as the database's wait that a loaded machine may
// not fit the test's steps into: the commit then times out before the
// object asks, and the meeting is tried again with a wait twice as long.
TEST_F(LockedDatabase, LocksTakenInReverseOrderEndWithOneSidesTimeoutNotAHang)
{
    Open(kShortWaitMs);
    const int records = Records();
    CKxPtr<CKxObjectStorageCache> store(new CKxObjectStorageCache());
    CKxPtr<IKxObject> owner = MakeItem(m_sid, Kx::Guid(), u"storage");
    ASSERT_EQ(store->Initialize(owner, m_sid, false, false, false), Kx::KX_OK);
    ASSERT_EQ(store->SetDatabase(View()), Kx::KX_OK);
    CKxPtr<CountingAllocator> allocator(new CountingAllocator());
    ASSERT_EQ(store->SetAllocator(allocator), Kx::KX_OK);
    CKxPtr<IKxStorageSession> session;
    ASSERT_EQ(store->OpenManageSession(Kx::Guid(), session.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(session->AddObject(MakeItem(TestId(11), m_sid, u"committed"), 0), Kx::KX_OK);

    bool met = false;
    uint64_t waited = 0;
    for (uint32_t waitMs = kShortWaitMs; !met && waited + waitMs <= kLongWaitMs; waited += waitMs, waitMs *= 2) {
        SCOPED_TRACE("the database's wait " + std::to_string(waitMs) + " ms");
        m_view->SetWaitForTest(waitMs);
        Gate underLock;
        std::atomic<bool> commitWaited{false};
        Kx::Result loaded = Kx::EKX_UNKNOWN_ERROR, read = Kx::EKX_UNKNOWN_ERROR;
        m_gated->insideRead = [&] {
            if (!underLock.Pass())
                return;
            // The commit holds the store lock for as long as it waits for
            // the database's.
            commitWaited = m_view->WaitingForTest() == 1;
            CKxPtr<IKxObject> sibling;
            loaded = store->LoadObject(kItem, sibling.ResetForOutput());
        };
        std::thread child([&] {
            CKxPtr<CKxGenObject> target(new CKxGenObject());
            read = m_view->ReadObject(kItem, target, nullptr);
        });
        const ::testing::AssertionResult inside = underLock.WaitArrived();
        EXPECT_TRUE(inside) << "the child's read never reached the database";
        Kx::Result committed = Kx::EKX_UNKNOWN_ERROR;
        std::atomic<bool> commitEnded{false};
        std::thread commit([&] {
            committed = store->CommitSession(session, false);
            commitEnded = true;
        });
        EXPECT_TRUE(WaitUntil("the commit to wait for the database's lock",
                              [&] { return m_view->WaitingForTest() == 1 || commitEnded; }));
        underLock.Open();
        commit.join();
        child.join();
        EXPECT_EQ(committed, Kx::EKX_FAILED_TIMEOUT) << std::hex << committed;
        EXPECT_EQ(loaded, Kx::KX_OK) << std::hex << loaded;
        EXPECT_EQ(read, Kx::KX_OK) << std::hex << read;
        EXPECT_EQ(Records(), records) << "the commit went on without the lock";
        EXPECT_EQ(session->GetPendingCount(false), 1u) << "the commit that timed out let its session go";
        met = commitWaited;
    }
    EXPECT_TRUE(met) << "the child never asked the store while the commit waited for the database's lock";

    m_gated->insideRead = nullptr;
    EXPECT_EQ(store->CommitSession(session, true), Kx::KX_OK);
    EXPECT_EQ(Records(), records + 1);
    EXPECT_EQ(store->Close(), Kx::KX_OK);
}

} // namespace
