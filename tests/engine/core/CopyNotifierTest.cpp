// Copies and moves between storages through the engine: the copy notifier
// that turns a target's commit into the caller's copied, moved and progress
// reports, and CopyObjects from one storage on the engine's real database
// into another.

#include "EngineFixture.h"

#include "KxCopyNotifier.h"
#include "KxObjectList.h"
#include "KxStorageSession.h"
#include "KxTransfer.h"

#include <string>
#include <vector>

using namespace Kx;
using namespace KxTest;

namespace {

const Guid kTypeNote = Guid::FromString("{c0c0c0c0-0000-4000-8000-000000000001}");

// What the caller heard, in order ("copied 0", "moved -2146435068", ...).
class CallerSink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Result OnCommitAdded(int32_t r, IKxObject*) override { return Note("added", r); }
    Result OnCommitUpdated(int32_t r, IKxObject*) override { return Note("updated", r); }
    Result OnCommitDeleted(int32_t r, IKxObject*) override { return Note("deleted", r); }
    Result OnCommitRecovered(int32_t r, IKxObject*) override { return Note("recovered", r); }
    Result OnCommitCopied(int32_t r, Guid from, Guid) override
    {
        sources.push_back(from);
        return Note("copied", r);
    }
    Result OnCommitMoved(int32_t r, Guid from, Guid) override
    {
        sources.push_back(from);
        return Note("moved", r);
    }
    Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString*) override
    {
        progress.push_back({kind, value});
        return answer;
    }
    Result Note(const char* what, int32_t r)
    {
        heard.push_back(std::string(what) + " " + std::to_string(r));
        return answer;
    }
    std::vector<std::string> heard;
    std::vector<Guid> sources;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    Result answer = Kx::KX_OK;
};

// The source container's manager: keeps the ids it was asked to delete.
class SourceManager : public CKxSingleInterfaceT<IKxObjectManager> {
public:
    Result GetSupportedObjects(IKxObjectList**) override { return Kx::EKX_NOT_SUPPORTED; }
    Result AddObject(CKxManageContext*, IKxObject*, uint32_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Result UpdateObject(CKxManageContext*, IKxObject*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result DeleteObject(CKxManageContext* ctx, Guid id, uint32_t flags) override
    {
        EXPECT_EQ(ctx, nullptr); // at once
        EXPECT_EQ(flags, 0u);
        deleted.push_back(id);
        return Kx::KX_OK;
    }
    Result RecoverObject(CKxManageContext*, Guid) override { return Kx::EKX_NOT_SUPPORTED; }
    Result CopyObject(CKxManageContext*, Guid, IKxObject*, uint32_t, Guid*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result MoveObject(CKxManageContext*, Guid, IKxObject*, uint32_t, Guid*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result ManageObjectsBegin(uint32_t, CKxManageContext**) override { return Kx::EKX_NOT_SUPPORTED; }
    Result CommitChanges(CKxManageContext*, IKxObjectManagerNtf*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result ResetChanges(CKxManageContext*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result ManageObjectsEnd(CKxManageContext*) override { return Kx::EKX_NOT_SUPPORTED; }
    std::vector<Guid> deleted;
};

// A new object as a target's commit reports it: copied from `from` (none
// when null).
CKxPtr<IKxObject> Arrived(const Guid& from, const Guid& type = Transfer::kTypeAudio, uint32_t cls = kClassItem)
{
    CKxPtr<IKxObject> object(new EngineItem());
    EXPECT_EQ(object->SetOid(NewGuid()), Kx::KX_OK);
    EXPECT_EQ(object->SetClass(cls), Kx::KX_OK);
    EXPECT_EQ(object->SetType(type), Kx::KX_OK);
    if (!from.IsNull()) {
        CKxVariant v(from);
        EXPECT_EQ(object->SetPropertyImpl(kKeyOriginalOid, &v, kPropFlagsPublic), Kx::KX_OK);
    }
    return object;
}

CKxPtr<CKxCopyNotifier> Notifier(IKxObjectManager* source, IKxObjectManagerNtf* caller, IKxStorageSession* session,
                                 bool move, uint8_t base, uint8_t share, std::initializer_list<Guid> ids)
{
    CKxPtr<CKxCopyNotifier> n(new CKxCopyNotifier(source, caller, session, move, base, share));
    for (const Guid& id : ids)
        n->AddSourceId(id);
    return n;
}

// The notifier cancels every callback once the engine stops, a process-wide
// fact that the end of every engine sets: each test holds a live engine, so
// that an engine an earlier test ended does not cancel this one's callbacks.
class CopyNotifier : public ::testing::Test {
protected:
    CKxEngine m_running;
};

TEST_F(CopyNotifier, OverallProgressIsMappedIntoTheCallersWindowAndNeverGoesBack)
{
    struct Case {
        uint8_t base, share;
        std::vector<uint32_t> in, out;
    };
    const Case cases[] = {
        {20, 40, {50, 100}, {40, 60}},
        {90, 40, {50, 100}, {99}},  // never above 99, and 99 once
        {20, 40, {80, 30}, {52}},   // never back; held, not sent again
        {0, 100, {101, 33}, {99}},
        // A percentage the caller has is not sent again; the first is sent
        // even when it is the window's start.
        {20, 40, {0, 0, 1, 3, 10, 50}, {20, 21, 24, 40}},
        {0, 100, {10, 10, 10, 20, 20, 100}, {10, 20, 99}},
    };
    for (const Case& c : cases) {
        CKxPtr<CallerSink> caller(new CallerSink());
        CKxPtr<CKxCopyNotifier> n = Notifier(nullptr, caller, nullptr, false, c.base, c.share, {});
        for (uint32_t value : c.in)
            ASSERT_EQ(n->OnCommitItemProgress(1, value, nullptr), Kx::KX_OK);
        std::vector<uint32_t> got;
        for (const auto& [kind, value] : caller->progress)
            got.push_back(value);
        EXPECT_EQ(got, c.out) << int(c.base) << "+" << int(c.share);
    }
    // Other kinds pass unchanged; the caller's answer comes back.
    CKxPtr<CallerSink> caller(new CallerSink());
    caller->answer = Kx::EKX_CANCELLED;
    CKxPtr<CKxCopyNotifier> n = Notifier(nullptr, caller, nullptr, false, 20, 40, {});
    EXPECT_EQ(n->OnCommitItemProgress(3, 77, nullptr), Kx::EKX_CANCELLED);
    EXPECT_EQ(caller->progress, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 77}}));
}

TEST_F(CopyNotifier, NewObjectsAreReportedAsCopiesOfTheBatchOrAsAdded)
{
    const Guid source = NewGuid();
    CKxPtr<CallerSink> caller(new CallerSink());
    CKxPtr<CKxCopyNotifier> n = Notifier(nullptr, caller, nullptr, false, 0, 100, {source});
    EXPECT_EQ(n->OnCommitAdded(0, Arrived(source)), Kx::KX_OK);
    EXPECT_EQ(n->OnCommitAdded(0, Arrived(Guid())), Kx::KX_OK);     // no copied-from id
    EXPECT_EQ(n->OnCommitAdded(0, Arrived(NewGuid())), Kx::KX_OK);  // not of this batch
    EXPECT_EQ(caller->heard, (std::vector<std::string>{"copied 0", "added 0", "added 0"}));
    EXPECT_EQ(caller->sources, std::vector<Guid>{source});
}

TEST_F(CopyNotifier, AMoveDeletesItsSourcesOnlyOnceTheCommitSucceeded)
{
    const Guid audio = NewGuid(), note = NewGuid(), failed = NewGuid();
    CKxPtr<SourceManager> manager(new SourceManager());
    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    // The caller's own commit holds the moves as pending entries.
    for (const Guid& id : {audio, note, failed})
        ASSERT_EQ(session->MoveObject(id, nullptr, 0, Guid()), Kx::KX_OK);
    const size_t pending = session->Operations().size();
    CKxPtr<CallerSink> caller(new CallerSink());
    CKxPtr<CKxCopyNotifier> n = Notifier(manager, caller, session, true, 0, 100, {audio, note, failed});

    EXPECT_EQ(n->OnCommitAdded(0, Arrived(audio)), Kx::KX_OK);
    EXPECT_EQ(n->OnCommitAdded(0, Arrived(note, kTypeNote)), Kx::KX_OK);
    EXPECT_EQ(n->OnCommitAdded(Kx::EKX_FAILED, Arrived(failed)), Kx::KX_OK);
    // Only the failure is known yet, and recorded on its pending entry.
    EXPECT_EQ(caller->heard, std::vector<std::string>{"moved " + std::to_string(Kx::EKX_FAILED)});
    EXPECT_TRUE(manager->deleted.empty());
    int32_t recorded = 0;
    for (const auto& item : session->Operations())
        if (item->ObjectId() == failed)
            recorded = item->Result();
    EXPECT_EQ(recorded, Kx::EKX_FAILED);

    n->Finish(Kx::KX_OK);
    // The audio item went at once through its container, the other is
    // queued into the source storage's session.
    EXPECT_EQ(manager->deleted, std::vector<Guid>{audio});
    ASSERT_EQ(session->Operations().size(), pending + 1);
    EXPECT_EQ(session->Operations().back()->Kind(), kOperDelete);
    EXPECT_EQ(session->Operations().back()->ObjectId(), note);
    EXPECT_EQ(session->Operations().back()->Flags(), kOperFlagsMovedSource);
    EXPECT_EQ(caller->heard.size(), 3u);
}

// A commit may tell a copy's success and then, when the store could not
// write it, its failure: that source stays although the commit succeeded.
TEST_F(CopyNotifier, AMoveWhoseCopyIsLaterReportedUnstoredKeepsItsSource)
{
    const Guid kept = NewGuid(), gone = NewGuid();
    CKxPtr<SourceManager> manager(new SourceManager());
    CKxPtr<CallerSink> caller(new CallerSink());
    CKxPtr<CKxCopyNotifier> n = Notifier(manager, caller, nullptr, true, 0, 100, {kept, gone});
    CKxPtr<IKxObject> unstored = Arrived(kept);
    EXPECT_EQ(n->OnCommitAdded(0, unstored), Kx::KX_OK);
    EXPECT_EQ(n->OnCommitAdded(0, Arrived(gone)), Kx::KX_OK);
    EXPECT_EQ(n->OnCommitAdded(Kx::EKX_DATABASE_ERROR, unstored), Kx::KX_OK);
    n->Finish(Kx::KX_OK);
    EXPECT_EQ(manager->deleted, std::vector<Guid>{gone});
    EXPECT_EQ(caller->heard, (std::vector<std::string>{"moved " + std::to_string(Kx::EKX_DATABASE_ERROR), "moved 0"}));
}

TEST_F(CopyNotifier, MovesWithoutCallerSessionOrASucceededCommit)
{
    const Guid a = NewGuid(), b = NewGuid();
    {
        // No caller: the sources still go.
        CKxPtr<SourceManager> manager(new SourceManager());
        CKxPtr<CKxCopyNotifier> n = Notifier(manager, nullptr, nullptr, true, 0, 100, {a, b});
        EXPECT_EQ(n->OnCommitAdded(0, Arrived(a)), Kx::KX_OK);
        // Not a media item and no session: the source manager deletes it.
        EXPECT_EQ(n->OnCommitAdded(0, Arrived(b, kTypeNote)), Kx::KX_OK);
        n->Finish(Kx::KX_OK);
        EXPECT_EQ(manager->deleted, (std::vector<Guid>{a, b}));
    }
    {
        // Neither manager nor session: refused, the source stays.
        CKxPtr<CallerSink> caller(new CallerSink());
        CKxPtr<CKxCopyNotifier> n = Notifier(nullptr, caller, nullptr, true, 0, 100, {a});
        EXPECT_EQ(n->OnCommitAdded(0, Arrived(a)), Kx::KX_OK);
        n->Finish(Kx::KX_OK);
        EXPECT_EQ(caller->heard, std::vector<std::string>{"moved " + std::to_string(Kx::EKX_INVALID_PARAMETER)});
    }
    {
        // A commit cut short deletes nothing and says why.
        CKxPtr<SourceManager> manager(new SourceManager());
        CKxPtr<CallerSink> caller(new CallerSink());
        CKxPtr<CKxCopyNotifier> n = Notifier(manager, caller, nullptr, true, 0, 100, {a});
        EXPECT_EQ(n->OnCommitAdded(0, Arrived(a)), Kx::KX_OK);
        n->Finish(Kx::EKX_CANCELLED);
        EXPECT_TRUE(manager->deleted.empty());
        EXPECT_EQ(caller->heard, std::vector<std::string>{"moved " + std::to_string(Kx::EKX_CANCELLED)});
    }
}

TEST_F(CopyNotifier, AStoppingEngineCancelsEveryCallback)
{
    CKxPtr<CallerSink> caller(new CallerSink());
    CKxPtr<CKxCopyNotifier> n = Notifier(nullptr, caller, nullptr, false, 0, 100, {});
    {
        CKxEngine stopped;
        ASSERT_EQ(stopped.Stop(), Kx::KX_OK);
        EXPECT_EQ(n->OnCommitAdded(0, Arrived(Guid())), Kx::EKX_CANCELLED);
        EXPECT_EQ(n->OnCommitItemProgress(1, 10, nullptr), Kx::EKX_CANCELLED);
    }
    CKxEngine fresh; // a new engine clears the process-wide flag
    EXPECT_EQ(n->OnCommitItemProgress(1, 10, nullptr), Kx::KX_OK);
    EXPECT_TRUE(caller->heard.empty());
}

// CopyObjects between two storages on the engine's real database.
class CopyObjectsTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_from = AddDbStorage(m_fromId);
        m_to = AddDbStorage(m_toId);
        ASSERT_EQ(m_from->AddItems({{m_items[0], u"first"}, {m_items[1], u"second"}}, kTypeNote), Kx::KX_OK);
    }
    CKxPtr<IKxObjectList> Sources()
    {
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        for (const Guid& id : m_items) {
            CKxPtr<IKxObject> object;
            EXPECT_EQ(m_engine->FindObject(m_fromId, id, object.ResetForOutput()), Kx::KX_OK);
            EXPECT_EQ(list->Add(object.Get()), Kx::KX_OK);
        }
        CKxPtr<IKxObjectList> out;
        EXPECT_EQ(out.QueryFrom(static_cast<IKxObjectList*>(list.Get())), Kx::KX_OK);
        return out;
    }
    Guid m_fromId = NewGuid(), m_toId = NewGuid();
    Guid m_items[2] = {NewGuid(), NewGuid()};
    EngineDbStorage* m_from = nullptr;
    EngineDbStorage* m_to = nullptr;
};

TEST_F(CopyObjectsTest, CopiesAreReportedAndTheProgressBaseMovesOnByTheShare)
{
    CKxPtr<CallerSink> caller(new CallerSink());
    uint8_t progress = 20;
    ASSERT_EQ(m_engine->CopyObjects(0, static_cast<IKxObject*>(m_from), static_cast<IKxObject*>(m_to), Sources(),
                                    caller, nullptr, false, &progress, 40),
              Kx::KX_OK);
    EXPECT_EQ(progress, 60);
    EXPECT_EQ(caller->heard, (std::vector<std::string>{"copied 0", "copied 0"}));
    EXPECT_EQ(caller->sources, (std::vector<Guid>{m_items[0], m_items[1]}));
    for (const auto& [kind, value] : caller->progress) {
        if (kind == 1) {
            EXPECT_GE(value, 20u);
            EXPECT_LE(value, 60u);
        }
    }
    // A target without an object manager: nothing happens.
    CKxPtr<IKxObject> item;
    ASSERT_EQ(m_engine->FindObject(m_fromId, m_items[0], item.ResetForOutput()), Kx::KX_OK);
    progress = 20;
    EXPECT_EQ(m_engine->CopyObjects(0, nullptr, item, Sources(), caller, nullptr, false, &progress, 40),
              Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(progress, 20);
}

// A target storage that refuses to take one given object, as a storage
// refuses an object it cannot hold.
class RefusingStorage : public EngineDbStorage {
public:
    Result AddObject(CKxManageContext* ctx, IKxObject* object, uint32_t flags) override
    {
        Guid id;
        if (object && Succeeded(object->GetOid(&id)) && id == refused)
            return Kx::EKX_NOT_SUPPORTED_TYPE;
        return EngineDbStorage::AddObject(ctx, object, flags);
    }
    Guid refused;
};

TEST_F(CopyObjectsTest, ARefusedAddIsTheAnswerAndEverySourceNotCopiedIsReported)
{
    // Three sources; the target refuses the second.
    const Guid third = NewGuid();
    ASSERT_EQ(m_from->AddItems({{third, u"third"}}, kTypeNote), Kx::KX_OK);
    // The store gives each added object an id of its own: every run takes
    // the sources afresh.
    const auto sourcesOfThree = [&] {
        CKxPtr<IKxObjectList> sources = Sources();
        CKxPtr<IKxObject> last;
        EXPECT_EQ(m_engine->FindObject(m_fromId, third, last.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(sources->Add(last.Get()), Kx::KX_OK);
        return sources;
    };
    const Guid targetId = NewGuid();
    RefusingStorage* target = AddDbStorage<RefusingStorage>(targetId);
    target->refused = m_items[1];

    struct Row {
        const char* what;
        bool move;
    };
    for (const Row& row : {Row{"copy", false}, Row{"move", true}}) {
        SCOPED_TRACE(row.what);
        CKxPtr<CallerSink> caller(new CallerSink());
        uint8_t progress = 20;
        CKxPtr<IKxStorageSession> session;
        ASSERT_EQ(m_from->Store()->OpenManageSession(Guid(), session.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(m_engine->CopyObjects(0, static_cast<IKxObject*>(m_from), static_cast<IKxObject*>(target),
                                        sourcesOfThree(), caller, session, row.move, &progress, 40),
                  Kx::EKX_NOT_SUPPORTED_TYPE);
        EXPECT_EQ(m_from->Store()->CloseSession(session), Kx::KX_OK);
        // The first was copied; the refused one and the one never tried are
        // each reported with why they were not.
        const std::string verb = row.move ? "moved " : "copied ";
        EXPECT_EQ(caller->heard,
                  (std::vector<std::string>{verb + "0", verb + std::to_string(int32_t{Kx::EKX_NOT_SUPPORTED_TYPE}),
                                            verb + std::to_string(int32_t{Kx::EKX_CANCELLED})}));
        EXPECT_EQ(caller->sources, (std::vector<Guid>{m_items[0], m_items[1], third}));
        EXPECT_EQ(progress, 20) << "a batch cut short does not move the caller's progress on";
    }
    // The move deleted none of the sources it did not copy.
    for (const Guid& kept : {m_items[1], third}) {
        CKxPtr<IKxObject> source;
        EXPECT_EQ(m_engine->FindObject(m_fromId, kept, source.ResetForOutput()), Kx::KX_OK);
    }
}

TEST_F(CopyObjectsTest, AddingToAContainerGivesTheNewIdAndKeepsTheObjectsOwn)
{
    CKxPtr<IKxObject> item;
    ASSERT_EQ(m_engine->FindObject(m_fromId, m_items[0], item.ResetForOutput()), Kx::KX_OK);
    Guid newId;
    ASSERT_EQ(m_engine->AddObjectToContainer(0, static_cast<IKxObject*>(m_to), item, &newId, nullptr, false),
              Kx::KX_OK);
    EXPECT_FALSE(newId.IsNull());
    EXPECT_NE(newId, m_items[0]);
    Guid oid, sid;
    ASSERT_EQ(item->GetOid(&oid), Kx::KX_OK);
    ASSERT_EQ(item->GetSid(&sid), Kx::KX_OK);
    EXPECT_EQ(oid, m_items[0]);
    EXPECT_EQ(sid, m_fromId);
    CKxPtr<IKxObject> copy;
    EXPECT_EQ(m_engine->FindObject(m_toId, newId, copy.ResetForOutput()), Kx::KX_OK);
}

} // namespace
