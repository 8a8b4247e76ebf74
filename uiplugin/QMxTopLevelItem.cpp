#include "QMxTopLevelItem.h"
#include "QMxTopLevelItem_p.h"

#include <QMetaObject>
#include <QTransform>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace {

// The affine map that `map` applies to points.
template <typename Map>
QTransform affineOf(Map map)
{
    const QPointF origin = map(QPointF(0, 0));
    const QPointF xAxis = map(QPointF(1, 0)) - origin;
    const QPointF yAxis = map(QPointF(0, 1)) - origin;
    return QTransform(xAxis.x(), xAxis.y(), yAxis.x(), yAxis.y(), origin.x(), origin.y());
}

bool rotates(const QTransform& transform)
{
    return transform.type() >= QTransform::TxRotate;
}

constexpr auto kUniqueQueued = static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection);

} // namespace

void QMxItemTransform::setMatrix(const QMatrix4x4& matrix)
{
    if (matrix == m_matrix)
        return;
    m_matrix = matrix;
    update();
    emit matrixChanged();
}

QMxTopLevelItemPrivate::QMxTopLevelItemPrivate(QMxTopLevelItem* helper)
    : helper(helper)
    , transform(new QMxItemTransform(helper))
{
    transform->appendToItem(helper);
}

void QMxTopLevelItemPrivate::queueOnce(bool& queued, void (QMxTopLevelItemPrivate::*call)())
{
    if (queued)
        return;
    queued = true;
    QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
}

void QMxTopLevelItemPrivate::queueInitDependencyList()
{
    queueOnce(initQueued, &QMxTopLevelItemPrivate::initDependencyList);
}

// Forgets the chain and every connection to it, so that a rebuild starts
// from nothing and no item of an old chain drives the helper any more.
void QMxTopLevelItemPrivate::dropDependencies()
{
    while (!dependencyList.isEmpty()) {
        const QPointer<QQuickItem> item = dependencyList.takeLast();
        if (item)
            disconnect(item, nullptr, this, nullptr);
    }
    if (topLevel)
        disconnect(topLevel, nullptr, this, nullptr);
    topLevel = nullptr;
}

void QMxTopLevelItemPrivate::initDependencyList()
{
    initQueued = false;
    if (!target)
        return;
    if (!target->parentItem()) {
        // Out of any tree for now: built again once it is put back.
        connect(target, &QQuickItem::parentChanged, this, &QMxTopLevelItemPrivate::updateParent, kUniqueQueued);
        return;
    }
    dropDependencies();

    // Above every sibling but other helpers.
    qreal topZ = 0;
    if (QQuickItem* parent = helper->parentItem()) {
        const QList<QQuickItem*> siblings = parent->childItems();
        for (const QQuickItem* sibling : siblings) {
            if (!qobject_cast<const QMxTopLevelItem*>(sibling))
                topZ = std::max(topZ, sibling->z());
        }
    }
    helper->setZ(std::trunc(topZ) + 1);

    connect(target, &QQuickItem::widthChanged, this, &QMxTopLevelItemPrivate::updateWidthFromTarget,
            Qt::UniqueConnection);
    connect(target, &QQuickItem::heightChanged, this, &QMxTopLevelItemPrivate::updateHeightFromTarget,
            Qt::UniqueConnection);

    QQuickItem* item = target;
    while (QQuickItem* parent = item->parentItem()) {
        dependencyList.append(item);
        connect(item, &QQuickItem::opacityChanged, this, &QMxTopLevelItemPrivate::updateOpacity,
                Qt::UniqueConnection);
        connect(item, &QQuickItem::visibleChanged, this, &QMxTopLevelItemPrivate::updateVisible,
                Qt::UniqueConnection);
        connect(item, &QQuickItem::xChanged, this, &QMxTopLevelItemPrivate::scheduleUpdateTransform,
                Qt::UniqueConnection);
        connect(item, &QQuickItem::yChanged, this, &QMxTopLevelItemPrivate::scheduleUpdateTransform,
                Qt::UniqueConnection);
        connect(item, &QQuickItem::rotationChanged, this, &QMxTopLevelItemPrivate::scheduleUpdateTransform,
                Qt::UniqueConnection);
        connect(item, &QQuickItem::scaleChanged, this, &QMxTopLevelItemPrivate::scheduleUpdateTransform,
                Qt::UniqueConnection);
        connect(item, &QQuickItem::transformOriginChanged, this,
                &QMxTopLevelItemPrivate::scheduleUpdateTransform, Qt::UniqueConnection);
        connect(item, &QQuickItem::parentChanged, this, &QMxTopLevelItemPrivate::updateParent, kUniqueQueued);
        item = parent;
    }

    // The top-level item may itself be put into another tree later (a part
    // of a scene taken out and put back): then it is top-level no more.
    topLevel = item;
    helper->setParentItem(item);
    connect(item, &QQuickItem::widthChanged, this, &QMxTopLevelItemPrivate::updateWidthFromTarget,
            Qt::UniqueConnection);
    connect(item, &QQuickItem::parentChanged, this, &QMxTopLevelItemPrivate::updateParent, kUniqueQueued);

    helper->setHeight(target->height());
    updateTransform();
    updateOpacity();
    updateVisible();
}

// Several geometry changes in one turn of the event loop make one update.
void QMxTopLevelItemPrivate::scheduleUpdateTransform()
{
    queueOnce(updateScheduled, &QMxTopLevelItemPrivate::updateTransform);
}

void QMxTopLevelItemPrivate::updateTransform()
{
    if (target) {
        QQuickItem* const parent = helper->parentItem();
        QQuickItem* const from = target;
        transform->setMatrix(QMatrix4x4(affineOf([from, parent](QPointF p) { return from->mapToItem(parent, p); })));
        updateWidthFromTarget();
    }
    updateScheduled = false;
}

// The opacity the target has within the top-level item; the helper, a child
// of that item, takes on the top-level item's own opacity by itself.
void QMxTopLevelItemPrivate::updateOpacity()
{
    if (!target)
        return;
    qreal opacity = 1;
    for (const QPointer<QQuickItem>& item : std::as_const(dependencyList)) {
        if (item)
            opacity *= item->opacity();
    }
    helper->setOpacity(opacity);
}

void QMxTopLevelItemPrivate::updateVisible()
{
    if (target)
        helper->setVisible(target->isVisible());
}

void QMxTopLevelItemPrivate::updateHeightFromTarget()
{
    if (target)
        helper->setHeight(target->height());
}

void QMxTopLevelItemPrivate::updateWidthFromTarget()
{
    if (!target)
        return;
    qreal width = target->width();
    qreal offset = 0;
    QQuickItem* const top = helper->parentItem();
    if (keepInside && top) {
        const QTransform fromScene = affineOf([top](QPointF p) { return top->mapFromScene(p); });
        const QTransform own = transform->matrix().toTransform();
        if (rotates(fromScene) || rotates(own)) {
            qWarning("QMxTopLevelItem: KeepInside feature is not supported together with rotation transforms");
        } else {
            const qreal left = fromScene.map(QPointF(0, 0)).x();
            const qreal right = fromScene.map(QPointF(top->width(), 0)).x();
            const qreal start = own.map(QPointF(0, 0)).x();
            const qreal end = own.map(QPointF(width, 0)).x();
            if (end - start > right - left) {
                width = (right - left) / (end - start) * width;
                offset = left - start;
            } else if (start < left) {
                offset = left - start;
            } else if (end > right) {
                offset = right - end;
            }
        }
    }
    helper->setX(offset);
    helper->setWidth(width);
}

void QMxTopLevelItemPrivate::updateParent()
{
    dropDependencies();
    transform->setMatrix(QMatrix4x4());
    helper->setOpacity(1);
    helper->setVisible(false);
    initDependencyList();
}

QMxTopLevelItem::QMxTopLevelItem(QQuickItem* parent)
    : QQuickItem(parent)
    , d(std::make_unique<QMxTopLevelItemPrivate>(this))
{
    // The base placed the helper before itemChange could see it.
    if (parentItem()) {
        if (window())
            d->target = parentItem();
        d->queueInitDependencyList();
    }
}

QMxTopLevelItem::~QMxTopLevelItem() = default;

bool QMxTopLevelItem::keepInside() const { return d->keepInside; }

void QMxTopLevelItem::setKeepInside(bool keepInside)
{
    if (d->keepInside == keepInside)
        return;
    d->keepInside = keepInside;
    if (d->target)
        d->updateWidthFromTarget();
    emit keepInsideChanged(keepInside);
}

// The target is the parent the helper has when it first enters a window.
// Until then every move of the helper asks for the chain to be built once
// the current turn of the event loop is over.
void QMxTopLevelItem::itemChange(ItemChange change, const ItemChangeData& data)
{
    if (!d->target && (change == ItemSceneChange || change == ItemParentHasChanged)) {
        if (change == ItemSceneChange && data.window)
            d->target = parentItem();
        d->queueInitDependencyList();
    }
    QQuickItem::itemChange(change, data);
}
