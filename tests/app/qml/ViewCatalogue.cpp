#include "ViewCatalogue.h"

#include "MainWindow.h"
#include "ViewTestContext.h"

#include <QElapsedTimer>
#include <QTest>
#include <QMutex>
#include <QVariant>

namespace {

QStringList g_warnings;
QMutex g_warningsLock;
QtMessageHandler g_previous = nullptr;

// A message of the QML engine or of a view's script, or one that names a
// view's file; the platform's own notes are not the views' doing.
bool fromTheViews(const QMessageLogContext& context, const QString& text)
{
    const QLatin1String category(context.category ? context.category : "");
    return category == QLatin1String("qml") || category == QLatin1String("js")
           || category.startsWith(QLatin1String("qt.qml")) || text.contains(QLatin1String("qrc:/"))
           || text.contains(QLatin1String(".qml")) || text.contains(QLatin1String(".js:"));
}

void recordWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg && fromTheViews(context, text)) {
        const QMutexLocker lock(&g_warningsLock);
        g_warnings << text;
    }
    if (g_previous)
        g_previous(type, context, text);
}

} // namespace

void startRecordingViewWarnings()
{
    {
        const QMutexLocker lock(&g_warningsLock);
        g_warnings.clear();
    }
    g_previous = qInstallMessageHandler(recordWarnings);
}

QStringList stopRecordingViewWarnings()
{
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
    const QMutexLocker lock(&g_warningsLock);
    return g_warnings;
}

const std::vector<ViewCase>& viewCatalogue()
{
    static const std::vector<ViewCase> cases{
        {"main-phone", true, "",
         {"phonePicture", "phoneName", "memoryBar", "memoryText", "musicToPhoneCount", "musicToPcCount",
          "photosToPhoneCount", "photosToPcCount", "videosToPhoneCount", "videosToPcCount", "syncButton",
          "backupButton", "settingsButton", "helpButton", "aboutButton"}},
        {"main-nophone", false, "", {"disconnectedTitle", "disconnectedTips", "tip0", "settingsButton"}},
        {"settings", true, "Settings",
         {"settingsTitle", "musicRuleCheckbox", "photosRuleCheckbox", "videosRuleCheckbox", "musicSourceChooser",
          "openAutomaticallyCheckbox", "settingsOkButton", "settingsCancelButton"}},
        {"selection-music", true, "MusicSelection",
         {"musicSelectionTitle", "musicTabs", "selectionList", "selectAllCheckbox", "selectionSaveButton"}},
        {"selection-photos", true, "PhotosSelection",
         {"photosSelectionTitle", "selectionList", "selectAllCheckbox", "thumbnail", "selectionSaveButton"}},
        {"selection-videos", true, "VideosSelection",
         {"videosSelectionTitle", "selectionList", "selectAllCheckbox", "thumbnail", "selectionSaveButton"}},
        {"backup", true, "BackupWidget",
         {"backupTitle", "weeklyBackupCheckbox", "restorePointList", "restorePoint0", "restorePoint1",
          "backupNowButton", "restoreButton"}},
        {"about", true, "AboutView", {"aboutTitle", "appNameText", "appVersionText", "aboutLogo"}},
        {"feedback", true, "NpsFeedbackWidget",
         {"feedbackTitle", "feedbackQuestion", "feedbackScores", "feedbackSubmitButton"}},
    };
    return cases;
}

const ViewCase* viewCase(const char* name)
{
    for (const ViewCase& view : viewCatalogue()) {
        if (qstrcmp(view.name, name) == 0)
            return &view;
    }
    return nullptr;
}

QQuickItem* findItem(MainWindow& window, const QString& objectName)
{
    QQuickItem* root = window.rootObject();
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    // Items made by views and loaders are children in the item tree, not
    // always in the object tree: walk the items.
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == objectName)
                return child;
            pending.append(child);
        }
    }
    return root->findChild<QQuickItem*>(objectName);
}

bool shownOnScreen(QQuickItem* item)
{
    if (!item || item->width() <= 0 || item->height() <= 0)
        return false;
    // Some of it must lie inside the view's root item, whose size the
    // window takes, and inside every clipping item above it: an item moved
    // or scrolled out of sight is not shown.
    QRectF seen = item->mapRectToScene(item->boundingRect());
    for (QQuickItem* up = item; up; up = up->parentItem()) {
        if (!up->isVisible() || up->opacity() <= 0)
            return false;
        const bool viewRoot = up->parentItem() && !up->parentItem()->parentItem();
        if (up != item && (up->clip() || viewRoot))
            seen = seen.intersected(up->mapRectToScene(up->boundingRect()));
        if (viewRoot)
            break;
    }
    if (seen.isEmpty())
        return false;
    const QVariant text = item->property("text");
    if (text.isValid() && text.toString().isEmpty())
        return false;
    return true;
}

QStringList notShown(MainWindow& window, const QStringList& names)
{
    QStringList missing;
    for (const QString& name : names) {
        if (!shownOnScreen(findItem(window, name)))
            missing << name;
    }
    return missing;
}

bool clickItem(MainWindow& window, const QString& objectName)
{
    QQuickItem* target = findItem(window, objectName);
    if (!shownOnScreen(target))
        return false;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

bool waitForSettledHeight(MainWindow& window)
{
    // The state animation runs 600 ms; the window takes each step.
    QElapsedTimer clock;
    clock.start();
    int last = -1;
    int stable = 0;
    return waitFor(
        [&] {
            const int now = window.height();
            stable = now == last ? stable + 1 : 0;
            last = now;
            return clock.elapsed() > 700 && stable >= 5;
        },
        4000);
}

bool openView(MainWindow& window, const char* subView)
{
    QQuickItem* root = window.rootObject();
    if (!root)
        return false;
    if (*subView) {
        if (!QMetaObject::invokeMethod(root, "openSubView", Q_ARG(QVariant, QString::fromLatin1(subView))))
            return false;
        const bool loaded = waitFor([&] {
            QQuickItem* loader = findItem(window, QStringLiteral("subViewLoader"));
            return loader && loader->property("status").toInt() == 1; // Loader.Ready
        });
        if (!loaded)
            return false;
    }
    return waitForSettledHeight(window);
}
