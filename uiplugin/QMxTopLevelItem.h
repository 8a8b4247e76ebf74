#pragma once
// Lets content declared deep inside an item tree be drawn above everything
// else, unclipped by the ancestors of the item it was declared in (its
// target): once in a window, the helper moves itself under the top-level item
// (the ancestor without a parent) and from then on copies the target's
// on-screen geometry, opacity and visibility, so it still looks as if it sat
// inside the target. Popup menus and tooltips are built on it.
//
// Geometry changes of the target's chain are gathered into one update per
// turn of the event loop. With `keepInside` the helper is also kept inside
// the top-level item horizontally: moved to the nearer edge when it sticks
// out, shrunk when it is wider; a rotated chain cannot be kept inside and
// says so in the warning log.

#include <QQuickItem>

#include <memory>

class QMxTopLevelItemPrivate;

class QMxTopLevelItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool keepInside READ keepInside WRITE setKeepInside NOTIFY keepInsideChanged)

public:
    explicit QMxTopLevelItem(QQuickItem* parent = nullptr);
    ~QMxTopLevelItem() override;

    bool keepInside() const;
    void setKeepInside(bool keepInside);

signals:
    void keepInsideChanged(bool keepInside);

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    std::unique_ptr<QMxTopLevelItemPrivate> d;
};
