// Rules and searches of a storage against the real engine and client
// library: the engine's contact storage holds the contacts searched for.
#include "KxPropertyItf.h"
#include "KxVariant.h"
#include "QKxPersonalData.h"
#include "QKxPropId.h"
#include "QKxSearch.h"
#include "QKxStorages.h"
#include "KxEndsWithin.h"
#include "KxTestWait.h"
#include "WrapperEngineSupport.h"

#include <QSet>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

using namespace Kx::App;

namespace {

using namespace KxWrapperTest;
using Kx::KX_OK;

using SearchEngine = TestStorageEngine;

// The rules in these tests compare this property. The names handed to Add are found through it, so
// it has to be the property that Add fills.
const QKxPropId kNameProp(Kx::kObjectCategory, 96);

// The ids of the hits a synchronous search walks.
QSet<QUuid> Walk(QKxSearchContext& context)
{
    // A set drops order and repeats, so a comparison does not depend on the order in which the
    // engine returns hits. The number of hits is checked separately through getCount.
    QSet<QUuid> ids;
    QKxObject* hit = nullptr;
    // Any result other than KX_OK ends the loop, so a failure halfway looks like the end of the
    // hits and shows up as a smaller set. The walk leaves the context past its last hit, and a
    // second walk needs reset() first.
    while (context.getNext(&hit) == KX_OK) {
        ids.insert(hit->getOid());
        // getNext hands out a new wrapper that belongs to the caller, so it is deleted once its id
        // has been copied.
        delete hit;
    }
    return ids;
}

// What an async search reported, in order.
struct SearchHeard {
    // The handlers run on the search's thread while the test reads from its own, so events, ids
    // and ended are touched only under this lock once a search has started.
    std::mutex lock;
    QStringList events;
    QSet<QUuid> ids;
    // Starts as KX_OK, so this value alone does not prove that a search ended. The "ended" entry
    // in events does.
    Kx::Result ended = Kx::KX_OK;

    // Has to be called before the search starts, or its first signals are lost. The handlers keep
    // a pointer to this struct, so it must outlive the search; the tests wait for or stop the
    // search before reading the fields.
    void Listen(QKxAsyncSearchContext& context)
    {
        // A direct connection runs the handler in the emitting thread, at the moment of the
        // signal. The events therefore keep their true order, and the test needs no event loop to
        // receive them.
        QObject::connect(
            &context, &QKxAsyncSearchContext::onSearchStarted, &context,
            [this] {
                std::lock_guard<std::mutex> hold(lock);
                events << "started";
            },
            Qt::DirectConnection);
        QObject::connect(
            &context, &QKxAsyncSearchContext::onSearchResult, &context,
            [this](QKxObject hit) {
                std::lock_guard<std::mutex> hold(lock);
                events << "result";
                // Only the id is kept, because the hit is a by-value copy that goes when the
                // handler returns.
                ids.insert(hit.getOid());
            },
            Qt::DirectConnection);
        QObject::connect(
            &context, &QKxAsyncSearchContext::onSearchEnded, &context,
            [this](Kx::Result result) {
                // The event and the result are stored under one lock, so a reader that sees
                // "ended" also sees the result that came with it.
                std::lock_guard<std::mutex> hold(lock);
                events << "ended";
                ended = result;
            },
            Qt::DirectConnection);
    }
};

// A plain TEST without the engine fixture, so the client library has not been brought up for it.
// The rules then hold no list, and each call that would change one has to say so instead of
// following a null pointer.
TEST(SearchRules, WithoutTheClientLibraryEverySlotAnswersNotInitialized)
{
    QKxSearchRules rules;
    EXPECT_EQ(rules.ruleList(), nullptr);
    EXPECT_EQ(rules.setOperator(1), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(rules.addRule(1, QVariant(5)), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(rules.addRule(1, kNameProp, QVariant(QString("x"))), Kx::EKX_NOT_INITIALIZED);
    rules.reset(); // does nothing
}

TEST_F(SearchEngine, RuleValuesAreConvertedByTheirTypeAndOthersAreRefused)
{
    QKxSearchRules rules;
    ASSERT_NE(rules.ruleList(), nullptr);
    struct Case {
        const char* name;
        QVariant value;
        Kx::Result result;
        uint32_t storedType; // variant type code, when added
        // Only the expected value that matches storedType is read: signedValue for 4,
        // unsignedValue for 20. The other one is filler.
        qint64 signedValue;
        quint64 unsignedValue;
    };
    // Integers are widened to 64 bits by their own signedness. The int -1 comes back as the signed
    // -1 with type 4, while the uint 0xFFFFFFFF comes back as 4294967295 with type 20 and not as
    // -1.
    const Case cases[] = {
        {"int -1 sign-extended", QVariant(-1), KX_OK, 4, -1, 0},
        {"int 7", QVariant(7), KX_OK, 4, 7, 0},
        {"uint max zero-extended", QVariant(0xFFFFFFFFu), KX_OK, 20, 0, 0xFFFFFFFFull},
        {"u64 max", QVariant(Q_UINT64_C(0xFFFFFFFFFFFFFFFF)), KX_OK, 20, 0, 0xFFFFFFFFFFFFFFFFull},
        {"text", QVariant(QString("Ann")), KX_OK, 30, 0, 0},
        {"qint64 refused", QVariant(Q_INT64_C(5)), Kx::EKX_INVALID_PARAMETER, 0, 0, 0},
        {"double refused", QVariant(1.5), Kx::EKX_INVALID_PARAMETER, 0, 0, 0},
        {"bool refused", QVariant(true), Kx::EKX_INVALID_PARAMETER, 0, 0, 0},
        {"invalid refused", QVariant(), Kx::EKX_INVALID_PARAMETER, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One rule list serves all the cases and grows as they pass. The count before the call is
        // also the index of the rule about to be added: after two accepted values it is 2, and the
        // third rule is read back at index 2.
        const uint32_t before = rules.ruleList()->GetCount();
        ASSERT_EQ(rules.addRule(QKxSearchRules::kEqual, kNameProp, c.value), c.result);
        if (c.result != KX_OK) {
            EXPECT_EQ(rules.ruleList()->GetCount(), before) << "a refused value adds nothing";
            continue;
        }
        ASSERT_EQ(rules.ruleList()->GetCount(), before + 1);
        uint32_t condition = 0;
        Kx::PropKey key;
        CKxPtr<IKxVariant> stored;
        ASSERT_EQ(rules.ruleList()->GetRule(before, &condition, &key, stored.ResetForOutput()), KX_OK);
        EXPECT_EQ(condition, QKxSearchRules::kEqual);
        EXPECT_TRUE(key == kNameProp.key());
        EXPECT_EQ(stored->GetType(), c.storedType);
        // Text has no branch here; for it only the stored type is compared.
        if (c.storedType == 4) {
            int64_t v = 0;
            EXPECT_EQ(stored->GetInt64(&v), KX_OK);
            EXPECT_EQ(v, c.signedValue);
        } else if (c.storedType == 20) {
            uint64_t v = 0;
            EXPECT_EQ(stored->GetUInt64(&v), KX_OK);
            EXPECT_EQ(v, c.unsignedValue);
        }
    }
    // The short form uses the null key; the condition passes through as given.
    ASSERT_EQ(rules.addRule(0x1009, QVariant(QString("nn"))), KX_OK);
    uint32_t condition = 0;
    // The key starts as something other than the null key, so a GetRule that left it alone could
    // not pass the comparison below.
    Kx::PropKey key{Kx::kObjectCategory, 1};
    CKxPtr<IKxVariant> stored;
    ASSERT_EQ(rules.ruleList()->GetRule(rules.ruleList()->GetCount() - 1, &condition, &key, stored.ResetForOutput()),
              KX_OK);
    EXPECT_EQ(condition, 0x1009u);
    EXPECT_TRUE(key == Kx::PropKey());

    // The list holds six rules at this point, five from the table and one from the short form, so
    // the zero below shows that they were really removed.
    rules.reset();
    EXPECT_EQ(rules.ruleList()->GetCount(), 0u);
}

TEST_F(SearchEngine, OnlyOperatorsOneAndTwoAreTakenAndARefusalKeepsTheOperator)
{
    QKxSearchRules rules;
    ASSERT_NE(rules.ruleList(), nullptr);
    uint8_t op = 0;
    ASSERT_EQ(rules.ruleList()->GetOperator(&op), KX_OK);
    EXPECT_EQ(op, 1) << "a new list joins all its rules";
    // The refusals are tried with the operator at 2 rather than the initial 1, so a refusal that
    // fell back to the initial value would be noticed.
    ASSERT_EQ(rules.setOperator(2), KX_OK);
    // 0 and 3 are the neighbours of the accepted values, and 255 is the largest value the type can
    // hold.
    for (quint8 refused : {quint8(0), quint8(3), quint8(255)}) {
        EXPECT_EQ(rules.setOperator(refused), Kx::EKX_INVALID_PARAMETER) << int(refused);
        ASSERT_EQ(rules.ruleList()->GetOperator(&op), KX_OK);
        EXPECT_EQ(op, 2) << int(refused);
    }
    ASSERT_EQ(rules.setOperator(1), KX_OK);
    ASSERT_EQ(rules.ruleList()->GetOperator(&op), KX_OK);
    EXPECT_EQ(op, 1);
    // reset keeps the operator.
    rules.reset();
    ASSERT_EQ(rules.ruleList()->GetOperator(&op), KX_OK);
    EXPECT_EQ(op, 1);
}

TEST_F(SearchEngine, SyncAndAsyncSearchesFindTheSameContacts)
{
    QSet<QUuid> anns;
    // Two contacts carry exactly the searched name. "Annabel" begins with it and must not be
    // found, which shows that kEqual compares the whole text.
    for (const char* name : {"Ann", "Bob", "Ann", "Annabel"}) {
        // The wrapper goes at the end of each pass, but the contact stays in the engine's storage.
        // Only its id is needed afterwards.
        Probe contact;
        ASSERT_EQ(m_contacts->Add(contact, name), KX_OK);
        if (QString(name) == "Ann")
            anns.insert(contact.getOid());
    }
    // Guards the comparisons below: if both contacts had the same id, the set would shrink to one
    // and hide a missing hit.
    ASSERT_EQ(anns.size(), 2);
    QKxStorage storage(m_contacts->storage.Get());
    QKxSearchRules rules;
    ASSERT_EQ(rules.addRule(QKxSearchRules::kEqual, kNameProp, QVariant(QString("Ann"))), KX_OK);

    QKxSearchContext context;
    EXPECT_EQ(context.getCount(), 0u) << "before any search";
    QKxObject* none = nullptr;
    // Without a begun search there is no position to read from or rewind, so getNext and reset
    // both answer not-initialised, whereas getCount simply gives 0.
    EXPECT_EQ(context.getNext(&none), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(context.reset(), Kx::EKX_NOT_INITIALIZED);
    ASSERT_EQ(storage.searchObjects(&rules, context), KX_OK);
    EXPECT_EQ(storage.getLastError(), KX_OK);
    EXPECT_EQ(context.getCount(), 2u);
    EXPECT_EQ(Walk(context), anns);
    EXPECT_NE(context.getNext(&none), KX_OK) << "past the last hit";
    // The walk above used up the hits, so the second walk finds something only because reset goes
    // back to the first one.
    ASSERT_EQ(context.reset(), KX_OK);
    EXPECT_EQ(Walk(context), anns) << "walked again after reset";

    QKxObjectList list;
    list.append(nullptr); // the caller's elements stay; hits are appended
    ASSERT_EQ(storage.searchObjects(&rules, list), KX_OK);
    // The null element put in beforehand plus two hits make three, so the hits are at positions 1
    // and 2.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(QSet<QUuid>({list[1]->getOid(), list[2]->getOid()}), anns);
    EXPECT_NE(qobject_cast<QKxContact*>(list[1]), nullptr) << "hits are wrapped by their class";

    QKxAsyncSearchContext async;
    SearchHeard heard;
    heard.Listen(async);
    ASSERT_EQ(storage.searchObjectsAsync(&rules, async), KX_OK);
    // The wait is bounded, so a search that never ends fails the test instead of hanging it. Once
    // it returns, the handlers have run and the recorded fields are complete.
    ASSERT_TRUE(async.wait(60000));
    std::lock_guard<std::mutex> hold(heard.lock);
    EXPECT_EQ(heard.events, QStringList({"started", "result", "result", "ended"}));
    EXPECT_EQ(heard.ended, KX_OK);
    EXPECT_EQ(heard.ids, anns);
    EXPECT_EQ(Binder().useCount(), 1u) << "the search's own session has ended";
}

// Holds a thread until it is opened; opens itself when it goes, so that a
// failed check never leaves the thread waiting.
struct Gate {
    std::promise<void> promise;
    // Built from the promise, which therefore has to be declared first. A shared future can be
    // copied into a handler, and the copy stays usable even when this struct is gone.
    std::shared_future<void> opened = promise.get_future().share();
    // A promise throws when its value is set twice. The flag lets Open be called by the test and
    // again by the destructor. It is a plain bool, so one thread alone may open the gate.
    bool open = false;
    void Open()
    {
        if (!open)
            promise.set_value();
        open = true;
    }
    ~Gate() { Open(); }
};

TEST_F(SearchEngine, AnAsyncSearchKeepsTheRulesItStartedWith)
{
    QSet<QUuid> anns;
    for (const char* name : {"Ann", "Bob", "Ann"}) {
        Probe contact;
        ASSERT_EQ(m_contacts->Add(contact, name), KX_OK);
        if (QString(name) == "Ann")
            anns.insert(contact.getOid());
    }
    QKxStorage storage(m_contacts->storage.Get());
    QKxSearchRules rules;
    ASSERT_EQ(rules.addRule(QKxSearchRules::kEqual, kNameProp, QVariant(QString("Ann"))), KX_OK);
    QKxAsyncSearchContext async;
    SearchHeard heard;
    heard.Listen(async);
    Gate rulesChanged; // after the context: it opens before the context waits for its thread
    // The handler gets its own copy of the future and so never refers to the gate itself.
    const std::shared_future<void> opened = rulesChanged.opened;
    // The direct connection makes this wait block the search's own thread inside its "started"
    // signal. The recorder's handler was connected earlier, so it has already run and released its
    // lock by then.
    QObject::connect(&async, &QKxAsyncSearchContext::onSearchStarted, &async, [opened] { opened.wait(); },
                     Qt::DirectConnection);
    ASSERT_EQ(storage.searchObjectsAsync(&rules, async), KX_OK);
    // The caller reuses its rules while the search has not yet begun.
    rules.reset();
    ASSERT_EQ(rules.addRule(QKxSearchRules::kEqual, kNameProp, QVariant(QString("Bob"))), KX_OK);
    // By now the caller's list asks for "Bob". A search that still read that list would report one
    // contact instead of the two named "Ann".
    rulesChanged.Open();
    ASSERT_TRUE(async.wait(60000));
    std::lock_guard<std::mutex> hold(heard.lock);
    EXPECT_EQ(heard.ended, KX_OK);
    EXPECT_EQ(heard.ids, anns) << "the search ran with the rules it was started with";
}

TEST_F(SearchEngine, AFailingBeginIsReportedAndRecorded)
{
    QKxStorage storage(m_contacts->storage.Get());
    QKxSearchRules empty; // the engine refuses to search without a rule
    QKxSearchContext context;
    // The exact code is the engine's choice, so it is kept and compared with the last error here
    // and with the async result below, rather than written down as a constant.
    const Kx::Result refused = storage.searchObjects(&empty, context);
    EXPECT_NE(refused, KX_OK);
    EXPECT_EQ(storage.getLastError(), refused);
    EXPECT_EQ(context.getCount(), 0u);

    QKxAsyncSearchContext async;
    SearchHeard heard;
    heard.Listen(async);
    ASSERT_EQ(storage.searchObjectsAsync(&empty, async), KX_OK) << "the begin runs on the search's thread";
    ASSERT_TRUE(async.wait(60000));
    std::lock_guard<std::mutex> hold(heard.lock);
    // "started" is signalled even though the begin fails. No result follows, and the failure
    // arrives only through "ended".
    EXPECT_EQ(heard.events, QStringList({"started", "ended"}));
    EXPECT_EQ(heard.ended, refused);
}

TEST_F(SearchEngine, BadArgumentsAndEmptyWrappersChangeNothing)
{
    Probe contact;
    ASSERT_EQ(m_contacts->Add(contact, "Cy"), KX_OK);
    QKxStorage storage(m_contacts->storage.Get());
    QKxSearchRules rules;
    ASSERT_EQ(rules.addRule(QKxSearchRules::kEqual, kNameProp, QVariant(QString("Cy"))), KX_OK);
    QKxSearchContext context;
    // This search is opened and deliberately not walked. Later checks of its count and its one hit
    // show that none of the refused calls replaced or moved it.
    ASSERT_EQ(storage.searchObjects(&rules, context), KX_OK);

    // Null rules: refused, recorded, and the open search stays as it was.
    EXPECT_EQ(storage.searchObjects(nullptr, context), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(storage.getLastError(), Kx::EKX_INVALID_PARAMETER);
    QKxAsyncSearchContext async;
    // Refused before any thread starts, which leaves the async context free to be used again
    // further down.
    EXPECT_EQ(storage.searchObjectsAsync(nullptr, async), Kx::EKX_INVALID_PARAMETER);
    QKxObjectList list;
    EXPECT_EQ(storage.searchObjects(nullptr, list), Kx::EKX_INVALID_PARAMETER);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(context.getCount(), 1u);
    EXPECT_EQ(Walk(context), QSet<QUuid>({contact.getOid()}));

    // An empty wrapper answers not-initialised and keeps its last error.
    QKxStorage empty;
    // This call plants a different error first. If the calls below recorded their not-initialised
    // answer, the last error would no longer be EKX_INVALID_POINTER.
    ASSERT_EQ(empty.getStorageObject(QUuid(), nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(empty.searchObjects(&rules, context), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(empty.searchObjectsAsync(&rules, async), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(empty.getLastError(), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(context.getCount(), 1u) << "the context keeps its search";

    // A storage whose engine object cannot search (the test drive's disc):
    // the thread reports the engine's failure.
    CKxPtr<IKxObject> bus;
    ASSERT_EQ(Binder().GetObject(m_api.session(), kRootStorage, KxTestStorage::kBus, bus.ResetForOutput()), KX_OK);
    CKxPtr<IKxObject> drive = Child(m_api.session(), bus.Get(), KxTestStorage::kDiscService);
    CKxPtr<IKxObject> disc = Child(m_api.session(), drive.Get(), KxTestStorage::kDiscInput);
    ASSERT_TRUE(disc.IsValid());
    QKxStorage noSearch(disc.Get());
    SearchHeard heard;
    heard.Listen(async);
    // Starting succeeds although the object cannot search, because that only comes out when the
    // search's thread begins.
    ASSERT_EQ(noSearch.searchObjectsAsync(&rules, async), KX_OK);
    ASSERT_TRUE(async.wait(60000));
    std::lock_guard<std::mutex> hold(heard.lock);
    EXPECT_EQ(heard.events, QStringList({"started", "ended"}));
    EXPECT_NE(heard.ended, KX_OK);
}

TEST_F(SearchEngine, StoppingASearchWaitsForItAndEndsItCancelled)
{
    // Twenty matching contacts leave plenty of hits outstanding when the first one stops the
    // search.
    for (int i = 0; i < 20; ++i) {
        Probe contact;
        ASSERT_EQ(m_contacts->Add(contact, "Dee"), KX_OK);
    }
    QKxStorage storage(m_contacts->storage.Get());
    QKxSearchRules rules;
    ASSERT_EQ(rules.addRule(QKxSearchRules::kEqual, kNameProp, QVariant(QString("Dee"))), KX_OK);
    QKxAsyncSearchContext async;
    SearchHeard heard;
    heard.Listen(async);
    // The first hit stops the search from its own thread: the flag ends it
    // after the call it is in.
    QObject::connect(
        &async, &QKxAsyncSearchContext::onSearchResult, &async, [&async](QKxObject) { async.stop(); },
        Qt::DirectConnection);
    ASSERT_EQ(storage.searchObjectsAsync(&rules, async), KX_OK);
    // This stop races with the one made by the handler. It may win before any hit is reported, so
    // the test below accepts either no id or one.
    async.stop();
    EXPECT_FALSE(async.isRunning()) << "stop returns once the thread has ended";
    // Taken only after stop has returned. Holding it earlier could block a handler on the search's
    // thread while stop waits for that same thread.
    std::lock_guard<std::mutex> hold(heard.lock);
    // back() must not be called on an empty list, so this check has to be fatal.
    ASSERT_FALSE(heard.events.isEmpty());
    EXPECT_EQ(heard.events.back(), "ended");
    EXPECT_EQ(heard.ended, Kx::EKX_CANCELLED);
    EXPECT_LE(heard.ids.size(), 1);
}

} // namespace

// An engine that stops answering while a search waits for its next hit
// (SIGSTOP) cannot hold the context: stop() returns within a bound, the
// search ends as cancelled and reports nothing more, and once the engine
// runs again the search given up closes its session.
TEST_F(SearchEngine, AStoppedEngineCannotHoldStop)
{
    // Three matches, so that after the first hit the search still has to ask the engine for more.
    for (const char* name : {"Ann", "Ann", "Ann"}) {
        Probe contact;
        ASSERT_EQ(m_contacts->Add(contact, name), KX_OK);
    }
    QKxStorage storage(m_contacts->storage.Get());
    QKxSearchRules rules;
    ASSERT_EQ(rules.addRule(QKxSearchRules::kEqual, kNameProp, QVariant(QString("Ann"))), KX_OK);
    // On the heap so that the test can destroy it at a chosen point, after the stop and before the
    // check that the abandoned search closed its session.
    auto* async = new QKxAsyncSearchContext();
    SearchHeard heard;
    heard.Listen(*async);
    // The first hit holds the search between two engine calls; the thread
    // that reports it is the search's.
    std::promise<void> entered;
    Gate go;
    // These three are written on the search's thread and read on the test's, hence atomic.
    std::atomic<pid_t> searcher{0};
    std::atomic<bool> left{false};
    std::atomic<int> hits{0};
    QObject::connect(
        async, &QKxAsyncSearchContext::onSearchResult, async,
        [&, opened = go.opened](QKxObject) {
            // Only the first hit takes part. A second pass would set the promise again, which
            // throws.
            if (hits++ != 0)
                return;
            // The kernel's thread id, which names this thread's directory below /proc/self/task.
            searcher = static_cast<pid_t>(::syscall(SYS_gettid));
            entered.set_value();
            opened.wait_for(KxTest::kEventDeadline);
            // Set once the handler's own wait is over. Without it, a thread sleeping at the gate
            // would be taken for one that waits for the engine.
            left = true;
        },
        Qt::DirectConnection);
    // Read before the search starts, because the search opens a session of its own. The last check
    // waits for the count to return to this value.
    const uint32_t sessionsBefore = Binder().useCount();
    ASSERT_EQ(storage.searchObjectsAsync(&rules, *async), KX_OK);
    // From here on the search is held inside its first hit, so the engine is stopped while no call
    // of this search is under way.
    ASSERT_EQ(entered.get_future().wait_for(KxTest::kEventDeadline), std::future_status::ready);

    EngineStopped engine;
    // The outcome is kept and asserted only after the gate is open, so a failed stop does not
    // leave the search's thread held.
    const ::testing::AssertionResult stoppedEngine = engine.Stop();
    go.Open();
    ASSERT_TRUE(stoppedEngine);
    // Past the hit, the search sleeps only in the stopped engine's hands.
    const std::string state = "/proc/self/task/" + std::to_string(searcher.load()) + "/stat";
    ASSERT_TRUE(KxTest::WaitUntil("the search waits for the stopped engine", [&] {
        std::ifstream stat(state);
        std::string line;
        std::getline(stat, line);
        // The thread's name stands in parentheses and may itself contain spaces or brackets, so
        // the last ')' is looked for. In "812 (search) S 1" it is at index 11 and the state letter
        // at 13.
        const auto close = line.rfind(')');
        // 'S' is an interruptible sleep. Together with the left flag it means that the thread has
        // gone past the gate and is blocked again.
        return left.load() && close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    }));
    // The stop runs under a deadline, and an empty result means that it did not come back in time.
    // The lambda copies the pointer, so it does not depend on this function's local variable.
    const auto stopped = KxTest::EndsWithin(KxTest::kEventDeadline, [async] { async->stop(); });
    // The engine is resumed before the outcome is asserted, so a failure here does not leave it
    // stopped.
    engine.Continue();
    ASSERT_TRUE(stopped.has_value()) << "stop waited for the stopped engine";
    EXPECT_TRUE(async->isFinished());
    delete async;
    {
        std::lock_guard<std::mutex> hold(heard.lock);
        EXPECT_EQ(heard.events, QStringList({"started", "result", "ended"})) << "nothing after the stop";
        EXPECT_EQ(heard.ended, Kx::EKX_CANCELLED);
    }
    // Polled rather than read once, because the abandoned search can finish its call and close its
    // session only some time after the engine resumes.
    EXPECT_TRUE(KxTest::WaitUntil("the search given up closed its session",
                                  [&] { return Binder().useCount() == sessionsBefore; }));
}
