// The GUI flow against the real engine with the file-system plug-in, the
// parsers and a simulated phone of the Tirra family: the start-up
// enumerations fill the six models, a folder rule's music reaches the phone
// with the combiner's progress, a flow destroyed during a sync waits for it,
// a restore that succeeds waits for the phone's reboot, a backup stores its
// date only when it succeeds, and drops are sorted into the phone's kinds.
// The operations run on runner threads of the test's own, as the engine
// starter would run them.
#include "GuiFlowTestSupport.h"
#include "TransferHarness.h"
#include "KxEngineProcess.h"

#include "DeviceBackupRestore.h"
#include "DeviceChangeEnumerator.h"
#include "DragDropHandler.h"
#include "GuiBackupRestoreModel.h"
#include "GuiMusicModelDevice.h"
#include "GuiMusicModelLocal.h"
#include "GuiPhotoModelDevice.h"
#include "GuiPhotoModelLocal.h"
#include "GuiVideoModelDevice.h"
#include "GuiVideoModelLocal.h"
#include "KxOperationsRunner.h"
#include "LocalChangeEnumerator.h"
#include "LocalContentEnumerator.h"
#include "LocalContentEnumeratorArtist.h"
#include "LocalDropTransferOperation.h"
#include "LocalEnumerateApps.h"
#include "LocalRefreshContent.h"
#include "LocalTransferOperation.h"
#include "QmlStateProxy.h"

#include <QSignalSpy>
#include <QThread>

#include <csignal>
#include <iostream>
#include <map>
#include <vector>

#include <gtest/gtest.h>

using namespace Kx::App;

using namespace TransferTest;

namespace {

constexpr char kSerial[] = "350000000000077";

std::string Fixture(const std::string& relative)
{
    return KxTest::FileBytes(std::filesystem::path(KX_FIXTURES) / relative);
}

// The three media kinds: their types, the PC folders of the harness and the
// phone's folders the phone-side models read (photos and videos come from
// the camera folder).
struct Kind {
    Kx::Guid type;
    Kx::Guid storage;
    std::filesystem::path (KxTest::AppEngineHarness::*pcFolder)() const;
    const char* phoneFolder;
    const char* fileName;
    const char* fixture;
};

const Kind kKinds[] = {
    {KX_TYPE_MUSIC_FILE, KX_STORAGE_MUSIC, &KxTest::AppEngineHarness::Music, "Phone memory/Music", "song.mp3",
     "mp3/v23-basic.mp3"},
    {KX_TYPE_IMAGE_FILE, KX_STORAGE_IMAGES, &KxTest::AppEngineHarness::Pictures, "Phone memory/DCIM", "photo.jpg",
     "images/jpeg/camera-ii.jpg"},
    {KX_TYPE_VIDEO_FILE, KX_STORAGE_VIDEO, &KxTest::AppEngineHarness::Videos, "Phone memory/DCIM", "clip.mp4",
     "mp4/video.mp4"},
};

// An enabled rule between a PC folder and the phone for one kind (a
// ToDeviceRule or a FromDeviceRule).
template <class Rule>
Rule FolderRule(const Kind& kind, const std::filesystem::path& folder)
{
    Rule rule(true);
    rule.setEnabled(true);
    rule.setLibraryId(kCustomFolderId);
    rule.setLibraryType(Q(kind.type));
    rule.setFolderLibraryType(Q(kind.storage));
    rule.setFolderPath(QString::fromStdString(folder.string()));
    return rule;
}

class FlowThroughEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlowTest::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        KxTest::AppEngineHarness::Extras extras;
        extras.parsers = true;
        harness = std::make_unique<KxTest::AppEngineHarness>(BuiltPrograms(), extras);
        ASSERT_TRUE(harness->Ready());
        ASSERT_TRUE(harness->MakePhone("p1", {"--path", "sim:flow", "--model-code", "TD-420", "--serial", kSerial,
                                              "--vendor-blob-size", "65536", "--no-contacts", "--no-icon"}));
        ASSERT_EQ(api.Initialize(), Kx::KX_OK);
        ASSERT_TRUE(WaitForPhoneStorage(api, Q(KX_SERVICE_MULTIMEDIA), "the phone's media storages", &phoneId));

        backup->setWaitLimits(300, 60000);
        ops.transfer = new LocalTransferOperation();
        ops.deviceChanges = new DeviceChangeEnumerator();
        ops.localChanges = new LocalChangeEnumerator();
        ops.apps = new LocalEnumerateApps();
        ops.refresh = new LocalRefreshContent();
        ops.drop = new LocalDropTransferOperation();
        ops.content = new LocalContentEnumerator();
        ops.artists = new LocalContentEnumeratorArtist();
        for (KxOperationContainer* op :
             std::initializer_list<KxOperationContainer*>{ops.transfer, ops.deviceChanges, backup})
            deviceRunner.addOperation(op);
        for (KxOperationContainer* op :
             std::initializer_list<KxOperationContainer*>{ops.localChanges, ops.apps, ops.refresh, ops.drop})
            changelogRunner.addOperation(op);
        for (KxOperationContainer* op : std::initializer_list<KxOperationContainer*>{ops.content, ops.artists})
            contentRunner.addOperation(op);
        for (KxOperationsRunner* runner : runners())
            runner->start();

        settings = std::make_unique<SettingsManager>(
            QString(dir.filePath("Tandrel.ini")),
            std::make_unique<MemorySecretStore>(std::make_shared<MemorySecrets>()));
        builder.ops = ops;
        builder.settings = settings.get();
        builder.log = &log;
        DeviceBackupRestore* operation = backup;
        builder.backup = [operation] { return operation; };
        window = new MainWindow();
        phone = new DeviceSettings(QString::fromLatin1(kSerial), dir.path());
        phone->setDeviceInfo(2, phoneId, QStringLiteral("Flow phone"), QStringLiteral("1.0"), QStringLiteral("TD-420"),
                             QStringLiteral("Tirra 420"), 0);
    }
    void TearDown() override
    {
        delete flow.data();
        delete phone.data();
        for (KxOperationsRunner* runner : runners()) {
            runner->stop();
            EXPECT_TRUE(runner->wait(QDeadlineTimer(KxTest::kEventDeadline.count())));
        }
        if (api.session() != 0) {
            EXPECT_EQ(api.Terminate(), Kx::KX_OK);
        }
        harness.reset();
        delete window.data();
        FlowTest::settle();
    }
    QList<KxOperationsRunner*> runners() { return {&deviceRunner, &changelogRunner, &contentRunner}; }

    // The flow over the phone's settings, its rules as `rules` set them.
    void makeFlow(const std::function<void(TransferRulesContainer&)>& rules = {})
    {
        phone->transferRules()->createDefaultRules();
        if (rules)
            rules(*phone->transferRules());
        flow = new GuiFlowBase(nullptr, phone, window, builder.build());
        log.watch(flow);
        flow->setWndProperties(QStringLiteral("Tandrel"), QString::fromLatin1(FlowTest::kRootQml));
        ASSERT_NE(window->rootObject(), nullptr);
    }
    // startEnumerations, then waits for the change logs to complete.
    ::testing::AssertionResult enumerate()
    {
        // The engine lists only change-log seconds that have ended.
        LetTheSecondEnd();
        QSignalSpy completed(flow.data(), &GuiFlowBase::initCompleted);
        flow->startEnumerations();
        return RunnerTest::WaitWithEvents("the start-up enumerations", [&] { return !completed.isEmpty(); });
    }
    ::testing::AssertionResult waitForLine(const QString& line, int count = 1)
    {
        return RunnerTest::WaitWithEvents(line.toStdString(), [&] { return log.count(line) >= count; });
    }
    // Waits until `ready` holds, asking the flow for the model's change log
    // again each second: a folder's first change log makes its library, and
    // the engine lists the folder's files in the logs that follow.
    ::testing::AssertionResult waitForChanges(GuiModelBase* model, const std::function<bool()>& ready)
    {
        return KxTest::WaitUntil("the model's change log", [&] {
            for (int i = 0; i < 20; ++i) {
                QThread::msleep(50);
                FlowTest::settle();
            }
            if (ready())
                return true;
            EXPECT_TRUE(FlowTest::invoke(flow, "onStartEnumerateChangelog", Q_ARG(ProgressTask, model->task())));
            return false;
        });
    }
    void click(const char* signal) { ASSERT_TRUE(QMetaObject::invokeMethod(window->rootObject(), signal)); }
    // Media of a kind on the phone, listed by the engine.
    int phoneFiles(const Kind& kind)
    {
        Items items;
        QKxStorageList storages;
        if (api.getStorages(phoneId, Q(KX_SERVICE_MULTIMEDIA), storages) != Kx::KX_OK)
            return -1;
        for (QKxStorage* s : std::as_const(storages)) {
            if (s->getType() == Q(kind.storage))
                CollectFiles(api, s, Q(kind.type), items);
        }
        return static_cast<int>(items.ids.size());
    }
    std::filesystem::path pcFolder(const Kind& kind, const std::string& name) const
    {
        return ((*harness).*(kind.pcFolder))() / name;
    }

    QTemporaryDir dir;
    std::unique_ptr<KxTest::AppEngineHarness> harness;
    QKxApi api;
    QUuid phoneId;
    KxOperationsRunner deviceRunner, changelogRunner, contentRunner;
    DeviceBackupRestore* backup = new DeviceBackupRestore(); // the device runner owns it
    GuiFlowBase::Operations ops;
    std::unique_ptr<SettingsManager> settings;
    FlowTest::ServicesBuilder builder;
    FlowTest::FlowLog log;
    QPointer<MainWindow> window;
    QPointer<DeviceSettings> phone;
    QPointer<GuiFlowBase> flow;
};

} // namespace

// With a folder rule of each kind to the phone and a rule of each kind from
// it, the six change logs complete and each model counts its new media.
TEST_F(FlowThroughEngine, StartEnumerationsFillsTheSixModels)
{
    // The phone starts with a sample song and photo of its own.
    ASSERT_TRUE(harness->SimPhone({"add-folder", harness->Phone("p1").string(), "Phone memory", "DCIM"}));
    for (const Kind& kind : kKinds) {
        const int before = phoneFiles(kind);
        harness->AddLocalFile(pcFolder(kind, "ToPhone"), kind.fileName, Fixture(kind.fixture));
        ASSERT_TRUE(harness->AddPhoneFile("p1", kind.phoneFolder, std::string("phone-") + kind.fileName,
                                          Fixture(kind.fixture)));
        ASSERT_TRUE(KxTest::WaitUntil("the phone's file listed", [&] { return phoneFiles(kind) == before + 1; }))
            << kind.phoneFolder << " lists " << phoneFiles(kind);
    }
    makeFlow([&](TransferRulesContainer& rules) {
        for (const Kind& kind : kKinds) {
            rules.setToDeviceRule(FolderRule<ToDeviceRule>(kind, pcFolder(kind, "ToPhone")));
            rules.setFromDeviceRule(FolderRule<FromDeviceRule>(kind, pcFolder(kind, "FromPhone")));
        }
    });
    ASSERT_TRUE(enumerate());
    EXPECT_FALSE(flow->isEnumerating());
    EXPECT_TRUE(flow->dragDrop()->isDropTargetEnabled()) << "drops are taken once the enumerations are done";
    const QList<GuiModelBase*> models = flow->models();
    ASSERT_EQ(models.size(), 6);
    for (GuiModelBase* model : models)
        EXPECT_TRUE(waitForChanges(model, [&] { return model->contentCount() > 0; })) << "task " << model->task();
    EXPECT_TRUE(flow->flowState()->syncTransferAllowed());
}

// The music of a folder rule goes to the phone through one sync; its
// progress comes through the combiner, and a second click while it runs
// starts nothing.
TEST_F(FlowThroughEngine, AFolderMusicRuleCopiesToThePhoneOnceWithCombinerProgress)
{
    const std::filesystem::path folder = harness->Music() / "ToPhone";
    harness->AddLocalFile(folder, "one.mp3", Mp3("v23-basic.mp3"));
    harness->AddLocalFile(folder, "two.mp3", Mp3("cbr.mp3"));
    makeFlow([&](TransferRulesContainer& rules) {
        rules.setToDeviceRule(FolderRule<ToDeviceRule>(kKinds[0], folder));
    });
    ASSERT_TRUE(enumerate());
    ASSERT_TRUE(waitForChanges(flow->musicSource(), [&] {
        return flow->musicSource()->isSyncReady() && flow->musicSource()->contentCount() == 2;
    }));
    QSignalSpy values(flow->progressCombiner(), &ProgressCombiner::progressValueChanged);
    QSignalSpy counts(flow->progressCombiner(), &ProgressCombiner::transferredItemCountChanged);

    click("syncClicked");
    click("syncClicked");
    ASSERT_TRUE(waitForLine("finished false")) << log.lines.join(", ").toStdString();
    FlowTest::settle();
    EXPECT_EQ(log.count("started 1"), 1) << log.lines.join(", ").toStdString();
    EXPECT_EQ(log.count("finished false"), 1);
    EXPECT_EQ(flow->transferType(), 0);

    const auto tree = PhoneTree(*harness, "p1");
    for (const char* name : {"/one.mp3", "/two.mp3"})
        EXPECT_EQ(PhonePathsEndingIn(tree, name).size(), 1u) << name;
    ASSERT_FALSE(values.isEmpty());
    int last = 0;
    for (const QList<QVariant>& v : std::as_const(values)) {
        EXPECT_GE(v.at(0).toInt(), last);
        last = v.at(0).toInt();
    }
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last().at(0).toInt(), static_cast<int>(ToDeviceMusic));
    EXPECT_EQ(counts.last().at(1).toInt(), 2);
    EXPECT_EQ(counts.last().at(2).toInt(), 2);
}

// A folder chosen on the music model as the Settings view chooses it
// (unselect, then select) is counted by the one change enumeration the
// choice starts: nobody asks again. A sync copies it; the rule keeps the
// anchor, in the phone's file too; the next change enumeration finds
// nothing new and a second sync writes nothing to the phone. Two folders in
// turn, each a new library whose first scan the enumeration must see.
TEST_F(FlowThroughEngine, AFolderChosenOnTheMusicModelIsCountedSyncedOnceAndThenNothingIsNew)
{
    const std::filesystem::path first = harness->Music() / "Chosen";
    const std::filesystem::path second = harness->Music() / "Other";
    harness->AddLocalFile(first, "one.mp3", Mp3("v23-basic.mp3"));
    harness->AddLocalFile(first, "two.mp3", Mp3("cbr.mp3"));
    harness->AddLocalFile(second, "three.mp3", Mp3("v23-basic.mp3"));
    phone->setTotalSpace(1u << 30); // as device connectivity reads it
    makeFlow();
    ASSERT_TRUE(enumerate());
    GuiModelBase* music = flow->musicSource();
    music->setCheckboxRuleState(true); // the Settings view's rule checkbox
    const auto choose = [&](const std::filesystem::path& folder) {
        music->unselectFolder();
        music->selectFolder(QString::fromStdString(folder.string()));
    };
    choose(second);
    EXPECT_TRUE(RunnerTest::WaitWithEvents("the first folder counted", [&] { return music->contentCount() == 1; }))
        << "the music model counts " << music->contentCount();
    choose(first);
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the second folder counted", [&] {
        return music->contentCount() == 2 && music->isSyncReady();
    })) << "the music model counts " << music->contentCount();

    // The flow's "finished" comes with the copy's own notice; the model
    // moves the rule to the sync's anchor when the copy's result reaches it,
    // a separate queued notice that may come later: the rule is read once
    // the model has had it. The spy is connected after the model, so it
    // hears the result after the model has handled it.
    QSignalSpy transferred(music->transferProgress(), &EnumProgressInterface::transferFinishedDataModel);
    click("syncClicked");
    ASSERT_TRUE(waitForLine("finished false")) << log.lines.join(", ").toStdString();
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the music model has the sync's result",
                                           [&] { return !transferred.isEmpty(); }));
    const auto tree = PhoneTree(*harness, "p1");
    for (const char* name : {"/one.mp3", "/two.mp3"})
        EXPECT_EQ(PhonePathsEndingIn(tree, name).size(), 1u) << name;
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/three.mp3").empty()) << "the folder chosen before is not synced";

    const auto anchorOf = [](DeviceSettings& settings) {
        quint64 anchor = 0;
        for (const ToDeviceRule& rule : settings.transferRules()->toDeviceRules(Q(KX_TYPE_MUSIC_FILE)))
            if (rule.isEnabled() && rule.libraryId() == kCustomFolderId)
                anchor = rule.anchor();
        return anchor;
    };
    EXPECT_NE(anchorOf(*phone), 0u) << "the folder rule keeps the sync's anchor";
    ASSERT_EQ(phone->save(), Kx::KX_OK);
    {
        DeviceSettings stored(QString::fromLatin1(kSerial), dir.path());
        ASSERT_TRUE(stored.load());
        EXPECT_EQ(anchorOf(stored), anchorOf(*phone)) << "the phone's file keeps the anchor";
    }

    // After the sync's own change enumeration, a new one finds nothing.
    LetTheSecondEnd();
    QSignalSpy finished(music->changelogProgress(), &EnumProgressInterface::localChangelogFinished);
    ASSERT_TRUE(FlowTest::invoke(flow, "onStartEnumerateChangelog", Q_ARG(ProgressTask, ToDeviceMusic)));
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the change enumeration", [&] { return !finished.isEmpty(); }));
    FlowTest::settle();
    EXPECT_EQ(music->contentCount(), 0u);
    const auto before = harness->Counters("p1");
    click("syncClicked");
    EXPECT_TRUE(waitForLine("finished true")) << "nothing to copy: " << log.lines.join(", ").toStdString();
    EXPECT_EQ(log.count("failed"), 0) << log.lines.join(", ").toStdString();
    const auto after = harness->Counters("p1");
    for (const char* call : {"create", "create-data", "write"})
        EXPECT_EQ(after.count(call) ? after.at(call) : 0, before.count(call) ? before.at(call) : 0) << call;
}

// destroy() while a sync runs closes the window at once; the flow lives
// until the sync has finished and goes right after, saving the phone's
// settings.
TEST_F(FlowThroughEngine, DestroyDuringASyncHidesAtOnceAndDeletesAfterTheSync)
{
    const std::filesystem::path folder = harness->Music() / "ToPhone";
    harness->AddLocalFile(folder, "one.mp3", Mp3("v23-basic.mp3"));
    makeFlow([&](TransferRulesContainer& rules) {
        rules.setToDeviceRule(FolderRule<ToDeviceRule>(kKinds[0], folder));
    });
    ASSERT_TRUE(enumerate());
    ASSERT_TRUE(waitForChanges(flow->musicSource(), [&] { return flow->musicSource()->isSyncReady(); }));
    window->show();
    const QString settingsFile = phone->filePath();
    bool aliveAtFinish = false;
    QObject::connect(flow->progressCombiner(), &ProgressCombiner::finished, &log,
                     [&] { aliveAtFinish = !flow.isNull() && flow->isDestroying(); });

    ASSERT_TRUE(FlowTest::invoke(flow, "onSyncClicked"));
    ASSERT_EQ(flow->transferType(), 1);
    flow->destroy();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the flow deleted", [&] {
        FlowTest::settle();
        return flow.isNull();
    }));
    EXPECT_TRUE(aliveAtFinish) << "the flow heard its sync finish";
    EXPECT_EQ(PhonePathsEndingIn(PhoneTree(*harness, "p1"), "/one.mp3").size(), 1u);
    EXPECT_TRUE(QFile::exists(settingsFile));
}

// A backup stores today as the latest backup; a restore from it that
// succeeds makes the flow wait 120000 ms for the rebooting phone; one that
// fails does not.
TEST_F(FlowThroughEngine, ARestoreThatSucceedsWaitsForThePhonesRebootAndAFailedOneDoesNot)
{
    makeFlow();
    click("backupStartClicked");
    ASSERT_TRUE(waitForLine("finished false")) << log.lines.join(", ").toStdString();
    EXPECT_EQ(log.lines.mid(0, 2), (QStringList{"started 3", "preventQuit true"}));
    EXPECT_EQ(phone->getLatestBackupDate(), FlowTest::fixedToday());

    QSignalSpy listed(flow->backupModel(), &GuiBackupRestoreModel::restorePointsReady);
    ASSERT_TRUE(FlowTest::invoke(flow, "onBackupClicked"));
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the restore points", [&] { return !listed.isEmpty(); }));
    ASSERT_FALSE(flow->backupModel()->restorePoints().isEmpty());

    log.lines.clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(window->rootObject(), "restoreStartClicked", Q_ARG(int, 0)));
    ASSERT_TRUE(waitForLine("finished false")) << log.lines.join(", ").toStdString();
    const QString wait = QStringLiteral("wait %1 120000 4").arg(QLatin1String(kSerial));
    EXPECT_EQ(log.lines, (QStringList{"started 4", "preventQuit true", "reboot", wait, "preventQuit false",
                                      "finished false"}));
    EXPECT_EQ(flow->transferType(), 0);

    log.lines.clear();
    ASSERT_TRUE(harness->SetFaults("p1", "gone-after-bytes 1000"));
    ASSERT_TRUE(QMetaObject::invokeMethod(window->rootObject(), "restoreStartClicked", Q_ARG(int, 0)));
    ASSERT_TRUE(waitForLine("finished true")) << log.lines.join(", ").toStdString();
    EXPECT_EQ(log.count("reboot"), 0);
    EXPECT_EQ(log.count(wait), 0);
    EXPECT_EQ(log.count("preventQuit false"), 1);
    EXPECT_EQ(flow->transferType(), 0);
}

// The automatic backup disables the settings view and runs; when it fails
// the latest backup date stays as it was, so the backup stays due.
TEST_F(FlowThroughEngine, AnAutomaticBackupThatFailsStoresNoDate)
{
    makeFlow();
    ASSERT_NE(flow->autoLauncher(), nullptr);
    ASSERT_TRUE(harness->SetFaults("p1", "gone-after-bytes 1000"));
    QSignalSpy disabled(flow.data(), &GuiFlowBase::disableSettings);
    emit flow->autoLauncher()->launchAutoOperation();
    EXPECT_EQ(disabled.count(), 1);
    EXPECT_EQ(flow->transferType(), 3);
    ASSERT_TRUE(waitForLine("finished true")) << log.lines.join(", ").toStdString();
    EXPECT_FALSE(phone->getLatestBackupDate().isValid());
    EXPECT_EQ(flow->transferType(), 0);
}

// A drop of a photo four folders down, a text file, a folder of music and
// photos and a playlist: the photos and the music each go as one transfer
// (the folder in both), the text file nowhere, the playlist not twice.
TEST_F(FlowThroughEngine, ADropIsSortedIntoTheKindsThePhoneTakes)
{
    const std::filesystem::path drops = harness->Home() / "drops";
    harness->AddLocalFile(drops / "deep/a/b/c", "deep.jpg", Fixture("images/jpeg/camera-ii.jpg"));
    harness->AddLocalFile(drops, "notes.txt", "not media");
    harness->AddLocalFile(drops / "mixed", "mixed.mp3", Mp3("cbr.mp3"));
    harness->AddLocalFile(drops / "mixed", "mixed.jpg", Fixture("images/jpeg/camera-mm.jpg"));
    harness->AddLocalFile(drops, "list.m3u", "mixed/mixed.mp3\n");
    makeFlow();
    ASSERT_TRUE(enumerate());
    ASSERT_TRUE(flow->dragDrop()->isDropTargetEnabled());
    QSignalSpy counts(flow->progressCombiner(), &ProgressCombiner::transferredItemCountChanged);
    QSignalSpy estimates(flow->progressCombiner(), &ProgressCombiner::transferEstimationChanged);

    const auto path = [&](const char* relative) { return QString::fromStdString((drops / relative).string()); };
    ASSERT_TRUE(FlowTest::invoke(flow, "onFilesDropped",
                                 Q_ARG(QStringList, (QStringList{path("deep"), path("notes.txt"), path("mixed"),
                                                                 path("list.m3u")}))));
    EXPECT_EQ(log.lines, QStringList{"started 2"});
    EXPECT_EQ(flow->transferType(), 2);
    EXPECT_FALSE(flow->dragDrop()->isDropTargetEnabled());
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the drop's end", [&] {
        return log.count("finished false") + log.count("finished true") == 1;
    }));
    FlowTest::settle();
    EXPECT_EQ(log.count("finished false"), 1) << log.lines.join(", ").toStdString();
    EXPECT_EQ(flow->transferType(), 0);

    // The flow registers the song and the playlist for music; the drop
    // operation sends a playlist only when a player library knows it, and
    // reports what it sends.
    QMap<int, int> totals;
    for (const QList<QVariant>& c : std::as_const(counts))
        totals[c.at(0).toInt()] = c.at(2).toInt();
    EXPECT_EQ(totals.value(ToDeviceMusic), 1) << "the folder's song";
    EXPECT_EQ(totals.value(ToDeviceImage), 2) << "the deep photo and the folder's photo";
    EXPECT_FALSE(totals.contains(ToDeviceVideo));

    const auto tree = PhoneTree(*harness, "p1");
    for (const char* name : {"/deep.jpg", "/mixed.jpg", "/mixed.mp3"})
        EXPECT_EQ(PhonePathsEndingIn(tree, name).size(), 1u) << name;
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/notes.txt").empty());
    EXPECT_LE(PhonePathsEndingIn(tree, "/list").size() + PhonePathsEndingIn(tree, "/list.m3u").size(), 1u);
}

// The engine ending mid-sync (killed while the phone stalls the copy): the
// view hears the failure and the end, nothing is reported as finished well,
// and the flow is idle again.
TEST_F(FlowThroughEngine, TheEngineDyingMidSyncEndsTheSyncAsFailed)
{
    const std::filesystem::path folder = harness->Music() / "ToPhone";
    harness->AddLocalFile(folder, "one.mp3", Mp3("v23-basic.mp3"));
    makeFlow([&](TransferRulesContainer& rules) {
        rules.setToDeviceRule(FolderRule<ToDeviceRule>(kKinds[0], folder));
    });
    ASSERT_TRUE(enumerate());
    ASSERT_TRUE(waitForChanges(flow->musicSource(), [&] { return flow->musicSource()->isSyncReady(); }));
    QStringList failures;
    QObject::connect(flow->progressCombiner(), &ProgressCombiner::failed, &log,
                     [&](const QString& text) { failures << text; });
    ASSERT_TRUE(harness->SetFaults("p1", "hung"));
    ASSERT_TRUE(FlowTest::invoke(flow, "onSyncClicked"));
    ASSERT_EQ(flow->transferType(), 1);
    for (int i = 0; i < 20; ++i) {
        QThread::msleep(50);
        FlowTest::settle();
    }
    std::string lockPath;
    Kx::Platform::LockHolder holder;
    ASSERT_EQ(KxEngineLockFilePath(&lockPath), Kx::KX_OK);
    ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &holder), Kx::KX_OK);
    ASSERT_EQ(::kill(static_cast<pid_t>(holder.pid), SIGKILL), 0);
    EXPECT_TRUE(waitForLine("finished true")) << log.lines.join(", ").toStdString();
    EXPECT_EQ(log.count("finished false"), 0);
    EXPECT_FALSE(failures.isEmpty());
    EXPECT_EQ(flow->transferType(), 0);
    // The engine is gone: the session is forgotten whatever the close says.
    static_cast<void>(api.Terminate());
}

// destroy() while a drop, a backup or a restore runs, the window deleted
// right after as the GUI core does: the window closes at once and the flow
// goes only after the transfer has ended, saving the phone's settings
// (under the address sanitizer, nothing of it is used after it went). The
// drop's progress objects go with the window: the flow ends the drop then.
TEST_F(FlowThroughEngine, DestroyDuringADropABackupOrARestoreDeletesTheFlowAfterIt)
{
    const std::filesystem::path drops = harness->Home() / "drops";
    harness->AddLocalFile(drops, "photo.jpg", Fixture("images/jpeg/camera-ii.jpg"));
    for (const char* what : {"drop", "backup", "restore"}) {
        SCOPED_TRACE(what);
        if (!window)
            window = new MainWindow();
        if (!phone) {
            phone = new DeviceSettings(QString::fromLatin1(kSerial), dir.path());
            phone->setDeviceInfo(2, phoneId, QStringLiteral("Flow phone"), QStringLiteral("1.0"),
                                 QStringLiteral("TD-420"), QStringLiteral("Tirra 420"), 0);
        }
        log.lines.clear();
        makeFlow();
        const std::string w = what;
        if (w == "drop") {
            ASSERT_TRUE(enumerate());
            ASSERT_TRUE(FlowTest::invoke(flow, "onFilesDropped",
                                         Q_ARG(QStringList, QStringList{QString::fromStdString(drops.string())})));
        } else if (w == "backup") {
            ASSERT_TRUE(FlowTest::invoke(flow, "onBackupStartClicked"));
        } else {
            QSignalSpy listed(flow->backupModel(), &GuiBackupRestoreModel::restorePointsReady);
            ASSERT_TRUE(FlowTest::invoke(flow, "onBackupClicked"));
            ASSERT_TRUE(RunnerTest::WaitWithEvents("the restore points", [&] { return !listed.isEmpty(); }));
            ASSERT_FALSE(flow->backupModel()->restorePoints().isEmpty());
            ASSERT_TRUE(FlowTest::invoke(flow, "onRestoreStartClicked", Q_ARG(int, 0)));
        }
        ASSERT_NE(flow->transferType(), 0);
        window->show();
        flow->destroy();
        EXPECT_FALSE(window->isVisible());
        window->deleteLater();
        ASSERT_TRUE(RunnerTest::WaitWithEvents("the flow deleted", [&] {
            FlowTest::settle();
            return flow.isNull();
        })) << log.lines.join(", ").toStdString();
        if (w != "drop") {
            EXPECT_EQ(log.count("finished false") + log.count("finished true"), 1)
                << log.lines.join(", ").toStdString();
        }
        EXPECT_EQ(log.count("preventQuit false"), 1) << log.lines.join(", ").toStdString();
        EXPECT_TRUE(phone.isNull()) << "its settings saved";
    }
}

// Dropped paths of odd shape: a photo named with a line break, a folder
// reached through "..", and a folder holding a link to "/". The phone takes
// no name with a control character, so that photo fails the drop with its
// own text; the others arrive once, and nothing behind the link is copied.
TEST_F(FlowThroughEngine, OddDroppedPathsCopyWhatWasDroppedAndNothingBehindALink)
{
    const std::filesystem::path drops = harness->Home() / "drops";
    harness->AddLocalFile(drops, "line\nbreak.jpg", Fixture("images/jpeg/camera-ii.jpg"));
    harness->AddLocalFile(drops / "up", "up.jpg", Fixture("images/jpeg/camera-mm.jpg"));
    harness->AddLocalFile(drops / "linked", "inside.jpg", Fixture("images/jpeg/camera-ii.jpg"));
    std::filesystem::create_directory_symlink("/", drops / "linked" / "root");
    makeFlow();
    ASSERT_TRUE(enumerate());
    QSignalSpy counts(flow->progressCombiner(), &ProgressCombiner::transferredItemCountChanged);
    const auto path = [&](const std::string& relative) { return QString::fromStdString((drops / relative).string()); };
    ASSERT_TRUE(FlowTest::invoke(flow, "onFilesDropped",
                                 Q_ARG(QStringList, (QStringList{path("line\nbreak.jpg"), path("linked/../up"),
                                                                 path("linked")}))));
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the drop's end", [&] {
        return log.count("finished false") + log.count("finished true") == 1;
    })) << log.lines.join(", ").toStdString();
    FlowTest::settle();
    EXPECT_EQ(log.lines, (QStringList{"started 2", "failed", "preventQuit false", "finished true"}));
    EXPECT_EQ(flow->transferType(), 0);
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last().at(2).toInt(), 3) << "three photos, none behind the link";
    const auto tree = PhoneTree(*harness, "p1");
    EXPECT_EQ(PhonePathsEndingIn(tree, "/up/up.jpg").size(), 1u);
    EXPECT_EQ(PhonePathsEndingIn(tree, "/linked/inside.jpg").size(), 1u);
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/root").empty());
    EXPECT_TRUE(PhonePathsEndingIn(tree, "break.jpg").empty());
}

// Folders chosen in quick succession: the count settles on the last one
// chosen, whatever the earlier choice's enumeration found; an empty folder
// and a folder that does not exist count nothing, and each choice's
// enumeration ends.
TEST_F(FlowThroughEngine, QuickSuccessiveFolderChoicesSettleOnTheLastOne)
{
    const std::filesystem::path two = harness->Music() / "Two";
    const std::filesystem::path one = harness->Music() / "One";
    const std::filesystem::path empty = harness->Music() / "Empty";
    harness->AddLocalFile(two, "a.mp3", Mp3("v23-basic.mp3"));
    harness->AddLocalFile(two, "b.mp3", Mp3("cbr.mp3"));
    harness->AddLocalFile(one, "c.mp3", Mp3("v23-basic.mp3"));
    std::filesystem::create_directories(empty);
    phone->setTotalSpace(1u << 30);
    makeFlow();
    ASSERT_TRUE(enumerate());
    GuiModelBase* music = flow->musicSource();
    music->setCheckboxRuleState(true);
    QSignalSpy finished(music->changelogProgress(), &EnumProgressInterface::localChangelogFinished);
    const auto choose = [&](const std::filesystem::path& folder) {
        music->unselectFolder();
        music->selectFolder(QString::fromStdString(folder.string()));
    };
    choose(two);
    choose(one);
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the enumerations", [&] { return finished.count() >= 2; }))
        << finished.count();
    FlowTest::settle();
    EXPECT_EQ(music->contentCount(), 1u) << "the last folder chosen is counted";

    for (const std::filesystem::path& folder : {empty, harness->Music() / "Missing"}) {
        SCOPED_TRACE(folder.string());
        finished.clear();
        choose(folder);
        ASSERT_TRUE(RunnerTest::WaitWithEvents("the enumeration", [&] { return !finished.isEmpty(); }));
        FlowTest::settle();
        EXPECT_EQ(music->contentCount(), 0u);
    }
}

// The engine ending while a chosen folder's change enumeration is asked for
// or runs: the enumeration ends, with a failure the view hears unless it
// had already counted the folder, and does not hang.
TEST_F(FlowThroughEngine, TheEngineDyingDuringAFolderEnumerationEndsItWithoutAHang)
{
    const std::filesystem::path folder = harness->Music() / "Chosen";
    harness->AddLocalFile(folder, "one.mp3", Mp3("v23-basic.mp3"));
    makeFlow();
    ASSERT_TRUE(enumerate());
    GuiModelBase* music = flow->musicSource();
    music->setCheckboxRuleState(true);
    QSignalSpy finished(music->changelogProgress(), &EnumProgressInterface::localChangelogFinished);
    QSignalSpy failed(music->changelogProgress(), &EnumProgressInterface::failed);
    music->unselectFolder();
    music->selectFolder(QString::fromStdString(folder.string()));
    std::string lockPath;
    Kx::Platform::LockHolder holder;
    ASSERT_EQ(KxEngineLockFilePath(&lockPath), Kx::KX_OK);
    ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &holder), Kx::KX_OK);
    ASSERT_EQ(::kill(static_cast<pid_t>(holder.pid), SIGKILL), 0);
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the enumeration's end", [&] {
        return !finished.isEmpty() || !failed.isEmpty();
    }));
    FlowTest::settle();
    if (failed.isEmpty()) {
        EXPECT_EQ(music->contentCount(), 1u) << "an enumeration that ended well counted the folder";
    }
    static_cast<void>(api.Terminate()); // the engine is gone: the session is forgotten whatever the close says
}

// Folder choices in quick succession as the Settings view makes them: three
// and more, one folder twice in a row, a folder chosen again after another.
// Every change enumeration asked for is reported, and once they and the
// update passes they asked for have all ended, the count is the one of the
// folder chosen last.
TEST_F(FlowThroughEngine, FolderChoiceSequencesSettleOnTheLastOne)
{
    namespace fs = std::filesystem;
    const fs::path one = harness->Music() / "One";
    const fs::path two = harness->Music() / "Two";
    const fs::path three = harness->Music() / "Three";
    harness->AddLocalFile(one, "a.mp3", Mp3("v23-basic.mp3"));
    harness->AddLocalFile(two, "b.mp3", Mp3("v23-basic.mp3"));
    harness->AddLocalFile(two, "c.mp3", Mp3("cbr.mp3"));
    harness->AddLocalFile(three, "d.mp3", Mp3("v23-basic.mp3"));
    harness->AddLocalFile(three, "e.mp3", Mp3("cbr.mp3"));
    harness->AddLocalFile(three, "f.mp3", Mp3("vbr.mp3"));
    const std::map<fs::path, quint32> filesIn{{one, 1}, {two, 2}, {three, 3}};
    phone->setTotalSpace(1u << 30);
    makeFlow();
    ASSERT_TRUE(enumerate());
    GuiModelBase* music = flow->musicSource();
    music->setCheckboxRuleState(true);
    QSignalSpy asked(music, &GuiModelBase::startEnumerateChangelog);
    QSignalSpy updatesAsked(music, &GuiModelBase::startUpdateChangelog);
    QSignalSpy finished(music->changelogProgress(), &EnumProgressInterface::localChangelogFinished);
    QSignalSpy updated(music->changelogProgress(), &EnumProgressInterface::localUpdateChangelogFinished);
    const std::vector<std::vector<fs::path>> sequences{
        {two, one, three}, {three, three}, {one, two, one}, {two, three, one, three, two}};
    for (const std::vector<fs::path>& sequence : sequences) {
        std::string names;
        for (const fs::path& folder : sequence)
            names += folder.filename().string() + " ";
        SCOPED_TRACE(names);
        for (QSignalSpy* spy : {&asked, &updatesAsked, &finished, &updated})
            spy->clear();
        for (const fs::path& folder : sequence) {
            music->unselectFolder();
            music->selectFolder(QString::fromStdString(folder.string()));
        }
        ASSERT_TRUE(RunnerTest::WaitWithEvents("every enumeration and update pass", [&] {
            return finished.count() >= asked.count() && updated.count() >= updatesAsked.count();
        })) << finished.count() << " of " << asked.count() << " enumerations, " << updated.count() << " of "
            << updatesAsked.count() << " update passes";
        FlowTest::settle();
        EXPECT_EQ(asked.count(), static_cast<qsizetype>(sequence.size()));
        EXPECT_EQ(finished.count(), asked.count()) << "each enumeration reported once";
        EXPECT_EQ(music->selectedFolder(), QString::fromStdString(sequence.back().string()));
        EXPECT_EQ(music->contentCount(), filesIn.at(sequence.back()));
    }
}

// A folder chosen while a sync of the folder chosen before runs: the sync
// copies the folder it was started for, and its end does not mark the
// folder chosen meanwhile as copied: that one's files are still offered.
TEST_F(FlowThroughEngine, AFolderChosenWhileASyncRunsIsStillOfferedAfterIt)
{
    const std::filesystem::path synced = harness->Music() / "Synced";
    const std::filesystem::path later = harness->Music() / "Later";
    harness->AddLocalFile(synced, "one.mp3", Mp3("v23-basic.mp3"));
    harness->AddLocalFile(synced, "two.mp3", Mp3("cbr.mp3"));
    harness->AddLocalFile(later, "three.mp3", Mp3("vbr.mp3"));
    phone->setTotalSpace(1u << 30);
    makeFlow();
    ASSERT_TRUE(enumerate());
    GuiModelBase* music = flow->musicSource();
    music->setCheckboxRuleState(true);
    const auto choose = [&](const std::filesystem::path& folder) {
        music->unselectFolder();
        music->selectFolder(QString::fromStdString(folder.string()));
    };
    choose(later);
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the later folder counted", [&] { return music->contentCount() == 1; }));
    choose(synced);
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the synced folder counted", [&] {
        return music->contentCount() == 2 && music->isSyncReady();
    }));
    ASSERT_TRUE(FlowTest::invoke(flow, "onSyncClicked"));
    ASSERT_EQ(flow->transferType(), 1);
    choose(later); // before the GUI has heard anything of the sync
    ASSERT_TRUE(waitForLine("finished false")) << log.lines.join(", ").toStdString();
    const auto tree = PhoneTree(*harness, "p1");
    for (const char* name : {"/one.mp3", "/two.mp3"})
        EXPECT_EQ(PhonePathsEndingIn(tree, name).size(), 1u) << name;
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/three.mp3").empty());
    EXPECT_TRUE(waitForChanges(music, [&] { return music->contentCount() == 1; }))
        << "the folder chosen during the sync counts " << music->contentCount();
}
