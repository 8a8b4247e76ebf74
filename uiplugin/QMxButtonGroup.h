#pragma once
// An invisible item that makes the checkable buttons placed inside it
// mutually exclusive: at most one of them is checked, and `checkedItem` names
// it.
//
// A button is any descendant item with the properties "checked" and
// "checkable" and a signal "clicked()"; the items between the group and a
// button may be anything, but a button inside another button is not a
// member. Members are found once the component is complete and again on
// `refresh`; a button added later is not a member until then. The group owns
// none of its buttons: a member that is destroyed simply leaves the group.

#include <QList>
#include <QQuickItem>

class QMxButtonGroup : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QQuickItem* checkedItem READ checkedItem NOTIFY checkedItemChanged)
    Q_PROPERTY(bool allowNoChecked READ allowNoChecked WRITE setAllowNoChecked)

public:
    explicit QMxButtonGroup(QQuickItem* parent = nullptr);
    ~QMxButtonGroup() override;

    // Only items are ever members, so the cast holds.
    QQuickItem* checkedItem() const { return static_cast<QQuickItem*>(m_checkedItem); }

    // Whether the user may uncheck the checked button by clicking it.
    bool allowNoChecked() const { return m_allowNoChecked; }
    void setAllowNoChecked(bool allow) { m_allowNoChecked = allow; }

    void componentComplete() override;

public slots:
    // Rebuilds the member list from the items now inside the group.
    void refresh();

signals:
    void checkedItemChanged(QQuickItem* item);

private slots:
    void onItemChecked();
    void onItemDestroyed(QObject* object);

private:
    static bool isButton(const QQuickItem* item);
    void collect(QQuickItem* parent);
    void disconnectButtons();
    static void setChecked(QObject* button, bool checked);

    // Every member is connected to onItemDestroyed, so these never dangle.
    // They are kept as QObject pointers because a member is last seen in its
    // destroyed() signal, when it is no longer an item.
    QObject* m_checkedItem = nullptr;
    QList<QObject*> m_buttons;
    bool m_allowNoChecked = false;
};
