// The harness works end to end: a fault set on the simulated phone from
// this process reaches the engine's write to that phone, and a runner opens
// its session on the harness's engine.
#include "AppEngineHarness.h"
#include "CKxAPI.h"
#include "KxTestObjects.h"
#include "KxTreeIds.h"
#include "KxWpdIds.h"
#include "QKxApi.h"
#include "QKxGuid.h"
#include "QKxObject.h"
#include "QKxObjectFactory.h"
#include "QKxResStream.h"
#include "RunnerTestSupport.h"

#include "KxInstanceLock.h"
#include "KxProcess.h"

#include <memory>

using namespace Kx::App;

using Kx::KX_OK;

namespace {

KxTest::AppEngineHarness::Built BuiltPrograms()
{
    return {KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM};
}

using KxTest::NameOf;

// The first child of `parent` that `match` accepts, listed with `options`.
template <class Match>
CKxPtr<IKxObject> Child(uint32_t session, IKxObject* parent, uint32_t options, Match match)
{
    Kx::CKxAPI& binder = Kx::CKxAPI::instance();
    CKxPtr<IKxObjectEnumerator> children;
    if (parent == nullptr || binder.EnumObjectsBegin(session, options, parent, children.ResetForOutput()) != KX_OK)
        return {};
    CKxPtr<IKxObject> found, child;
    while (!found && binder.EnumObjectsNext(children.Get(), child.ResetForOutput()) == KX_OK) {
        if (match(child.Get()))
            found = child;
    }
    EXPECT_EQ(binder.EnumObjectsEnd(children.Detach()), KX_OK);
    return found;
}

CKxPtr<IKxObject> Named(uint32_t session, IKxObject* parent, const std::u16string& name)
{
    return Child(session, parent, 1, [&](IKxObject* o) { return NameOf(o) == name; });
}

// Replaces a phone file's content through the engine: the engine stages the
// bytes and writes them to the phone as a new object when the stream is
// flushed.
Kx::Result WriteThroughEngine(IKxObject* file, const std::string& bytes)
{
    QKxObject* made = nullptr;
    Kx::Result r = createWrapperObject(file, &made);
    std::unique_ptr<QKxObject> wrapper(made);
    QKxResStream stream;
    if (r == KX_OK)
        r = wrapper->getResourceStream(guidToQUuid(Kx::Tree::kResourceContent), 2, stream);
    if (r != KX_OK)
        return r;
    uint32_t len = static_cast<uint32_t>(bytes.size());
    r = stream.engineStream()->Write(&len, bytes.data());
    if (r == KX_OK)
        r = stream.engineStream()->Flush(60000);
    const Kx::Result closed = stream.engineStream()->Close();
    return r != KX_OK ? r : closed;
}

TEST(AppEngineHarness, APhoneFaultSetHereReachesTheEnginesWrite)
{
    RunnerTest::EnsureApplication();
    KxTest::AppEngineHarness harness(BuiltPrograms());
    ASSERT_TRUE(harness.Ready());
    ASSERT_TRUE(harness.MakePhone("p1", {"--path", "sim:harness", "--no-contacts", "--no-icon"}));
    ASSERT_TRUE(harness.AddPhoneFile("p1", "Phone memory/Music", "a.mp3", "first"));
    ASSERT_TRUE(harness.AddPhoneFile("p1", "Phone memory/Music", "b.mp3", "second"));

    QKxApi api;
    ASSERT_EQ(api.Initialize(), KX_OK) << "the client library starts the installed engine";
    {
        const uint32_t session = api.session();
        Kx::CKxAPI& binder = Kx::CKxAPI::instance();
        // The phone's files, once the engine has loaded the phone.
        CKxPtr<IKxObject> a, b;
        ASSERT_TRUE(KxTest::WaitUntil("the phone's files listed", [&] {
            CKxPtr<IKxObject> root;
            if (binder.GetObject(session, Kx::Tree::kRootStorageId, Kx::Tree::kRootObjectId, root.ResetForOutput())
                != KX_OK)
                return false;
            CKxPtr<IKxObject> bus = Child(session, root.Get(), 0, [](IKxObject* o) {
                Kx::Guid id;
                return o->GetOid(&id) == KX_OK && id == Kx::Wpd::kWpdBusClassId;
            });
            CKxPtr<IKxObject> phone = Child(session, bus.Get(), 0, [](IKxObject*) { return true; });
            CKxPtr<IKxObject> files =
                Child(session, phone.Get(), 0, [](IKxObject* o) { return NameOf(o) == u"MyFiles"; });
            CKxPtr<IKxObject> music = Named(session, Named(session, files.Get(), u"Phone memory").Get(), u"Music");
            a = Named(session, music.Get(), u"a.mp3");
            b = Named(session, music.Get(), u"b.mp3");
            return a.IsValid() && b.IsValid();
        }));

        const auto before = harness.Counters("p1");
        ASSERT_TRUE(harness.SetFaults("p1", "gone-at write 2"));
        EXPECT_EQ(WriteThroughEngine(a.Get(), "one"), KX_OK);
        const Kx::Result second = WriteThroughEngine(b.Get(), "two");
        EXPECT_TRUE(Kx::Failed(second)) << "the phone's failure on the second object reached the engine";
        auto after = harness.Counters("p1");
        auto since = [&](const std::string& call) { return after[call] - (before.count(call) ? before.at(call) : 0); };
        EXPECT_EQ(since("write"), 2u) << "one write per object";
        EXPECT_EQ(since("commit"), 1u) << "only the first object was committed";
        EXPECT_EQ(since("bytes-written"), 3u);
        ASSERT_TRUE(harness.SetFaults("p1", ""));
    }
    EXPECT_EQ(api.Terminate(), KX_OK);
}

// A test that stops half-way (a failed assertion returns at once) leaves
// its engine running, with the harness's long idle time: the harness still
// ends that engine and removes its scratch tree.
TEST(AppEngineHarness, ATestLeftHalfWayLeavesNoEngineAndNoScratchTree)
{
    Kx::Platform::LockHolder holder;
    std::filesystem::path root;
    {
        KxTest::AppEngineHarness harness(BuiltPrograms());
        ASSERT_TRUE(harness.Ready());
        root = harness.Install().Home().Root();
        QKxApi api;
        ASSERT_EQ(api.Initialize(), KX_OK);
        std::string lockPath;
        ASSERT_EQ(KxEngineLockFilePath(&lockPath), KX_OK);
        ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &holder), KX_OK);
        ASSERT_NE(holder.pid, 0u);
        // The scope ends here as an assertion's return would.
    }
    EXPECT_EQ(Kx::Platform::WaitForProcessEnd(holder.pid, static_cast<uint32_t>(KxTest::kEventDeadline.count())),
              KX_OK)
        << "the engine (pid " << holder.pid << ") outlived its harness";
    EXPECT_FALSE(std::filesystem::exists(root)) << root;
}

// A runner on the harness opens its session with the first attempt.
TEST(AppEngineHarness, ARunnerOpensItsSessionOnTheHarnessEngine)
{
    RunnerTest::EnsureApplication();
    KxTest::AppEngineHarness harness(BuiltPrograms());
    ASSERT_TRUE(harness.Ready());
    KxOperationsRunner runner;
    std::atomic<int> pauses{0};
    runner.setSessionHooks({nullptr, [&](int) { ++pauses; }});

    class SessionProbe : public RunnerTest::TestOperation {
    public:
        using TestOperation::TestOperation;
        void runNextOperation(QKxApi* api) override
        {
            session = api ? api->session() : 0;
            TestOperation::runNextOperation(api);
        }
        std::atomic<quint32> session{0};
    };
    RunnerTest::EventLog log;
    auto* probe = new SessionProbe(log);
    runner.addOperation(probe);
    runner.start();
    probe->request(QStringLiteral("with a session"));
    ASSERT_TRUE(KxTest::WaitUntil("the run", [&] { return log.count("run with a session") == 1; }));
    EXPECT_NE(probe->session, 0u);
    EXPECT_EQ(pauses, 0);
    runner.stop();
    ASSERT_TRUE(runner.wait(QDeadlineTimer(KxTest::kEventDeadline.count())));
}

} // namespace
