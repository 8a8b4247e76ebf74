#include "QMxTopLevelItem.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace {

// An item that tells how many connections its signals have.
class ProbeItem : public QQuickItem {
public:
    using QQuickItem::QQuickItem;
    int connections(const char* signal) const { return receivers(signal); }
};

// Every signal the helper follows on an item of its chain.
const char* const kChainSignals[] = {
    SIGNAL(opacityChanged()), SIGNAL(visibleChanged()), SIGNAL(xChanged()), SIGNAL(yChanged()),
    SIGNAL(rotationChanged()), SIGNAL(scaleChanged()), SIGNAL(transformOriginChanged(TransformOrigin)),
    SIGNAL(parentChanged(QQuickItem*)),
};

void runQueuedCalls()
{
    QCoreApplication::sendPostedEvents();
}

// Counts the keep-inside warnings a rotated chain writes to the log: one per
// keep-inside check, and so one per transform update.
class RotationWarnings {
public:
    RotationWarnings() { s_count = 0; m_previous = qInstallMessageHandler(&RotationWarnings::handle); }
    ~RotationWarnings() { qInstallMessageHandler(m_previous); }
    static int count() { return s_count; }
    static void reset() { s_count = 0; }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtWarningMsg && text.startsWith(QStringLiteral("QMxTopLevelItem: KeepInside")))
            ++s_count;
    }
    static inline int s_count = 0;
    QtMessageHandler m_previous;
};

// window content > root > outer > middle > target > helper, where the helper
// is placed in its target the way QML places it: after it was made.
class TopLevelItemTest : public ::testing::Test {
protected:
    TopLevelItemTest()
    {
        window.resize(400, 300);
        root = new ProbeItem(window.contentItem());
        outer = new ProbeItem(root);
        middle = new ProbeItem(outer);
        target = new ProbeItem(middle);
        target->setSize(QSizeF(50, 20));
        helper = std::make_unique<QMxTopLevelItem>();
        helper->setParentItem(target);
        runQueuedCalls();
    }

    // Whether `item` drives the helper through every chain signal (1) or
    // through none (0), and not twice through any.
    static void expectFollowed(const ProbeItem* item, int connections, const char* name)
    {
        for (const char* signal : kChainSignals)
            EXPECT_EQ(item->connections(signal), connections) << name << " " << signal + 1;
    }

    QQuickWindow window;
    ProbeItem* root;
    ProbeItem* outer;
    ProbeItem* middle;
    ProbeItem* target;
    std::unique_ptr<QMxTopLevelItem> helper;
};

TEST_F(TopLevelItemTest, FollowsItsChainOnceAndOnlyItsChain)
{
    ASSERT_EQ(helper->parentItem(), window.contentItem());
    for (const ProbeItem* item : {target, middle, outer, root})
        expectFollowed(item, 1, "before");
    EXPECT_EQ(target->connections(SIGNAL(widthChanged())), 1);
    EXPECT_EQ(target->connections(SIGNAL(heightChanged())), 1);

    // The middle item moves to another branch: its old parent leaves the
    // chain and its new one joins it, each connection made once.
    auto* branch = new ProbeItem(root);
    middle->setParentItem(branch);
    runQueuedCalls();
    EXPECT_EQ(helper->parentItem(), window.contentItem());
    EXPECT_TRUE(helper->isVisible());
    expectFollowed(outer, 0, "old parent");
    for (const ProbeItem* item : {target, middle, branch, root})
        expectFollowed(item, 1, "after");
    EXPECT_EQ(target->connections(SIGNAL(widthChanged())), 1);

    // Another move and a rebuild of an unchanged chain add nothing.
    middle->setParentItem(outer);
    middle->setParentItem(branch);
    runQueuedCalls();
    for (const ProbeItem* item : {target, middle, branch, root})
        expectFollowed(item, 1, "rebuilt twice");
}

// The chain moves to another window: the old top-level item no longer
// drives the helper.
TEST_F(TopLevelItemTest, LeavesTheOldTopLevelItemBehind)
{
    QQuickWindow other;
    other.resize(200, 100);
    root->setParentItem(other.contentItem());
    runQueuedCalls();
    ASSERT_EQ(helper->parentItem(), other.contentItem());

    // A width change of the top-level item runs the keep-inside check.
    const RotationWarnings warnings;
    outer->setRotation(30);
    helper->setKeepInside(true);
    runQueuedCalls();
    RotationWarnings::reset();
    window.contentItem()->setWidth(123);
    EXPECT_EQ(warnings.count(), 0);
    other.contentItem()->setWidth(321);
    EXPECT_EQ(warnings.count(), 1);
    target->setWidth(70);
    EXPECT_EQ(warnings.count(), 2);
}

// Every geometry change of the chain within one turn of the event loop
// leads to a single update once the turn is over.
TEST_F(TopLevelItemTest, OneUpdatePerTurn)
{
    const RotationWarnings warnings;
    outer->setRotation(30);
    helper->setKeepInside(true);
    runQueuedCalls();
    RotationWarnings::reset();
    outer->setX(10);
    middle->setY(5);
    middle->setScale(2);
    target->setRotation(10);
    target->setTransformOrigin(QQuickItem::TopLeft);
    EXPECT_EQ(warnings.count(), 0);
    runQueuedCalls();
    EXPECT_EQ(warnings.count(), 1);
    root->setX(3);
    runQueuedCalls();
    EXPECT_EQ(warnings.count(), 2);
}

// The helper is usually made by QML inside its target and dies with it; made
// otherwise, it may outlive its target and every item of its chain.
TEST_F(TopLevelItemTest, OutlivesItsTarget)
{
    delete target;
    runQueuedCalls();
    EXPECT_FALSE(helper->isVisible());
    helper->setKeepInside(true);
    outer->setX(10);
    outer->setOpacity(0.5);
    delete root;
    runQueuedCalls();
    EXPECT_EQ(helper->parentItem(), window.contentItem());
}

TEST_F(TopLevelItemTest, TargetGoneBeforeTheChainIsBuilt)
{
    auto late = std::make_unique<QMxTopLevelItem>();
    auto* doomed = new QQuickItem(middle);
    late->setParentItem(doomed);
    delete doomed;
    runQueuedCalls();
    EXPECT_EQ(late->parentItem(), nullptr);
}

// Queued calls to a helper that is gone are dropped.
TEST_F(TopLevelItemTest, ChainOutlivesTheHelper)
{
    outer->setX(10);
    middle->setParentItem(root);
    helper.reset();
    runQueuedCalls();
    outer->setX(20);
    outer->setOpacity(0.5);
    runQueuedCalls();
}

} // namespace
