// Device connectivity against the real engine with simulated phones that
// arrive and leave: which phone becomes the current one, waiting for a
// rebooting phone, the engine check, the phone's picture and storage space,
// and phones whose serial number cannot name a file.
#include "AppEngineHarness.h"
#include "DeviceConnectivityInterface.h"
#include "DeviceIconDecoder.h"
#include "DeviceSettings.h"
#include "KxOperationsRunner.h"
#include "QueueOperation.h"
#include "EngineDeviceConnectivity.h"
#include "KxDeviceIdName.h"
#include "KxEngineFiles.h"
#include "KxAppUtilities.h"
#include "KxInstanceLock.h"
#include "QKxGuid.h"
#include "KxTestTempDir.h"
#include "QKxApi.h"
#include "RunnerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

using namespace Kx::App;

using Kx::KX_OK;

namespace {

constexpr char kLegacyCode[] = "RM-100";

KxTest::AppEngineHarness::Built builtPrograms()
{
    return {KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM};
}

// One phone of the harness: a legacy phone unless `code` says otherwise.
::testing::AssertionResult makePhone(const KxTest::AppEngineHarness& h, const std::string& name,
                                     const std::string& serial, const std::string& code = kLegacyCode,
                                     std::vector<std::string> extra = {})
{
    std::vector<std::string> args{"--path", "sim:" + name, "--serial", serial, "--model-code", code,
                                  "--model",  "Model " + name, "--firmware", "1.0", "--no-contacts"};
    args.insert(args.end(), extra.begin(), extra.end());
    return h.MakePhone(name, args);
}

// The connectivity object on the test's thread, with a clock the test
// drives: every scheduled engine check is kept, with its delay, until the
// test runs it.
struct Connectivity {
    explicit Connectivity(const QString& folder, QString legacy = QString::fromLatin1(kLegacyCode))
    {
        EngineDeviceConnectivity::Options options;
        options.schedule = [this](int ms, std::function<void()> call) {
            delays << ms;
            pending.push_back(std::move(call));
        };
        options.legacySetting = [legacy] { return legacy; };
        options.settingsFolder = folder;
        object = std::make_unique<EngineDeviceConnectivity>(options);
        QObject::connect(object.get(), qOverload<DeviceSettings*>(&EngineDeviceConnectivity::deviceAdded),
                         [this](DeviceSettings* s) {
                             published << s->deviceId();
                             settings << QPointer<DeviceSettings>(s);
                             events << "added " + s->deviceId();
                         });
        QObject::connect(object.get(), &EngineDeviceConnectivity::deviceRemoved,
                         [this](const QString& id) { events << "removed " + id; });
    }
    ~Connectivity()
    {
        // The GUI's settings go before the object, as the GUI deletes them.
        for (const QPointer<DeviceSettings>& s : std::as_const(settings))
            delete s.data();
        object.reset();
    }
    // Runs the oldest scheduled engine check.
    void tick()
    {
        ASSERT_FALSE(pending.empty());
        auto call = std::move(pending.front());
        pending.erase(pending.begin());
        call();
    }
    DeviceSettings* last() const { return settings.isEmpty() ? nullptr : settings.last().data(); }

    std::unique_ptr<EngineDeviceConnectivity> object;
    QList<int> delays;
    std::vector<std::function<void()>> pending;
    QStringList published;
    QStringList events;
    QList<QPointer<DeviceSettings>> settings;
};

// The phones among the managed devices (the bus also holds the computer).
QList<QKxDevice*> phonesIn(const QKxDeviceList& list)
{
    QList<QKxDevice*> phones;
    for (QKxDevice* d : list) {
        if (guidEqualsQUuid(DeviceIds::kDeviceObjectType, d->getType()))
            phones << d;
    }
    return phones;
}

::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& condition)
{
    return RunnerTest::WaitWithEvents(what, condition);
}

class DeviceConnectivityEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        RunnerTest::EnsureApplication();
        harness = std::make_unique<KxTest::AppEngineHarness>(builtPrograms());
        ASSERT_TRUE(harness->Ready());
    }
    void TearDown() override
    {
        api.reset();
        harness.reset();
    }
    void startApi()
    {
        api = std::make_unique<QKxApi>();
        ASSERT_EQ(api->Initialize(), KX_OK);
    }
    // The pid of the engine holding the engine lock; 0 when none is found.
    static uint32_t enginePid()
    {
        std::string lockPath;
        Kx::Platform::LockHolder holder;
        if (KxEngineLockFilePath(&lockPath) != KX_OK || Kx::Platform::FindLockHolder(lockPath, &holder) != KX_OK)
            return 0;
        return holder.pid;
    }
    // Ends the engine as a crash would; its pid in *pid.
    static void killEngine(uint32_t* pid)
    {
        *pid = enginePid();
        ASSERT_NE(*pid, 0u);
        ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
        ASSERT_EQ(Kx::Platform::WaitForProcessEnd(*pid, 60000), KX_OK);
    }
    // Waits until the engine lists `count` phones among its managed devices.
    ::testing::AssertionResult engineLists(qsizetype count)
    {
        return waitFor("the engine lists " + std::to_string(count) + " phones", [&] {
            QKxDeviceList list;
            return api->getManagedDevices(list) == KX_OK && phonesIn(list).size() == count;
        });
    }
    // True once the phone bus shows `count` phones and the engine has made
    // managed devices of them.
    bool managedPhones(qsizetype count)
    {
        if (!waitFor("the phone bus shows the phones", [&] { return phonesOnTheirBus() == count; }))
            return false;
        return KxTest::WaitUntil(
            "the managed phones",
            [&] {
                QCoreApplication::processEvents();
                QKxDeviceList list;
                return api->getManagedDevices(list) == KX_OK && phonesIn(list).size() == count;
            },
            std::chrono::seconds(15));
    }
    qsizetype phonesOnTheirBus()
    {
        QKxBusList buses;
        if (api->getBuses(buses) != KX_OK)
            return -1;
        qsizetype phones = 0;
        for (QKxBus* bus : std::as_const(buses)) {
            QKxObjectList children;
            if (bus->getName() != QStringLiteral("Managed Bus") && api->enumObjects(bus, 1, children) == KX_OK)
                phones += children.size();
        }
        return phones;
    }
    QString folder() const { return QString::fromStdString(scratch.Path().string()); }

    std::unique_ptr<KxTest::AppEngineHarness> harness;
    std::unique_ptr<QKxApi> api;
    KxTest::TempDir scratch;
};

TEST_F(DeviceConnectivityEngine, TheFirstPhoneIsPublishedAndTheNextTakesOverWhenItLeaves)
{
    ASSERT_TRUE(makePhone(*harness, "a", "10000000000001"));
    ASSERT_TRUE(makePhone(*harness, "b", "20000000000002"));
    ASSERT_TRUE(makePhone(*harness, "x", "30000000000003", "ZZ-999"));  // not supported
    startApi();
    ASSERT_TRUE(managedPhones(3)) << "the engine makes managed devices of the phones on their bus";
    Connectivity c(folder());
    QSignalSpy none(c.object.get(), &EngineDeviceConnectivity::noInitialDevices);
    c.object->createDeviceListener(api.get());
    c.object->lookConnectedDevices();
    ASSERT_EQ(c.published.size(), 1) << "one phone published at start";
    const QStringList known = c.object->knownIds();
    ASSERT_EQ(known.size(), 2) << "the unsupported phone is not listed";
    const QString first = c.published.first();
    EXPECT_EQ(first, known.first()) << "the first of the list is published";
    const QString second = known.at(1);
    EXPECT_EQ(c.object->selectedId(), first);
    EXPECT_EQ(none.count(), 0);
    DeviceSettings* s = c.last();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->phoneType(), 1);
    EXPECT_EQ(s->modelCode(), QString::fromLatin1(kLegacyCode));
    EXPECT_EQ(s->softwareVersion(), QStringLiteral("1.0"));

    // The same phone reported again without a removal: ignored.
    {
        QKxDeviceList list;
        ASSERT_EQ(api->getManagedDevices(list), KX_OK);
        for (QKxDevice* d : std::as_const(list))
            QMetaObject::invokeMethod(c.object.get(), "onDeviceAdded", Q_ARG(QKxDevice, *d));
    }
    EXPECT_EQ(c.published.size(), 1);
    EXPECT_EQ(c.object->knownIds(), known);

    // The current phone leaves: removed, then the other one is published.
    const std::string firstName = first.startsWith(QLatin1Char('1')) ? "a" : "b";
    ASSERT_TRUE(harness->SimPhone({"unplug", harness->Phone(firstName).string()}));
    ASSERT_TRUE(waitFor("the second phone published", [&] { return c.published.size() == 2; }));
    EXPECT_EQ(c.events, QStringList({"added " + first, "removed " + first, "added " + second}));
    EXPECT_EQ(c.object->selectedId(), second);

    // It comes back while the other is current: listed, not published.
    ASSERT_TRUE(harness->SimPhone({"plug", harness->Phone(firstName).string()}));
    ASSERT_TRUE(waitFor("the phone listed again", [&] { return c.object->knownIds().size() == 2; }));
    EXPECT_EQ(c.published.size(), 2);
    EXPECT_EQ(c.object->selectedId(), second);
}

TEST_F(DeviceConnectivityEngine, AWaitedPhoneIsSelectedAgainWithItsReason)
{
    ASSERT_TRUE(makePhone(*harness, "a", "10000000000001"));
    ASSERT_TRUE(makePhone(*harness, "b", "20000000000002"));
    ASSERT_TRUE(harness->SimPhone({"unplug", harness->Phone("b").string()}));
    startApi();
    ASSERT_TRUE(managedPhones(1)) << "the engine makes managed devices of the phones on their bus";
    Connectivity c(folder());
    c.object->createDeviceListener(api.get());
    c.object->lookConnectedDevices();
    ASSERT_EQ(c.published, QStringList({"10000000000001"}));
    ASSERT_TRUE(harness->SimPhone({"plug", harness->Phone("b").string()}));
    ASSERT_TRUE(waitFor("the second phone listed", [&] { return c.object->knownIds().size() == 2; }));

    // Through the GUI's face, queued as across threads.
    DeviceConnectivityInterface gui;
    gui.onConnectivityReady(c.object.get());
    QSignalSpy guiRemoved(&gui, &DeviceConnectivityInterface::deviceRemoved);
    emit gui.waitForDevice(QStringLiteral("10000000000001"), 120000, 4);
    ASSERT_TRUE(harness->SimPhone({"unplug", harness->Phone("a").string()}));
    ASSERT_TRUE(waitFor("the phone's removal", [&] { return guiRemoved.count() == 1; }));
    EXPECT_EQ(c.published.size(), 1) << "while waiting, the other phone is not selected";
    EXPECT_TRUE(c.object->selectedId().isEmpty());

    ASSERT_TRUE(harness->SimPhone({"plug", harness->Phone("a").string()}));
    ASSERT_TRUE(waitFor("the phone back", [&] { return c.published.size() == 2; }));
    EXPECT_EQ(c.published.last(), QStringLiteral("10000000000001"));
    ASSERT_NE(c.last(), nullptr);
    EXPECT_EQ(c.last()->waitReason(), 4);
    EXPECT_EQ(c.object->selectedId(), QStringLiteral("10000000000001"));
    EXPECT_EQ(c.object->knownIds().first(), QStringLiteral("10000000000001"));

    // A wait that times out: the first usable phone is selected then.
    c.object->waitForDevice(QStringLiteral("10000000000001"), 200, 4);
    ASSERT_TRUE(harness->SimPhone({"unplug", harness->Phone("a").string()}));
    ASSERT_TRUE(waitFor("the other phone after the time-out", [&] { return c.published.size() == 3; }));
    EXPECT_EQ(c.published.last(), QStringLiteral("20000000000002"));
    EXPECT_EQ(c.last()->waitReason(), 0);
}

// An engine that ends is reported at the next check, whose session is then
// dropped; the check after opens a new session, which starts a new engine,
// and that engine is used from then on: it answers the checks and lists the
// phone again.
TEST_F(DeviceConnectivityEngine, AStoppedEngineIsReportedAndARestartedOneIsUsed)
{
    ASSERT_TRUE(makePhone(*harness, "a", "10000000000001"));
    startApi();
    Connectivity c(folder());
    ASSERT_EQ(c.delays, QList<int>({10000})) << "the first check 10 s after construction";
    QSignalSpy crashed(c.object.get(), &EngineDeviceConnectivity::kxCrashed);
    QSignalSpy none(c.object.get(), &EngineDeviceConnectivity::noInitialDevices);
    c.object->createDeviceListener(api.get());
    c.tick();
    EXPECT_EQ(crashed.count(), 0) << "the engine answers";

    uint32_t first = 0;
    ASSERT_NO_FATAL_FAILURE(killEngine(&first));

    // The list fails and no phone is known: reported once.
    c.object->lookConnectedDevices();
    EXPECT_EQ(none.count(), 1);
    c.tick();
    EXPECT_EQ(crashed.count(), 1) << "the ended engine is reported";
    EXPECT_EQ(api->session(), 0u) << "its session is dropped";

    c.tick();
    EXPECT_EQ(crashed.count(), 1) << "the new session reaches a new engine";
    ASSERT_NE(api->session(), 0u);
    EXPECT_NE(enginePid(), first) << "a new engine process";
    EXPECT_TRUE(engineLists(1));
    c.tick();
    EXPECT_EQ(crashed.count(), 1) << "the new engine answers the checks";
    EXPECT_EQ(c.delays, QList<int>({10000, 10000, 10000, 10000, 10000})) << "each check schedules the next";
}

// Whether each request the runner serves reaches an engine that lists a
// phone through the runner's own session.
class EngineProbe : public QueueOperation<RunnerTest::TestRequest> {
public:
    void ask() { enqueue(RunnerTest::TestRequest{}); }
    void runNextOperation(QKxApi* api) override
    {
        RunnerTest::TestRequest r;
        if (!takeNext(&r))
            return;
        QKxDeviceList list;
        if (api->session() != 0 && api->getManagedDevices(list) == KX_OK && !phonesIn(list).isEmpty())
            ++reached;
        ++runs;
    }
    void failNextOperation(Kx::Result code) override
    {
        QueueOperation<RunnerTest::TestRequest>::failNextOperation(code);
        ++failed;
    }
    std::atomic<int> runs{0};
    std::atomic<int> reached{0};
    std::atomic<int> failed{0};
};

// As in the application, an operation runner holds a session of its own
// beside device connectivity's. The engine ends: the check reports it, the
// runner lets go of its session as the engine starter has it do, and a
// later check reaches a new engine. From then on the phone is followed on
// the new engine (its unplug is seen) and the runner's next request is
// served by the new engine.
TEST_F(DeviceConnectivityEngine, AfterTheEngineEndsTheRunnersAndTheConnectivityFollowTheNewOne)
{
    const QString serial = QStringLiteral("10000000000001");
    ASSERT_TRUE(makePhone(*harness, "a", serial.toStdString()));
    startApi();
    ASSERT_TRUE(managedPhones(1));
    KxOperationsRunner runner;
    auto* probe = new EngineProbe(); // the runner owns it
    runner.addOperation(probe);
    runner.start();
    probe->ask();
    ASSERT_TRUE(waitFor("the runner's first request", [&] { return probe->runs == 1; }));
    EXPECT_EQ(probe->reached, 1);

    Connectivity c(folder());
    QSignalSpy crashed(c.object.get(), &EngineDeviceConnectivity::kxCrashed);
    c.object->createDeviceListener(api.get());
    c.object->lookConnectedDevices();
    ASSERT_EQ(c.published, QStringList{serial});

    uint32_t first = 0;
    ASSERT_NO_FATAL_FAILURE(killEngine(&first));
    c.tick();
    ASSERT_GE(crashed.count(), 1) << "the ended engine is reported";
    runner.dropSession();

    ASSERT_TRUE(waitFor("a session on a new engine", [&] {
        c.tick();
        return api->session() != 0;
    }));
    EXPECT_NE(enginePid(), first) << "a new engine process";
    ASSERT_TRUE(engineLists(1));
    ASSERT_NE(c.last(), nullptr);
    QKxDeviceList list;
    ASSERT_EQ(api->getManagedDevices(list), KX_OK);
    ASSERT_EQ(phonesIn(list).size(), 1);
    EXPECT_EQ(c.last()->deviceId(), serial);
    EXPECT_EQ(c.last()->objectId(), phonesIn(list).first()->getOid()) << "the phone carries the new engine's id";

    probe->ask();
    ASSERT_TRUE(waitFor("the runner's request after the restart", [&] { return probe->runs == 2; }));
    EXPECT_EQ(probe->reached, 2) << "the runner's new session reaches the new engine";

    c.events.clear();
    ASSERT_TRUE(harness->SimPhone({"unplug", harness->Phone("a").string()}));
    EXPECT_TRUE(waitFor("the unplug followed", [&] { return c.events.contains("removed " + serial); }))
        << c.events.join(", ").toStdString();
    runner.stop();
    EXPECT_TRUE(runner.wait(QDeadlineTimer(60000)));
}

TEST_F(DeviceConnectivityEngine, ThePhonesPictureIsDecodedAndCached)
{
    QFile ico(QStringLiteral(KX_DEVICE_FIXTURES "/icons/bmp78.ico"));
    ASSERT_TRUE(ico.open(QIODevice::ReadOnly));
    const QByteArray icoBytes = ico.readAll();
    QByteArray expected = icoBytes;
    DeviceIconDecoder().decode(expected);
    ASSERT_TRUE(expected.startsWith("\x89PNG"));
    const std::string icoPath = (scratch.Path() / "phone.ico").string();
    QFile out(QString::fromStdString(icoPath));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(icoBytes), icoBytes.size());
    out.close();

    ASSERT_TRUE(makePhone(*harness, "a", "10000000000001"));
    ASSERT_TRUE(harness->SimPhone({"icon", harness->Phone("a").string(), icoPath}));
    // A cached picture of an older software version: read again.
    {
        auto* old = new DeviceSettings(QStringLiteral("10000000000001"), folder());
        old->setIconData("cached picture");
        ASSERT_EQ(old->save(), KX_OK);
        old->dispose(true);
    }
    startApi();
    ASSERT_TRUE(managedPhones(1)) << "the engine makes managed devices of the phones on their bus";
    {
        Connectivity c(folder());
        c.object->createDeviceListener(api.get());
        c.object->lookConnectedDevices();
        ASSERT_NE(c.last(), nullptr);
        EXPECT_EQ(c.last()->iconData(), expected) << "a picture cached for another version is read again";
    }
    // The stored version now equals the phone's: the cached picture is used
    // unless it is missing; drop it to read the phone's.
    {
        auto* old = new DeviceSettings(QStringLiteral("10000000000001"), folder());
        ASSERT_TRUE(old->load());
        old->setIconData(QByteArray());
        ASSERT_EQ(old->save(), KX_OK);
        old->dispose(true);
    }
    {
        Connectivity c(folder());
        c.object->createDeviceListener(api.get());
        c.object->lookConnectedDevices();
        ASSERT_NE(c.last(), nullptr);
        EXPECT_EQ(c.last()->iconData(), expected) << "the ICO's preferred picture as PNG";
        EXPECT_EQ(c.last()->totalSpace(), 8ull << 30) << "the phone memory, a mass-memory storage";
        EXPECT_GT(c.last()->freeSpace(), 0u);
    }
}

// A phone reports its serial number in digits; one that reports anything
// else, or nothing, is never merged into a managed device, so such a serial
// never reaches the application's files (the application's own handling of
// such names is shown without the engine).
TEST_F(DeviceConnectivityEngine, PhonesWithoutAUsableSerialNeverReachTheApplication)
{
    ASSERT_TRUE(makePhone(*harness, "h", "../x/\x01y"));
    ASSERT_TRUE(makePhone(*harness, "e", ""));
    ASSERT_TRUE(makePhone(*harness, "a", "10000000000001"));
    startApi();
    ASSERT_TRUE(waitFor("the phone bus shows the phones", [&] { return phonesOnTheirBus() == 3; }));
    ASSERT_TRUE(engineLists(1));
    {
        Connectivity c(folder());
        c.object->createDeviceListener(api.get());
        c.object->lookConnectedDevices();
        EXPECT_EQ(c.published, QStringList({"10000000000001"}));
        EXPECT_EQ(c.object->knownIds(), QStringList({"10000000000001"}));
    }
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::AllDirs |
                                       QDir::NoDotAndDotDot),
              QStringList({deviceIdToSafeName(QStringLiteral("10000000000001")) + QStringLiteral(".dat")}));
}

} // namespace

// Two phones, the first one shown, and the engine ends. On the new engine
// the shown phone is shown again with its new id, and the GUI never sees
// the other one (known from the ended engine, with its old id) in between.
TEST_F(DeviceConnectivityEngine, AfterTheEngineEndsTheShownPhoneOfTwoStaysShown)
{
    const QString shown = QStringLiteral("10000000000001");
    const QString other = QStringLiteral("20000000000002");
    ASSERT_TRUE(makePhone(*harness, "a", shown.toStdString()));
    startApi();
    ASSERT_TRUE(managedPhones(1));
    ASSERT_TRUE(makePhone(*harness, "b", other.toStdString()));
    ASSERT_TRUE(managedPhones(2));

    Connectivity c(folder());
    c.object->createDeviceListener(api.get());
    c.object->lookConnectedDevices();
    ASSERT_EQ(c.published, QStringList{shown});
    ASSERT_NE(c.last(), nullptr);
    const QUuid oldId = c.last()->objectId();

    uint32_t first = 0;
    ASSERT_NO_FATAL_FAILURE(killEngine(&first));
    c.tick();
    c.events.clear();
    ASSERT_TRUE(waitFor("a session on a new engine", [&] {
        c.tick();
        return api->session() != 0;
    }));
    ASSERT_TRUE(engineLists(2));
    QKxDeviceList list;
    ASSERT_EQ(api->getManagedDevices(list), KX_OK);
    QUuid newId;
    for (QKxDevice* device : phonesIn(list)) {
        if (device->getSerialNumber() == shown)
            newId = device->getOid();
    }
    ASSERT_FALSE(newId.isNull());
    EXPECT_FALSE(c.events.contains("added " + other)) << c.events.join(", ").toStdString();
    ASSERT_NE(c.last(), nullptr);
    EXPECT_EQ(c.last()->deviceId(), shown) << c.events.join(", ").toStdString();
    EXPECT_EQ(c.last()->objectId(), newId);
    if (newId == oldId)
        GTEST_LOG_(INFO) << "the new engine kept the phone's id";
}

// A runner that could not open its session when it started (the engine
// could not be reached then) opens one for a later request instead of
// answering every request as failed from then on.
TEST_F(DeviceConnectivityEngine, ARunnerWithoutASessionAtStartOpensOneForALaterRequest)
{
    ASSERT_TRUE(makePhone(*harness, "a", "10000000000001"));
    startApi();
    ASSERT_TRUE(managedPhones(1));
    KxOperationsRunner runner;
    std::atomic<int> refusals{10}; // every attempt of the start and of the first request
    runner.setSessionHooks({[&refusals](QKxApi& a) {
                                return refusals.fetch_sub(1) > 0 ? Kx::EKX_NOT_FOUND : a.Initialize();
                            },
                            [](int) {}});
    auto* probe = new EngineProbe(); // the runner owns it
    runner.addOperation(probe);
    runner.start();
    probe->ask();
    ASSERT_TRUE(waitFor("the first request", [&] { return probe->runs + probe->failed == 1; }));
    EXPECT_EQ(probe->reached, 0);
    probe->ask();
    ASSERT_TRUE(waitFor("the second request", [&] { return probe->runs + probe->failed == 2; }));
    EXPECT_EQ(probe->reached, 1) << "the later request reached the engine";
    runner.stop();
    EXPECT_TRUE(runner.wait(QDeadlineTimer(60000)));
}
