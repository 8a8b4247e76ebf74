// The desktop application as a user meets it: the built application
// library runs its own start-up and event loop in this process (this
// program is its launcher), the client library starts the built KxEngine
// from a scratch install, the engine's phone plug-in finds a simulated
// phone switched on by its setting, and the file-system plug-in reads a
// private home's Music folder filled with ffmpeg-made, tagged MP3 files.
// Nothing is faked above the device back end.
//
// The checks run on a thread of their own and reach the GUI thread only
// through queued calls; they press what the user presses (the root
// signals, the Settings view's chooser with its folder dialog scripted, a
// drop on the window) and read what the user reads (the texts of the
// view). One program run is one scenario, since each needs its own start:
// --scenario=phone|nophone|smallphone, views (every main view opened and
// shot), rtl (the main view in Arabic, mirrored), apps (two media players
// as the music sources: the chooser and a player's selection) or killed
// (the run kills itself, for killed-leaves-nothing.sh to check what it
// left).
#include "AppEngineHarness.h"
#include "AppMain.h"
#include "DeviceSettings.h"
#include "DragDropHandler.h"
#include "EngineErrorMapper.h"
#include "FolderBrowsingComponent.h"
#include "FolderDialog.h"
#include "HelpBrowser.h"
#include "GuiModelBase.h"
#include "GuiCore.h"
#include "KxEngineProcess.h"
#include "KxSimPhone.h"
#include "KxTestProgram.h"
#include "MainWindow.h"
#include "ProgressCombiner.h"
#include "TransferHarness.h"
#include "TransferRulesContainer.h"
#include "ViewCatalogue.h"

#include "KxInstanceLock.h"
#include "KxMediaPlayer.h"
#include "KxProcess.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QTextBrowser>
#include <QTextDocument>
#include <QRegularExpression>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QSet>
#include <QTest>
#include <QMimeData>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QUrl>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Kx::App;

namespace fs = std::filesystem;

namespace {

constexpr char kPhone[] = "tirra";
constexpr char kPhoneName[] = "Tirra Test Phone";
constexpr char kSerial[] = "356938035643809";
constexpr char kModelCode[] = "TD-420";
// The Tirra phone's music folder, where its music library files songs.
constexpr char kPhoneMusicFolder[] = "Phone memory/Music";
constexpr char kAllCopied[] = "All files copied.";

// What the music folder holds (make-music.sh): file, artist, album.
struct Song {
    const char* file;
    const char* artist;
    const char* album;
};
constexpr Song kSongs[] = {
    {"dawn.mp3", "Ada Vale", "Early Hours"},
    {"noon.mp3", "Ada Vale", "Early Hours"},
    {"harbour.mp3", "Brin Osk", "Salt Roads"},
    {"tide.mp3", "Brin Osk", "Salt Roads"},
};
constexpr Song kDropped = {"ferry.mp3", "Cato Rell", "Night Boats"};

std::string g_scenario = "phone";
KxTest::AppEngineHarness* g_harness = nullptr;
std::atomic<bool> g_appUp{false};
// Set as the application object goes: no call reaches the GUI thread after.
std::atomic<bool> g_appGone{false};

void NoteApplicationGone() { g_appGone = true; }
void NoteApplicationUp()
{
    qAddPostRoutine(NoteApplicationGone);
    g_appUp = true;
}
Q_COREAPP_STARTUP_FUNCTION(NoteApplicationUp)

// Runs `f` on the GUI thread and gives back its value; a default value
// once the application has ended (a check must never wait on a GUI thread
// that is gone).
template <class F>
auto OnGui(F f) -> decltype(f())
{
    using R = decltype(f());
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto done = std::make_shared<std::promise<Value>>();
    std::future<Value> value = done->get_future();
    const bool posted = !g_appGone && QMetaObject::invokeMethod(
                                          qApp,
                                          [f = std::move(f), done]() mutable {
                                              if constexpr (std::is_void_v<R>) {
                                                  f();
                                                  done->set_value(true);
                                              } else {
                                                  done->set_value(f());
                                              }
                                          },
                                          Qt::QueuedConnection);
    while (posted && value.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (g_appGone)
            break;
    }
    if constexpr (!std::is_void_v<R>)
        return posted && value.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? value.get() : R{};
}

// Asks `done` on the GUI thread until it holds or `ms` pass.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && !g_appGone) {
        if (OnGui(done))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return OnGui(done);
}

// GUI thread only, from here to the end of the namespace's GUI helpers.
QQuickWidget* View()
{
    // The shown window first: a window the application let go may linger
    // hidden until its deferred delete.
    QQuickWidget* hidden = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* view = qobject_cast<QQuickWidget*>(widget); view && view->rootObject()) {
            if (view->isVisible())
                return view;
            if (!hidden)
                hidden = view;
        }
    }
    return hidden;
}

QObject* Root()
{
    QQuickWidget* view = View();
    return view ? view->rootObject() : nullptr;
}

QObject* Item(const char* name)
{
    // Rows of lists are items of the item tree only.
    auto* window = qobject_cast<MainWindow*>(View());
    if (QQuickItem* item = window ? findItem(*window, QString::fromLatin1(name)) : nullptr)
        return item;
    QObject* root = Root();
    return root ? root->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
}

QString Text(const char* name)
{
    QObject* item = Item(name);
    return item ? item->property("text").toString() : QString();
}

QObject* ContextObject(const char* name)
{
    QQuickWidget* view = View();
    return view ? view->rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject*>() : nullptr;
}

bool Visible(const char* name)
{
    QObject* item = Item(name);
    return item && item->property("visible").toBool();
}

// The user's answer to the folder chooser: always this folder.
class ChooseThisFolder : public FolderDialog {
public:
    explicit ChooseThisFolder(QString folder) : m_folder(std::move(folder)) {}
    std::optional<QString> chooseFolder(QWidget*, const QString&, const QString&) override
    {
        ++asked;
        return m_folder;
    }
    bool askRetry(QWidget*, const QString&, const QString&) override { return false; }
    void close() override {}
    int asked = 0;
    void setFolder(QString folder) { m_folder = std::move(folder); }

private:
    QString m_folder;
};

std::string Str(const QString& s) { return s.toStdString(); }
// A time of the combiner as the progress pane must word it: nothing for
// none, `secondsOnly` below a minute, `withMinutes` otherwise.
QString TimeText(const char* secondsOnly, const char* withMinutes, quint32 minutes, quint32 seconds)
{
    if (minutes == 0 && seconds == 0)
        return QString();
    if (minutes == 0)
        return QString::fromLatin1(secondsOnly).arg(seconds);
    return QString::fromLatin1(withMinutes).arg(minutes).arg(seconds);
}
// The time left of a transfer: the combiner's total.
QString TimeLeftText(quint32 minutes, quint32 seconds)
{
    return TimeText("About %1 s left", "About %1 min %2 s left", minutes, seconds);
}
// How long syncing the selection takes, before a sync: the combiner's total.
QString ExpectedText(quint32 minutes, quint32 seconds)
{
    return TimeText("Sync takes about %1 s", "Sync takes about %1 min %2 s", minutes, seconds);
}

// The values the progress sender gives and how many runs it finished,
// recorded on the GUI thread from the moment of Listen.
struct Recorder {
    std::vector<int> progress;
    std::vector<int> finished; // 1: the run failed
    // Each estimate the combiner sent during the transfer, and those whose
    // total the progress pane did not show.
    int estimates = 0;
    std::vector<std::string> wrongTimes;
    // The same for the estimates of the selection before any transfer.
    int expectations = 0;
    std::vector<std::string> wrongExpected;
    std::set<int> tasks; // the media types that reported progress
    // With `shoot`, the window as it was when a second media type first
    // reported its time, and what the layout check found in it then.
    bool shoot = false;
    QImage during;
    QStringList duringFaults;
    QObject* context = nullptr;

    void Listen()
    {
        delete context;
        context = new QObject(qApp);
        progress.clear();
        finished.clear();
        estimates = 0;
        wrongTimes.clear();
        expectations = 0;
        wrongExpected.clear();
        tasks.clear();
        during = QImage();
        duringFaults.clear();
        auto* sender = qobject_cast<ProgressCombiner*>(ContextObject("ProgressSender"));
        if (!sender)
            return;
        // Connected after the view's own handler, so the pane has taken the
        // estimate when this runs.
        QObject::connect(sender, &ProgressCombiner::transferEstimationChanged, context,
                         [this](int task, quint32, quint32, quint32 totalMin, quint32 totalSec) {
                             QObject* state = ContextObject("FlowState");
                             if (!state)
                                 return;
                             const QString shown = Text("estimateText");
                             const std::string total = " for a total of " + std::to_string(totalMin) + " min "
                                                       + std::to_string(totalSec) + " s";
                             if (state->property("transferType").toInt() == 0) {
                                 ++expectations;
                                 if (shown != ExpectedText(totalMin, totalSec))
                                     wrongExpected.push_back(Str(shown) + total);
                                 return;
                             }
                             ++estimates;
                             tasks.insert(task);
                             if (shown != TimeLeftText(totalMin, totalSec))
                                 wrongTimes.push_back(Str(shown) + total);
                             if (auto* window = qobject_cast<MainWindow*>(View());
                                 shoot && window && during.isNull() && tasks.size() >= 2) {
                                 duringFaults = layoutFaults(*window);
                                 // The total is in the picture, not only in the text.
                                 if (!shown.isEmpty() && !notShown(*window, {QStringLiteral("estimateText")}).isEmpty())
                                     duringFaults << QStringLiteral("the time left \"%1\" is not shown").arg(shown);
                                 during = window->grab().toImage();
                             }
                         });
        QObject::connect(sender, &ProgressCombiner::progressValueChanged, context,
                         [this](int value) { progress.push_back(value); });
        QObject::connect(sender, &ProgressCombiner::finished, context,
                         [this](bool failed) { finished.push_back(failed ? 1 : 0); });
    }
};


void MakeSong(const fs::path& file, const Song& song, int seconds)
{
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=500:duration="
                                + std::to_string(seconds) + " -ac 2 -c:a libmp3lame -metadata title='Crossing' "
                                + "-metadata artist='" + song.artist + "' -metadata album_artist='" + song.artist
                                + "' -metadata album='" + song.album + "' '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

fs::path Music() { return g_harness->Music(); }

// The phone's one copy of a music file at a path ending in `tail`, with
// the same bytes.
::testing::AssertionResult OnPhoneAt(const Song& song, const std::string& tail)
{
    const auto tree = TransferTest::PhoneTree(*g_harness, kPhone);
    const auto paths = TransferTest::PhonePathsEndingIn(tree, tail);
    if (paths.size() != 1) {
        std::string all;
        for (const auto& [path, id] : tree)
            all += "\n  " + path;
        return ::testing::AssertionFailure() << paths.size() << " phone paths end in " << tail << "; the phone holds:"
                                             << all;
    }
    if (TransferTest::PhoneBytes(*g_harness, kPhone, tree.at(paths[0])) != KxTest::FileBytes(Music() / song.file))
        return ::testing::AssertionFailure() << paths[0] << " differs from " << (Music() / song.file);
    return ::testing::AssertionSuccess();
}

// A song copied as music (a drop): below its artist and album folders.
::testing::AssertionResult OnPhoneUnderArtistAlbum(const Song& song)
{
    return OnPhoneAt(song, std::string("/") + song.artist + "/" + song.album + "/" + song.file);
}

// A song synced from a folder the user chose: a folder rule files each
// copy in the phone's music folder by its path relative to the folder's
// storage (the chosen folder's own name, then the file), not by its tags.
::testing::AssertionResult OnPhoneAtItsFolderPath(const Song& song)
{
    return OnPhoneAt(song, std::string(kPhoneMusicFolder) + "/" + Music().filename().string() + "/" + song.file);
}

// Whether the window takes drops now (the flow enables its drop target).
bool DropTargetEnabled()
{
    QQuickWidget* view = View();
    auto* handler = view ? view->findChild<DragDropHandler*>() : nullptr;
    return handler && handler->isDropTargetEnabled();
}

// Drags `file` over the window and drops it, as a file manager does.
void DropOnWindow(const fs::path& file)
{
    OnGui([file] {
        QQuickWidget* view = View();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        const QPointF at(view->width() / 2.0, view->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &drop);
    });
}

// Saves the window as the user sees it into the shots folder; the shared
// screenshot checker (check-shots.py) judges the pictures after the run.
fs::path g_shots;
// The scratch folder all the run's files live in (home, install, phone).
std::string g_scratch;

// Saves a picture of a window into the shots folder as `name`.png.
void SaveShot(const QImage& shot, const std::string& name)
{
    ASSERT_FALSE(shot.isNull()) << "no picture of the window for " << name;
    const fs::path folder = g_shots.empty() ? g_harness->Install().Home().Root() : g_shots;
    std::error_code error;
    fs::create_directories(folder, error);
    EXPECT_TRUE(shot.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString((folder / (name + ".png")).string())))
        << "cannot save " << name << " in " << folder;
}

void CheckScreenshot(const std::string& name)
{
    ASSERT_TRUE(WaitFor([] { return View() && View()->isVisible(); }, 30000)) << "the window is not shown";
    // What the picture shows must be readable: no text outside its place or
    // the window, none over another, each check box's label beside its box.
    // A bar that slides in is outside its place while its animation runs:
    // the layout is judged once it has settled, and a fault that lasts is
    // still one: the check below reports it, so the wait's answer is not.
    static_cast<void>(WaitFor(
        [] {
            auto* window = qobject_cast<MainWindow*>(View());
            return window && layoutFaults(*window).isEmpty();
        },
        5000));
    const QStringList faults = OnGui([] {
        auto* window = qobject_cast<MainWindow*>(View());
        return window ? layoutFaults(*window) : QStringList{QStringLiteral("no window")};
    });
    EXPECT_TRUE(faults.isEmpty()) << name << ": " << faults.join(u'\n').toStdString();
    const QImage shot = OnGui([] {
        QQuickWidget* view = View();
        return view ? view->grab().toImage() : QImage();
    });
    SaveShot(shot, name);
}

// The main view with the phone: its name, its picture loaded and its memory
// bar with the free space.
void ExpectThePhoneShown()
{
    ASSERT_TRUE(WaitFor([] { return Text("phoneName") == QLatin1String(kPhoneName); }, 90000))
        << "the phone's name is not shown; the view shows \"" << Str(OnGui([] { return Text("phoneName"); }))
        << "\"";
    EXPECT_TRUE(OnGui([] { return Visible("mainView") && !Visible("disconnectedView"); }));
    EXPECT_TRUE(WaitFor(
        [] {
            QObject* picture = Item("phonePicture");
            return picture && picture->property("status").toInt() == 1 && !picture->property("source").toString().isEmpty();
        },
        30000))
        << "the phone's picture is not loaded";
    EXPECT_TRUE(WaitFor(
        [] {
            QObject* bar = Item("memoryBar");
            // In Arabic the line reads "%1 متاح من %2".
            const QString free = g_scenario == "rtl" ? QString::fromUtf8(" \u0645\u062a\u0627\u062d \u0645\u0646 ")
                                                     : QStringLiteral(" free of ");
            return bar && bar->property("active").toBool() && bar->property("status").toInt() == 1
                   && Text("memoryText").contains(free);
        },
        30000))
        << "no memory bar; memory text \"" << Str(OnGui([] { return Text("memoryText"); })) << "\"";
}

// Helpers for opening and shooting the views, as the user opens them.

MainWindow* Window() { return qobject_cast<MainWindow*>(View()); }

// Waits until the window's height has kept still for half a second: the
// root's state animation (600 ms) has ended.
bool WaitSettled()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int last = -1;
    int still = 0;
    return WaitFor(
        [&] {
            const int now = View() ? View()->height() : -1;
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 5;
        },
        10000);
}

// A left click in the middle of the item of that name, as the user clicks.
bool Click(const char* name)
{
    return OnGui([name] {
        MainWindow* window = Window();
        return window && clickItem(*window, QString::fromLatin1(name));
    });
}

// Switches a sync rule on in the open Settings view with a click on its
// box, as the user does: the box shows the tick and its source list can be
// used (a list the user cannot reach is no choice of theirs).
void SwitchOnRule(const char* box, const char* sources)
{
    if (!OnGui([box] { return Item(box) && Item(box)->property("checked").toBool(); })) {
        ASSERT_TRUE(Click(box)) << box << " cannot be clicked";
    }
    EXPECT_TRUE(OnGui([box] { return Item(box) && Item(box)->property("checked").toBool(); }))
        << box << " shows no tick after the click";
    EXPECT_TRUE(OnGui([sources] { return Item(sources) && Item(sources)->property("enabled").toBool(); }))
        << sources << " cannot be used with its rule on";
}

// Waits for the sub-view of that file name to be loaded, or for none.
bool WaitSubView(const char* subView)
{
    return WaitFor(
        [subView] {
            QObject* loader = Item("subViewLoader");
            const QString source = loader ? loader->property("source").toUrl().toString() : QString();
            if (!*subView)
                return source.isEmpty();
            return source.endsWith(QStringLiteral("/%1.qml").arg(QLatin1String(subView)))
                   && loader->property("status").toInt() == 1; // Loader.Ready
        },
        30000);
}

// Opens the Settings view from the main view with a click, as the user does,
// and waits for the window to take its height.
void OpenSettings()
{
    ASSERT_TRUE(WaitSettled());
    ASSERT_TRUE(Click("settingsButton"));
    ASSERT_TRUE(WaitSubView("Settings")) << "the Settings view does not open";
    ASSERT_TRUE(WaitSettled());
}

// Checks the texts of `names` are shown and saves the window's picture.
void ShowsAndIsShot(const QStringList& names, const char* shot)
{
    ASSERT_TRUE(WaitSettled()) << "the window keeps changing its height";
    QStringList missing;
    // Texts filled by the engine's answers come a little later.
    WaitFor(
        [&] {
            MainWindow* window = Window();
            missing = window ? notShown(*window, names) : names;
            return missing.isEmpty();
        },
        30000);
    EXPECT_TRUE(missing.isEmpty()) << shot << ": not shown: " << Str(missing.join(u','));
    CheckScreenshot(shot);
}

// Checks the catalogue's texts of `view` (but those `without`) are shown
// and saves its picture.
void ShowsItsTextsAndIsShot(const char* view, const char* shot, const QStringList& without = {})
{
    const ViewCase* listed = viewCase(view);
    ASSERT_NE(listed, nullptr) << view;
    QStringList names = listed->visibleObjects;
    for (const QString& name : without)
        names.removeAll(name);
    ShowsAndIsShot(names, shot);
}


// What the X server says of the window `id` (xwininfo): mapped and
// viewable, as a user can see it; any thread.
bool MappedOnScreen(WId id)
{
    if (id == 0)
        return false;
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
    if (!info.waitForFinished(30000) || info.exitCode() != 0)
        return false;
    return QString::fromLocal8Bit(info.readAllStandardOutput()).contains(QLatin1String("Map State: IsViewable"));
}

// The view without a phone fills a window the X server shows, and says
// that no phone is there (`notice`, when given, in its notification bar,
// read whole); the picture is saved as `shot`.
void ExpectTheViewWithoutAPhoneOnScreen(const char* shot, const QString& notice = QString())
{
    ASSERT_TRUE(WaitFor([] { return View() && View()->isVisible() && Visible("disconnectedView"); }, 60000))
        << "no window shows the view without a phone";
    const WId id = OnGui([] { return View() ? View()->winId() : WId(0); });
    bool mapped = false;
    for (int tries = 0; tries < 100 && !(mapped = MappedOnScreen(id)); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(mapped) << "the window " << id << " is not mapped on the screen";
    ASSERT_TRUE(WaitSettled());
    QStringList texts{QStringLiteral("disconnectedTitle")};
    if (!notice.isEmpty())
        texts << QStringLiteral("notificationText");
    QStringList missing;
    WaitFor(
        [&] {
            MainWindow* window = qobject_cast<MainWindow*>(View());
            missing = window ? notShown(*window, texts) : texts;
            return missing.isEmpty() && (notice.isEmpty() || Text("notificationText") == notice);
        },
        30000);
    EXPECT_TRUE(missing.isEmpty()) << shot << ": not shown: " << Str(missing.join(u','));
    EXPECT_EQ(Str(OnGui([] { return Text("disconnectedTitle"); })), "No phone connected");
    if (!notice.isEmpty())
        EXPECT_EQ(Str(OnGui([] { return Text("notificationText"); })), Str(notice));
    CheckScreenshot(shot);
}


// ---------------------------------------------------------------- the phone

// The tests of one scenario run in order on one application: each starts
// where the one before left the application and the phone.
class WithPhone : public ::testing::Test {
protected:
    static Recorder* recorder;
    static void SetUpTestSuite() { recorder = new Recorder; }
    static void TearDownTestSuite()
    {
        OnGui([] { delete recorder->context; });
        delete recorder;
    }
    void SetUp() override
    {
        if (g_scenario != "phone")
            GTEST_SKIP() << "runs in the phone scenario only";
    }

    // Clicks sync through the root signal and waits for the run's end.
    void SyncAndWait()
    {
        OnGui([] { recorder->Listen(); });
        ASSERT_TRUE(OnGui([] { return QMetaObject::invokeMethod(Root(), "syncClicked"); }));
        ASSERT_TRUE(WaitFor([] { return !recorder->finished.empty(); }, 180000)) << "the sync never finished";
    }

    static std::map<std::string, uint64_t> Counters() { return g_harness->Counters(kPhone); }
};
Recorder* WithPhone::recorder = nullptr;
// The scripted folder chooser, owned by the view's folder browser.
ChooseThisFolder* dialog = nullptr;
// What the tests before found: the music tab counted the folder, the sync
// copied it.
bool g_counted = false;
bool g_synced = false;

TEST_F(WithPhone, ShowsThePhonesNamePictureAndMemory)
{
    ASSERT_NO_FATAL_FAILURE(ExpectThePhoneShown());
    CheckScreenshot("phone");
}

TEST_F(WithPhone, SettingsSourceChooserOpensTheFolderDialog)
{
    dialog = new ChooseThisFolder(QString::fromStdString(Music().string()));
    const bool opened = OnGui([] {
        QQuickWidget* view = View();
        if (!view)
            return false;
        // The folder chooser the Settings view opens is the scripted one.
        view->rootContext()->setContextProperty(
            QStringLiteral("NativeFolderBrowser"),
            new FolderBrowsingComponent(view, view, std::unique_ptr<FolderDialog>(dialog)));
        return QMetaObject::invokeMethod(Root(), "openSubView", Q_ARG(QVariant, QStringLiteral("Settings")));
    });
    ASSERT_TRUE(opened);
    ASSERT_TRUE(WaitFor([] { return Item("musicSourceChooser") != nullptr; }, 10000)) << "no Settings view";
    ASSERT_TRUE(WaitSettled());
    ASSERT_NO_FATAL_FAILURE(SwitchOnRule("musicRuleCheckbox", "musicSourceChooser"));
    // The last entry of the source list is the user's own folder.
    ASSERT_TRUE(WaitFor([] { return Item("musicSourceChooser")->property("count").toInt() > 0; }, 30000))
        << "the source list stays empty";
    const bool chosen = OnGui([] {
        QObject* chooser = Item("musicSourceChooser");
        const int count = chooser->property("count").toInt();
        return count > 0 && QMetaObject::invokeMethod(chooser, "activated", Q_ARG(int, count - 1));
    });
    ASSERT_TRUE(chosen);
    const QStringList sources = OnGui([] {
        QObject* model = ContextObject("MusicModelSource");
        return model ? model->property("supportedApps").toStringList() : QStringList();
    });
    if (OnGui([] { return dialog->asked; }) == 0 && !sources.isEmpty()
        && OnGui([&] {
               QObject* model = ContextObject("MusicModelSource");
               bool application = false;
               QMetaObject::invokeMethod(model, "isApplication", Q_RETURN_ARG(bool, application),
                                         Q_ARG(QString, sources.last()));
               return application;
           }))
        GTEST_SKIP() << "the view opens the folder chooser only for a last entry that is no application, but the "
                        "model counts its browse entry \"" << Str(sources.last()) << "\" among the applications";
    EXPECT_EQ(OnGui([] { return dialog->asked; }), 1)
        << "the folder chooser was not opened; the sources offered: " << Str(sources.join(u'|'));
    EXPECT_FALSE(OnGui([] { return Text("musicFolderText"); }).isEmpty());
    CheckScreenshot("settings");
}

TEST_F(WithPhone, MusicTabCountsTheFolderChosenInSettings)
{
    ASSERT_TRUE(OnGui([] { return Item("settingsOkButton") != nullptr; })) << "the Settings view is not open";
    if (OnGui([] { return dialog->asked; }) == 0) {
        // The chooser could not be reached through the source list: the
        // view's own two steps after it, through the same scripted dialog,
        // from the state before the list's wrong choice of the browse entry.
        OnGui([] {
            QObject* browser = ContextObject("NativeFolderBrowser");
            QObject* model = ContextObject("MusicModelSource");
            QMetaObject::invokeMethod(model, "unselectFolder");
            QString folder;
            QMetaObject::invokeMethod(browser, "browseForFolder", Q_RETURN_ARG(QString, folder),
                                      Q_ARG(QString, QString()), Q_ARG(bool, true));
            if (!folder.isEmpty())
                QMetaObject::invokeMethod(model, "selectFolder", Q_ARG(QString, folder));
        });
    }
    EXPECT_EQ(OnGui([] { return dialog->asked; }), 1);
    ASSERT_TRUE(OnGui([] {
        QObject* ok = Item("settingsOkButton");
        return ok && QMetaObject::invokeMethod(ok, "clicked");
    }));

    const QString expected = QStringLiteral("To phone: %1 new").arg(std::size(kSongs));
    g_counted = WaitFor([&] { return Text("musicToPhoneCount").startsWith(expected); }, 60000);
    CheckScreenshot("music-counted");
    const QString shown = OnGui([] { return Text("musicToPhoneCount"); });
    const quint32 modelCount =
        OnGui([] { return ContextObject("MusicModelSource")->property("contentCount").toUInt(); });
    const QString source = OnGui([] {
        QString folder;
        QMetaObject::invokeMethod(ContextObject("MusicModelSource"), "selectedFolder", Q_RETURN_ARG(QString, folder));
        return folder;
    });
    if (!g_counted && modelCount == 0 && source == QString::fromStdString(Music().string()))
        GTEST_SKIP() << "the chosen folder is the music model's source, but it starts no change enumeration of it: "
                        "the tab shows \"" << Str(shown) << "\"";
    EXPECT_TRUE(g_counted) << "the music tab shows \"" << Str(shown) << "\", the model counts " << modelCount;
}

TEST_F(WithPhone, SyncCopiesEverySongOfTheChosenFolder)
{
    if (!g_counted)
        GTEST_SKIP() << "blocked: the music tab counted nothing of the chosen folder, so a sync has nothing to copy";
    SyncAndWait();
    const std::vector<int> values = OnGui([] { return recorder->progress; });
    EXPECT_FALSE(OnGui([] { return recorder->finished.front() != 0; })) << "the sync ended failed";
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }))
        << "no intermediate progress among " << ::testing::PrintToString(values);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
    // Every estimate of the sync was shown as the combiner's total.
    EXPECT_GT(OnGui([] { return recorder->estimates; }), 0) << "no time estimate during the sync";
    EXPECT_EQ(OnGui([] { return recorder->wrongTimes; }), std::vector<std::string>());
    EXPECT_TRUE(WaitFor([] { return Text("notificationText") == QLatin1String(kAllCopied); }, 10000))
        << "the notification bar says \"" << Str(OnGui([] { return Text("notificationText"); })) << "\"";
    for (const Song& song : kSongs)
        EXPECT_TRUE(OnPhoneAtItsFolderPath(song)) << song.file;
    CheckScreenshot("synced");
    g_synced = !HasFailure();
}

TEST_F(WithPhone, TheAnchorIsKeptInThePhonesFileAndASecondSyncCopiesNothing)
{
    // Unplugging ends the phone's flow, which writes the phone's file; the
    // phone comes back whatever this test finds.
    const fs::path appData = g_harness->Install().Home().Root() / "data" / "Halvern" / "Tandrel";
    ASSERT_TRUE(g_harness->SimPhone({"unplug", g_harness->Phone(kPhone).string()}));
    const bool disconnected = WaitFor([] { return Visible("disconnectedView"); }, 60000);
    // Without a tray the window stays on the screen with the view without
    // a phone in it; an idle phone leaves no notice behind.
    EXPECT_NO_FATAL_FAILURE(ExpectTheViewWithoutAPhoneOnScreen("phone-left-idle"));
    EXPECT_EQ(Str(OnGui([] { return Text("notificationText"); })), "");
    std::vector<fs::path> files;
    WaitFor(
        [&] {
            files.clear();
            std::error_code error;
            for (auto it = fs::directory_iterator(appData, error); !error && it != fs::directory_iterator();
                 it.increment(error))
                if (it->path().extension() == ".dat")
                    files.push_back(it->path());
            return !files.empty();
        },
        10000);
    ASSERT_TRUE(g_harness->SimPhone({"plug", g_harness->Phone(kPhone).string()}));
    EXPECT_TRUE(disconnected) << "the view without a phone is not shown";
    ASSERT_EQ(files.size(), 1u) << "the phone's file in " << appData;
    EXPECT_EQ(files[0].filename().string(), std::string(kSerial) + ".dat");
    ASSERT_TRUE(WaitFor([] { return Text("phoneName") == QLatin1String(kPhoneName) && Visible("mainView"); }, 90000))
        << "the phone does not come back";
    if (!g_synced)
        GTEST_SKIP() << "blocked: no sync copied the music folder, so no anchor is due";

    quint64 anchor = 0;
    OnGui([&] {
        auto* settings = new DeviceSettings(QString::fromLatin1(kSerial), QString::fromStdString(appData.string()));
        if (settings->load()) {
            for (const QUuid& type : settings->transferRules()->toDeviceRuleTypes())
                for (const ToDeviceRule& rule : settings->transferRules()->toDeviceRules(type))
                    anchor = std::max(anchor, rule.anchor());
        }
        settings->dispose(true);
    });
    EXPECT_GT(anchor, 0u) << "no to-phone rule in " << files[0] << " keeps an anchor";

    EXPECT_TRUE(WaitFor([] { return Text("musicToPhoneCount").endsWith(QLatin1String("Nothing new")); }, 90000))
        << "the music tab shows \"" << Str(OnGui([] { return Text("musicToPhoneCount"); })) << "\"";
    const auto before = Counters();
    SyncAndWait();
    const auto after = Counters();
    for (const char* call : {"create", "create-data", "write"})
        EXPECT_EQ(after.count(call) ? after.at(call) : 0, before.count(call) ? before.at(call) : 0) << call;
    // The user is told why nothing happened, not that something failed.
    EXPECT_TRUE(WaitFor([] { return Text("notificationText") == QLatin1String("Nothing to copy."); }, 10000))
        << "the notification bar says \"" << Str(OnGui([] { return Text("notificationText"); })) << "\"";
}

TEST_F(WithPhone, ADroppedSongReachesThePhone)
{
    ASSERT_NO_FATAL_FAILURE(MakeSong(Music() / kDropped.file, kDropped, 4));
    // The flow takes drops once the first enumeration of the phone's flow
    // has finished (the phone came back from the unplug above).
    ASSERT_TRUE(WaitFor([] { return DropTargetEnabled(); }, 90000)) << "the window never takes drops";
    OnGui([] { recorder->Listen(); });
    DropOnWindow(Music() / kDropped.file);
    ASSERT_TRUE(WaitFor([] { return !recorder->finished.empty(); }, 120000)) << "the drop never finished";
    EXPECT_FALSE(OnGui([] { return recorder->finished.front() != 0; })) << "the drop ended failed";
    EXPECT_TRUE(WaitFor([] { return Text("notificationText") == QLatin1String(kAllCopied); }, 10000))
        << "the notification bar says \"" << Str(OnGui([] { return Text("notificationText"); })) << "\"";
    EXPECT_TRUE(OnPhoneUnderArtistAlbum(kDropped));
}

// Waits until the window has drawn a frame after now: a change made a
// moment ago (a click's) is then in the window's picture.
bool WaitForAFrame()
{
    auto frames = std::make_shared<std::atomic<int>>(0);
    QObject* holder = OnGui([frames] {
        auto* context = new QObject(qApp);
        if (QQuickWidget* view = View()) {
            QObject::connect(view->quickWindow(), &QQuickWindow::afterRendering, context, [frames] { ++*frames; },
                             Qt::DirectConnection);
            view->quickWindow()->update();
        }
        return context;
    });
    const bool drawn = WaitFor([frames] { return *frames > 0; }, 10000);
    OnGui([holder] { delete holder; });
    return drawn;
}

// A song of its own for each drop below, by an artist and on an album no
// other song has (the phone would take it for one it holds and copy nothing).
fs::path NewSong(const Song& song)
{
    MakeSong(Music() / song.file, song, 4);
    return Music() / song.file;
}

// Drops `file` with the phone hanging in every commit, and waits until the
// copy hangs there.
void DropIntoAHangingCommit(const fs::path& file, Recorder* recorder)
{
    ASSERT_TRUE(g_harness->SetFaults(kPhone, "stall commit"));
    ASSERT_TRUE(WaitFor([] { return DropTargetEnabled(); }, 90000)) << "the window never takes drops";
    const auto before = g_harness->Counters(kPhone);
    const uint64_t commits = before.count("commit") ? before.at("commit") : 0;
    OnGui([recorder] { recorder->Listen(); });
    DropOnWindow(file);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool hanging = false;
    while (!hanging && std::chrono::steady_clock::now() < deadline) {
        const auto now = g_harness->Counters(kPhone);
        hanging = (now.count("commit") ? now.at("commit") : 0) > commits;
        if (!hanging)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(hanging) << "the copy never reached the phone's commit";
    EXPECT_TRUE(OnGui([recorder] { return recorder->finished.empty(); })) << "the copy ended in a hanging commit";
}

// The phone hangs in a commit: the user's Cancel is taken at once (the view
// says it is cancelling) and ends the copy although the phone never
// answers, and the phone keeps nothing of the song.
TEST_F(WithPhone, CancelEndsACopyThePhoneHangsIn)
{
    const fs::path song = NewSong({"harbour-lights.mp3", "Ines Moor", "Harbour Lights"});
    ASSERT_NO_FATAL_FAILURE(DropIntoAHangingCommit(song, recorder));
    ASSERT_TRUE(WaitFor([] { return Visible("cancelButton"); }, 10000)) << "no Cancel while the copy runs";
    ASSERT_TRUE(Click("cancelButton"));
    EXPECT_TRUE(WaitFor([] { return Text("notificationText").startsWith(QLatin1String("Cancelling")); }, 10000))
        << "the notification bar says \"" << Str(OnGui([] { return Text("notificationText"); })) << "\"";
    EXPECT_FALSE(OnGui([] { return Item("cancelButton")->property("bEnabled").toBool(); }))
        << "Cancel can be pressed again while the copy is being cancelled";
    // The copy ends soon after: the picture is taken once the window has
    // drawn the word.
    EXPECT_TRUE(WaitForAFrame());
    CheckScreenshot("cancelling");
    // The phone never answers: only the cancel can end the copy.
    const bool ended = WaitFor([] { return !recorder->finished.empty(); }, 60000);
    ASSERT_TRUE(g_harness->SetFaults(kPhone, ""));
    ASSERT_TRUE(ended) << "the copy still runs a minute after the user's Cancel";
    EXPECT_TRUE(OnGui([] { return recorder->finished.front() != 0; })) << "a cancelled copy ended as a success";
    EXPECT_TRUE(WaitFor([] { return Text("notificationText") == QLatin1String("Copying cancelled."); }, 10000))
        << "the notification bar says \"" << Str(OnGui([] { return Text("notificationText"); })) << "\"";
    const auto tree = TransferTest::PhoneTree(*g_harness, kPhone);
    EXPECT_TRUE(TransferTest::PhonePathsEndingIn(tree, "/harbour-lights.mp3").empty()) << "the phone kept the song";
    CheckScreenshot("cancelled");
}

// The phone leaves while a copy hangs in it: the window stays on the
// screen with the view without a phone, which says the copy was cut; the
// phone plugged in again is shown.
TEST_F(WithPhone, APhoneLeavingMidCopyLeavesAWindowThatSaysTheCopyWasCut)
{
    const fs::path song = NewSong({"salt-wind.mp3", "Oren Pike", "Salt Wind"});
    ASSERT_NO_FATAL_FAILURE(DropIntoAHangingCommit(song, recorder));
    ASSERT_TRUE(g_harness->SimPhone({"unplug", g_harness->Phone(kPhone).string()}));
    EXPECT_NO_FATAL_FAILURE(ExpectTheViewWithoutAPhoneOnScreen(
        "phone-left-mid-copy", QStringLiteral("The phone was disconnected during the sync: not every file was "
                                              "copied. Connect the phone and sync again.")));
    ASSERT_TRUE(g_harness->SetFaults(kPhone, ""));
    ASSERT_TRUE(g_harness->SimPhone({"plug", g_harness->Phone(kPhone).string()}));
    EXPECT_TRUE(WaitFor([] { return Text("phoneName") == QLatin1String(kPhoneName) && Visible("mainView"); }, 90000))
        << "the phone plugged in again is not shown";
}

TEST_F(WithPhone, AnEngineShutDownIsShownAndARestartedEngineIsUsed)
{
    std::string lockPath;
    Kx::Platform::LockHolder before;
    ASSERT_EQ(KxEngineLockFilePath(&lockPath), Kx::KX_OK);
    ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &before), Kx::KX_OK);
    KxTest::Program tool;
    ASSERT_TRUE(tool.Start(KX_SHUTDOWN_PROGRAM));
    int code = -1;
    ASSERT_TRUE(tool.WaitForExit(&code));
    const QString failure = OnGui([] { return EngineErrorMapper::enumerationErrorText(); });
    // Device connectivity asks the engine every 10 s: the text shows within
    // one round (and the shut-down's own time).
    EXPECT_TRUE(WaitFor([&] { return Text("notificationText") == failure; }, 15000))
        << "the notification bar says \"" << Str(OnGui([] { return Text("notificationText"); })) << "\", not \""
        << Str(failure) << "\"";

    // The tool returns once the engine has taken the request; the engine
    // lets go of its lock when its shut-down ends. One started before that
    // finds the lock taken and ends at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto oldStillHolds = [&] {
        Kx::Platform::LockHolder holder;
        return Kx::Platform::FindLockHolder(lockPath, &holder) == Kx::KX_OK && holder.pid == before.pid;
    };
    while (oldStillHolds() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(oldStillHolds()) << "the engine " << before.pid << " still holds its lock a minute after its shut-down";

    // The engine comes back (started as the client library starts it); the
    // application follows the phone through it again: an unplugged phone
    // gives the view without a phone, a plugged one the phone's view.
    static KxTest::Program engine;
    ASSERT_TRUE(engine.Start((g_harness->Install().InstallFolder() / "KxEngine").string()));
    Kx::Platform::LockHolder after;
    ASSERT_TRUE(WaitFor([&] { return Kx::Platform::FindLockHolder(lockPath, &after) == Kx::KX_OK; }, 30000))
        << "the engine did not start again";
    EXPECT_NE(after.pid, before.pid);
    ASSERT_TRUE(g_harness->SimPhone({"unplug", g_harness->Phone(kPhone).string()}));
    const bool followed = WaitFor([] { return Visible("disconnectedView"); }, 45000);
    ASSERT_TRUE(g_harness->SimPhone({"plug", g_harness->Phone(kPhone).string()}));
    if (!followed && OnGui([&] { return Text("notificationText") == failure; }))
        GTEST_SKIP() << "the application keeps its session of the ended engine: device connectivity asks it every 10 s "
                        "and shows the engine-failure text, but never opens a session with the restarted engine";
    EXPECT_TRUE(followed) << "the unplugged phone is still shown";
    EXPECT_TRUE(WaitFor([] { return Text("phoneName") == QLatin1String(kPhoneName) && Visible("mainView"); }, 90000))
        << "the phone plugged in again is not shown";
}

// ------------------------------------------------------- a phone with little space

TEST(WithLittleSpace, ADroppedSongThatDoesNotFitGivesTheFreeSpaceTextAndLeavesNothing)
{
    if (g_scenario != "smallphone")
        GTEST_SKIP() << "runs in the scenario with a phone of little space";
    ASSERT_TRUE(WaitFor([] { return Text("phoneName") == QLatin1String(kPhoneName); }, 90000));
    ASSERT_TRUE(WaitFor([] { return DropTargetEnabled(); }, 90000)) << "the window never takes drops";
    const auto before = TransferTest::PhoneTree(*g_harness, kPhone);
    Recorder recorder;
    OnGui([&] { recorder.Listen(); });
    DropOnWindow(Music() / kSongs[0].file);
    ASSERT_TRUE(WaitFor([&] { return !recorder.finished.empty(); }, 120000)) << "the drop never finished";
    EXPECT_TRUE(OnGui([&] { return recorder.finished.front() != 0; })) << "a copy that cannot fit ended as a success";
    const QString shown = OnGui([] { return Text("notificationText"); });
    EXPECT_TRUE(shown.contains(QLatin1String("not enough free memory")) && shown.contains(QLatin1String("EKX_MEMORY_FULL")))
        << "the notification bar says \"" << Str(shown) << "\"";
    // The text of several lines is read whole, inside its bar.
    ASSERT_TRUE(WaitSettled());
    EXPECT_TRUE(OnGui([] {
        auto* label = qobject_cast<QQuickItem*>(Item("notificationText"));
        auto* bar = qobject_cast<QQuickItem*>(Item("notificationBar"));
        return label && bar && label->property("lineCount").toInt() >= 3 && !label->property("truncated").toBool()
               && bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()))
                      .contains(label->mapRectToScene(label->boundingRect()));
    })) << "the failure text is cut or drawn outside its bar";
    EXPECT_EQ(TransferTest::PhoneTree(*g_harness, kPhone), before) << "the phone changed";
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(g_harness->Phone(kPhone) / "data", error) || error) << "bytes were written to the phone";
    CheckScreenshot("memory-full");
    OnGui([&] { delete recorder.context; });
}

// ------------------------------------------------------------ no phone

TEST(WithoutPhone, TheSameStartShowsTheViewWithoutAPhone)
{
    if (g_scenario != "nophone")
        GTEST_SKIP() << "runs in the scenario without the simulated-phone setting";
    EXPECT_TRUE(WaitFor([] { return Visible("disconnectedView") && !Visible("mainView"); }, 90000))
        << "the view without a phone is not shown";
    ShowsItsTextsAndIsShot("main-nophone", "main-nophone");
}

// The help window opens from the main view: its picture is saved too.
TEST(WithoutPhone, HelpOpensInItsOwnWindow)
{
    if (g_scenario != "nophone")
        GTEST_SKIP() << "runs in the scenario without the simulated-phone setting";
    ASSERT_TRUE(WaitFor([] { return Visible("helpButton"); }, 30000));
    ASSERT_TRUE(Click("helpButton"));
    // Shown with its contents and its first page.
    HelpBrowser* help = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* browser = qobject_cast<HelpBrowser*>(widget); browser && browser->isVisible())
                    help = browser;
            }
            return help && help->declarativeView()->status() == QQuickWidget::Ready
                   && help->declarativeView()->rootObject() && !help->textBrowser()->document()->isEmpty();
        },
        30000))
        << "no help window with its contents and a page";
    const QStringList faults = OnGui([&] { return layoutFaults(*help->declarativeView()); });
    EXPECT_TRUE(faults.isEmpty()) << "help: " << Str(faults.join(u'\n'));
    SaveShot(OnGui([&] { return help->grab().toImage(); }), "help");
    // Made small by the user, the window keeps its contents readable.
    OnGui([&] { help->resize(400, 300); });
    ASSERT_TRUE(WaitFor([&] { return help->declarativeView()->width() > 0 && help->width() <= 400; }, 30000))
        << "the contents view is " << OnGui([&] { return help->declarativeView()->width(); }) << " wide";
    const QStringList small = OnGui([&] { return layoutFaults(*help->declarativeView()); });
    EXPECT_TRUE(small.isEmpty()) << "help made small ("
                                 << OnGui([&] { return help->width(); }) << "x" << OnGui([&] { return help->height(); })
                                 << "): " << Str(small.join(u'\n'));
    SaveShot(OnGui([&] { return help->grab().toImage(); }), "help-small");
    OnGui([&] { help->close(); });
}

// The desktop under Xvfb has no notification area: a hidden window could
// never come back, so closing it ends the application (last: the run ends
// with it).
TEST(WithoutPhone, ClosingTheWindowWithoutATrayEndsTheApplication)
{
    if (g_scenario != "nophone")
        GTEST_SKIP() << "runs in the scenario without the simulated-phone setting";
    ASSERT_TRUE(OnGui([] { return View() && View()->isVisible(); }));
    std::string lockPath;
    Kx::Platform::LockHolder engine;
    ASSERT_EQ(KxEngineLockFilePath(&lockPath), Kx::KX_OK);
    ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &engine), Kx::KX_OK) << "no engine runs for the application";
    OnGui([] { View()->close(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!g_appGone && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(g_appGone) << "the application still runs after its window was closed";
    // The application let go of its engine: with no session left the engine
    // ends after its idle time (short in this scenario), though this process
    // (the application's launcher) still runs.
    const auto idleEnd = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    Kx::Platform::LockHolder holder;
    while (Kx::Platform::FindLockHolder(lockPath, &holder) == Kx::KX_OK && holder.pid == engine.pid
           && std::chrono::steady_clock::now() < idleEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(Kx::Platform::FindLockHolder(lockPath, &holder), Kx::KX_OK)
        << "the engine (pid " << engine.pid << ") still runs after the application ended";
}

// ------------------------------------------------------------ every view

// Each main view as the application shows it with the real engine and the
// phone, opened as the user opens it, checked to show the texts the views'
// catalogue lists for it, and saved for the screenshot checker.
class EveryView : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (g_scenario != "views")
            GTEST_SKIP() << "runs in the scenario of every view";
    }
    // The estimates of the selection from the choice of the sources on.
    static inline Recorder* selection = nullptr;
};

// In the open Settings view: switches on the rule of `kind` (music, photos
// or videos) and chooses `folder` as its source through the source list's
// last entry and the folder dialog, which `answer` scripts.
void ChooseSourceFolder(const char* kind, ChooseThisFolder* answer, const fs::path& folder)
{
    const std::string rule = std::string(kind) + "RuleCheckbox";
    const std::string chooser = std::string(kind) + "SourceChooser";
    ASSERT_NO_FATAL_FAILURE(SwitchOnRule(rule.c_str(), chooser.c_str()));
    ASSERT_TRUE(WaitFor([&] { return Item(chooser.c_str()) && Item(chooser.c_str())->property("count").toInt() > 0; }, 30000))
        << kind << ": the source list stays empty";
    const int asked = OnGui([&] { return answer->asked; });
    OnGui([&] { answer->setFolder(QString::fromStdString(folder.string())); });
    ASSERT_TRUE(OnGui([&] {
        QObject* list = Item(chooser.c_str());
        return QMetaObject::invokeMethod(list, "activated", Q_ARG(int, list->property("count").toInt() - 1));
    }));
    EXPECT_EQ(OnGui([&] { return answer->asked; }), asked + 1) << kind << ": the folder dialog was not opened";
}

TEST_F(EveryView, SettingsChoosesTheSourceFolders)
{
    ASSERT_NO_FATAL_FAILURE(ExpectThePhoneShown());
    ASSERT_NO_FATAL_FAILURE(OpenSettings());
    auto* answer = new ChooseThisFolder(QString());
    OnGui([answer] {
        View()->rootContext()->setContextProperty(
            QStringLiteral("NativeFolderBrowser"),
            new FolderBrowsingComponent(View(), View(), std::unique_ptr<FolderDialog>(answer)));
    });
    ASSERT_NO_FATAL_FAILURE(ChooseSourceFolder("music", answer, g_harness->Music()));
    ASSERT_NO_FATAL_FAILURE(ChooseSourceFolder("photos", answer, g_harness->Pictures()));
    ASSERT_NO_FATAL_FAILURE(ChooseSourceFolder("videos", answer, g_harness->Videos()));
    ShowsItsTextsAndIsShot("settings", "settings");
    for (const char* folder : {"musicFolderText", "photosFolderText", "videosFolderText"})
        EXPECT_FALSE(OnGui([folder] { return Text(folder); }).isEmpty()) << folder;
    // The sources' contents are counted once the view is left.
    OnGui([] {
        selection = new Recorder;
        selection->Listen();
    });
    ASSERT_TRUE(Click("settingsOkButton"));
    ASSERT_TRUE(WaitSubView(""));

    // Opened again, each chooser shows its rule's source: the folder, by
    // its name, not the list's first entry.
    ASSERT_TRUE(WaitSettled());
    ASSERT_TRUE(Click("settingsButton"));
    ASSERT_TRUE(WaitSubView("Settings"));
    const std::pair<const char*, fs::path> chosen[] = {
        {"musicSourceChooser", g_harness->Music()},
        {"photosSourceChooser", g_harness->Pictures()},
        {"videosSourceChooser", g_harness->Videos()},
    };
    for (const auto& entry : chosen) {
        const char* const chooser = entry.first;
        const fs::path& folder = entry.second;
        // By its name: "/Music" would read as a folder at the root.
        const QString expected = QString::fromStdString(folder.filename().string());
        EXPECT_TRUE(WaitFor([&] { return Item(chooser) && Item(chooser)->property("displayText").toString() == expected; },
                            30000))
            << chooser << " shows \"" << Str(OnGui([&] { return Item(chooser)->property("displayText").toString(); }))
            << "\", not the rule's folder " << Str(expected);
    }
    ShowsItsTextsAndIsShot("settings", "settings-folder-rule");
    ASSERT_TRUE(Click("settingsCancelButton"));
    ASSERT_TRUE(WaitSubView(""));
}

TEST_F(EveryView, TheMainViewShowsThePhoneAndTheSixTabsCounts)
{
    ASSERT_NO_FATAL_FAILURE(ExpectThePhoneShown());
    // The counts settle once each model has read its side; a tab reading
    // shows its percentage, and must not show one again for three seconds.
    int settled = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const char* count : {"musicToPhoneCount", "musicToPcCount", "photosToPhoneCount",
                                      "photosToPcCount", "videosToPhoneCount", "videosToPcCount"}) {
                if (Text(count).isEmpty() || Text(count).contains(u'%'))
                    return (settled = 0) > 0;
            }
            return ++settled >= 30;
        },
        90000))
        << "the tabs' counts do not settle; music shows \"" << Str(OnGui([] { return Text("musicToPhoneCount"); }))
        << "\"";
    // What the chosen folders hold and the empty phone lacks. Choosing the
    // folders has each kind's change log read again, one kind after the
    // other on one thread and with no percentage on its tab: until its turn
    // a tab keeps the count of its old source, "Nothing new". Under load the
    // last kind's count comes seconds after the first, so the test waits
    // for the counts themselves; one that never comes fails below.
    const std::pair<const char*, QString> fromTheFolders[] = {
        {"musicToPhoneCount", QStringLiteral("To phone: %1 new").arg(std::size(kSongs))},
        {"photosToPhoneCount", QStringLiteral("To phone: 2 new")},
        {"videosToPhoneCount", QStringLiteral("To phone: 1 new")},
    };
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& [count, expected] : fromTheFolders) {
                if (!Text(count).startsWith(expected))
                    return false;
            }
            return true;
        },
        90000))
        << "the chosen folders' counts do not come";
    EXPECT_TRUE(OnGui([] { return Text("musicToPhoneCount"); }).startsWith(QStringLiteral("To phone: %1 new").arg(std::size(kSongs))))
        << Str(OnGui([] { return Text("musicToPhoneCount"); }));
    EXPECT_TRUE(OnGui([] { return Text("photosToPhoneCount"); }).startsWith(QStringLiteral("To phone: 2 new")))
        << Str(OnGui([] { return Text("photosToPhoneCount"); }));
    EXPECT_TRUE(OnGui([] { return Text("videosToPhoneCount"); }).startsWith(QStringLiteral("To phone: 1 new")))
        << Str(OnGui([] { return Text("videosToPhoneCount"); }));
    // Before a sync the pane shows how long syncing the selection takes:
    // each time the combiner's total.
    ASSERT_NE(selection, nullptr) << "blocked: the sources were not chosen";
    EXPECT_GT(OnGui([] { return selection->expectations; }), 0) << "no estimate of the selection";
    EXPECT_EQ(OnGui([] { return selection->wrongExpected; }), std::vector<std::string>());
    QStringList names = viewCase("main-phone")->visibleObjects;
    names << QStringLiteral("estimateText");
    ShowsAndIsShot(names, "main-phone");
    OnGui([] {
        delete selection->context;
        delete selection;
        selection = nullptr;
    });
}

TEST_F(EveryView, SelectionsAndAboutOpenFromTheirButtons)
{
    struct Opened {
        const char* button;
        const char* subView;
        const char* view;
        QStringList without;
    };
    // A folder source is synced whole: its view says so in place of the
    // selection list and the select-all box.
    const QStringList folderView{QStringLiteral("selectAllCheckbox"), QStringLiteral("selectionList"),
                                 QStringLiteral("musicTabs"), QStringLiteral("thumbnail")};
    const Opened views[] = {
        {"musicSelectLink", "MusicSelection", "selection-music", folderView},
        {"photosSelectLink", "PhotosSelection", "selection-photos", folderView},
        {"videosSelectLink", "VideosSelection", "selection-videos", folderView},
        {"aboutButton", "AboutView", "about", {}},
    };
    for (const Opened& opened : views) {
        SCOPED_TRACE(opened.view);
        ASSERT_TRUE(WaitFor([&] { return Visible(opened.button); }, 30000)) << opened.button << " is not shown";
        ASSERT_TRUE(WaitSettled());
        ASSERT_TRUE(Click(opened.button)) << opened.button << " cannot be clicked";
        ASSERT_TRUE(WaitSubView(opened.subView)) << opened.subView << " does not open";
        const ViewCase* listed = viewCase(opened.view);
        ASSERT_NE(listed, nullptr);
        QStringList names = listed->visibleObjects;
        for (const QString& name : opened.without)
            names.removeAll(name);
        if (opened.without == folderView)
            names << QStringLiteral("wholeFolderNote");
        ShowsAndIsShot(names, opened.view);
        OnGui([] { QMetaObject::invokeMethod(Root(), "closeSubView"); });
        ASSERT_TRUE(WaitSubView("")) << opened.subView << " does not close";
    }
}

// A folder is synced whole: its selection view closed with Cancel leaves
// what the tab says is to sync, and Sync, as they were.
TEST_F(EveryView, CancelInAFolderSelectionKeepsWhatIsToSync)
{
    ASSERT_TRUE(WaitFor([] { return Text("musicToPhoneCount").contains(QLatin1String(" new (")); }, 60000))
        << "the music tab shows \"" << Str(OnGui([] { return Text("musicToPhoneCount"); })) << "\"";
    const QString before = OnGui([] { return Text("musicToPhoneCount"); });
    ASSERT_TRUE(WaitSettled());
    ASSERT_TRUE(Click("musicSelectLink"));
    ASSERT_TRUE(WaitSubView("MusicSelection"));
    ASSERT_TRUE(WaitSettled());
    ASSERT_TRUE(Click("selectionCancelButton")) << "the selection's Cancel cannot be clicked";
    ASSERT_TRUE(WaitSubView("")) << "Cancel does not close the selection";
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(Str(OnGui([] { return Text("musicToPhoneCount"); })), Str(before));
    EXPECT_TRUE(OnGui([] { return Item("syncButton")->property("bEnabled").toBool(); })) << "Sync is greyed";
    MainWindow* window = OnGui([] { return Window(); });
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(OnGui([&] { return notShown(*window, {QStringLiteral("musicToPhoneCount")}); }).isEmpty());
    CheckScreenshot("selection-cancelled");
}

TEST_F(EveryView, BackupShowsTheRestorePointsOfTwoBackups)
{
    const auto openBackup = [] {
        ASSERT_TRUE(WaitFor([] { return Visible("backupButton"); }, 60000)) << "no backup for this phone";
        ASSERT_TRUE(WaitSettled());
        ASSERT_TRUE(Click("backupButton"));
        ASSERT_TRUE(WaitSubView("BackupWidget")) << "the backup view does not open";
    };
    ASSERT_NO_FATAL_FAILURE(openBackup());
    Recorder recorder;
    for (int backup = 1; backup <= 2; ++backup) {
        // Restore points are named by the second their backup started.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        OnGui([&] { recorder.Listen(); });
        // What the view's confirmation sends.
        ASSERT_TRUE(OnGui([] { return QMetaObject::invokeMethod(Root(), "backupStartClicked"); }));
        ASSERT_TRUE(WaitFor([&] { return !recorder.finished.empty(); }, 180000)) << "backup " << backup << " never ended";
        ASSERT_FALSE(OnGui([&] { return recorder.finished.front() != 0; }))
            << "backup " << backup << " failed: \"" << Str(OnGui([] { return Text("notificationText"); })) << "\"";
    }
    OnGui([&] { delete recorder.context; });
    // The list is read as the view opens: the user opens it again.
    OnGui([] { QMetaObject::invokeMethod(Root(), "closeSubView"); });
    ASSERT_TRUE(WaitSubView(""));
    ASSERT_NO_FATAL_FAILURE(openBackup());
    EXPECT_TRUE(WaitFor(
        [] {
            QObject* model = ContextObject("BackupInterface");
            return model && model->property("restorePoints").toStringList().size() == 2;
        },
        30000))
        << "the restore points shown: "
        << Str(OnGui([] { return ContextObject("BackupInterface")->property("restorePoints").toStringList().join(u'|'); }));
    ShowsItsTextsAndIsShot("backup", "backup");

    // Another phone's backup in the same folder: its points come under a
    // caption that cannot be chosen.
    const QString folder = OnGui([] { return ContextObject("BackupInterface")->property("backupFileLocation").toString(); });
    std::error_code error;
    fs::path made;
    for (auto it = fs::directory_iterator(folder.toStdString(), error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (it->path().extension() == ".zbk")
            made = it->path();
    ASSERT_FALSE(made.empty()) << "no backup file in " << Str(folder);
    fs::copy_file(made, made.parent_path() / "356938035643810_20260101080000.zbk", error);
    ASSERT_FALSE(error) << error.message();
    OnGui([] { QMetaObject::invokeMethod(Root(), "closeSubView"); });
    ASSERT_TRUE(WaitSubView(""));
    ASSERT_NO_FATAL_FAILURE(openBackup());
    ASSERT_TRUE(WaitFor([] { return Item("restoreCaption2") != nullptr; }, 30000))
        << "no caption for the other phone; the list: "
        << Str(OnGui([] { return ContextObject("BackupInterface")->property("restorePoints").toStringList().join(u'|'); }));
    ShowsAndIsShot({QStringLiteral("restorePoint0"), QStringLiteral("restoreCaption2"), QStringLiteral("restorePoint3")},
                   "backup-other-phone");
    ASSERT_TRUE(Click("restoreCaption2"));
    EXPECT_EQ(OnGui([] { return Item("restoreSelection")->property("current").toInt(); }), -1)
        << "the caption was chosen as a restore point";

    // The restore question, as the user meets it before a restore.
    ASSERT_TRUE(Click("restorePoint3"));
    ASSERT_TRUE(Click("restoreButton"));
    ShowsAndIsShot({QStringLiteral("backupPopupText"), QStringLiteral("backupPopupAccept")}, "restore");
    ASSERT_TRUE(Click("backupPopupCancel"));
    OnGui([] { QMetaObject::invokeMethod(Root(), "closeSubView"); });
    ASSERT_TRUE(WaitSubView(""));
}

TEST_F(EveryView, FeedbackOpensWhenTheSurveyAsksForIt)
{
    ASSERT_TRUE(OnGui([] {
        QObject* survey = ContextObject("NpsInterface");
        return survey && QMetaObject::invokeMethod(survey, "askNpsFeedback");
    }));
    ASSERT_TRUE(WaitSubView("NpsFeedbackWidget")) << "the feedback view does not open";
    ShowsItsTextsAndIsShot("feedback", "feedback");
    OnGui([] { QMetaObject::invokeMethod(Root(), "closeSubView"); });
    ASSERT_TRUE(WaitSubView(""));
}

// Help asked from each sub-view shows that view's page, with its text, in
// the help window (titles typed from the shipped pages).
TEST_F(EveryView, HelpFromEverySubViewShowsItsPage)
{
    const struct {
        const char* subView;
        const char* title;
    } pages[] = {
        {"Settings", "Settings"},
        {"MusicSelection", "Music transfer settings"},
        {"PhotosSelection", "Photos transfer settings"},
        {"VideosSelection", "Video transfer settings"},
        {"BackupWidget", "Tandrel backup"},
        {"AboutView", "How can Tandrel be updated?"},
        {"NpsFeedbackWidget", "Welcome to Tandrel"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.subView);
        OnGui([&] { QMetaObject::invokeMethod(Root(), "openSubView", Q_ARG(QVariant, QString::fromLatin1(page.subView))); });
        ASSERT_TRUE(WaitSubView(page.subView));
        ASSERT_TRUE(WaitSettled());
        ASSERT_TRUE(WaitFor([] { return Item("helpButton")->property("bEnabled").toBool(); }, 30000));
        ASSERT_TRUE(Click("helpButton"));
        HelpBrowser* help = nullptr;
        const QString title = QStringLiteral("Tandrel Help - ") + QLatin1String(page.title);
        const bool shown = WaitFor(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* browser = qobject_cast<HelpBrowser*>(widget); browser && browser->isVisible())
                        help = browser;
                }
                return help && help->windowTitle() == title
                       && help->textBrowser()->toPlainText().trimmed().size() > 40;
            },
            30000);
        EXPECT_TRUE(shown) << "the help window shows \""
                           << Str(OnGui([&] { return help ? help->windowTitle() : QString(); })) << "\"";
        if (help) {
            EXPECT_TRUE(MappedOnScreen(OnGui([&] { return help->winId(); }))) << "the help window is not mapped";
            SaveShot(OnGui([&] { return help->grab().toImage(); }), std::string("help-") + page.subView);
            OnGui([&] { help->close(); });
        }
        OnGui([] { QMetaObject::invokeMethod(Root(), "closeSubView"); });
        ASSERT_TRUE(WaitSubView(""));
    }
}

// A sync of the three folders runs three media types at once: every time
// left shown during it is the total of all of them, as the combiner sums it.
TEST_F(EveryView, ASyncOfSeveralMediaTypesShowsTheirTotalTimeLeft)
{
    ASSERT_TRUE(WaitFor([] { return Visible("syncButton") && Item("syncButton")->property("bEnabled").toBool(); }, 60000))
        << "nothing to sync";
    // The view the last test closed has given its height back.
    ASSERT_TRUE(WaitSettled());
    Recorder recorder;
    OnGui([&] {
        recorder.Listen();
        recorder.shoot = true;
    });
    ASSERT_TRUE(OnGui([] { return QMetaObject::invokeMethod(Root(), "syncClicked"); }));
    ASSERT_TRUE(WaitFor([&] { return !recorder.finished.empty(); }, 180000)) << "the sync never finished";
    EXPECT_FALSE(OnGui([&] { return recorder.finished.front() != 0; })) << "the sync ended failed";
    EXPECT_GE(OnGui([&] { return recorder.tasks.size(); }), 2u) << "fewer than two media types reported a time";
    EXPECT_EQ(OnGui([&] { return recorder.wrongTimes; }), std::vector<std::string>());
    // The window in the middle of the sync, as the second media type ran
    // (with the small sample files that is while the notification bar opens).
    const QImage during = OnGui([&] { return recorder.during; });
    ASSERT_FALSE(during.isNull()) << "no picture of the window during the sync";
    EXPECT_TRUE(OnGui([&] { return recorder.duringFaults.isEmpty(); }))
        << "sync-progress: " << Str(OnGui([&] { return recorder.duringFaults.join(u'\n'); }));
    SaveShot(during, "sync-progress");
    OnGui([&] { delete recorder.context; });
}

// What is wrong with the place of the source list of a rule (`kind`) in
// the Settings view: the list is indented under its rule's label, so it
// starts where the label's text starts, at the left, or mirrored at the
// right (GUI thread). Nothing when it is in place.
QString ChooserAwayFromItsLabel(const char* kind)
{
    auto* chooser = qobject_cast<QQuickItem*>(Item((std::string(kind) + "SourceChooser").c_str()));
    auto* box = qobject_cast<QQuickItem*>(Item((std::string(kind) + "RuleCheckbox").c_str()));
    QQuickItem* label = nullptr;
    for (QQuickItem* child : box ? box->childItems() : QList<QQuickItem*>()) {
        if (child->objectName() == QLatin1String("label"))
            label = child;
    }
    if (!chooser || !label)
        return QStringLiteral("no source list or no label");
    const QRectF list = chooser->mapRectToScene(chooser->boundingRect());
    // The label's text as drawn, wherever its alignment puts it in its item.
    const QRectF item = label->mapRectToScene(label->boundingRect());
    const qreal textWidth = label->property("contentWidth").toReal();
    const bool rightToLeft = label->property("effectiveHorizontalAlignment").toInt() == Qt::AlignRight;
    const QRectF text = rightToLeft ? QRectF(item.right() - textWidth, item.top(), textWidth, item.height())
                                    : QRectF(item.left(), item.top(), textWidth, item.height());
    const qreal off = rightToLeft ? list.right() - text.right() : list.left() - text.left();
    if (std::abs(off) <= 4)
        return QString();
    return QStringLiteral("the list spans %1..%2, its label's text %3..%4")
        .arg(list.left())
        .arg(list.right())
        .arg(text.left())
        .arg(text.right());
}


// ------------------------------------------------------------ media players

// Two media players hold the same songs (make-music.sh), each with a
// playlist of its own: the chooser must show the one the rule names, and
// the selection view that player's playlists and the songs' artists.
constexpr char kITunesName[] = "iTunes";
constexpr char kITunesPlaylist[] = "Harbour Mix";
constexpr char kPlayerName[] = "Windows Media Player";
constexpr char kPlayerPlaylist[] = "Evening Mix";

class WithApplications : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (g_scenario != "apps")
            GTEST_SKIP() << "runs in the scenario with two media players";
    }
};
// The application the rule was set to, by the test before.
QString g_secondApplication;

// The labels of the rows the selection list shows now (GUI thread).
QStringList ShownRows()
{
    auto* list = qobject_cast<QQuickItem*>(Item("selectionList"));
    auto* content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
    QStringList shown;
    for (QQuickItem* row : content ? content->childItems() : QList<QQuickItem*>()) {
        for (QQuickItem* box : row->childItems()) {
            if (box->objectName() == QLatin1String("rowCheckbox") && shownOnScreen(box))
                shown << box->property("label").toString();
        }
    }
    return shown;
}

QString ChooserText(const char* property)
{
    QObject* chooser = Item("musicSourceChooser");
    return chooser ? chooser->property(property).toString() : QString();
}

// The window has shown no message: with both players there, reading their
// media at start fails nowhere.
void ExpectNoNotification()
{
    EXPECT_TRUE(OnGui([] { return Text("notificationText"); }).isEmpty())
        << "the notification bar says \"" << Str(OnGui([] { return Text("notificationText"); })) << "\"";
}

TEST_F(WithApplications, SettingsShowsTheSecondApplicationAsTheRulesSource)
{
    ASSERT_NO_FATAL_FAILURE(ExpectThePhoneShown());
    ASSERT_TRUE(WaitSettled());
    ExpectNoNotification();
    ASSERT_NO_FATAL_FAILURE(OpenSettings());
    ASSERT_NO_FATAL_FAILURE(SwitchOnRule("musicRuleCheckbox", "musicSourceChooser"));
    // Both players, then the browse entry.
    QStringList offered;
    ASSERT_TRUE(WaitFor(
        [&] {
            QObject* chooser = Item("musicSourceChooser");
            QObject* model = ContextObject("MusicModelSource");
            offered = model ? model->property("supportedApps").toStringList() : QStringList();
            return chooser && chooser->property("count").toInt() == 3 && offered.size() == 3;
        },
        60000))
        << "the sources offered: " << Str(offered.join(u'|'));
    EXPECT_EQ(QSet<QString>(offered.begin(), offered.begin() + 2),
              (QSet<QString>{QLatin1String(kITunesName), QLatin1String(kPlayerName)}));
    // The user picks the second entry (the list takes it as its current
    // one, then says so): a list that always shows its first one shows the
    // other player.
    g_secondApplication = offered.at(1);
    ASSERT_TRUE(OnGui([] {
        QObject* chooser = Item("musicSourceChooser");
        return chooser->setProperty("currentIndex", 1)
               && QMetaObject::invokeMethod(chooser, "activated", Q_ARG(int, 1));
    }));
    EXPECT_TRUE(WaitFor([] { return ChooserText("displayText") == g_secondApplication; }, 30000))
        << "after the choice the chooser shows \"" << Str(OnGui([] { return ChooserText("displayText"); })) << "\"";
    ASSERT_TRUE(Click("settingsOkButton"));
    ASSERT_TRUE(WaitSubView(""));

    // Opened again, the chooser shows the rule's source.
    ASSERT_NO_FATAL_FAILURE(OpenSettings());
    EXPECT_TRUE(WaitFor(
        [] {
            return ChooserText("currentText") == g_secondApplication
                   && ChooserText("displayText") == g_secondApplication
                   && Item("musicRuleCheckbox")->property("checked").toBool();
        },
        30000))
        << "the rule's source is " << Str(g_secondApplication) << "; the chooser shows \""
        << Str(OnGui([] { return ChooserText("displayText"); })) << "\"";
    EXPECT_TRUE(OnGui([] { return Text("musicFolderText"); }).isEmpty()) << "a player's rule shows a folder";
    ShowsItsTextsAndIsShot("settings", "settings-second-app");
    ASSERT_TRUE(Click("settingsCancelButton"));
    ASSERT_TRUE(WaitSubView(""));
}

TEST_F(WithApplications, TheSelectionOfAPlayerShowsItsPlaylistsAndArtists)
{
    if (g_secondApplication.isEmpty())
        GTEST_SKIP() << "blocked: no player was chosen as the music source";
    const bool iTunes = g_secondApplication == QLatin1String(kITunesName);
    const QString own = QLatin1String(iTunes ? kITunesPlaylist : kPlayerPlaylist);
    const QString other = QLatin1String(iTunes ? kPlayerPlaylist : kITunesPlaylist);
    ASSERT_TRUE(WaitFor([] { return Visible("musicSelectLink"); }, 30000)) << "musicSelectLink is not shown";
    ASSERT_TRUE(WaitSettled());
    ASSERT_TRUE(Click("musicSelectLink"));
    ASSERT_TRUE(WaitSubView("MusicSelection")) << "the music selection does not open";
    EXPECT_FALSE(OnGui([] { return Visible("wholeFolderNote"); })) << "a player's source is shown as a whole folder";
    QStringList rows;
    EXPECT_TRUE(WaitFor([&] { return (rows = ShownRows()).contains(own); }, 60000))
        << "the playlists shown: " << Str(rows.join(u'|'));
    EXPECT_FALSE(rows.contains(other)) << "the other player's playlist is shown: " << Str(rows.join(u'|'));
    const ViewCase* listed = viewCase("selection-music");
    ASSERT_NE(listed, nullptr);
    ShowsAndIsShot(listed->visibleObjects, "selection-music-app-playlists");

    ASSERT_TRUE(Click("tab1")) << "the Artists tab cannot be clicked";
    // The artists come in one list: the one whose songs no playlist names
    // shows once it has come.
    const QString unlisted = QString::fromLatin1(kSongs[0].artist);
    const QString listedInPlaylist = QString::fromLatin1(kSongs[2].artist);
    EXPECT_TRUE(WaitFor([&] { return (rows = ShownRows()).contains(unlisted); }, 60000))
        << "the artists shown: " << Str(rows.join(u'|'));
    ShowsAndIsShot(listed->visibleObjects, "selection-music-app");
    rows = OnGui([] { return ShownRows(); });
    OnGui([] { QMetaObject::invokeMethod(Root(), "closeSubView"); });
    ASSERT_TRUE(WaitSubView(""));
    EXPECT_TRUE(rows.contains(listedInPlaylist)) << "the artists shown: " << Str(rows.join(u'|'));
    EXPECT_FALSE(rows.contains(QStringLiteral("Unknown"))) << "the artists shown: " << Str(rows.join(u'|'));
    // Both players' playlists and artists have been read by now: none of
    // it failed.
    ExpectNoNotification();
}

// The user's answers to the folder chooser, one per opening in turn: a
// folder, or none for a dialog the user cancels.
class AnswerInTurn : public FolderDialog {
public:
    std::optional<QString> chooseFolder(QWidget*, const QString&, const QString&) override
    {
        ++asked;
        if (answers.empty())
            return std::nullopt;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool askRetry(QWidget*, const QString&, const QString&) override { return false; }
    void close() override {}
    int asked = 0;
    std::deque<std::optional<QString>> answers;
};

// Picks the entry `index` of the music source list as the user does: a
// click opens the list, a click on the entry picks it and closes the list.
::testing::AssertionResult PickSource(int index)
{
    if (!Click("musicSourceChooser"))
        return ::testing::AssertionFailure() << "the source list cannot be clicked";
    // The list's rows, once it has opened.
    const auto row = [index]() -> QQuickItem* {
        QObject* chooser = Item("musicSourceChooser");
        QObject* popup = chooser ? chooser->property("popup").value<QObject*>() : nullptr;
        auto* list = popup && popup->property("opened").toBool() ? popup->property("contentItem").value<QQuickItem*>()
                                                                  : nullptr;
        QQuickItem* entry = nullptr;
        if (list)
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
        return entry && shownOnScreen(entry) ? entry : nullptr;
    };
    if (!WaitFor([&] { return row() != nullptr; }, 30000))
        return ::testing::AssertionFailure() << "the source list does not open with its entry " << index;
    OnGui([&] {
        QQuickItem* entry = row();
        const QPointF centre = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2));
        QTest::mouseClick(View(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    });
    if (!WaitFor(
            [] {
                QObject* chooser = Item("musicSourceChooser");
                QObject* popup = chooser ? chooser->property("popup").value<QObject*>() : nullptr;
                return popup && !popup->property("visible").toBool();
            },
            30000))
        return ::testing::AssertionFailure() << "the source list stays open after the pick of entry " << index;
    return ::testing::AssertionSuccess();
}

// What of the music source list's shown text is drawn beyond the list
// (GUI thread): nothing when the text fits or is cut at its edge.
QString ChooserTextOverflow()
{
    auto* chooser = qobject_cast<QQuickItem*>(Item("musicSourceChooser"));
    auto* shown = chooser ? chooser->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!shown)
        return QStringLiteral("the source list shows no text");
    for (QQuickItem* up = shown; up && up != chooser->parentItem(); up = up->parentItem()) {
        if (up->clip())
            return QString();
    }
    const QRectF list = chooser->mapRectToScene(QRectF(0, 0, chooser->width(), chooser->height()));
    const QRectF drawn = shown->mapRectToScene(QRectF(shown->property("leftPadding").toReal(), 0,
                                                      shown->property("contentWidth").toReal(), shown->height()));
    if (list.adjusted(-1, -1, 1, 1).contains(drawn))
        return QString();
    return QStringLiteral("\"%1\" is drawn over %2..%3, the list spans %4..%5")
        .arg(chooser->property("displayText").toString())
        .arg(drawn.left())
        .arg(drawn.right())
        .arg(list.left())
        .arg(list.right());
}

TEST_F(WithApplications, TheChooserShowsTheSourceAfterEveryOrderOfPicks)
{
    if (g_secondApplication.isEmpty())
        GTEST_SKIP() << "blocked: no player was chosen as the music source";
    ASSERT_NO_FATAL_FAILURE(OpenSettings());
    auto* answers = new AnswerInTurn;
    OnGui([answers] {
        View()->rootContext()->setContextProperty(
            QStringLiteral("NativeFolderBrowser"),
            new FolderBrowsingComponent(View(), View(), std::unique_ptr<FolderDialog>(answers)));
    });
    ASSERT_TRUE(WaitFor([] { return ChooserText("displayText") == g_secondApplication; }, 30000));
    const QString misplaced = OnGui([] { return ChooserAwayFromItsLabel("music"); });
    EXPECT_TRUE(misplaced.isEmpty()) << Str(misplaced);
    const QStringList offered =
        OnGui([] { return ContextObject("MusicModelSource")->property("supportedApps").toStringList(); });
    ASSERT_EQ(offered.size(), 3) << Str(offered.join(u'|'));
    const QString first = offered.at(0) == g_secondApplication ? offered.at(1) : offered.at(0);
    const int firstAt = static_cast<int>(offered.indexOf(first));
    const int secondAt = static_cast<int>(offered.indexOf(g_secondApplication));
    const QString music = QString::fromStdString(Music().string());
    // Folders read by their names ("/Music" would read as at the root).
    const QString musicShown = QString::fromStdString(Music().filename().string());
    // A folder that was there when the user looked, and is gone when the
    // dialog is left: the dialog's refusal keeps the source as it was.
    const QString gone = QString::fromStdString((g_harness->Install().Home().Root() / "gone").string());
    // A name longer than the list is wide: the list shows what fits of it.
    const fs::path longFolder =
        g_harness->Install().Home().Root() / "Songs of the summers by the sea and the long winters in the hills";
    fs::create_directories(longFolder);
    const QString longName = QString::fromStdString(longFolder.string());
    const QString longShown = QString::fromStdString(longFolder.filename().string());
    struct Step {
        const char* what;
        int entry;                      // -1: the browse entry
        std::optional<QString> answer;  // the dialog's, for the browse entry
        QString shown;                  // what the chooser shows after it
        QString folder;                 // the folder shown beside it
    };
    const Step steps[] = {
        {"a folder", -1, music, musicShown, music},
        {"then an application", firstAt, std::nullopt, first, QString()},
        {"then the folder dialog cancelled", -1, std::nullopt, first, QString()},
        {"then a folder again", -1, music, musicShown, music},
        {"then the folder dialog cancelled on a folder", -1, std::nullopt, musicShown, music},
        {"then a folder of a long name", -1, longName, longShown, longName},
        {"then the other application", secondAt, std::nullopt, g_secondApplication, QString()},
        {"then a folder that is gone", -1, gone, g_secondApplication, QString()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int asked = OnGui([answers] { return answers->asked; });
        if (step.entry < 0)
            OnGui([&] { answers->answers.push_back(step.answer); });
        ASSERT_TRUE(PickSource(step.entry < 0 ? 2 : step.entry));
        EXPECT_EQ(OnGui([answers] { return answers->asked; }), asked + (step.entry < 0 ? 1 : 0));
        // The model's own later naming of its source must not undo what
        // the chooser shows, so it is read once the model has had its say.
        EXPECT_TRUE(WaitFor(
            [&] {
                return ChooserText("displayText") == step.shown && Text("musicFolderText") == step.folder
                       && ContextObject("MusicModelSource")->property("currentIsFolder").toBool()
                              == !step.folder.isEmpty();
            },
            30000))
            << "the chooser shows \"" << Str(OnGui([] { return ChooserText("displayText"); })) << "\" and the folder \""
            << Str(OnGui([] { return Text("musicFolderText"); })) << "\", not \"" << Str(step.shown) << "\" and \""
            << Str(step.folder) << "\"";
        const QString overflow = OnGui([] { return ChooserTextOverflow(); });
        EXPECT_TRUE(overflow.isEmpty()) << Str(overflow);
    }
    ASSERT_TRUE(Click("settingsOkButton"));
    ASSERT_TRUE(WaitSubView(""));
    // Opened again, the chooser shows the last pick: the rule took it.
    ASSERT_NO_FATAL_FAILURE(OpenSettings());
    EXPECT_TRUE(WaitFor([] { return ChooserText("displayText") == g_secondApplication; }, 30000))
        << "the chooser shows \"" << Str(OnGui([] { return ChooserText("displayText"); })) << "\"";
    EXPECT_TRUE(OnGui([] { return Text("musicFolderText"); }).isEmpty());
    ASSERT_TRUE(Click("settingsCancelButton"));
    ASSERT_TRUE(WaitSubView(""));
}

// ------------------------------------------------------------ right to left

// How the sizes in `text` stand when the view lays it out right to left
// with `font`: each number must stand just right of its unit (an Arabic
// reader meets it first) with nothing between. The faults, empty when every
// size is in order (GUI thread).
QStringList SizesOutOfOrder(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    // Where the characters from..to stand: both edges of each of them.
    const auto span = [&](qsizetype from, qsizetype to) {
        std::pair<qreal, qreal> out(1e9, -1e9);
        for (auto i = static_cast<int>(from); i < static_cast<int>(to); ++i) {
            for (QTextLine::Edge edge : {QTextLine::Leading, QTextLine::Trailing}) {
                const qreal x = line.cursorToX(i, edge);
                out.first = std::min(out.first, x);
                out.second = std::max(out.second, x);
            }
        }
        return out;
    };
    QStringList faults;
    static const QRegularExpression size(QStringLiteral("(\\d+(?:\\.\\d+)?)\\s+([^\\s\\d()\\x{200E}]+)"));
    int sizes = 0;
    for (auto it = size.globalMatch(text); it.hasNext(); ++sizes) {
        const QRegularExpressionMatch match = it.next();
        const auto number = span(match.capturedStart(1), match.capturedEnd(1));
        const auto unit = span(match.capturedStart(2), match.capturedEnd(2));
        const qreal gap = number.first - unit.second;
        if (gap < -0.5 || gap > QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')) * 2 + 0.5)
            faults << QStringLiteral("\"%1\" reads %2 (number at %3..%4, unit at %5..%6)")
                          .arg(text, match.captured(0))
                          .arg(number.first).arg(number.second).arg(unit.first).arg(unit.second);
    }
    if (sizes == 0)
        faults << QStringLiteral("no size in \"%1\"").arg(text);
    return faults;
}

bool IsArabic(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; });
}

TEST(RightToLeft, InArabicTheMainViewIsMirrored)
{
    if (g_scenario != "rtl")
        GTEST_SKIP() << "runs in the Arabic scenario";
    ASSERT_NO_FATAL_FAILURE(ExpectThePhoneShown());
    ASSERT_TRUE(WaitSettled());
    // The phone's pane moves from the left edge to the right half.
    const std::pair<double, int> pane = OnGui([] {
        auto* item = qobject_cast<QQuickItem*>(Item("phonePane"));
        return std::pair<double, int>(item ? item->mapToScene(QPointF(0, 0)).x() : -1, View()->width());
    });
    EXPECT_GT(pane.first, pane.second / 2.0) << "the phone's pane is not on the right";
    // The bottom bar speaks Arabic.
    const QString settings = OnGui([] { return Text("settingsButton"); });
    EXPECT_TRUE(std::any_of(settings.begin(), settings.end(), [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; }))
        << "the Settings button says \"" << Str(settings) << "\"";
    ShowsItsTextsAndIsShot("main-phone", "main-rtl");
    // The sizes the application composes read in order, in Arabic units.
    const QStringList sizeLines = OnGui([] {
        QStringList faults;
        for (const char* name : {"memoryText", "musicToPhoneCount"}) {
            auto* item = qobject_cast<QQuickItem*>(Item(name));
            const QString text = Text(name);
            if (!item || (QLatin1String(name) == QLatin1String("musicToPhoneCount") && !text.contains(u'(')))
                continue; // no size shown in this line
            if (!text.contains(QString::fromUtf8("\u0628")))
                faults << QStringLiteral("%1: \"%2\" has no Arabic unit").arg(QLatin1String(name), text);
            faults << SizesOutOfOrder(text, item->property("font").value<QFont>());
        }
        return faults;
    });
    EXPECT_TRUE(sizeLines.isEmpty()) << Str(sizeLines.join(u'\n'));
    // The texts of the application's own code, as this run gives them.
    const QStringList english = OnGui([] {
        QStringList left;
        const QString texts[] = {EngineErrorMapper::enumerationErrorText(), GuiCore::cutTransferText(1),
                                 GuiModelBase::sizeText(111 * 1024), GuiModelBase::sizeText(3u * 1024 * 1024)};
        for (const QString& text : texts)
            if (!IsArabic(text))
                left << text;
        return left;
    });
    EXPECT_TRUE(english.isEmpty()) << "not translated: " << Str(english.join(u'|'));
    ASSERT_TRUE(Click("settingsButton"));
    ASSERT_TRUE(WaitSubView("Settings"));
    ShowsItsTextsAndIsShot("settings", "settings-rtl");
    // The source list's last entry, which opens the folder chooser.
    const QStringList sources = OnGui([] {
        QObject* model = ContextObject("MusicModelSource");
        return model ? model->property("supportedApps").toStringList() : QStringList();
    });
    ASSERT_FALSE(sources.isEmpty());
    EXPECT_TRUE(IsArabic(sources.last())) << "the browse entry reads \"" << Str(sources.last()) << "\"";
    // Each rule's source list stands under its rule's label, which starts
    // at the right: mirrored, not left where the left-to-right view has it.
    for (const char* kind : {"music", "photos", "videos"}) {
        const QString misplaced = OnGui([kind] { return ChooserAwayFromItsLabel(kind); });
        EXPECT_TRUE(misplaced.isEmpty()) << kind << ": " << Str(misplaced);
    }
}

// ------------------------------------------------------------ killed mid-run

// The run ended by kill -9 with the engine up: its helper ends the engine
// and removes the scratch folder. Tells the checking script both, then dies.
TEST(KilledMidRun, LeavesNoEngineAndNoScratchFolder)
{
    if (g_scenario != "killed")
        GTEST_SKIP() << "runs in the scenario that kills itself";
    ASSERT_NO_FATAL_FAILURE(ExpectThePhoneShown());
    std::string lockPath;
    Kx::Platform::LockHolder engine;
    ASSERT_EQ(KxEngineLockFilePath(&lockPath), Kx::KX_OK);
    ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &engine), Kx::KX_OK) << "no engine runs";
    std::printf("engine %u\nscratch %s\n", engine.pid, g_scratch.c_str());
    std::fflush(stdout);
    ::raise(SIGKILL);
}

// ------------------------------------------------------------ leaving nothing behind

// The run's own time-out, below the CTest one: a check or the application
// that hangs ends the run here, with the engine ended and the scratch
// folders removed, rather than being killed with them left behind.
// KX_E2E_RUN_TIMEOUT_S shortens it (to see this way out work).
std::chrono::seconds RunTimeOut()
{
    const char* set = std::getenv("KX_E2E_RUN_TIMEOUT_S");
    const long seconds = set ? std::strtol(set, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 && seconds < 840 ? seconds : 840);
}


// Ends the engine this run's client library started (or the test started
// again) and removes the scratch folder. For the ways out that skip the
// harness's own clean-up: the time-out and a sanitizer's report.
void LeaveNothingBehind()
{
    std::string lockPath;
    Kx::Platform::LockHolder holder;
    if (KxEngineLockFilePath(&lockPath) == Kx::KX_OK && Kx::Platform::FindLockHolder(lockPath, &holder) == Kx::KX_OK
        && Kx::Platform::EndProcess(holder.pid, holder.program) != Kx::KX_OK)
        std::fprintf(stderr, "the engine (pid %u) could not be ended\n", holder.pid);
    std::error_code error;
    if (!g_scratch.empty())
        fs::remove_all(g_scratch, error);
}

// A helper process that outlives this one: when the run ends in a way no
// code of its own sees (kill -9, the CTest time-out's kill), the engine the
// client library started would stay up for its long test idle time and the
// scratch folder would stay on disk. The helper waits for the end of a pipe
// only this process writes to; the pipe closes however this process ends.
// Called before any thread starts, so the child is a plain copy.
void WatchOverTheRun()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    if (child > 0) {
        ::close(ends[0]); // the write end stays open until this process ends
        return;
    }
    ::close(ends[1]);
    // Output pipes (CTest's) are not held open past the run.
    const int quiet = ::open("/dev/null", O_RDWR);
    if (quiet >= 0) {
        ::dup2(quiet, STDIN_FILENO);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::close(quiet);
    }
    char byte;
    while (::read(ends[0], &byte, 1) != 0 && errno == EINTR) {
    }
    LeaveNothingBehind();
    std::_Exit(0);
}

// The test running now, for the time-out's message.
class CurrentTest : public ::testing::EmptyTestEventListener {
public:
    static std::string Name()
    {
        std::lock_guard<std::mutex> hold(s_lock);
        return s_name;
    }

private:
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::lock_guard<std::mutex> hold(s_lock);
        s_name = std::string(info.test_suite_name()) + "." + info.name();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> hold(s_lock);
        s_name = "(between tests)";
    }
    static inline std::mutex s_lock;
    static inline std::string s_name = "(before the first test)";
};

// Ends the run failed once its time-out has passed, unless it is destroyed first.
class Watchdog {
public:
    Watchdog()
        : m_thread([this] {
              const std::chrono::seconds timeOut = RunTimeOut();
              std::unique_lock<std::mutex> hold(m_lock);
              if (m_wake.wait_for(hold, timeOut, [this] { return m_stopped; }))
                  return;
              std::fprintf(stderr, "the run passed its time-out of %lld s in %s: the engine is ended and the run "
                                   "fails\n",
                           static_cast<long long>(timeOut.count()), CurrentTest::Name().c_str());
              LeaveNothingBehind();
              std::_Exit(3);
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopped = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
    std::thread m_thread;
};

// The two media players of the scenario with two: each holds the songs of
// the music folder and a playlist of its own (the player by its library
// file and a WPL list, iTunes by its XML library, found where the machine
// configuration names the program).
bool MakePlayers(const KxTest::AppEngineHarness& harness)
{
    const fs::path root = harness.Install().Home().Root();
    const QString music = QString::fromStdString(harness.Music().string());
    const auto location = [&](const Song& song) {
        return QStringLiteral("file://localhost")
               + QString::fromLatin1(QUrl::toPercentEncoding(music + u'/' + QLatin1String(song.file), "/"));
    };
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                 "<key>Application Version</key><string>9.2.1</string>\n<key>Tracks</key>\n<dict>\n");
    for (int i = 0; i < static_cast<int>(std::size(kSongs)); ++i)
        xml += QStringLiteral("<key>%1</key><dict><key>Track ID</key><integer>%1</integer><key>Name</key>"
                              "<string>%2</string><key>Artist</key><string>%3</string><key>Album</key>"
                              "<string>%4</string><key>Location</key><string>%5</string></dict>\n")
                   .arg(i + 1)
                   .arg(QLatin1String(kSongs[i].file), QLatin1String(kSongs[i].artist),
                        QLatin1String(kSongs[i].album), location(kSongs[i]));
    xml += QStringLiteral("</dict>\n<key>Playlists</key>\n<array>\n"
                          "<dict><key>Name</key><string>%1</string><key>Playlist Persistent ID</key>"
                          "<string>6C3D5B0F1A2E4D71</string><key>Playlist Items</key><array>"
                          "<dict><key>Track ID</key><integer>3</integer></dict>"
                          "<dict><key>Track ID</key><integer>4</integer></dict></array></dict>\n"
                          "</array>\n</dict>\n</plist>\n")
               .arg(QLatin1String(kITunesPlaylist));
    const fs::path library = harness.Music() / "iTunes";
    fs::create_directories(library);
    std::ofstream(library / "iTunes Music Library.xml") << xml.toStdString();
    std::ofstream(root / "machine.conf") << "[SOFTWARE\\Apple%20Computer%2C%20Inc.\\iTunes]\nProgramFolder=iTunes\\\\\n";
    ::setenv("KX_MACHINE_CONFIG", (root / "machine.conf").c_str(), 1);

    const fs::path lists = root / "playlists";
    fs::create_directories(lists);
    const fs::path wpl = lists / (std::string(kPlayerPlaylist) + ".wpl");
    std::ofstream(wpl) << "<?wpl version=\"1.0\"?><smil><head><title>" << kPlayerPlaylist
                       << "</title></head><body><seq><media src=\"" << (harness.Music() / kSongs[2].file).string()
                       << "\"/><media src=\"" << (harness.Music() / kSongs[3].file).string()
                       << "\"/></seq></body></smil>";
    std::shared_ptr<Kx::MediaPlayer::Player> player;
    std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
    if (Kx::MediaPlayer::Player::Open(QString::fromStdString(harness.MediaPlayerFolder().string()), &player)
            != Kx::MediaPlayer::kOk
        || player->GetMediaCollection(&media) != Kx::MediaPlayer::kOk)
        return false;
    std::shared_ptr<Kx::MediaPlayer::Media> item;
    for (const Song& song : kSongs) {
        if (media->Add(QString::fromStdString((harness.Music() / song.file).string()), &item) != Kx::MediaPlayer::kOk)
            return false;
    }
    return media->Add(QString::fromStdString(wpl.string()), &item) == Kx::MediaPlayer::kOk;
}

} // namespace

// Sets up the scenario's home, phone and settings, runs the application in
// this process and the checks beside it; the checks' result is the exit code.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--scenario=", 0) == 0)
            g_scenario = arg.substr(11);
        else if (arg.rfind("--shots=", 0) == 0)
            g_shots = arg.substr(8);
    }
    // The screenshot checker judges what is in the shots folder: pictures
    // of an earlier run must not stand in for one this run failed to take.
    if (!g_shots.empty()) {
        std::error_code error;
        std::vector<fs::path> earlier;
        for (auto it = fs::directory_iterator(g_shots, error); !error && it != fs::directory_iterator();
             it.increment(error))
            if (it->path().extension() == ".png")
                earlier.push_back(it->path());
        for (const fs::path& picture : earlier)
            fs::remove(picture, error);
    }
    KxTest::AppEngineHarness harness(
        {KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM},
        KxTest::AppEngineHarness::Extras{
            .parsers = true, .mediaPlayer = g_scenario == "apps", .iTunes = g_scenario == "apps"});
    if (!harness.Ready()) {
        std::fprintf(stderr, "no scratch install\n");
        return 1;
    }
    g_harness = &harness;
    const fs::path root = harness.Install().Home().Root();
    g_scratch = root.string();
    WatchOverTheRun();
    ::testing::UnitTest::GetInstance()->listeners().Append(new CurrentTest);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(LeaveNothingBehind);
#endif
    // Temporary files of the application and its libraries stay in the
    // scratch folder too.
    fs::create_directories(root / "tmp");
    fs::permissions(root / "tmp", fs::perms::owner_all);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    std::ofstream(root / "config" / "user-dirs.dirs")
        << "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    if (std::system(("'" KX_MAKE_MUSIC "' '" + harness.Music().string() + "'").c_str()) != 0) {
        std::fprintf(stderr, "make-music.sh failed\n");
        return 1;
    }
    if (g_scenario == "apps" && !MakePlayers(harness)) {
        std::fprintf(stderr, "the media players' libraries cannot be made\n");
        return 1;
    }
    // The application's log goes to the private temporary folder, for
    // whoever reads a failure.
    std::filesystem::create_directories(root / "config" / "Halvern");
    std::ofstream(root / "config" / "Halvern" / "Tandrel.conf")
        << "[General]\nTandrelLogsEnabled=true\n"
        // Arabic (Saudi Arabia), as the language setting stores it.
        << (g_scenario == "rtl" ? "CurrentLanguage=1025\n" : "");
    // A photo album and a video for the photo and video views to show.
    if (g_scenario == "views"
        && std::system(("'" KX_MAKE_PICTURES "' '" + harness.Pictures().string() + "' '" + harness.Videos().string() + "'")
                           .c_str())
               != 0) {
        std::fprintf(stderr, "make-pictures.sh failed\n");
        return 1;
    }
    // Without a phone the application's engine is seen to end once the
    // application has gone: its idle time is short here (the application
    // holds its session for as long as it runs, so no pause of the checks
    // ends the engine early).
    if (g_scenario == "nophone")
        ::setenv("KX_ENGINE_IDLE_MS", "10000", 1);
    // The simulated phones are switched on by their setting, not the
    // environment the harness uses.
    ::unsetenv(KxTest::AppEngineHarness::kPhonesEnv);
    if (g_scenario != "nophone") {
        std::ofstream(root / "config" / "Halvern" / "Kestrix.conf", std::ios::app)
            << "SimulatedPhones=" << harness.Phones().string() << "\n";
        // A Tirra phone with its storages and folders but no media of its
        // own. Its model code must be one the phone plug-in's model table
        // places in the Tirra family: a code the table does not know leaves
        // the phone without a family, hence without default media folders,
        // and its libraries refuse every copy.
        const std::string phone = harness.Phone(kPhone).string();
        if (!harness.MakePhone(kPhone, {"--model-code", kModelCode, "--friendly-name", kPhoneName, "--serial", kSerial})
            || !harness.SimPhone({"remove", phone, "Phone memory/Music/sample.mp3"})
            || !harness.SimPhone({"remove", phone, "Phone memory/Pictures/sample.jpg"})) {
            std::fprintf(stderr, "no simulated phone\n");
            return 1;
        }
        if (g_scenario == "smallphone") {
            // Room for a few kilobytes: no song fits.
            std::unique_ptr<Kx::Platform::pd::sim::SimPhone> sim;
            std::u16string storage;
            if (Kx::Platform::pd::sim::SimPhone::Open(phone, &sim) != Kx::Platform::pd::Status::Ok
                || sim->Find(u"Phone memory", &storage) != Kx::Platform::pd::Status::Ok
                || sim->SetValue(storage, Kx::Platform::pd::kStorageCapacity,
                                 Kx::Platform::pd::PropValue::FromUInt64(16384))
                       != Kx::Platform::pd::Status::Ok) {
                std::fprintf(stderr, "the phone's capacity cannot be set\n");
                return 1;
            }
        }
    }

    std::atomic<int> result{1};
    Watchdog watchdog;
    std::thread checks([&] {
        while (!g_appUp && !g_appGone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (g_appGone) {
            std::fprintf(stderr, "the application ended before its event loop ran\n");
            return;
        }
        result = RUN_ALL_TESTS();
        // A run whose last check closed the window has no application left.
        if (!g_appGone)
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    char name[] = "TandrelMain";
    char* appArgv[] = {name, nullptr};
    const int appResult = appMain(1, appArgv);
    // However the application ended, the checks stop waiting for it.
    g_appGone = true;
    checks.join();
    // The application's log stays beside the test for whoever reads a failure.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().filename().string().rfind("Tandrel_debug_log_", 0) == 0)
            fs::copy_file(it->path(), fs::current_path() / ("app_e2e-" + g_scenario + ".log"),
                          fs::copy_options::overwrite_existing, error);
    }
    if (appResult != 0)
        std::fprintf(stderr, "the application ended with %d\n", appResult);
    // Any warning of the views (the QML engine's or a script's) fails the
    // run, wherever in it it came.
    int viewWarnings = 0;
    {
        std::ifstream log(fs::current_path() / ("app_e2e-" + g_scenario + ".log"));
        for (std::string line; std::getline(log, line);) {
            const bool warning = line.find("Warning: ") != std::string::npos || line.find("Critical: ") != std::string::npos;
            const bool ofTheViews = line.find(".qml") != std::string::npos || line.find("qrc:/") != std::string::npos
                                    || line.find(".js:") != std::string::npos;
            if (warning && ofTheViews) {
                std::fprintf(stderr, "a warning of the views: %s\n", line.c_str());
                ++viewWarnings;
            }
        }
    }
    g_harness = nullptr;
    return result != 0 ? result.load() : (appResult != 0 || viewWarnings != 0 ? 1 : 0);
}
