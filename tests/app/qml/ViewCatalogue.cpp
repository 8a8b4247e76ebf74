#include "ViewCatalogue.h"

#include "MainWindow.h"
#include "ViewTestContext.h"

#include <QColor>
#include <QElapsedTimer>
#include <QQmlContext>
#include <QTest>
#include <QMutex>
#include <QVariant>

#include <algorithm>

using namespace Kx::App;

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
        });
}

namespace {

// The item's name for a fault: its object name, else its type and text.
QString describe(QQuickItem* item)
{
    QString name = item->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(item->metaObject()->className());
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        name += QStringLiteral(" \"%1\"").arg(text.left(40));
    return name;
}

bool paints(QQuickItem* item)
{
    return item->flags().testFlag(QQuickItem::ItemHasContents);
}

// Every item in paint order: a parent before its children, children by z
// and then in their order.
void paintOrder(QQuickItem* item, QList<QQuickItem*>* out)
{
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    out->append(item);
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (QQuickItem* child : children)
        paintOrder(child, out);
}

// The part of the item's own rectangle not cut off by the clipping items
// above it, in scene coordinates.
QRectF visiblePart(QQuickItem* item, const QRectF& rect)
{
    QRectF seen = item->mapRectToScene(rect);
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip())
            seen = seen.intersected(up->mapRectToScene(QRectF(0, 0, up->width(), up->height())));
    }
    return seen;
}

bool isAncestor(QQuickItem* ancestor, QQuickItem* item)
{
    for (QQuickItem* up = item; up; up = up->parentItem()) {
        if (up == ancestor)
            return true;
    }
    return false;
}

} // namespace

QStringList layoutFaults(QQuickWidget& window)
{
    QStringList faults;
    QQuickItem* root = window.rootObject();
    if (!root)
        return {QStringLiteral("no view")};
    QList<QQuickItem*> order;
    paintOrder(root, &order);
    const QRectF windowRect(0, 0, window.width(), window.height());
    constexpr qreal kSlack = 1.0;

    // The texts the user sees: drawn somewhere inside their clipping and not
    // painted over at their middle by a later item that is none of theirs.
    struct Shown {
        QQuickItem* item;
        QRectF drawn; // in the scene
    };
    QList<Shown> texts;
    for (qsizetype i = 0; i < order.size(); ++i) {
        QQuickItem* item = order[i];
        if (!item->inherits("QQuickText") || item->property("text").toString().trimmed().isEmpty())
            continue;
        const QRectF own = item->boundingRect();
        const QRectF seen = visiblePart(item, own);
        if (seen.width() <= 0 || seen.height() <= 0)
            continue;
        const QPointF middle = seen.center();
        bool covered = false;
        for (qsizetype j = i + 1; j < order.size() && !covered; ++j) {
            QQuickItem* later = order[j];
            // Text fields paint only their text (an empty one nothing): a
            // field's hint is seen through it.
            if (!paints(later) || isAncestor(item, later) || later->inherits("QQuickText")
                || later->inherits("QQuickTextInput") || later->inherits("QQuickTextEdit"))
                continue;
            const QVariant colour = later->property("color");
            if (colour.isValid() && colour.value<QColor>().alpha() < 255)
                continue;
            covered = visiblePart(later, QRectF(0, 0, later->width(), later->height())).contains(middle);
        }
        if (covered)
            continue;
        texts.append({item, item->mapRectToScene(own)});
    }

    for (const Shown& text : texts) {
        const QRectF grown = windowRect.adjusted(-kSlack, -kSlack, kSlack, kSlack);
        if (!grown.contains(text.drawn))
            faults << QStringLiteral("%1 is drawn outside the window").arg(describe(text.item));
        // The nearest ancestor with a size of its own holds the text.
        QQuickItem* holder = text.item->parentItem();
        while (holder && (holder->width() <= 0 || holder->height() <= 0))
            holder = holder->parentItem();
        if (holder) {
            const QRectF box = holder->mapRectToScene(QRectF(0, 0, holder->width(), holder->height()))
                                   .adjusted(-kSlack, -kSlack, kSlack, kSlack);
            if (!box.contains(text.drawn))
                faults << QStringLiteral("%1 is drawn outside %2").arg(describe(text.item), describe(holder));
        }
    }
    for (qsizetype i = 0; i < texts.size(); ++i) {
        for (qsizetype j = i + 1; j < texts.size(); ++j) {
            const QRectF both = texts[i].drawn.intersected(texts[j].drawn);
            if (both.width() > kSlack && both.height() > kSlack)
                faults << QStringLiteral("%1 and %2 are drawn over each other")
                              .arg(describe(texts[i].item), describe(texts[j].item));
        }
    }
    // Right to left, a text with room to spare starts at the right, where the
    // reader's eye does (a centred one excepted): a left-aligned one was
    // mirrored twice or not at all.
    if (window.rootContext()->contextProperty(QStringLiteral("isRTL")).toBool()) {
        for (const Shown& text : texts) {
            const int alignment = text.item->property("effectiveHorizontalAlignment").toInt();
            if (alignment == Qt::AlignHCenter || alignment == Qt::AlignJustify)
                continue;
            const QRectF own = text.item->mapRectToScene(QRectF(0, 0, text.item->width(), text.item->height()));
            if (text.drawn.right() < own.right() - kSlack && text.drawn.width() < own.width() - kSlack)
                faults << QStringLiteral("%1 starts at the left of its place, right to left")
                              .arg(describe(text.item));
            // A column stacks its items at its left whatever the direction:
            // a line narrower than its column must be put at the right.
            QQuickItem* column = text.item->parentItem();
            if (column && column->inherits("QQuickColumn")) {
                const QRectF stack = column->mapRectToScene(QRectF(0, 0, column->width(), column->height()));
                if (text.drawn.right() < stack.right() - kSlack)
                    faults << QStringLiteral("%1 stands at the left of its column, right to left")
                                  .arg(describe(text.item));
            }
        }
    }
    // A check box: its box and its label, drawn beside each other.
    for (QQuickItem* item : std::as_const(order)) {
        if (item->objectName() != QLatin1String("box") || !item->parentItem())
            continue;
        QQuickItem* label = nullptr;
        for (QQuickItem* sibling : item->parentItem()->childItems()) {
            if (sibling->objectName() == QLatin1String("label"))
                label = sibling;
        }
        if (!label || label->property("text").toString().isEmpty() || !label->isVisible())
            continue;
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QRectF drawn = label->mapRectToScene(label->boundingRect());
        const qreal gap = drawn.left() >= box.right() ? drawn.left() - box.right() : box.left() - drawn.right();
        const qreal allowed = 12;
        if (gap < -kSlack || gap > allowed || drawn.top() > box.bottom() || drawn.bottom() < box.top())
            faults << QStringLiteral("the label of %1 is drawn %2 px away from its box")
                          .arg(describe(item->parentItem()))
                          .arg(gap);
    }
    return faults;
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
