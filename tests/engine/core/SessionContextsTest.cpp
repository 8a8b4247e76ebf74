// The session's enumeration, search and change-log contexts and its object
// set, over the real pipes of an in-process engine whose storage keeps its
// objects in a real SQLite database.

#include "SessionCommands.h"

#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxObjectNtf.h"
#include "KxObjectStorageStatic.h"
#include "KxPropInfo.h"
#include "KxRuleList.h"
#include "KxSqliteTool.h"
#include "KxTestWait.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>

using namespace Kx;

namespace {

const Guid kContextsType = Guid::FromString("{c0c0c0c0-0000-4000-8000-000000000001}");
const Guid kFormat = Guid::FromString("{c0c0c0c0-0000-4000-8000-000000000002}");
// The refresh test looks for this text in the database, so it must differ from the names SetUp
// gives the items.
constexpr const char16_t* kRefreshedName = u"renamed by its refresh";

// Holds a command of its session's listener until a test lets it go.
class Gate {
public:
    // Marks the gate as entered before waiting, so Entered is true while the command is still
    // held. An Open that came first lets the wait through at once, because the predicate is
    // checked before sleeping. Nothing sets m_open back, so a gate holds commands up to its first
    // Open and none after it.
    void Wait()
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(g, [&] { return m_open; });
    }
    bool Entered()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_entered;
    }
    // The flag changes under the lock, so a waiter cannot miss it between checking the predicate
    // and going to sleep.
    void Open()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

constexpr uint32_t kGatedCode = 0x9100;

// An item whose refresh keeps the flags it was given and renames it, and
// whose own command kGatedCode waits at `gate`.
class RefreshingItem : public KxTest::EngineItem {
public:
    // The rename is a change that can be found in the database, which is how a test sees whether
    // the refreshed object was written there.
    Result Refresh(uint32_t flags) override
    {
        lastRefresh = flags;
        return SetName(kRefreshedName);
    }
    Result ExecuteCommandImpl(PropKey command, IKxParamList* params) override
    {
        // Without a gate the code is passed on like every other command, so tests that set none
        // see the plain item's answer.
        if (command.number != kGatedCode || !gate)
            return KxTest::EngineItem::ExecuteCommandImpl(command, params);
        // The gate is read a second time here, so it must not be cleared while a gated command may
        // be on its way. The test clears it after both the gated call and the close have returned.
        gate.load()->Wait();
        return Kx::KX_OK;
    }
    // Static because the storage makes the items itself and the tests hold no pointer to them. All
    // items share these two, and both are atomic as the engine's threads and the test's thread use
    // them at once.
    static inline std::atomic<uint32_t> lastRefresh{0};
    static inline std::atomic<Gate*> gate{nullptr};
};

// Counts how often each kind of context is ended, and keeps the last
// enumeration receiver it was given.
class CountingStorage : public KxTest::EngineDbStorage {
public:
    // Puts RefreshingItem in the place of the base's items, so that the objects opened through a
    // session have the recording refresh and the gated command.
    CKxPtr<IKxObject> NewItem() override { return CKxPtr<IKxObject>(new RefreshingItem()); }
    Result EnumObjectsBegin(uint32_t options, IKxObjectEnumeratorNtf* receiver, IKxParamList* params,
                            CKxEnumContext** ctx) override
    {
        {
            // The begin runs on an engine thread while a test may be calling Receiver, hence the
            // lock. Keeping the receiver in a CKxPtr lets it outlive its context, so a test can
            // still call it after the end and see it refuse.
            std::lock_guard<std::mutex> g(lock);
            this->receiver = receiver;
        }
        return KxTest::EngineDbStorage::EnumObjectsBegin(options, receiver, params, ctx);
    }
    // The container hands out no lists; this storage makes them from the
    // walk's next objects.
    Result EnumObjectsNextN(CKxEnumContext* ctx, uint32_t count, IKxObjectList** out) override
    {
        // Any failure of EnumObjectsNext, the end of the walk included, closes the list without
        // failing the call: with 2 asked and one object left, the list holds one. With none left
        // it is empty and still a success. A failed Add, by contrast, is returned.
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<IKxObject> object;
            if (Failed(EnumObjectsNext(ctx, object.ResetForOutput())))
                break;
            const Result added = list->Add(object.Get());
            if (Failed(added))
                return added;
        }
        // Gives the caller a reference of its own; the local one goes when `list` leaves scope.
        return list->QueryInterface(IID_IKxObjectList, reinterpret_cast<void**>(out));
    }
    Result EnumObjectsEnd(CKxEnumContext* ctx) override
    {
        // Counted before the base is called and whatever it answers, so the three counters show
        // how often an end reached the storage, not how often it succeeded. Tests compare them
        // with exactly 0 or 1.
        ++enumerationsEnded;
        return KxTest::EngineDbStorage::EnumObjectsEnd(ctx);
    }
    Result SearchObjectsEnd(CKxSearchContext* ctx) override
    {
        ++searchesEnded;
        return KxTest::EngineDbStorage::SearchObjectsEnd(ctx);
    }
    Result EnumChangeLogEnd(CKxChangeLogContext* ctx, uint64_t* anchor) override
    {
        ++changeLogsEnded;
        return KxTest::EngineDbStorage::EnumChangeLogEnd(ctx, anchor);
    }
    // Hands out a counted pointer copied under the lock, so the caller's stays valid when a later
    // begin replaces the stored one.
    CKxPtr<IKxObjectEnumeratorNtf> Receiver()
    {
        std::lock_guard<std::mutex> g(lock);
        return receiver;
    }

    std::atomic<int> enumerationsEnded{0}, searchesEnded{0}, changeLogsEnded{0};

private:
    std::mutex lock;
    CKxPtr<IKxObjectEnumeratorNtf> receiver;
};

class PlainStore : public CKxObjectStorageStatic {
public:
    using CKxObjectStorageStatic::AddStaticObject;
};

using namespace KxTest;

// Param would leave the variant's type to its constructor; an anchor has to travel as a date and
// time, so the type is set outright. The value is cast because the setter takes the signed form of
// the same 64 bits.
Fill Time(uint64_t value)
{
    return [value](CKxCommand* c) {
        CKxVariant v;
        ASSERT_EQ(v.SetDateTimeValue(static_cast<int64_t>(value)), Kx::KX_OK);
        ASSERT_EQ(c->SetParam(Cmd::kParamTime, &v), Kx::KX_OK);
    };
}

Fill Key(PropKey key)
{
    return [key](CKxCommand* c) {
        CKxVariant v;
        ASSERT_EQ(v.SetPropKey(key), Kx::KX_OK);
        ASSERT_EQ(c->SetParam(Cmd::kParamPropKey, &v), Kx::KX_OK);
    };
}

class SessionContextsTest : public SessionTest {
protected:
    // Adds the storage and its three items before the session connects. The client is left
    // unsubscribed: a test that expects notifications must call SubscribeNotifications before the
    // command that causes them.
    void SetUp() override
    {
        EngineTest::SetUp();
        m_storage = AddDbStorage<CountingStorage>(m_storageId);
        // Items 0 and 2 have names that differ only in case, so a search for "blue" has two hits
        // and one for "red" has a single hit, item 1. Several tests below count on this.
        ASSERT_EQ(m_storage->AddItems({{m_items[0], u"Blue"}, {m_items[1], u"red"}, {m_items[2], u"blue"}}, kContextsType),
                  Kx::KX_OK);
        ConnectSession();
    }
    // The storage object is found in the tree, its items in the storage.
    Fill Storage() const { return Param(Cmd::kParamStorageId, m_treeId); }
    Fill ItemStorage() const { return Param(Cmd::kParamStorageId, m_storageId); }
    Fill Object(const Guid& id) const { return Param(Cmd::kParamObjectId, id); }

    // The header value is sent as the command's object handle, and the notifications of this
    // enumeration carry it back, which lets a client tell which of its objects they are for.
    CKxPtr<CKxCommand> BeginEnumeration(uint32_t flags, bool notify, uint32_t header = 0)
    {
        return Send({Cmd::kSetEnumerator, Cmd::Enumerator::kBegin},
                    {Storage(), Object(m_storageId), UInt32(Cmd::kParamFlags, flags), Param(Cmd::kParamNotify, notify)},
                    header);
    }
    // Searches by a single rule on the name, sent as an object record. A refused begin is reported
    // here but does not stop the test, so a caller that relies on the handle checks it for zero.
    uint64_t BeginSearch(const char16_t* name)
    {
        CKxPtr<CKxRuleList> rules(new CKxRuleList());
        EXPECT_EQ(rules->SetOperator(1), Kx::KX_OK);
        CKxPtr<CKxVariant> value(new CKxVariant());
        EXPECT_EQ(value->SetText(name), Kx::KX_OK);
        EXPECT_EQ(rules->AddRule(1, kKeyName, value), Kx::KX_OK);
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetSearch, Cmd::Search::kBegin},
                                        {Storage(), Object(m_storageId), [&](CKxCommand* c) {
                                             // The rule list is captured by reference. That holds
                                             // because Send runs its fillers before it returns,
                                             // while `rules` is still in scope.
                                             CKxVariant record;
                                             // The class code 16 is also the one the list records
                                             // in replies are expected to have in the tests below.
                                             ASSERT_EQ(record.SetObjectRecord(16, IID_IKxRuleList,
                                                                              static_cast<IKxRuleList*>(rules.Get())),
                                                       Kx::KX_OK);
                                             ASSERT_EQ(c->SetParam(Cmd::kParamRuleList, &record), Kx::KX_OK);
                                         }});
        EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
        return KxTest::UInt64Param(reply.Get(), Cmd::kParamContextHandle);
    }
    // A change log from `anchor`; its count in *count.
    uint64_t BeginChangeLog(uint64_t anchor, uint32_t* count)
    {
        // The null parent id has to be sent although it names no object: a begin without the
        // parameter is refused, as the table of failures below checks.
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetChangeLog, Cmd::ChangeLog::kBegin},
                                        {Storage(), Object(m_storageId), Time(anchor),
                                         Param(Cmd::kParamParentId, GUID_NULL)});
        EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
        *count = KxTest::UInt32Param(reply.Get(), Cmd::kParamCount);
        return KxTest::UInt64Param(reply.Get(), Cmd::kParamContextHandle);
    }
    // The new handle comes back in the reply's header, not as a parameter. It is what later
    // commands for the object pass to Send as `handle`.
    uint32_t Open(const Guid& storageId, const Guid& objectId)
    {
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject},
                                        {Param(Cmd::kParamStorageId, storageId), Object(objectId)});
        EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
        return reply->GetObjectHandle();
    }
    // The storage's database lies in the product folder under the storage's id. Tests read it, and
    // one damages it, with a tool that bypasses the engine.
    std::string DatabaseFile() const { return (m_home.ProductFolder() / FormatObjectIdUtf8(m_storageId)).string(); }

    // New ids for every test give each its own database file name and keep its objects apart from
    // those of other tests.
    Guid m_storageId = NewGuid();
    Guid m_items[3] = {NewGuid(), NewGuid(), NewGuid()};
    CountingStorage* m_storage = nullptr;
};

TEST_F(SessionContextsTest, EnumerationReportsWhileItsBeginIsOutstanding)
{
    // Has to come before the begin: the notifications checked below are sent while the begin is
    // still running.
    ASSERT_EQ(m_session.SubscribeNotifications(), Kx::KX_OK);
    CKxPtr<CKxCommand> begun = BeginEnumeration(kEnumOptDeliverResults | kEnumOptNoFirstPass, true, 7);
    ASSERT_EQ(begun->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(KxTest::UInt32Param(begun.Get(), Cmd::kParamCount), 3u);
    const uint64_t handle = KxTest::UInt64Param(begun.Get(), Cmd::kParamContextHandle);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(begun->FindParam(Cmd::kParamStorageId), nullptr); // only the outputs come back

    // Synchronous notifications: all of them were answered before the reply.
    int progress = 0, results = 0;
    for (const auto& n : m_session.Received()) {
        EXPECT_EQ(n.key.commandSet, Cmd::kSetEnumerator);
        EXPECT_EQ(n.handle, 7u); // the client object that began it
        EXPECT_EQ(n.callMode, kCmdSynchronous);
        progress += n.key.code == Cmd::Enumerator::kNtfProgress;
        if (n.key.code == Cmd::Enumerator::kNtfResult) {
            ++results;
            EXPECT_TRUE(n.hasRecord);
        }
    }
    // How many progress reports come is left open, at least one is required. The results are
    // exact, one for each of the three items.
    EXPECT_GE(progress, 1);
    EXPECT_EQ(results, 3);

    // The results, one at a time and as a list.
    CKxPtr<CKxCommand> at = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt},
                                 {Handle(handle), UInt32(Cmd::kParamPosition, 1)});
    ASSERT_EQ(at->GetStatus(), Kx::KX_OK);
    const Guid second = RecordOid(at.Get());
    // The order of the walk is not fixed, so the object at position 1 can be any of the three
    // items; the test asks only that it is one of them.
    EXPECT_NE(std::find(std::begin(m_items), std::end(m_items), second), std::end(m_items));
    CKxPtr<CKxCommand> list = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextList},
                                   {Handle(handle), UInt32(Cmd::kParamCount, 2)});
    ASSERT_EQ(list->GetStatus(), Kx::KX_OK);
    CKxPtr<CKxObjectList> objects(new CKxObjectList());
    // Checks that the list loads and has the right class code. How many objects it holds is left
    // open here.
    EXPECT_EQ(LoadRecord(list.Get(), Cmd::kParamObjectList, static_cast<IKxObjectList*>(objects.Get())), 16u);
    EXPECT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kSetPosition}, {Handle(handle), UInt32(Cmd::kParamPosition, 0)})
                  ->GetStatus(),
              Kx::KX_OK);
    EXPECT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kReset}, {Handle(handle)})->GetStatus(), Kx::KX_OK);

    EXPECT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kEnd}, {Handle(handle)})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(m_storage->enumerationsEnded, 1);
    // The first end removed the handle, so a second one finds nothing. Ending a context twice is
    // answered as an unknown handle.
    EXPECT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kEnd}, {Handle(handle)})->GetStatus(), Kx::EKX_NOT_FOUND);
    // Its receiver was let go with it.
    const size_t seen = m_session.Received().size();
    // The storage double still holds the receiver, so the object is alive and can be called, but
    // its way to the session is cut. The call must be refused, and the count below shows that
    // nothing reached the client either.
    EXPECT_EQ(m_storage->Receiver()->OnEnumProgress(5), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(m_session.Received().size(), seen);

    // Without notifications the count and handle come just the same.
    CKxPtr<CKxCommand> quiet = BeginEnumeration(kEnumOptNoFirstPass, false);
    EXPECT_EQ(quiet->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(KxTest::UInt32Param(quiet.Get(), Cmd::kParamCount), 3u);
    // A larger handle for the later context means that a stale handle of the ended one cannot
    // reach it by accident.
    EXPECT_GT(KxTest::UInt64Param(quiet.Get(), Cmd::kParamContextHandle), handle); // never reused
    EXPECT_EQ(m_session.Received().size(), seen);
}

TEST_F(SessionContextsTest, AClientAnsweringCancelledEndsTheEnumeration)
{
    ASSERT_EQ(m_session.SubscribeNotifications(), Kx::KX_OK);
    // From here on the client answers each notification with this result. The begin waits for
    // those answers, takes the first refusal as its own status and returns no context handle.
    m_session.answer.store(Kx::EKX_CANCELLED);
    CKxPtr<CKxCommand> begun = BeginEnumeration(kEnumOptDeliverResults | kEnumOptNoFirstPass, true);
    EXPECT_EQ(begun->GetStatus(), Kx::EKX_CANCELLED);
    EXPECT_EQ(begun->FindParam(Cmd::kParamContextHandle), nullptr);
    EXPECT_FALSE(m_session.Received().empty());
    // No context was recorded: nothing to end when the session goes.
    EXPECT_EQ(CloseSession(m_sessionId), Kx::KX_OK);
    // The counter rises with each end that reaches the storage, so 0 after the close shows that
    // the session had no context left to end.
    EXPECT_EQ(m_storage->enumerationsEnded, 0);
}

TEST_F(SessionContextsTest, SearchWalksItsHitsAndStartsAgainAfterReset)
{
    const uint64_t handle = BeginSearch(u"blue"); // equal, ASCII case ignored
    ASSERT_NE(handle, 0u);
    const KxCmdId next{Cmd::kSetSearch, Cmd::Search::kNext};
    std::vector<Guid> hits;
    for (int i = 0; i < 2; ++i) {
        CKxPtr<CKxCommand> hit = Send(next, {Handle(handle)});
        ASSERT_EQ(hit->GetStatus(), Kx::KX_OK);
        hits.push_back(RecordOid(hit.Get()));
    }
    // Neither the order of the hits nor that of the random ids is known, so both sides are sorted
    // before they are compared.
    std::sort(hits.begin(), hits.end());
    std::vector<Guid> expected{m_items[0], m_items[2]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hits, expected);
    CKxPtr<CKxCommand> past = Send(next, {Handle(handle)});
    // The end of the walk has a status of its own and carries no object. It does not end the
    // context: the same handle is reset next and delivers a hit again.
    EXPECT_EQ(past->GetStatus(), Kx::EKX_ALL_LISTED);
    EXPECT_EQ(past->FindParam(Cmd::kParamObject), nullptr);
    EXPECT_EQ(Send({Cmd::kSetSearch, Cmd::Search::kReset}, {Handle(handle)})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(Send(next, {Handle(handle)})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(Send({Cmd::kSetSearch, Cmd::Search::kEnd}, {Handle(handle)})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(Send(next, {Handle(handle)})->GetStatus(), Kx::EKX_NOT_FOUND);
    // The end reached the storage once, and the kNext refused after it added nothing to the count.
    EXPECT_EQ(m_storage->searchesEnded, 1);
}

TEST_F(SessionContextsTest, ChangeLogListsTheChangesAndHandsBackItsAnchor)
{
    // Changes are listed once the second they were written in has ended.
    uint32_t count = 0;
    uint64_t handle = 0;
    // The count is given by the begin, so each try begins a new log after ending the one before.
    // When the wait succeeds, exactly one log is open, and its handle and count are the ones used
    // below.
    ASSERT_TRUE(KxTest::WaitUntil("the three additions in the change log", [&] {
        if (handle) {
            EXPECT_EQ(Send({Cmd::kSetChangeLog, Cmd::ChangeLog::kEnd}, {Handle(handle)})->GetStatus(), Kx::KX_OK);
        }
        handle = BeginChangeLog(0, &count);
        return count >= 3;
    }));
    uint64_t last = 0;
    // Reads the log to its last entry, because the walk's own anchor is compared with the time of
    // that entry. Stopping early would leave `last` at an older time.
    for (uint32_t i = 0; i < count; ++i) {
        CKxPtr<CKxCommand> entry = Send({Cmd::kSetChangeLog, Cmd::ChangeLog::kNext}, {Handle(handle)});
        ASSERT_EQ(entry->GetStatus(), Kx::KX_OK);
        EXPECT_EQ(KxTest::UInt32Param(entry.Get(), Cmd::kParamKind), 1u); // added
        CKxPtr<IKxVariant> time;
        ASSERT_EQ(entry->GetParam(Cmd::kParamTime, time.ResetForOutput()), Kx::KX_OK);
        int64_t stamp = 0;
        ASSERT_EQ(time->GetDateTimeValue(&stamp), Kx::KX_OK);
        last = static_cast<uint64_t>(stamp);
        EXPECT_NE(entry->FindParam(Cmd::kParamObject), nullptr);
    }
    // The reset puts the walk back to its start, yet the anchor returned by the end that follows
    // must still be the time of the last entry read.
    EXPECT_EQ(Send({Cmd::kSetChangeLog, Cmd::ChangeLog::kReset}, {Handle(handle)})->GetStatus(), Kx::KX_OK);

    // Ended without an anchor: the walk's own comes back.
    CKxPtr<CKxCommand> ended = Send({Cmd::kSetChangeLog, Cmd::ChangeLog::kEnd}, {Handle(handle)});
    ASSERT_EQ(ended->GetStatus(), Kx::KX_OK);
    CKxPtr<IKxVariant> anchor;
    ASSERT_EQ(ended->GetParam(Cmd::kParamTime, anchor.ResetForOutput()), Kx::KX_OK);
    int64_t back = 0;
    ASSERT_EQ(anchor->GetDateTimeValue(&back), Kx::KX_OK);
    EXPECT_EQ(static_cast<uint64_t>(back), last);

    // From that anchor nothing is new; ended with an anchor of the client's.
    const uint64_t newer = BeginChangeLog(last, &count);
    // A log begun at `last` leaves out the entries of that very time, so a client can pass on the
    // anchor it was given without seeing the same changes twice.
    EXPECT_EQ(count, 0u);
    ended = Send({Cmd::kSetChangeLog, Cmd::ChangeLog::kEnd}, {Handle(newer), Time(1)});
    ASSERT_EQ(ended->GetStatus(), Kx::KX_OK);
    ASSERT_EQ(ended->GetParam(Cmd::kParamTime, anchor.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(anchor->GetDateTimeValue(&back), Kx::KX_OK);
    // The client ended this log with 1, but the reply carries the log's own anchor, which is still
    // `last` as there were no newer entries.
    EXPECT_EQ(static_cast<uint64_t>(back), last);
}

TEST_F(SessionContextsTest, ContextFailuresKeepTheSessionServing)
{
    // One live context of each kind is opened first. The cases below need valid handles to get
    // past the lookup, and the same contexts are used at the end to show that the failures left
    // them working.
    const uint64_t enumeration = KxTest::UInt64Param(BeginEnumeration(kEnumOptNoFirstPass, false).Get(),
                                                     Cmd::kParamContextHandle);
    const uint64_t search = BeginSearch(u"red");
    uint32_t count = 0;
    const uint64_t changes = BeginChangeLog(0, &count);
    ASSERT_TRUE(enumeration && search && changes);

    // In the labels C, G and H stand for the enumeration, search and change-log command sets; a
    // number after the letter is the command's code.
    struct Case {
        const char* what;
        KxCmdId key;
        std::vector<Fill> fills;
        Result expected;
    };
    const Guid unknown = NewGuid();
    // The expected answers fix the order of the checks. A missing handle is an invalid parameter,
    // a handle of the wrong type a type mismatch, and an unknown one is not found. An unused code
    // with handle 9999 is not found, while with a live handle it is not supported, so the handle
    // is looked up before the code is judged. Other missing parameters answer
    // EKX_PROP_ID_NOT_FOUND.
    const std::vector<Case> cases = {
        {"C without a handle", {Cmd::kSetEnumerator, Cmd::Enumerator::kReset}, {}, Kx::EKX_INVALID_PARAMETER},
        {"G without a handle", {Cmd::kSetSearch, Cmd::Search::kNext}, {}, Kx::EKX_INVALID_PARAMETER},
        {"H without a handle", {Cmd::kSetChangeLog, Cmd::ChangeLog::kNext}, {}, Kx::EKX_INVALID_PARAMETER},
        {"C, unknown handle", {Cmd::kSetEnumerator, Cmd::Enumerator::kReset}, {Handle(9999)}, Kx::EKX_NOT_FOUND},
        {"C unused code, unknown handle", {Cmd::kSetEnumerator, Cmd::Enumerator::kUnused20}, {Handle(9999)},
         Kx::EKX_NOT_FOUND},
        // A handle of one table means nothing in another.
        {"G with the enumeration's handle", {Cmd::kSetSearch, Cmd::Search::kNext}, {Handle(enumeration)},
         Kx::EKX_NOT_FOUND},
        {"C 0x20", {Cmd::kSetEnumerator, Cmd::Enumerator::kUnused20}, {Handle(enumeration)}, Kx::EKX_NOT_SUPPORTED},
        {"C 0x40", {Cmd::kSetEnumerator, Cmd::Enumerator::kUnused40}, {Handle(enumeration)}, Kx::EKX_NOT_SUPPORTED},
        {"C 0x50", {Cmd::kSetEnumerator, Cmd::Enumerator::kUnused50}, {Handle(enumeration)}, Kx::EKX_NOT_SUPPORTED},
        {"G 0x30", {Cmd::kSetSearch, Cmd::Search::kUnused30}, {Handle(search)}, Kx::EKX_NOT_SUPPORTED},
        {"H 0x50", {Cmd::kSetChangeLog, 0x50}, {Handle(changes)}, Kx::EKX_NOT_SUPPORTED},
        {"mistyped handle", {Cmd::kSetEnumerator, Cmd::Enumerator::kReset}, {Param(Cmd::kParamContextHandle, u"1")},
         Kx::EKX_DIFFERENT_VARIANT_TYPE},
        {"C 0x30 without a position", {Cmd::kSetEnumerator, Cmd::Enumerator::kSetPosition}, {Handle(enumeration)},
         Kx::EKX_PROP_ID_NOT_FOUND},
        {"C 0x10 without flags", {Cmd::kSetEnumerator, Cmd::Enumerator::kBegin},
         {Storage(), Object(m_storageId), Param(Cmd::kParamNotify, false)}, Kx::EKX_PROP_ID_NOT_FOUND},
        {"C 0x10 with options that do not load", {Cmd::kSetEnumerator, Cmd::Enumerator::kBegin},
         {Storage(), Object(m_storageId), UInt32(Cmd::kParamFlags, 0), Param(Cmd::kParamNotify, false),
          Param(Cmd::kParamParamList, u"not a record")},
         Kx::EKX_DIFFERENT_VARIANT_TYPE},
        {"G 0x10 without rules", {Cmd::kSetSearch, Cmd::Search::kBegin}, {Storage(), Object(m_storageId)},
         Kx::EKX_PROP_ID_NOT_FOUND},
        {"H 0x10 without a filter", {Cmd::kSetChangeLog, Cmd::ChangeLog::kBegin},
         {Storage(), Object(m_storageId), Time(0)}, Kx::EKX_PROP_ID_NOT_FOUND},
        {"H 0x10 of an unknown object", {Cmd::kSetChangeLog, Cmd::ChangeLog::kBegin},
         {Storage(), Object(unknown), Time(0), Param(Cmd::kParamParentId, GUID_NULL)}, Kx::EKX_NOT_FOUND},
        // An item has no change log of its own.
        {"H 0x10 of an item", {Cmd::kSetChangeLog, Cmd::ChangeLog::kBegin},
         {ItemStorage(), Object(m_items[0]), Time(0), Param(Cmd::kParamParentId, GUID_NULL)},
         Kx::EKX_NOT_SUPPORTED_INTERFACE},
        {"C 0xA0 of an unknown child", {Cmd::kSetEnumerator, Cmd::Enumerator::kGetObject},
         {Storage(), Param(Cmd::kParamParentId, m_storageId), Object(unknown)}, Kx::EKX_NOT_FOUND},
        {"C 0xA0 without a parent", {Cmd::kSetEnumerator, Cmd::Enumerator::kGetObject}, {Storage(), Object(unknown)},
         Kx::EKX_PROP_ID_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKxPtr<CKxCommand> reply;
        // Sent without the fixture's Send, whose initializer list cannot take the vector of
        // fillers that a case holds.
        ASSERT_EQ(KxTest::SendCommand(m_session, c.key, &reply,
                                      [&](CKxCommand* command) {
                                          for (const Fill& fill : c.fills)
                                              fill(command);
                                      }),
                  Kx::KX_OK);
        EXPECT_EQ(reply->GetStatus(), c.expected);
        if (c.expected != Kx::KX_OK) {
            EXPECT_EQ(reply->FindParam(Cmd::kParamObject), nullptr);
        }
    }

    // A context of one session cannot be reached from another.
    KxTest::RecordingClient other;
    const std::u16string otherId = OpenSession();
    ASSERT_EQ(other.Connect(otherId.c_str()), Kx::KX_OK);
    // The handle is still live in the first session here, so the refusal comes from the second
    // session having contexts of its own and not from an ended handle.
    EXPECT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kReset}, {Handle(enumeration)}, 0, &other)->GetStatus(),
              Kx::EKX_NOT_FOUND);
    EXPECT_EQ(other.Disconnect(), Kx::KX_OK);

    // The session still serves its contexts.
    CKxPtr<CKxCommand> child = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kGetObject},
                                    {Storage(), Param(Cmd::kParamParentId, m_storageId), Object(m_items[1])});
    ASSERT_EQ(child->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(RecordOid(child.Get()), m_items[1]);
    CKxPtr<CKxCommand> hit = Send({Cmd::kSetSearch, Cmd::Search::kNext}, {Handle(search)});
    ASSERT_EQ(hit->GetStatus(), Kx::KX_OK);
    // The search for "red" has a single hit. Getting it from the first kNext with this handle
    // shows that none of the refused commands moved the walk.
    EXPECT_EQ(RecordOid(hit.Get()), m_items[1]);
}

TEST_F(SessionContextsTest, ClosingTheSessionEndsEachContextOnceAndUnlinksItsNotifiers)
{
    ASSERT_EQ(m_session.SubscribeNotifications(), Kx::KX_OK);
    // The session is given one context of each kind and an open object with notifications on, so
    // that its close has all of them to clean up.
    ASSERT_EQ(BeginEnumeration(kEnumOptNoFirstPass, true)->GetStatus(), Kx::KX_OK);
    BeginSearch(u"blue");
    uint32_t count = 0;
    BeginChangeLog(0, &count);
    const uint32_t handle = Open(m_treeId, m_storageId);
    CKxPtr<CKxCommand> enabled = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kEnableNotifications},
                                      {Param(Cmd::kParamInterfaceId, IID_IKxObjectNotify)}, handle);
    ASSERT_EQ(enabled->GetStatus(), Kx::KX_OK);
    // Taken before the close and kept, so that the receiver can still be called once the session
    // is gone.
    CKxPtr<IKxObjectEnumeratorNtf> receiver = m_storage->Receiver();
    ASSERT_NE(receiver.Get(), nullptr);

    EXPECT_EQ(CloseSession(m_sessionId), Kx::KX_OK);
    // Exactly 1 for each kind rules out both a context left open by the close and one ended twice.
    EXPECT_EQ(m_storage->enumerationsEnded, 1);
    EXPECT_EQ(m_storage->searchesEnded, 1);
    EXPECT_EQ(m_storage->changeLogsEnded, 1);
    // Counted after the close, so the notifications of the begin above are included and any
    // increase from here on would be a message from a session that is gone.
    const size_t seen = m_session.Received().size();
    EXPECT_EQ(receiver->OnEnumProgress(1), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(receiver->OnEnumResult(nullptr), Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxObjectNotify> change;
    // The enumeration receiver answers for the change notifications too. Both interfaces must be
    // cut off by the close, so the second is tried through the same object.
    ASSERT_EQ(change.QueryFrom(receiver.Get()), Kx::KX_OK);
    EXPECT_EQ(change->OnObjectAdded(nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(m_session.Received().size(), seen);
    // The storage lets go of its sink at the session's end: a later change
    // reaches nobody.
    EXPECT_EQ(m_storage->AddItems({{NewGuid(), u"later"}}, kContextsType), Kx::KX_OK);
    EXPECT_EQ(m_session.Received().size(), seen);
}

// A client that does not answer its notifications, once `holding`, until it
// is let go.
class SilentClient : public KxTest::RecordingClient {
public:
    // A held notification is freed by LetGo alone; clearing `holding` affects just those that
    // arrive later. After LetGo the wait passes at once. m_waiting is not lowered again, so
    // Waiting stays true once a single notification has been held.
    Result OnNotification(IKxCommand* n) override
    {
        if (!holding)
            return KxTest::RecordingClient::OnNotification(n);
        std::unique_lock<std::mutex> g(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(g, [&] { return m_letGo; });
        return KxTest::RecordingClient::OnNotification(n);
    }
    bool Waiting()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_waiting > 0;
    }
    // Has to be called before the client is disconnected or destroyed, since a held notification
    // would otherwise keep waiting on this object's condition variable.
    void LetGo()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_letGo = true;
        m_changed.notify_all();
    }

    // True from the start, so the first notification is held. A test that needs its begin answered
    // clears it first and sets it again later.
    std::atomic<bool> holding{true};

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_letGo = false;
};

TEST_F(SessionContextsTest, ClosingASessionBreaksOffACommandThatWaitsForItsClient)
{
    SilentClient silent;
    const std::u16string id = OpenSession();
    ASSERT_EQ(silent.Connect(id.c_str()), Kx::KX_OK);
    ASSERT_EQ(silent.SubscribeNotifications(), Kx::KX_OK);
    // The begin's first progress report waits for an answer that does not come.
    auto begun = std::async(std::launch::async, [&]() -> Result {
        CKxPtr<CKxCommand> reply;
        // Send would report a broken exchange as a test failure. Here the close may break it, so
        // the command is sent directly.
        const Result sent = KxTest::SendCommand(silent, {Cmd::kSetEnumerator, Cmd::Enumerator::kBegin}, &reply,
                                                [&](CKxCommand* c) {
                                                    for (const Fill& fill :
                                                         {Storage(), Object(m_storageId),
                                                          UInt32(Cmd::kParamFlags, kEnumOptNoFirstPass),
                                                          Param(Cmd::kParamNotify, true)})
                                                        fill(c);
                                                });
        // The break may show as a failed exchange or as a failure status in the reply. Both are
        // folded into one result, and the test accepts any failure.
        return Failed(sent) ? sent : static_cast<Result>(reply->GetStatus());
    });
    // Without this wait the close could overtake the begin, and the test would pass without a
    // command ever having waited for its client.
    ASSERT_TRUE(KxTest::WaitUntil("the client holding a notification", [&] { return silent.Waiting(); }));

    // The close is not held up for as long as the notification could wait.
    auto closed = std::async(std::launch::async, [&] { return CloseSession(id); });
    // The outcome is kept and judged after LetGo. A future from std::async waits for its thread
    // when destroyed, so an assertion that returned here with the client still held could block
    // the test instead of failing it.
    const bool closedInTime = closed.wait_for(KxTest::kEventDeadline) == std::future_status::ready;
    silent.LetGo();
    ASSERT_TRUE(closedInTime);
    EXPECT_EQ(closed.get(), Kx::KX_OK);
    EXPECT_NE(begun.get(), Kx::KX_OK);
    EXPECT_EQ(silent.Disconnect(), Kx::KX_OK);
    EXPECT_EQ(m_storage->enumerationsEnded, 0); // the cancelled begin recorded no context
}

TEST_F(SessionContextsTest, ANotificationSentWhileItsSessionClosesIsBrokenOff)
{
    SilentClient silent;
    // The begin and the open below need their notifications answered, so the client starts out
    // answering and turns silent later.
    silent.holding = false;
    const std::u16string id = OpenSession();
    ASSERT_EQ(silent.Connect(id.c_str()), Kx::KX_OK);
    ASSERT_EQ(silent.SubscribeNotifications(), Kx::KX_OK);
    ASSERT_EQ(Send({Cmd::kSetEnumerator, Cmd::Enumerator::kBegin},
                   {Storage(), Object(m_storageId), UInt32(Cmd::kParamFlags, kEnumOptNoFirstPass),
                    Param(Cmd::kParamNotify, true)},
                   0, &silent)
                  ->GetStatus(),
              Kx::KX_OK);
    // The test calls this receiver from its own threads, in the place of an engine worker that
    // reports progress outside any command.
    CKxPtr<IKxObjectEnumeratorNtf> receiver = m_storage->Receiver();
    ASSERT_NE(receiver.Get(), nullptr);
    CKxPtr<CKxCommand> opened = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject},
                                     {ItemStorage(), Object(m_items[0])}, 0, &silent);
    ASSERT_EQ(opened->GetStatus(), Kx::KX_OK);

    // The session's listener is held in a command, so its close waits there
    // before it reaches the notification pipe.
    Gate gate;
    // Set before the gated command is sent; without it the command would go to the plain item and
    // hold nothing.
    RefreshingItem::gate = &gate;
    auto gated = std::async(std::launch::async, [&] {
        CKxPtr<CKxCommand> reply;
        return KxTest::SendCommand(silent, {Cmd::kSetObject, kGatedCode}, &reply,
                                   [&](CKxCommand* c) { ASSERT_EQ(c->SetObjectHandle(opened->GetObjectHandle()), Kx::KX_OK); });
    });
    // The close may start only once the listener is inside the gate, or it would run straight
    // through to the notification pipe.
    ASSERT_TRUE(KxTest::WaitUntil("the listener held", [&] { return gate.Entered(); }));

    // An engine worker's notification waits for a client that does not
    // answer; the close breaks it off.
    silent.holding = true;
    auto first = std::async(std::launch::async, [&] { return receiver->OnEnumProgress(1); });
    // The first notification must already be waiting for its answer when the close starts, so that
    // there is something to break off.
    ASSERT_TRUE(KxTest::WaitUntil("the client holding a notification", [&] { return silent.Waiting(); }));
    auto closed = std::async(std::launch::async, [&] { return CloseSession(id); });
    // At this point the gate is shut and the client has not been let go, so the close alone can
    // have ended the first notification.
    ASSERT_EQ(first.wait_for(KxTest::kEventDeadline), std::future_status::ready);
    EXPECT_EQ(first.get(), Kx::EKX_CANCELLED);

    // A worker that sends after that is refused as cancelled at once, not
    // left to fail on the pipe the close is about to take (nor to wait there
    // for the client).
    auto second = std::async(std::launch::async, [&] { return receiver->OnEnumProgress(2); });
    // Measured before the gate opens and the client is let go, which proves that the second call
    // was refused without help from either. The assertion comes after both are released, so that a
    // failure does not leave the futures' threads blocked.
    const bool secondInTime = second.wait_for(KxTest::kEventDeadline) == std::future_status::ready;
    gate.Open();
    silent.LetGo();
    ASSERT_TRUE(secondInTime);
    EXPECT_EQ(second.get(), Kx::EKX_CANCELLED);
    EXPECT_EQ(closed.get(), Kx::KX_OK);
    IgnoreResult(gated.get()); // the session went while it ran
    // The gate is a local of this test while the pointer is static, so it is cleared before the
    // gate goes out of scope.
    RefreshingItem::gate = nullptr;
    EXPECT_EQ(silent.Disconnect(), Kx::KX_OK);
}

// ---- the object set -------------------------------------------------------------

// The property keys of a reply's description list.
std::vector<PropKey> DescribedKeys(CKxCommand* reply)
{
    // Loads the reply's list record and reads the keys back through its id list. If no id list is
    // handed out, the loop is skipped and the result is empty, which the callers' checks then
    // catch.
    CKxPtr<CKxPropInfoList> list(new CKxPropInfoList());
    EXPECT_EQ(LoadRecord(reply, Cmd::kParamPropInfoList, static_cast<IKxPropInfoList*>(list.Get())), 16u);
    CKxPtr<IKxPropIdList> keys;
    EXPECT_EQ(list->GetPropIds(keys.ResetForOutput(), nullptr), Kx::KX_OK);
    std::vector<PropKey> out;
    for (uint32_t i = 0; keys && i < keys->GetCount(); ++i) {
        PropKey key;
        EXPECT_EQ(keys->GetAt(i, &key), Kx::KX_OK);
        out.push_back(key);
    }
    return out;
}

TEST_F(SessionContextsTest, DescriptionsAreTheCommonOnesMergedWithTheObjects)
{
    const KxCmdId key{Cmd::kSetObject, Cmd::Object::kGetPropInfoList};
    const Fill typeAndFormat[] = {Param(Cmd::kParamInterfaceId, kContextsType), Param(Cmd::kParamFormatId, kFormat)};
    // The storage id is a new one and no object is named, so the reply holds nothing but the
    // common descriptions. Those six are the base the merged list is compared with.
    CKxPtr<CKxCommand> common = Send(key, {Param(Cmd::kParamStorageId, NewGuid()), typeAndFormat[0], typeAndFormat[1]});
    ASSERT_EQ(common->GetStatus(), Kx::KX_OK);
    const std::vector<PropKey> six = DescribedKeys(common.Get());
    EXPECT_EQ(six.size(), 6u);
    EXPECT_NE(std::find(six.begin(), six.end(), kKeyName), six.end());

    CKxPtr<CKxCommand> merged = Send(key, {ItemStorage(), typeAndFormat[0], typeAndFormat[1], Object(m_items[0])});
    ASSERT_EQ(merged->GetStatus(), Kx::KX_OK);
    const std::vector<PropKey> all = DescribedKeys(merged.Get());
    // Each common key must be in the merged list; the object may add others, so the sizes are not
    // compared.
    for (const PropKey& k : six)
        EXPECT_NE(std::find(all.begin(), all.end(), k), all.end());

    // The format id is left out here. It is required even when the storage and the type are given.
    EXPECT_EQ(Send(key, {ItemStorage(), typeAndFormat[0]})->GetStatus(), Kx::EKX_PROP_ID_NOT_FOUND);
}

TEST_F(SessionContextsTest, RefreshDefaultsItsFlagsAndWritesTheObjectBack)
{
    const uint32_t handle = Open(m_storageId, m_items[1]);
    CKxPtr<CKxCommand> refreshed = Send({Cmd::kSetObject, Cmd::Object::kRefresh},
                                        {UInt32(Cmd::kParamFlags, 0)}, handle);
    ASSERT_EQ(refreshed->GetStatus(), Kx::KX_OK);
    // Flags of 0 reach the object as 3, while 5 is passed through unchanged further down. Leaving
    // the parameter out altogether is an error and not another way to ask for the default.
    EXPECT_EQ(RefreshingItem::lastRefresh, 3u);
    EXPECT_EQ(RecordOid(refreshed.Get()), m_items[1]);
    // Narrows the name one character at a time, which works because it is plain ASCII. It also
    // goes between quotes into the SQL below, so it must not contain a quote itself.
    std::string name(kRefreshedName, kRefreshedName + std::char_traits<char16_t>::length(kRefreshedName));
    // Exactly one row means that the refreshed item was written and the other two kept their
    // names. On a mismatch the table's rows are printed with the failure.
    EXPECT_EQ(KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM ptable WHERE string='" + name + "'"), 1)
        << KxTest::SqliteTool(DatabaseFile(), "SELECT oid, propid, string FROM ptable");
    EXPECT_EQ(Send({Cmd::kSetObject, Cmd::Object::kRefresh}, {UInt32(Cmd::kParamFlags, 5)}, handle)->GetStatus(),
              Kx::KX_OK);
    EXPECT_EQ(RefreshingItem::lastRefresh, 5u);
    EXPECT_EQ(Send({Cmd::kSetObject, Cmd::Object::kRefresh}, {}, handle)->GetStatus(), Kx::EKX_PROP_ID_NOT_FOUND);
}

TEST_F(SessionContextsTest, ARefreshWritesNothingIntoADatabaseThatCannotReloadTheObject)
{
    // Rows gone behind the engine's back: the database no longer holds the
    // object (as with the tree's in-memory objects), so it refreshes alone.
    // An unreadable database leaves the object in doubt: the refresh fails.
    const struct {
        // The cases run in this order on one database and the damage adds up: ptable is still gone
        // when the rows of otable are deleted, and the second refresh must succeed all the same.
        const char* sql;
        bool succeeds;
    } cases[] = {
        {"DROP TABLE ptable;", false},
        {"DELETE FROM otable;", true},
    };
    // Opened before the database is damaged.
    const uint32_t handle = Open(m_storageId, m_items[1]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(KxTest::SqliteWrite(DatabaseFile(), c.sql), "");
        // Taken after the damage and before the refresh. In the second case it is 0, so an equal
        // count afterwards shows that the refresh did not put the object back into the database.
        const int objects = KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM otable");
        CKxPtr<CKxCommand> refreshed =
            Send({Cmd::kSetObject, Cmd::Object::kRefresh}, {UInt32(Cmd::kParamFlags, 0)}, handle);
        // The request's own flags do not come back in the reply, whether the refresh succeeded or
        // failed.
        EXPECT_EQ(refreshed->FindParam(Cmd::kParamFlags), nullptr);
        if (c.succeeds) {
            EXPECT_EQ(refreshed->GetStatus(), Kx::KX_OK);
            EXPECT_EQ(RecordOid(refreshed.Get()), m_items[1]);
        } else {
            // Which failure it is stays open. What matters is that the client gets no object along
            // with it.
            EXPECT_NE(refreshed->GetStatus(), Kx::KX_OK);
            EXPECT_EQ(refreshed->FindParam(Cmd::kParamObject), nullptr);
        }
        EXPECT_EQ(KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM otable"), objects);
    }
}

TEST_F(SessionContextsTest, PropertiesAndReferencesOfAnOpenObject)
{
    const uint32_t handle = Open(m_storageId, m_items[0]);
    const PropKey key(kObjectCategory, 0x7777);
    EXPECT_EQ(Send({Cmd::kSetObject, Cmd::Object::kSetProperty},
                   {Key(key), UInt32(Cmd::kParamValue, 41)}, handle)
                  ->GetStatus(),
              Kx::KX_OK);
    CKxPtr<CKxCommand> got = Send({Cmd::kSetObject, Cmd::Object::kGetProperty}, {Key(key)}, handle);
    ASSERT_EQ(got->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(KxTest::UInt32Param(got.Get(), Cmd::kParamValue), 41u);
    // The reply holds the value but not the key that was asked for, unlike the references query
    // below, which keeps the request's parameters.
    EXPECT_EQ(got->FindParam(Cmd::kParamPropKey), nullptr);
    EXPECT_EQ(Send({Cmd::kSetObject, Cmd::Object::kDeleteProperty}, {Key(key)}, handle)
                  ->GetStatus(),
              Kx::KX_OK);
    // The deleted property can no longer be read; any failure will do here.
    EXPECT_NE(Send({Cmd::kSetObject, Cmd::Object::kGetProperty}, {Key(key)}, handle)
                  ->GetStatus(),
              Kx::KX_OK);
    // A plain engine object has no internal properties.
    EXPECT_EQ(Send({Cmd::kSetObject, Cmd::Object::kGetPropertyInternal}, {Key(key)}, handle)
                  ->GetStatus(),
              Kx::EKX_NOT_SUPPORTED);

    // References: set, then read back beside the request's own parameters.
    CKxPtr<CKxGuidList> ids(new CKxGuidList());
    ASSERT_EQ(ids->Add(m_items[2]), Kx::KX_OK);
    EXPECT_EQ(Send({Cmd::kSetObject, Cmd::Object::kSetReferences},
                   {[&](CKxCommand* c) {
                       // `ids` is captured by reference, which is enough because Send runs the
                       // filler before it returns.
                       CKxVariant v;
                       ASSERT_EQ(v.SetGuidList(ids.Get()), Kx::KX_OK);
                       ASSERT_EQ(c->SetParam(Cmd::kParamValue, &v), Kx::KX_OK);
                   }},
                   handle)
                  ->GetStatus(),
              Kx::KX_OK);
    CKxPtr<CKxCommand> refs = Send({Cmd::kSetObject, Cmd::Object::kGetReferences}, {UInt32(0x1234, 9)}, handle);
    ASSERT_EQ(refs->GetStatus(), Kx::KX_OK);
    // 0x1234 is a parameter of the test's own that the command has no use for. Its value 9 must
    // still be there beside the references in the reply.
    EXPECT_EQ(KxTest::UInt32Param(refs.Get(), 0x1234), 9u);
    CKxPtr<IKxVariant> value;
    ASSERT_EQ(refs->GetParam(Cmd::kParamValue, value.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxGuidList> back;
    ASSERT_EQ(value->GetGuidList(back.ResetForOutput()), Kx::KX_OK);
    // One id was set, so one is expected; its value is not compared.
    ASSERT_EQ(back->GetCount(), 1u);

    CKxPtr<CKxCommand> keys = Send({Cmd::kSetObject, Cmd::Object::kGetPropertyIds},
                                   {UInt32(Cmd::kParamKind, kIdsWithValues)}, handle);
    EXPECT_EQ(keys->GetStatus(), Kx::KX_OK);
    EXPECT_NE(keys->FindParam(Cmd::kParamPropIdList), nullptr);

    // Every code but the description query needs an open handle.
    for (uint32_t code : {0x10u, 0x30u, 0x40u, 0x50u, 0x60u, 0x70u, 0x80u, 0x90u, 0xA0u, 0xB0u, 0x9000u}) {
        SCOPED_TRACE(code);
        // Handle 0 names no open object. Every code is sent with the same lone key parameter and
        // must answer that the object is not found, whatever else it would have read.
        EXPECT_EQ(Send({Cmd::kSetObject, code}, {Key(key)}, 0)->GetStatus(), Kx::EKX_NOT_FOUND);
    }
    // Codes the set does not name are the object's own: an item has none.
    EXPECT_EQ(Send({Cmd::kSetObject, Cmd::Object::kDeviceUnlock}, {}, handle)->GetStatus(), Kx::EKX_NOT_SUPPORTED);
}

} // namespace
