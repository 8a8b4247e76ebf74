// The notification sinks: identity and counting, the translation of every
// engine callback into its receiver call, and the answers that go back to
// the engine.
#include "KxGenObject.h"
#include "KxParamList.h"
#include "KxString.h"
#include "KxTestWait.h"
#include "QKxGuid.h"
#include "QKxNotifyHandlers.h"
#include "QKxObject.h"

#include <QPointer>
#include <QStringList>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace Kx::App;

using Kx::KX_OK;

namespace {

// Drives the notification sinks by calling their engine-facing methods directly and checking what
// reaches the application side. A test builds a sink over a Recorder or over a typed null
// receiver, calls a callback, then compares both the text the Recorder noted and the result the
// sink returned. The Recorder is often told to answer EKX_CANCELLED, because a sink that calls
// nobody answers KX_OK, so the result alone shows which of the two happened. The last two tests
// leave the Recorder aside: one runs a receiver gate across threads, the other uses a real wrapper
// as the receiver.
const Kx::Guid kOid = Kx::Guid::FromString("{00112233-4455-6677-8899-aabbccddeeff}");

// A null wrapper is written as "<null>", so a sink that wrongly passed one on would show up as a
// text mismatch instead of a crash.
QString NameText(QKxObject* object) { return object ? object->getName() : QString("<null>"); }

// Records every call as text and answers `answer`.
class Recorder : public QKxNotifier, public QKxEnumNotifier, public QKxManageNotifier, public QKxStreamNotifier {
public:
    // Every override ends here. The call is appended before the answer is returned, so `calls`
    // keeps delivery order, and `answer` has to be set before the callback under test is made.
    Kx::Result Note(const QString& call)
    {
        calls << call;
        return answer;
    }
    Kx::Result objectAdded(QKxObject* o) override
    {
        // Only this overload keeps the wrapper. The QPointer turns null when the wrapper is
        // destroyed, which lets a test ask about its lifetime without touching freed memory.
        lastWrapper = o;
        return Note("added " + NameText(o));
    }
    Kx::Result objectUpdated(QKxObject* o) override { return Note("updated " + NameText(o)); }
    Kx::Result objectDeleted(QKxObject* o) override { return Note("deleted " + NameText(o)); }
    // Notes the code in decimal and only whether parameters came, so code 0x30 with a list reads
    // "command 48 params".
    Kx::Result commandNotification(Kx::KxCmdId key, IKxParamList* p) override
    {
        return Note(QString("command %1 %2").arg(key.code).arg(p ? "params" : "none"));
    }
    Kx::Result enumProgress(quint32 v) override { return Note(QString("enum progress %1").arg(v)); }
    Kx::Result objectFound(QKxObject* o) override { return Note("found " + NameText(o)); }
    Kx::Result commitProgress(quint32 v) override { return Note(QString("progress %1").arg(v)); }
    // The quotes make an empty name visible: 40 without a name reads "item 40 ''".
    Kx::Result commitItemProgress(quint32 v, const QString& n) override
    {
        return Note(QString("item %1 '%2'").arg(v).arg(n));
    }
    Kx::Result commitItemConversion(quint32 v, const QString& n) override
    {
        return Note(QString("conversion %1 '%2'").arg(v).arg(n));
    }
    // The commit form of the callback, with a result. Its text ends in that number, "added song 0"
    // against the plain "added song", so the two overloads cannot be mistaken for each other in
    // `calls`.
    Kx::Result objectAdded(QKxObject* o, Kx::Result r) override { return Note(QString("added %1 %2").arg(NameText(o)).arg(r)); }
    Kx::Result objectUpdated(QKxObject* o, Kx::Result r) override
    {
        return Note(QString("updated %1 %2").arg(NameText(o)).arg(r));
    }
    Kx::Result objectDeleted(QKxObject* o, Kx::Result r) override
    {
        return Note(QString("deleted %1 %2").arg(NameText(o)).arg(r));
    }
    Kx::Result objectRecovered(QKxObject* o, Kx::Result r) override
    {
        return Note(QString("recovered %1 %2").arg(NameText(o)).arg(r));
    }
    Kx::Result objectCopied(const QUuid& s, Kx::Result r, const QUuid& c) override
    {
        return Note(QString("copied %1 %2 %3").arg(s.toString()).arg(r).arg(c.toString()));
    }
    Kx::Result objectMoved(const QUuid& s, Kx::Result r, const QUuid& n) override
    {
        return Note(QString("moved %1 %2 %3").arg(s.toString()).arg(r).arg(n.toString()));
    }
    Kx::Result dataTransferred(quint32 op, quint32 pct, quint64 total, quint64 done) override
    {
        return Note(QString("transfer %1 %2 %3 %4").arg(op).arg(pct).arg(total).arg(done));
    }

    QStringList calls;
    Kx::Result answer = KX_OK;
    QPointer<QKxObject> lastWrapper;
};

// Every object made here carries the same id, so tests tell them apart by name or by engine
// pointer. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
CKxPtr<IKxObject> Named(const char16_t* name)
{
    CKxPtr<IKxObject> object(new CKxGenObject());
    EXPECT_EQ(object->SetOid(kOid), KX_OK);
    EXPECT_EQ(object->SetName(name), KX_OK);
    return object;
}

// Sink is named by the caller and Receiver is deduced. Callers cast the Recorder to one of its
// bases first: QKxOperNotifierInt can be built from a manage or an enum notifier, and a plain
// Recorder pointer would fit both. The cast also gives a null receiver its type.
template <class Sink, class Receiver>
CKxPtr<Sink> Make(Receiver* receiver)
{
    return CKxPtr<Sink>(new Sink(receiver));
}

} // namespace

// Each sink keeps one identity and one count over its interfaces.
TEST(NotifySinks, InterfacesShareOneObjectAndOneCount)
{
    Recorder r;
    CKxPtr<QKxNotifyHandlerInt> objects = Make<QKxNotifyHandlerInt>(static_cast<QKxNotifier*>(&r));
    void* unknown = nullptr;
    void* notify = nullptr;
    void* command = nullptr;
    ASSERT_EQ(objects->QueryInterface(IID_IKxUnknown, &unknown), KX_OK);
    ASSERT_EQ(objects->QueryInterface(IID_IKxObjectNotify, &notify), KX_OK);
    ASSERT_EQ(objects->QueryInterface(IID_IKxCommandNotify, &command), KX_OK);
    EXPECT_EQ(unknown, notify) << "IKxUnknown answers the first interface";
    // The expected addresses come from upcasts of the same sink. Two interface bases of one object
    // may sit at different addresses, so each answer is compared with its own base and not with
    // the other.
    EXPECT_EQ(notify, static_cast<IKxObjectNotify*>(objects.Get()));
    EXPECT_EQ(command, static_cast<IKxCommandNotify*>(objects.Get()));
    // One held by the pointer plus three handed out: AddRef through either
    // interface raises the same count.
    EXPECT_EQ(static_cast<IKxCommandNotify*>(command)->AddRef(), 5u);
    EXPECT_EQ(static_cast<IKxObjectNotify*>(notify)->AddRef(), 6u);
    // Five references go, three from the queries and two from AddRef, which leaves the pointer's
    // own. Two were taken through the command interface and three through the other, yet three and
    // two are released, which balances only because the count is shared.
    for (int i = 0; i < 3; ++i)
        static_cast<IKxCommandNotify*>(command)->Release();
    for (int i = 0; i < 2; ++i)
        static_cast<IKxObjectNotify*>(notify)->Release();

    // Preset to a known address, so that the check after the refused query proves the output was
    // left untouched and not set to null.
    void* out = &r;
    EXPECT_EQ(objects->QueryInterface(IID_IKxObjectManagerNtf, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(out, &r);
    EXPECT_EQ(objects->QueryInterface(IID_IKxObjectNotify, nullptr), Kx::EKX_INVALID_POINTER);

    CKxPtr<QKxOperNotifierInt> oper = Make<QKxOperNotifierInt>(static_cast<QKxManageNotifier*>(&r));
    void* enumNtf = nullptr;
    void* manageNtf = nullptr;
    ASSERT_EQ(oper->QueryInterface(IID_IKxUnknown, &unknown), KX_OK);
    ASSERT_EQ(oper->QueryInterface(IID_IKxObjectEnumeratorNtf, &enumNtf), KX_OK);
    ASSERT_EQ(oper->QueryInterface(IID_IKxObjectManagerNtf, &manageNtf), KX_OK);
    EXPECT_EQ(unknown, enumNtf);
    EXPECT_EQ(manageNtf, static_cast<IKxObjectManagerNtf*>(oper.Get()));
    EXPECT_EQ(oper->QueryInterface(IID_IKxObjectNotify, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    // `unknown` may be cast to the enumerator interface because it was just shown to equal
    // `enumNtf`. A cast from void* adjusts no address, so the manager pointer has to be released
    // through its own type below.
    for (void* p : {unknown, enumNtf})
        static_cast<IKxObjectEnumeratorNtf*>(p)->Release();
    static_cast<IKxObjectManagerNtf*>(manageNtf)->Release();

    CKxPtr<QKxStreamNotifyHandlerInt> stream = Make<QKxStreamNotifyHandlerInt>(static_cast<QKxStreamNotifier*>(&r));
    void* transfer = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IKxTransferNotify, &transfer), KX_OK);
    EXPECT_EQ(stream->QueryInterface(IID_IKxCommandNotify, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    static_cast<IKxTransferNotify*>(transfer)->Release();
}

TEST(NotifySinks, ObjectCallbacksWrapTheObjectForTheCallOnly)
{
    Recorder r;
    CKxPtr<QKxNotifyHandlerInt> sink = Make<QKxNotifyHandlerInt>(static_cast<QKxNotifier*>(&r));
    CKxPtr<IKxObject> song = Named(u"song");

    // A result the sink would not give by itself, so getting it back proves it came from the
    // receiver.
    r.answer = Kx::EKX_CANCELLED;
    EXPECT_EQ(sink->OnObjectAdded(song.Get()), Kx::EKX_CANCELLED) << "the receiver's answer goes back";
    EXPECT_TRUE(r.lastWrapper.isNull()) << "the temporary wrapper is deleted after the call";
    r.answer = KX_OK;
    EXPECT_EQ(sink->OnObjectUpdated(song.Get()), KX_OK);
    EXPECT_EQ(sink->OnObjectDeleted(song.Get()), KX_OK);
    CKxPtr<CKxParamList> params(new CKxParamList());
    EXPECT_EQ(sink->OnCommand(Kx::KxCmdId(kOid, 0x30), params.Get()), KX_OK);
    EXPECT_EQ(r.calls, QStringList({"added song", "updated song", "deleted song", "command 48 params"}));

    // No wrapper can be made: 0, nothing called.
    r.calls.clear();
    // The receiver would still answer EKX_CANCELLED if it were called, so KX_OK for the null
    // object can only be the sink's own answer.
    r.answer = Kx::EKX_CANCELLED;
    EXPECT_EQ(sink->OnObjectAdded(nullptr), KX_OK);
    EXPECT_TRUE(r.calls.isEmpty());

    // No receiver: 0.
    CKxPtr<QKxNotifyHandlerInt> deaf = Make<QKxNotifyHandlerInt>(static_cast<QKxNotifier*>(nullptr));
    EXPECT_EQ(deaf->OnObjectAdded(song.Get()), KX_OK);
    EXPECT_EQ(deaf->OnCommand(Kx::KxCmdId(), nullptr), KX_OK);
}

TEST(NotifySinks, CommitItemProgressKinds)
{
    // Kinds 1, 3 and 7 each reach a different receiver method; the other kinds listed reach none
    // and answer KX_OK. Kind 1 drops the name even when one is given, while 3 and 7 turn a missing
    // name into an empty string.
    struct Case {
        uint32_t kind;
        bool withName;
        const char* call; // null: no receiver call, answer 0
    } cases[] = {
        {1, true, "progress 40"},
        {2, true, nullptr},
        {3, true, "item 40 'song.mp3'"},
        {3, false, "item 40 ''"},
        {4, true, nullptr},
        {6, true, nullptr},
        {7, true, "conversion 40 'song.mp3'"},
        {7, false, "conversion 40 ''"},
        {8, true, nullptr},
        {0, true, nullptr},
    };
    CKxPtr<CKxString> name(new CKxString(u"song.mp3"));
    for (const Case& c : cases) {
        // A new Recorder and sink for each row, so a call noted for one kind cannot satisfy the
        // check of the next.
        Recorder r;
        r.answer = Kx::EKX_CANCELLED;
        CKxPtr<QKxOperNotifierInt> sink = Make<QKxOperNotifierInt>(static_cast<QKxManageNotifier*>(&r));
        const Kx::Result answer = sink->OnCommitItemProgress(c.kind, 40, c.withName ? name.Get() : nullptr);
        if (c.call) {
            EXPECT_EQ(answer, Kx::EKX_CANCELLED) << c.kind;
            EXPECT_EQ(r.calls, QStringList{c.call}) << c.kind;
        } else {
            EXPECT_EQ(answer, KX_OK) << c.kind;
            EXPECT_TRUE(r.calls.isEmpty()) << c.kind;
        }
    }
}

TEST(NotifySinks, CommitResultsReachTheManageReceiverOnly)
{
    // All sixteen bytes differ within each id, and the two ids differ from each other, so swapped
    // arguments or reordered bytes would change the recorded text.
    const Kx::Guid source = Kx::Guid::FromHex("0102030405060708090a0b0c0d0e0f10");
    const Kx::Guid copy = Kx::Guid::FromHex("ffeeddccbbaa99887766554433221100");
    CKxPtr<IKxObject> song = Named(u"song");
    const int32_t failed = Kx::EKX_ALREADY_EXIST;
    // Makes eight manager callbacks on a sink. Elements of a braced list are evaluated left to
    // right, so the receiver's notes come in the order written here. The last call passes a null
    // object and is expected to leave no note.
    auto runAll = [&](IKxObjectManagerNtf* sink) {
        std::vector<Kx::Result> answers{sink->OnCommitAdded(0, song.Get()),
                                        sink->OnCommitUpdated(failed, song.Get()),
                                        sink->OnCommitDeleted(0, song.Get()),
                                        sink->OnCommitRecovered(0, song.Get()),
                                        sink->OnCommitCopied(0, source, copy),
                                        sink->OnCommitMoved(failed, source, copy),
                                        sink->OnCommitItemProgress(1, 5, nullptr),
                                        sink->OnCommitAdded(0, nullptr)};
        return answers;
    };

    Recorder manage;
    manage.answer = Kx::EKX_CANCELLED;
    CKxPtr<QKxOperNotifierInt> commit = Make<QKxOperNotifierInt>(static_cast<QKxManageNotifier*>(&manage));
    const std::vector<Kx::Result> answers = runAll(commit.Get());
    const QString failedText = QString::number(failed);
    EXPECT_EQ(manage.calls, QStringList({"added song 0", "updated song " + failedText, "deleted song 0",
                                         "recovered song 0",
                                         "copied {01020304-0506-0708-090a-0b0c0d0e0f10} 0 "
                                         "{ffeeddcc-bbaa-9988-7766-554433221100}",
                                         "moved {01020304-0506-0708-090a-0b0c0d0e0f10} " + failedText
                                             + " {ffeeddcc-bbaa-9988-7766-554433221100}",
                                         "progress 5"}));
    // Seven answers for the seven notes above; the eighth is the null object's.
    std::vector<Kx::Result> expected(7, Kx::EKX_CANCELLED);
    expected.push_back(KX_OK); // a null object: no wrapper, no call
    EXPECT_EQ(answers, expected) << "the receiver's answer each time";
    // The same sink's enumeration callbacks have no receiver.
    EXPECT_EQ(commit->OnEnumProgress(3), KX_OK);
    EXPECT_EQ(commit->OnEnumResult(song.Get()), KX_OK);

    // A sink made for an enumeration answers 0 to every manager callback.
    Recorder enumeration;
    enumeration.answer = Kx::EKX_CANCELLED;
    // The cast to the enum notifier picks the sink's other constructor. The roles are now
    // reversed: manager callbacks find no receiver, enumeration callbacks do.
    CKxPtr<QKxOperNotifierInt> listing = Make<QKxOperNotifierInt>(static_cast<QKxEnumNotifier*>(&enumeration));
    EXPECT_EQ(runAll(listing.Get()), std::vector<Kx::Result>(8, KX_OK));
    EXPECT_TRUE(enumeration.calls.isEmpty());
    EXPECT_EQ(listing->OnEnumProgress(3), Kx::EKX_CANCELLED);
    EXPECT_EQ(listing->OnEnumResult(song.Get()), Kx::EKX_CANCELLED);
    EXPECT_EQ(listing->OnEnumResult(nullptr), KX_OK);
    EXPECT_EQ(enumeration.calls, QStringList({"enum progress 3", "found song"}));
}

TEST(NotifySinks, TransferProgressPassesItsFourValues)
{
    Recorder r;
    r.answer = Kx::EKX_CANCELLED;
    CKxPtr<QKxStreamNotifyHandlerInt> sink = Make<QKxStreamNotifyHandlerInt>(static_cast<QKxStreamNotifier*>(&r));
    // The byte counts are chosen to expose narrowing: 0x100000000 is 4294967296, which would
    // become 0 in 32 bits, and 0x80000000 is 2147483648, which would turn negative as a signed
    // 32-bit number.
    EXPECT_EQ(sink->OnDataTransferred(2, 50, 0x100000000ull, 0x80000000ull), Kx::EKX_CANCELLED);
    EXPECT_EQ(r.calls, QStringList({"transfer 2 50 4294967296 2147483648"}));
    CKxPtr<QKxStreamNotifyHandlerInt> deaf =
        Make<QKxStreamNotifyHandlerInt>(static_cast<QKxStreamNotifier*>(nullptr));
    EXPECT_EQ(deaf->OnDataTransferred(1, 1, 1, 1), KX_OK);
}

// A receiver's delete while a notifier keeps delivering: the delete waits for
// the callback in progress, and from then on no callback starts, so it never
// waits behind notices that came after it (the lock alone is not fair: the
// notifier would take it again first, for as long as it had notices).
TEST(NotifySinks, ACloseWaitsForTheCallbackInProgressAndNoLaterOneStarts)
{
    QKxReceiverGate gate;
    std::promise<void> release;
    // Holds the first callback inside the gate until the test sets the promise, so the order of
    // events does not depend on thread timing.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside{false};
    std::thread delivering([&] {
        Kx::IgnoreResult(gate.run([&]() -> Kx::Result {
            inside = true;
            released.wait();
            return KX_OK;
        }));
    });
    // The close may begin only once the callback is known to be inside; otherwise the close could
    // win and the callback would never start.
    ASSERT_TRUE(KxTest::WaitUntil("a callback in progress", [&] { return inside.load(); }));

    std::atomic<bool> cleared{false};
    // Closing blocks while a callback runs, so it needs a thread of its own. `cleared` is set by
    // the function given to close, which shows when the waiting ended.
    std::thread closing([&] { gate.close([&] { cleared = true; }); });
    ASSERT_TRUE(KxTest::WaitUntil("the close to begin", [&] { return gate.closing(); }));

    // A notice arriving now neither runs nor waits for the lock.
    std::atomic<bool> laterRan{false};
    // Kept apart from `laterRan`: one tells that run returned, the other that its body was
    // executed. The test wants the first without the second.
    std::atomic<bool> laterAnswered{false};
    std::thread later([&] {
        // The body would answer EKX_FAILED, so KX_OK here means the gate answered without running
        // it.
        EXPECT_EQ(gate.run([&]() -> Kx::Result {
            laterRan = true;
            return Kx::EKX_FAILED;
        }),
                  KX_OK);
        laterAnswered = true;
    });
    // Stored and checked only after the joins. Leaving the test here would destroy threads that
    // are still joinable, which ends the whole process.
    const ::testing::AssertionResult answered =
        KxTest::WaitUntil("the later notice to be answered while the first still runs", [&] {
            return laterAnswered.load();
        }, std::chrono::seconds(10));
    // Has to be read before the promise is set, since the close is free to finish at any moment
    // after that.
    EXPECT_FALSE(cleared.load()) << "the close did not wait for the callback in progress";
    release.set_value();
    later.join();
    closing.join();
    delivering.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(laterRan.load());
    EXPECT_TRUE(cleared.load());
}

// A wrapper as the receiver of its object's notifications: each signal
// carries a wrapper of its own that shares the reported engine object.
TEST(NotifySinks, AWrapperReEmitsObjectNotifications)
{
    CKxPtr<IKxObject> watched = Named(u"folder");
    QKxObject wrapper(watched.Get());
    CKxPtr<QKxNotifyHandlerInt> sink = Make<QKxNotifyHandlerInt>(static_cast<QKxNotifier*>(&wrapper));
    QList<QKxObject> seen;
    // Connected without a context object, so the lambda runs directly inside the emit and `seen`
    // is filled by the time the sink's callback returns. The wrappers are kept by value, so they
    // do not depend on the one the sink made for the call.
    QObject::connect(&wrapper, &QKxObject::onObjectAdded, [&](QKxObject o) { seen.append(o); });
    QObject::connect(&wrapper, &QKxObject::onObjectDeleted, [&](QKxObject o) { seen.append(o); });
    CKxPtr<IKxObject> child = Named(u"child");
    EXPECT_EQ(sink->OnObjectAdded(child.Get()), KX_OK);
    EXPECT_EQ(sink->OnObjectDeleted(child.Get()), KX_OK);
    ASSERT_EQ(seen.size(), 2);
    // Compares engine pointers, because the id could not tell the child from the folder: both were
    // given kOid.
    EXPECT_EQ(seen[0].engineObject(), child.Get());
    EXPECT_EQ(seen[1].getName(), QString("child"));
    EXPECT_EQ(seen[1].getOid(), guidToQUuid(kOid));
    EXPECT_EQ(sink->OnCommand(Kx::KxCmdId(), nullptr), KX_OK);
}
