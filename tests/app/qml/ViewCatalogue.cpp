#include "ViewCatalogue.h"

#include "MainWindow.h"
#include "ViewTestContext.h"

#include <QElapsedTimer>
#include <QVariant>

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
    for (QQuickItem* up = item; up; up = up->parentItem()) {
        if (!up->isVisible() || up->opacity() <= 0)
            return false;
    }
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
