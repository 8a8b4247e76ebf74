// The application's views with the flow's context: every view loads without
// a single QML warning and shows its texts; the root object's signals reach
// the flow; the combiner's started/finished/failed and the flow's
// notifications drive the notification bar; the progress bar follows the
// combiner; the window takes the root's size; right to left mirrors the
// main view.
#include "GuiBackupRestoreModel.h"
#include "MainWindow.h"
#include "ViewCatalogue.h"
#include "ViewTestContext.h"

#include <QDir>
#include <QPointer>
#include <QQmlContext>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

using namespace Kx::App;



namespace {

class Views : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureViewApplication();
        startRecordingViewWarnings();
    }
    void TearDown() override
    {
        window.reset();
        context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList warnings = stopRecordingViewWarnings();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    }

    void start(bool withPhone, bool rightToLeft = false, const QString& settingsFile = {})
    {
        context = std::make_unique<ViewTestContext>(withPhone, settingsFile);
        window = std::make_unique<MainWindow>();
        ASSERT_TRUE(context->load(*window, rightToLeft));
        window->show();
        ASSERT_TRUE(waitForSettledHeight(*window));
    }

    QQuickItem* item(const char* name)
    {
        QQuickItem* found = findItem(*window, QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // A left click in the middle of the item, through the window, once the
    // window has laid out what changed before it: a row places a button
    // that has just appeared only when the window next polishes, and a click
    // before that lands where its neighbour is.
    void click(const char* name)
    {
        QCoreApplication::processEvents(); // what was queued before the click
        ASSERT_TRUE(waitFor([&] { return !QQuickTest::qIsPolishScheduled(window->quickWindow()); }))
            << "the window never laid out its items before the click on " << name;
        ASSERT_TRUE(clickItem(*window, QString::fromLatin1(name))) << name << " is not shown";
        QCoreApplication::processEvents();
    }

    QString notification() { return item("notificationText")->property("text").toString(); }

    // The flow's calls are `expected`, and nothing queued behind them adds
    // another. The root's signals reach the flow queued, and a sub-view
    // counts as open only when its timer has run: both take turns of the
    // event loop, which a loaded machine gives late.
    ::testing::AssertionResult callsAre(const QStringList& expected)
    {
        const bool reached = waitFor([&] { return context->flow.calls() == expected; });
        QCoreApplication::processEvents();
        const QStringList calls = context->flow.calls();
        if (reached && calls == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the flow's calls are [" << calls.join(u',').toStdString()
                                             << "], not [" << expected.join(u',').toStdString() << "]"
                                             << (reached ? "" : " by the deadline");
    }

    std::unique_ptr<ViewTestContext> context;
    std::unique_ptr<MainWindow> window;
};

class EachView : public Views, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(EachView, LoadsWithoutWarningsAndShowsItsTexts)
{
    const ViewCase& view = GetParam();
    start(view.withPhone);
    ASSERT_TRUE(openView(*window, view.subView));
    EXPECT_EQ(notShown(*window, view.visibleObjects), QStringList());
    EXPECT_EQ(layoutFaults(*window), QStringList());
    EXPECT_EQ(window->width(), 547);
    EXPECT_GE(window->height(), 366);
}

// A failure text of several lines (the full phone's advice and its code) is
// read whole: the bar grows with it, nothing of it is drawn outside the bar
// or over the view below, on the main view and over an open sub-view alike.
TEST_F(Views, ALongFailureTextIsReadWhole)
{
    const QString text = QStringLiteral(
        "Can't copy 4 tracks. There's not enough free memory. Please free some space on your phone and reconnect "
        "your phone.\nError code: EKX_STORAGE_FULL");
    for (const char* subView : {"", "Settings"}) {
        SCOPED_TRACE(subView);
        start(true);
        ASSERT_TRUE(openView(*window, subView));
        emit context->flow.showNotificationString(text);
        ASSERT_TRUE(waitForSettledHeight(*window));
        QQuickItem* label = item("notificationText");
        QQuickItem* bar = item("notificationBar");
        EXPECT_EQ(label->property("text").toString(), text);
        EXPECT_GE(label->property("lineCount").toInt(), 3) << "the text is not wrapped";
        EXPECT_FALSE(label->property("truncated").toBool());
        const QRectF drawn = label->mapRectToScene(label->boundingRect());
        EXPECT_TRUE(bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())).contains(drawn));
        EXPECT_EQ(layoutFaults(*window), QStringList());
        window.reset();
        context.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Views, EachView, ::testing::ValuesIn(viewCatalogue()),
                         [](const ::testing::TestParamInfo<ViewCase>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             return name.remove(u'-').toStdString();
                         });

// What the view checks (and the screenshots) count as shown: an object
// that is missing, has no text, or lies outside the window is not.
TEST_F(Views, OnlyWhatTheWindowShowsCountsAsShown)
{
    start(true);
    const QStringList names{"syncButton", "phoneName", "memoryText"};
    EXPECT_EQ(notShown(*window, names), QStringList());
    item("syncButton")->setX(5000);
    item("phoneName")->setProperty("text", QString());
    EXPECT_EQ(notShown(*window, names + QStringList{"noSuchObject"}),
              (QStringList{"syncButton", "phoneName", "noSuchObject"}));
}

TEST_F(Views, RootSignalsReachTheFlow)
{
    start(true);
    RecordingFlow& flow = context->flow;

    click("syncButton");
    EXPECT_TRUE(callsAre({"sync"}));

    // Cancel shows only where it acts: a sync, a drop, a backup; not a
    // restore or a deletion of backups, which run to their end.
    for (int type = 1; type <= 5; ++type) {
        context->state.setTransferType(type);
        EXPECT_EQ(item("cancelButton")->property("visible").toBool(), type <= 3) << "transfer type " << type;
    }
    // Pressed, it says at once that the copy is being cancelled and waits
    // for the transfer's end.
    flow.clearCalls();
    context->state.setTransferType(1);
    click("cancelButton");
    EXPECT_TRUE(callsAre({"cancel"}));
    EXPECT_TRUE(waitFor([&] { return item("notificationText")->property("text").toString() == "Cancelling the copy..."; }));
    EXPECT_FALSE(item("cancelButton")->property("bEnabled").toBool());
    click("cancelButton");
    EXPECT_TRUE(callsAre({"cancel"})) << "a second press cancels nothing more";
    context->state.setTransferType(0);

    // Help from the main view; the help button waits for the help to end.
    flow.clearCalls();
    click("helpButton");
    EXPECT_TRUE(callsAre({"help"}));
    EXPECT_FALSE(item("helpButton")->property("bEnabled").toBool());
    emit flow.helpFinished();
    EXPECT_TRUE(waitFor([&] { return item("helpButton")->property("bEnabled").toBool(); }));

    // Backup: the view opens (and the flow reads its restore points), a
    // sub-view open for 600 ms is a busy moment, the backup starts after the
    // question, and the closed view gives the quiet moment back.
    flow.clearCalls();
    click("backupButton");
    ASSERT_TRUE(waitForSettledHeight(*window));
    EXPECT_TRUE(callsAre({"backupView", "silent:false"}));
    click("backupNowButton");
    click("backupPopupAccept");
    EXPECT_TRUE(callsAre({"backupView", "silent:false", "backup", "silent:true"}));

    // Restore of the second point; help inside a sub-view names its page.
    flow.clearCalls();
    click("backupButton");
    ASSERT_TRUE(waitForSettledHeight(*window));
    ASSERT_TRUE(callsAre({"backupView", "silent:false"}));
    click("helpButton");
    emit flow.helpFinished();
    click("restorePoint1");
    click("restoreButton");
    click("backupPopupAccept");
    EXPECT_TRUE(callsAre({"backupView", "silent:false", "help", "topic:Backup_and_restore/Teluma_backup.htm", "restore:1", "silent:true"}));
}

// The source chooser of a rule: an application is selected as a source; the
// last entry ("Browse folders...", which the model lists with the
// applications) opens the folder chooser instead, and is never selected as
// a source itself. A cancelled chooser goes back to the previous source.
TEST_F(Views, BrowseEntryOpensTheFolderChooser)
{
    struct Case {
        int index;
        std::optional<QString> answer;
        QStringList calls;
        int choosers;
    };
    const QString folder = QDir::tempPath();
    // The user's music folder exists (the private home has none of its own).
    ASSERT_TRUE(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)));
    const Case cases[] = {
        {1, folder, {"selectFolder:" + folder}, 1},
        {1, std::nullopt, {"selectPreviousApp"}, 1},
        {0, std::nullopt, {"selectApp:Media library"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        start(true);
        ASSERT_TRUE(openView(*window, "Settings"));
        context->folderDialog->answers = {c.answer};
        QQuickItem* chooser = item("musicSourceChooser");
        ASSERT_NE(chooser, nullptr);
        // Opening the view asks the model to name the rule's source.
        ASSERT_EQ(context->musicSource.calls(), QStringList{"selectPreviousApp"});
        ASSERT_TRUE(QMetaObject::invokeMethod(chooser, "activated", Q_ARG(int, c.index)));
        EXPECT_EQ(context->musicSource.calls().mid(1), c.calls);
        EXPECT_EQ(context->folderDialog->opened.size(), c.choosers);
        // With no folder chosen yet the chooser opens at the user's own
        // music folder, not wherever the application was started.
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        for (const QString& at : context->folderDialog->opened)
            EXPECT_EQ(at, music);
        window.reset();
        context.reset();
    }
}

// The chooser shows the rule's source, not its first entry: the second
// application when the rule has it, the folder's name when the rule has a
// folder, and whatever the model names later.
TEST_F(Views, SourceChooserShowsTheRulesSource)
{
    const QStringList apps{"Media library", "Photo organiser", "Browse folders..."};
    const QString folder = QDir::tempPath() + "/Holiday";
    const struct {
        const char* what;
        QString folder;
        QString shown;
        int index;
    } cases[] = {
        {"the second application", QString(), "Photo organiser", 1},
        {"a folder", folder, "Holiday", 2}, // by its name: "/Holiday" would read as at the root
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(true);
        context->musicSource.setSources(apps, "Photo organiser");
        if (!c.folder.isEmpty())
            context->musicSource.selectFolder(c.folder);
        ASSERT_TRUE(openView(*window, "Settings"));
        QQuickItem* chooser = item("musicSourceChooser");
        ASSERT_NE(chooser, nullptr);
        EXPECT_TRUE(waitFor([&] { return chooser->property("currentIndex").toInt() == c.index; }))
            << chooser->property("currentIndex").toInt();
        EXPECT_EQ(chooser->property("displayText").toString(), c.shown);
        // The model names another source later (its list read again).
        context->musicSource.selectApp("Media library");
        context->musicSource.selectPreviousApp();
        EXPECT_TRUE(waitFor([&] { return chooser->property("displayText").toString() == "Media library"; }))
            << chooser->property("displayText").toString().toStdString();
        window.reset();
        context.reset();
    }
}

// Another phone's restore points come under a caption row naming that
// phone (the texts the real model makes): the caption reads as a caption and
// a click on it picks nothing; a point below it is restored by its row.
TEST_F(Views, CaptionsOfOtherPhonesCannotBeChosen)
{
    start(true);
    context->backup.setRestorePoints({
        GuiBackupRestoreModel::restorePointText(QDateTime(QDate(2026, 3, 2), QTime(10, 15)), 2048 * 1024),
        GuiBackupRestoreModel::deviceHeaderText(2),
        GuiBackupRestoreModel::restorePointText(QDateTime(QDate(2026, 1, 5), QTime(8, 0)), 990 * 1024),
    });
    click("backupButton");
    ASSERT_TRUE(waitForSettledHeight(*window));
    ASSERT_NE(item("restoreCaption1"), nullptr) << "the other phone's row is no caption";
    EXPECT_EQ(findItem(*window, "restorePoint1"), nullptr);
    click("restoreCaption1");
    EXPECT_EQ(item("restoreSelection")->property("current").toInt(), -1);
    EXPECT_FALSE(item("restoreButton")->property("bEnabled").toBool()) << "a caption is no restore point";
    context->flow.clearCalls();
    click("restorePoint2");
    click("restoreButton");
    click("backupPopupAccept");
    EXPECT_TRUE(waitFor([&] { return context->flow.calls().contains("restore:2"); }))
        << context->flow.calls().join(u',').toStdString();
}

// A folder chosen as the source is synced whole: its selection view says
// so, naming the folder, instead of an empty list to pick from.
TEST_F(Views, AFolderSourceIsSaidToSyncWhole)
{
    for (const char* subView : {"MusicSelection", "PhotosSelection", "VideosSelection"}) {
        SCOPED_TRACE(subView);
        start(true);
        const QString folder = QDir::tempPath() + "/Holiday";
        context->musicSource.selectFolder(folder);
        context->photoSource.selectFolder(folder);
        context->videoSource.selectFolder(folder);
        ASSERT_TRUE(openView(*window, subView));
        EXPECT_EQ(notShown(*window, {"wholeFolderNote", "selectionSaveButton"}), QStringList());
        const QString note = item("wholeFolderNote")->property("text").toString();
        EXPECT_TRUE(note.contains("The folder Holiday ") && !note.contains("/Holiday")) << note.toStdString();
        EXPECT_EQ(notShown(*window, {"selectAllCheckbox"}), QStringList{"selectAllCheckbox"});
        EXPECT_EQ(layoutFaults(*window), QStringList());
        window.reset();
        context.reset();
    }
}

// The flow's objects go with the flow (the phone unplugged) while the
// window still shows: the views read nothing of the objects that are gone,
// on the main view and under an open sub-view alike (any warning fails the
// test in TearDown).
TEST_F(Views, ObjectsGoneWithTheFlowGiveNoWarnings)
{
    const char* published[] = {"MusicModelSource", "PhotoModelSource", "VideoModelSource", "MusicModelTarget",
                               "PhotoModelTarget", "VideoModelTarget", "NativeFolderBrowser", "NpsInterface",
                               "SettingsInterface", "BackupInterface", "ProgressSender", "GuiFlow",
                               "FlowState", "ApplicationInfo", "DeviceLibrarySizes", "DeviceImageProvider"};
    for (const char* subView : {"", "Settings", "BackupWidget"}) {
        SCOPED_TRACE(subView);
        start(true);
        if (*subView) {
            ASSERT_TRUE(openView(*window, subView));
        }
        for (const char* name : published)
            window->rootContext()->setContextProperty(QString::fromLatin1(name),
                                                      QVariant::fromValue<QObject*>(nullptr));
        waitFor([] { return false; }, 200);
        window.reset();
        context.reset();
    }
}

TEST_F(Views, SubViewClosedBeforeItCountsGivesNoMoments)
{
    start(true);
    ASSERT_TRUE(QMetaObject::invokeMethod(window->rootObject(), "openSubView", Q_ARG(QVariant, QStringLiteral("AboutView"))));
    waitFor([] { return false; }, 200);
    ASSERT_TRUE(QMetaObject::invokeMethod(window->rootObject(), "closeSubView"));
    waitFor([] { return false; }, 800);
    EXPECT_EQ(context->flow.calls(), QStringList());
}

TEST_F(Views, DisconnectedViewOnTheFlowsRequest)
{
    start(true);
    EXPECT_TRUE(shownOnScreen(item("syncButton")));
    emit context->flow.showDisconnectedView();
    EXPECT_TRUE(waitFor([&] { return shownOnScreen(item("disconnectedTitle")); }));
    EXPECT_FALSE(shownOnScreen(item("syncButton")));
    EXPECT_FALSE(shownOnScreen(item("backupButton")));
}

TEST_F(Views, NotificationBarFollowsTransfersAndTheFlow)
{
    start(true);
    ProgressCombiner& combiner = context->combiner;
    RecordingFlow& flow = context->flow;
    struct Step {
        std::function<void()> act;
        QString shown;
    };
    const Step steps[] = {
        {[&] { emit combiner.started(1); }, "Copying files..."},
        {[&] { emit combiner.failed("Transfer failed (EKX_CANCELLED)"); }, "Copying cancelled."},
        {[&] { emit combiner.finished(true); }, "Copying cancelled."},
        {[&] { emit combiner.started(1); }, "Copying files..."},
        {[&] { emit combiner.finished(true); }, "Nothing to copy."},
        {[&] { emit combiner.started(3); }, "Backing up your phone..."},
        {[&] { emit combiner.finished(false); }, "Backup finished."},
        {[&] { emit combiner.started(4); }, "Restoring the backup to your phone..."},
        {[&] { emit combiner.failed("The phone went away."); }, "Restore failed: The phone went away."},
        {[&] { emit combiner.finished(true); }, "Restore failed: The phone went away."},
        {[&] { emit flow.showNotificationString("Phone is full"); }, "Phone is full"},
        {[&] { emit flow.unshowNotificationString("Another text"); }, "Phone is full"},
        {[&] { emit flow.unshowNotificationString("Phone is full"); }, ""},
    };
    int index = 0;
    for (const Step& step : steps) {
        step.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(notification(), step.shown) << "step " << index;
        ++index;
    }

    // The bar takes room: the window grows by its height and shrinks back.
    emit flow.showNotificationString("Phone is full");
    ASSERT_TRUE(waitForSettledHeight(*window));
    EXPECT_EQ(window->height(), 366 + 32);
    emit flow.unshowNotificationString("Phone is full");
    ASSERT_TRUE(waitForSettledHeight(*window));
    EXPECT_EQ(window->height(), 366);
}

// Settings that do not reach the disk (a file that cannot be written, also
// for root) are not passed over in silence: the bar says so. Stored ones
// say nothing.
TEST_F(Views, SettingsThatCannotBeStoredAreReported)
{
    struct Case {
        const char* subView;
        const char* control;
    };
    const Case cases[] = {{"Settings", "settingsOkButton"}, {"BackupWidget", "weeklyBackupCheckbox"}};
    const QString unwritable = QStringLiteral("/proc/sys/Tandrel.ini");
    for (const Case& c : cases) {
        for (bool fails : {false, true}) {
            SCOPED_TRACE(std::string(c.subView) + (fails ? " failing" : " stored"));
            start(true, false, fails ? unwritable : QString());
            ASSERT_TRUE(openView(*window, c.subView));
            click(c.control);
            EXPECT_EQ(notification(), fails ? QStringLiteral("The settings could not be saved.") : QString());
            window.reset();
            context.reset();
        }
    }
}

TEST_F(Views, ProgressBarFollowsTheCombiner)
{
    start(true);
    QQuickItem* bar = item("transferProgress");
    EXPECT_FALSE(shownOnScreen(bar));
    context->state.setTransferType(1);
    emit context->combiner.started(1);
    for (int value : {0, 40, 99}) {
        emit context->combiner.progressValueChanged(value);
        EXPECT_EQ(bar->property("iProgress").toInt(), value);
    }
    EXPECT_TRUE(shownOnScreen(bar));
    context->state.setTransferType(0);
    EXPECT_FALSE(shownOnScreen(bar));
}

// The time shown is the sync's total over its media types, not the running
// one's: 40 MiB of music at the assumed 4 MiB/s (10 s) and 600 MiB of video
// at 6 MiB/s (100 s) leave 1 min 50 s, whichever type reports last. Before a
// sync the selection's expected time is shown the same way.
TEST_F(Views, TheTimeShownIsTheCombinersTotal)
{
    start(true);
    constexpr quint64 kMiB = 1024 * 1024;
    QQuickItem* estimate = item("estimateText");

    // Before a sync: the models ask for the time of their selection.
    ASSERT_TRUE(QMetaObject::invokeMethod(&context->combiner, "onCalculateTimeEstimate",
                                          Q_ARG(ProgressTask, ToDeviceMusic), Q_ARG(quint64, 40 * kMiB)));
    ASSERT_TRUE(QMetaObject::invokeMethod(&context->combiner, "onCalculateTimeEstimate",
                                          Q_ARG(ProgressTask, ToDeviceVideo), Q_ARG(quint64, 600 * kMiB)));
    EXPECT_EQ(estimate->property("text").toString(), QStringLiteral("Sync takes about 1 min 50 s"));
    EXPECT_TRUE(shownOnScreen(estimate));

    context->combiner.reset();
    context->state.setTransferType(1);
    context->combiner.addTransferTask(ToDeviceVideo, 600 * kMiB, 1);
    context->combiner.addTransferTask(ToDeviceMusic, 40 * kMiB, 4);
    emit context->combiner.started(1);
    context->combiner.emitAllEstimates(); // music, then video: each with the total
    EXPECT_EQ(estimate->property("text").toString(), QStringLiteral("About 1 min 50 s left"));
    EXPECT_TRUE(shownOnScreen(estimate));
    context->state.setTransferType(0);
    EXPECT_FALSE(shownOnScreen(estimate)) << "no time left once the transfer is over";
}

TEST_F(Views, TabsFollowTheModelsAndTheStartUpProgress)
{
    start(true);
    EXPECT_EQ(item("musicToPhoneCount")->property("text").toString(), QStringLiteral("To phone: 12 new (48 MB)"));
    EXPECT_EQ(item("videosToPcCount")->property("text").toString(), QStringLiteral("To computer: Nothing new"));
    context->videoTarget.setCounts(2, 5 * 1024 * 1024);
    EXPECT_EQ(item("videosToPcCount")->property("text").toString(), QStringLiteral("To computer: 2 new (5 MB)"));
    emit context->flow.musicInitProgress(40);
    EXPECT_EQ(item("musicToPcCount")->property("text").toString(), QStringLiteral("To computer: Reading... 40%"));

    // The flow presses sync itself only while a sync may start.
    context->flow.clearCalls();
    emit context->state.triggerSyncButton();
    context->state.setSyncTransferAllowed(false);
    emit context->state.triggerSyncButton();
    EXPECT_TRUE(callsAre({"sync"}));
}

// Content at its limits, right to left: 10,000 rows and 1,000 restore
// points whose names are very long and carry separators, dots, control
// characters, a direction override and Arabic. The views load without a
// warning, keep the window's width, and make rows only for what shows.
TEST_F(Views, LongNamesAndManyRowsLoadQuietly)
{
    const QString name = QString(u'W').repeated(2000) + QStringLiteral("/../\u202E\u0001x")
                         + QString::fromUtf8("\xd8\xa7\xd8\xb3\xd9\x85") + QChar(u'\0') + QStringLiteral("end");
    for (const char* subView : {"", "MusicSelection", "PhotosSelection", "VideosSelection", "BackupWidget"}) {
        SCOPED_TRACE(subView);
        start(true, true);
        QList<StandInMediaModel::Row> rows;
        for (int i = 0; i < 10000; ++i)
            rows.append({name + QString::number(i), i % 2 == 0, i % 3 == 0, i, i % 5});
        for (StandInMediaModel* model : {&context->musicSource, &context->photoSource, &context->videoSource})
            model->setRows(rows);
        context->musicSource.setCounts(4'000'000'000u, quint64(1) << 62);
        context->state.setFriendlyName(name);
        context->backup.setRestorePoints(QStringList(1000, name));
        ASSERT_TRUE(openView(*window, subView));
        EXPECT_EQ(window->width(), 547);
        int made = 0;
        QList<QQuickItem*> pending{window->rootObject()};
        while (!pending.isEmpty()) {
            QQuickItem* each = pending.takeFirst();
            made += each->objectName() == QLatin1String("rowCheckbox") ? 1 : 0;
            pending.append(each->childItems());
        }
        EXPECT_LT(made, 200);
        if (std::string(subView).find("Selection") != std::string::npos) {
            EXPECT_GT(made, 0);
        }
        window.reset();
        context.reset();
    }
}

// Names and messages come from phones, media libraries and the engine: the
// views show them as they are, never as markup that could fetch a picture
// or a page. Each name asks for a picture by its own id if read as markup.
TEST_F(Views, OutsideTextsAreShownAsPlainText)
{
    class Probe : public QQuickImageProvider {
    public:
        explicit Probe(QStringList* asked) : QQuickImageProvider(QQuickImageProvider::Image), m_asked(asked) {}
        QImage requestImage(const QString& id, QSize* size, const QSize&) override
        {
            *m_asked << id;
            if (size)
                *size = QSize(4, 4);
            return QImage(4, 4, QImage::Format_RGB32);
        }

    private:
        QStringList* m_asked;
    };
    const auto markup = [](const char* id) { return QStringLiteral("<b>x</b><img src=\"image://probe/%1\">").arg(id); };
    QStringList asked;
    for (const char* subView : {"", "BackupWidget"}) {
        SCOPED_TRACE(subView);
        start(true);
        window->engine()->addImageProvider(QStringLiteral("probe"), new Probe(&asked));
        context->state.setFriendlyName(markup("phone"));
        emit context->flow.showNotificationString(markup("notice"));
        context->backup.setRestorePoints({markup("restorePoint")});
        ASSERT_TRUE(openView(*window, subView));
        waitFor([] { return false; }, 200);
        window.reset();
        context.reset();
    }
    EXPECT_EQ(asked, QStringList());
}

TEST_F(Views, RightToLeftMirrorsTheMainView)
{
    for (bool rightToLeft : {false, true}) {
        start(true, rightToLeft);
        QQuickItem* pane = item("phonePane");
        const qreal left = pane->mapToScene(QPointF(0, 0)).x();
        if (rightToLeft)
            EXPECT_GT(left, window->width() / 2);
        else
            EXPECT_EQ(left, 0);
        // Each check box's label stays beside its box, on either side.
        EXPECT_EQ(layoutFaults(*window), QStringList());
        ASSERT_TRUE(openView(*window, "Settings"));
        EXPECT_EQ(layoutFaults(*window), QStringList());
        window.reset();
        context.reset();
    }
}

} // namespace
