// The GUI flow without an engine: what it publishes to the view, how the
// view's root object and the flow reach each other, one transfer at a time,
// the transfers that end at once (nothing selected, nothing supported
// dropped, deleting backups), the flow without a phone, the taskbar button
// and the flow's end.
#include "GuiFlowTestSupport.h"

#include "DeviceBackupRestore.h"
#include "DragDropHandler.h"
#include "GuiBackupRestoreModel.h"
#include "GuiMusicModelLocal.h"
#include "GuiVideoModelDevice.h"
#include "LocalDropTransferOperation.h"
#include "LocalTransferOperation.h"
#include "QmlStateProxy.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

using namespace Kx::App;

using namespace FlowTest;

namespace {

constexpr char kSerial[] = "350000000000042";

class Flow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<SettingsManager>(
            dir.filePath("Tandrel.ini"), std::make_unique<MemorySecretStore>(std::make_shared<MemorySecrets>()));
        builder.settings = settings.get();
        builder.log = &log;
        builder.ops.transfer = &transfer;
        builder.ops.drop = &drop;
        window = new MainWindow();
    }
    void TearDown() override
    {
        delete flow.data();
        delete window.data();
        delete phone.data();
        settle();
    }
    // The flow for a phone (or none) in the window, showing the test root.
    GuiFlowBase* make(bool withPhone)
    {
        if (withPhone) {
            phone = new DeviceSettings(QString::fromLatin1(kSerial), dir.path());
            phone->setDeviceInfo(2, QUuid::createUuid(), QStringLiteral("Test phone"), QStringLiteral("1.0"),
                                 QStringLiteral("TD-420"), QStringLiteral("Tirra 420"), 0);
        }
        flow = new GuiFlowBase(nullptr, withPhone ? phone.data() : nullptr, window, builder.build());
        log.watch(flow);
        flow->setWndProperties(QStringLiteral("Tandrel"), QString::fromLatin1(kRootQml));
        return flow;
    }
    QQuickItem* root() const { return window->rootObject(); }
    QObject* property(const QString& name) const
    {
        return window->rootContext()->contextProperty(name).value<QObject*>();
    }
    QString make(const QString& relative, int bytes)
    {
        const QString path = dir.filePath(relative);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
        return path;
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsManager> settings;
    LocalTransferOperation transfer;
    LocalDropTransferOperation drop;
    ServicesBuilder builder;
    FlowLog log;
    QPointer<MainWindow> window;
    QPointer<DeviceSettings> phone;
    QPointer<GuiFlowBase> flow;
};

} // namespace

// Every context property holds its object; the phone's sizes only with a
// phone; both image providers are registered and the QML loaded.
TEST_F(Flow, PublishesEveryContextPropertyAndBothImageProviders)
{
    for (bool withPhone : {true, false}) {
        SCOPED_TRACE(withPhone ? "with a phone" : "without a phone");
        delete flow.data();
        delete window.data();
        window = new MainWindow();
        make(withPhone);
        ASSERT_NE(root(), nullptr) << "the test root loaded";
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Tandrel"));
        for (const QString& name : GuiFlowBase::contextPropertyNames()) {
            SCOPED_TRACE(name.toStdString());
            const QVariant value = window->rootContext()->contextProperty(name);
            if (name == QLatin1String("isRTL")) {
                EXPECT_EQ(value.typeId(), QMetaType::Bool);
            } else if (name == QLatin1String("NpsInterface")) {
                EXPECT_TRUE(value.isValid()) << "set, though the survey is not running here";
            } else if (name == QLatin1String("DeviceLibrarySizes") && !withPhone) {
                EXPECT_FALSE(value.isValid());
            } else {
                EXPECT_NE(value.value<QObject*>(), nullptr);
            }
        }
        EXPECT_EQ(property("GuiFlow"), flow.data());
        EXPECT_EQ(property("MainWindow"), window.data());
        EXPECT_EQ(property("BackupInterface"), flow->backupModel());
        EXPECT_EQ(property("ProgressSender"), flow->progressCombiner());
        EXPECT_EQ(property("FlowState"), flow->flowState());
        EXPECT_EQ(property("MusicModelSource"), static_cast<QObject*>(flow->musicSource()));
        EXPECT_EQ(property("VideoModelTarget"), static_cast<QObject*>(flow->videoTarget()));
        EXPECT_NE(window->engine()->imageProvider(QStringLiteral("deviceimgprovider")), nullptr);
        EXPECT_NE(window->engine()->imageProvider(QStringLiteral("thumbnails")), nullptr);
        EXPECT_EQ(flow->models().size(), 6);
    }
}

// Right to left for Arabic and for Hebrew under both its codes; every other
// code reads left to right.
TEST_F(Flow, RightToLeftForArabicAndHebrewOnly)
{
    const struct {
        const char* code;
        bool rtl;
    } cases[] = {{"ar", true}, {"he", true}, {"hb", true}, {"en", false}, {"fr", false}, {"", false}, {"are", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        delete flow.data();
        delete window.data();
        window = new MainWindow();
        builder.language = QString::fromLatin1(c.code);
        make(false);
        EXPECT_EQ(window->rootContext()->contextProperty(QStringLiteral("isRTL")).toBool(), c.rtl);
    }
}

// Help from the view goes out at once, a topic change and a sync click after
// the view's handler returned; the flow calls the view's two functions.
TEST_F(Flow, TheRootObjectAndTheFlowReachEachOther)
{
    make(true);
    QSignalSpy help(flow.data(), &GuiFlow::helpTriggered);
    QSignalSpy topic(flow.data(), &GuiFlow::changeHelpTopic);
    ASSERT_TRUE(QMetaObject::invokeMethod(root(), "launchHelp"));
    EXPECT_EQ(help.count(), 1);
    ASSERT_TRUE(QMetaObject::invokeMethod(root(), "changeHelpTopic", Q_ARG(QString, QStringLiteral("sync.html"))));
    ASSERT_TRUE(QMetaObject::invokeMethod(root(), "syncClicked"));
    EXPECT_TRUE(topic.isEmpty()) << "queued";
    EXPECT_TRUE(log.lines.isEmpty()) << "queued";
    settle();
    ASSERT_EQ(topic.count(), 1);
    EXPECT_EQ(topic.at(0).at(0).toString(), QStringLiteral("sync.html"));
    EXPECT_EQ(log.count(QStringLiteral("started 1")), 1);

    emit flow->helpFinished();
    emit flow->showDisconnectedView();
    EXPECT_EQ(root()->property("helpFinishedCalls").toInt(), 0) << "queued";
    settle();
    EXPECT_EQ(root()->property("helpFinishedCalls").toInt(), 1);
    EXPECT_EQ(root()->property("disconnectedViewCalls").toInt(), 1);
}

// Nothing selected anywhere: the sync starts and finishes at once, and the
// flow is idle with drops allowed again. A phone without memory is the
// reason nothing could be copied, and the user is told so.
TEST_F(Flow, ASyncWithNothingSelectedStartsAndFinishesAtOnce)
{
    const struct {
        const char* name;
        DeviceSettings::Memory memory;
        QStringList lines;
        QString failure;
    } cases[] = {
        {"phone with memory", DeviceSettings::Memory::Present, {"started 1", "preventQuit false", "finished true"},
         QString()},
        {"memory not read", DeviceSettings::Memory::Unknown, {"started 1", "preventQuit false", "finished true"},
         QString()},
        {"phone without memory", DeviceSettings::Memory::None,
         {"started 1", "failed", "preventQuit false", "finished true"}, GuiFlowBase::noPhoneMemoryText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(true);
        phone->setMemory(c.memory);
        QSignalSpy failed(flow->progressCombiner(), &ProgressCombiner::failed);
        ASSERT_TRUE(invoke(flow, "onSyncClicked"));
        // The flow hears finished() before the log does.
        EXPECT_EQ(log.lines, c.lines);
        EXPECT_EQ(failed.isEmpty() ? QString() : failed.at(0).at(0).toString(), c.failure);
        EXPECT_EQ(flow->transferType(), 0);
        // A phone leaving now would be told to have cut the failed sync.
        EXPECT_EQ(flow->cutTransferType(), c.failure.isEmpty() ? 0 : 1);
        EXPECT_EQ(flow->flowState()->transferType(), 0);
        EXPECT_TRUE(flow->dragDrop()->isDropTargetEnabled());
        delete flow.data();
        delete phone.data();
        log.lines.clear();
    }
}

// A phone settings file this version cannot read gives the default rules
// and a word in the view: why, and that the file is kept aside; a file it
// reads, or none, gives no word.
TEST_F(Flow, AnUnreadableSettingsFileIsToldAsKeptAside)
{
    const auto bytes = [](quint32 magic, quint32 version) {
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_6);
        out << magic << version;
        return data;
    };
    const struct {
        const char* name;
        std::optional<QByteArray> file;
        QString told;
    } cases[] = {
        {"newer version", bytes(DeviceSettings::kMagic, DeviceSettings::kFileVersion + 1),
         GuiFlowBase::unreadableSettingsText(QStringLiteral("v18"))},
        {"foreign file", QByteArray("not a settings file"), GuiFlowBase::unreadableSettingsText(QStringLiteral("corrupt"))},
        {"no file", std::nullopt, QString()},
    };
    EXPECT_NE(cases[0].told, cases[1].told);
    EXPECT_TRUE(cases[0].told.contains(QLatin1String("newer version")) && cases[0].told.contains(QLatin1String("kept aside")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.dat").arg(QLatin1String(kSerial)));
        QFile::remove(path);
        if (c.file) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.file);
        }
        make(true);
        EXPECT_FALSE(phone->load());
        QSignalSpy told(flow.data(), &GuiFlowBase::showNotificationString);
        flow->startEnumerations();
        QStringList texts;
        for (const QList<QVariant>& call : told)
            texts << call.at(0).toString();
        EXPECT_EQ(texts, c.told.isEmpty() ? QStringList() : QStringList{c.told});
        delete flow.data();
        delete phone.data();
        settle();
    }
}

// A drop of a text file and a folder without media starts nothing and ends
// the drop at once.
TEST_F(Flow, ADropOfOnlyUnsupportedFilesEndsAtOnce)
{
    make(true);
    QSignalSpy types(flow->flowState(), &QmlStateProxy::transferTypeChanged);
    QList<int> seen;
    QObject::connect(flow->flowState(), &QmlStateProxy::transferTypeChanged, flow,
                     [&] { seen << flow->flowState()->transferType(); });
    const QStringList dropped{make("notes.txt", 3), QFileInfo(make("empty/readme.txt", 1)).path()};
    ASSERT_TRUE(invoke(flow, "onFilesDropped", Q_ARG(QStringList, dropped)));
    EXPECT_EQ(log.lines, QStringList{"preventQuit false"}) << "no start, no finish of the combiner";
    EXPECT_EQ(seen, (QList<int>{2, 0}));
    EXPECT_EQ(flow->transferType(), 0);
    EXPECT_TRUE(flow->dragDrop()->isDropTargetEnabled());
}

// Deleting backups deletes nothing here: the deletion reports its failure
// after it started and the flow is idle again.
TEST_F(Flow, DeletingBackupsEndsFailedAndReturnsToIdle)
{
    make(true);
    ASSERT_TRUE(invoke(flow, "onDeleteBackupClicked", Q_ARG(QList<int>, (QList<int>{0, 2}))));
    EXPECT_EQ(log.lines, QStringList{"started 5"});
    EXPECT_EQ(flow->transferType(), 5);
    settle();
    EXPECT_EQ(log.lines, (QStringList{"started 5", "failed", "preventQuit false", "finished true"}));
    EXPECT_EQ(flow->transferType(), 0);
}

// While one transfer runs, a sync click, a drop, a backup and a restore are
// all ignored.
TEST_F(Flow, OnlyOneTransferRunsAtATime)
{
    make(true);
    ASSERT_TRUE(invoke(flow, "onDeleteBackupClicked", Q_ARG(QList<int>, QList<int>{0})));
    ASSERT_TRUE(invoke(flow, "onSyncClicked"));
    ASSERT_TRUE(invoke(flow, "onFilesDropped", Q_ARG(QStringList, QStringList{make("photo.jpg", 10)})));
    ASSERT_TRUE(invoke(flow, "onBackupStartClicked"));
    ASSERT_TRUE(invoke(flow, "onRestoreStartClicked", Q_ARG(int, 0)));
    EXPECT_EQ(log.lines, QStringList{"started 5"});
    EXPECT_EQ(flow->transferType(), 5);
}

// A transfer the user cancelled is not the phone's to have cut: a phone that
// leaves right after it is not said to have cut it, while one that ended on
// a failure still is. The view is told which transfer runs.
TEST_F(Flow, ACancelledTransferIsNotToldAsCutByThePhoneLeavingAfterIt)
{
    const struct {
        const char* what;
        Kx::Result code;
        int cut;
    } cases[] = {{"cancelled by the user", Kx::EKX_CANCELLED, 0}, {"failed", Kx::EKX_FAILED, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delete flow.data();
        delete phone.data();
        log.lines.clear();
        make(true);
        ASSERT_TRUE(invoke(flow, "onDeleteBackupClicked", Q_ARG(QList<int>, QList<int>{0})));
        ASSERT_EQ(flow->transferType(), 5);
        // The view reads the same type: its Cancel is offered by it.
        EXPECT_EQ(flow->flowState()->transferType(), 5);
        ProgressCombiner* combiner = flow->progressCombiner();
        TelumaError error;
        error.task = PT_BackupRestore;
        error.code = c.code;
        error.title = QStringLiteral("Not every backup was deleted");
        error.lines = QStringList{QStringLiteral("(%1)").arg(c.what)};
        ASSERT_TRUE(QMetaObject::invokeMethod(combiner, "onTransferFailed", Qt::DirectConnection,
                                              Q_ARG(ProgressTask, PT_BackupRestore), Q_ARG(TelumaError, error),
                                              Q_ARG(UidList, UidList())));
        EXPECT_EQ(flow->transferType(), 0);
        EXPECT_EQ(flow->cutTransferType(), c.cut);
    }
}

// Without a phone the flow enumerates nothing and starts no transfer.
TEST_F(Flow, WithoutAPhoneNothingStarts)
{
    make(false);
    EXPECT_EQ(flow->deviceSizes(), nullptr);
    EXPECT_EQ(flow->autoLauncher(), nullptr);
    EXPECT_FALSE(flow->showBackupCancelButton());
    flow->startEnumerations();
    EXPECT_FALSE(flow->isEnumerating());
    ASSERT_TRUE(invoke(flow, "onSyncClicked"));
    ASSERT_TRUE(invoke(flow, "onFilesDropped", Q_ARG(QStringList, QStringList{make("photo.jpg", 10)})));
    ASSERT_TRUE(invoke(flow, "onBackupStartClicked"));
    ASSERT_TRUE(invoke(flow, "onRestoreStartClicked", Q_ARG(int, 0)));
    ASSERT_TRUE(invoke(flow, "onDeleteBackupClicked", Q_ARG(QList<int>, QList<int>{0})));
    settle();
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(", ").toStdString();
    EXPECT_EQ(flow->transferType(), 0);
}

// The taskbar button follows the combiner: normal from 0 at a start, each
// new value once, no progress at 100 and at the end, the error state on a
// failure.
TEST_F(Flow, TheTaskbarButtonFollowsTheCombiner)
{
    builder.taskbarCalls = std::make_shared<QStringList>();
    make(true);
    ProgressCombiner* combiner = flow->progressCombiner();
    emit combiner->started(1);
    emit combiner->progressValueChanged(40);
    emit combiner->progressValueChanged(40);
    emit combiner->progressValueChanged(100);
    emit combiner->failed(QStringLiteral("EKX_FAILED"));
    emit combiner->finished(true);
    EXPECT_EQ(*builder.taskbarCalls, (QStringList{"state 2", "value 0/100", "value 40/100", "value 100/100", "state 0",
                                                  "state 4", "state 0"}));
}

// destroy() when idle: the window closes at once, the flow goes a moment
// later and the phone's settings are written as it goes.
TEST_F(Flow, DestroyWhenIdleClosesTheWindowAndDeletesTheFlowSoon)
{
    make(true);
    window->show();
    const QString file = phone->filePath();
    EXPECT_FALSE(QFile::exists(file));
    flow->destroy();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(flow->isDestroying());
    ASSERT_FALSE(flow.isNull()) << "not deleted at once";
    for (int i = 0; i < 50 && flow; ++i) {
        QThread::msleep(5);
        settle();
    }
    EXPECT_TRUE(flow.isNull());
    EXPECT_TRUE(phone.isNull());
    EXPECT_TRUE(QFile::exists(file));
}

// A backup or restore the backup model cannot hand to an operation (the
// runner has stopped, or the row is not a restore point) ends as failed,
// and the flow lets the application quit and is idle again.
TEST_F(Flow, ABackupOrRestoreThatCannotBeSentEndsFailedAndReturnsToIdle)
{
    DeviceBackupRestore operation; // never run: only the refusals are seen
    const struct {
        const char* what;
        bool withOperation;
        int restoreRow; // -2: a backup
    } cases[] = {{"backup, no operation", false, -2},
                 {"restore, no operation", false, 0},
                 {"restore, row -1", true, -1},
                 {"restore, row past the list", true, 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delete flow.data();
        delete window.data();
        delete phone.data();
        log.lines.clear();
        window = new MainWindow();
        DeviceBackupRestore* op = c.withOperation ? &operation : nullptr;
        builder.backup = [op] { return op; };
        make(true);
        if (c.restoreRow == -2)
            ASSERT_TRUE(invoke(flow, "onBackupStartClicked"));
        else
            ASSERT_TRUE(invoke(flow, "onRestoreStartClicked", Q_ARG(int, c.restoreRow)));
        settle();
        const QString started = QStringLiteral("started %1").arg(c.restoreRow == -2 ? 3 : 4);
        EXPECT_EQ(log.lines, (QStringList{started, "preventQuit true", "failed", "preventQuit false", "finished true"}));
        EXPECT_EQ(flow->transferType(), 0);
    }
}

// destroy() while a deletion of backups runs: the flow goes once the
// deletion has ended.
TEST_F(Flow, DestroyDuringADeletionOfBackupsDeletesTheFlowAfterIt)
{
    make(true);
    ASSERT_TRUE(invoke(flow, "onDeleteBackupClicked", Q_ARG(QList<int>, QList<int>{0})));
    flow->destroy();
    ASSERT_FALSE(flow.isNull());
    for (int i = 0; i < 50 && flow; ++i) {
        QThread::msleep(5);
        settle();
    }
    EXPECT_TRUE(flow.isNull());
    EXPECT_EQ(log.count(QStringLiteral("finished true")), 1);
}

// Once destroy() has run, a click or drop that arrives before the flow has
// gone (a queued signal of the view, the automatic backup) starts nothing:
// the flow would otherwise be deleted under a running transfer.
TEST_F(Flow, AGoingFlowStartsNoTransfer)
{
    DeviceBackupRestore operation; // never run: a request would stay pending
    builder.backup = [&operation] { return &operation; };
    for (const char* what : {"backup", "drop"}) {
        SCOPED_TRACE(what);
        if (!window)
            window = new MainWindow();
        log.lines.clear();
        make(true);
        flow->destroy();
        if (std::string(what) == "backup")
            ASSERT_TRUE(invoke(flow, "onBackupStartClicked"));
        else
            ASSERT_TRUE(invoke(flow, "onFilesDropped", Q_ARG(QStringList, QStringList{make("photo.jpg", 10)})));
        EXPECT_EQ(flow->transferType(), 0);
        EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(", ").toStdString();
        for (int i = 0; i < 50 && flow; ++i) {
            QThread::msleep(5);
            settle();
        }
        EXPECT_TRUE(flow.isNull());
    }
}
