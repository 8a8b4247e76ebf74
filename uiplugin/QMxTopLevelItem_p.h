#pragma once
// Inner parts of QMxTopLevelItem.

#include <QList>
#include <QMatrix4x4>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QMxTopLevelItem;

// An affine transform given as a matrix, placed on the helper to map it as
// its target is mapped to the top-level item.
class QMxItemTransform : public QQuickTransform {
    Q_OBJECT
    Q_PROPERTY(QMatrix4x4 matrix READ matrix NOTIFY matrixChanged)

public:
    using QQuickTransform::QQuickTransform;

    QMatrix4x4 matrix() const { return m_matrix; }
    void setMatrix(const QMatrix4x4& matrix);
    void applyTo(QMatrix4x4* matrix) const override { *matrix *= m_matrix; }

signals:
    void matrixChanged();

private:
    QMatrix4x4 m_matrix;
};

class QMxTopLevelItemPrivate : public QObject {
    Q_OBJECT

public:
    explicit QMxTopLevelItemPrivate(QMxTopLevelItem* helper);

    // At most one call waits in the event loop at a time.
    void queueInitDependencyList();

    // The item the helper was declared in; fixed when the helper first
    // enters a window. Any of these items may be destroyed before the
    // helper: the pointers then read null.
    QPointer<QQuickItem> target;
    // The target and its ancestors below the top-level item.
    QList<QPointer<QQuickItem>> dependencyList;
    QPointer<QQuickItem> topLevel;
    bool updateScheduled = false;
    bool initQueued = false;
    bool keepInside = false;
    QMxTopLevelItem* const helper;
    QMxItemTransform* const transform;

public slots:
    void initDependencyList();
    void scheduleUpdateTransform();
    void updateTransform();
    void updateOpacity();
    void updateVisible();
    void updateWidthFromTarget();
    void updateHeightFromTarget();
    void updateParent();

private:
    // Queues `call` unless `queued` says it waits already; the call clears it.
    void queueOnce(bool& queued, void (QMxTopLevelItemPrivate::*call)());
    void dropDependencies();
};
