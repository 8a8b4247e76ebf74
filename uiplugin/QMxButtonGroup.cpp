#include "QMxButtonGroup.h"

#include <QMetaObject>
#include <QVariant>

QMxButtonGroup::QMxButtonGroup(QQuickItem* parent)
    : QQuickItem(parent)
{
}

// The members may outlive the group: none of them may call it any more.
QMxButtonGroup::~QMxButtonGroup()
{
    disconnectButtons();
}

void QMxButtonGroup::disconnectButtons()
{
    for (QObject* button : std::as_const(m_buttons))
        disconnect(button, nullptr, this, nullptr);
    m_buttons.clear();
}

bool QMxButtonGroup::isButton(const QQuickItem* item)
{
    const QMetaObject* meta = item->metaObject();
    return meta->indexOfProperty("checked") >= 0 && meta->indexOfProperty("checkable") >= 0
        && meta->indexOfSignal("clicked()") >= 0;
}

void QMxButtonGroup::setChecked(QObject* button, bool checked)
{
    button->setProperty("checked", checked);
}

// Depth first, in child order; the children of a button are not searched.
// Of several checked buttons the last one found stays checked.
void QMxButtonGroup::collect(QQuickItem* parent)
{
    const QList<QQuickItem*> children = parent->childItems();
    for (QQuickItem* child : children) {
        if (!isButton(child)) {
            collect(child);
            continue;
        }
        connect(child, SIGNAL(clicked()), this, SLOT(onItemChecked()), Qt::UniqueConnection);
        connect(child, &QObject::destroyed, this, &QMxButtonGroup::onItemDestroyed, Qt::UniqueConnection);
        m_buttons.append(child);
        if (child->property("checked").toBool()) {
            if (m_checkedItem)
                setChecked(m_checkedItem, false);
            m_checkedItem = child;
        }
    }
}

void QMxButtonGroup::componentComplete()
{
    QQuickItem::componentComplete();
    collect(this);
    if (m_checkedItem)
        emit checkedItemChanged(checkedItem());
}

void QMxButtonGroup::refresh()
{
    disconnectButtons();
    QObject* const old = m_checkedItem;
    m_checkedItem = nullptr;
    collect(this);
    if (m_checkedItem != old)
        emit checkedItemChanged(checkedItem());
}

void QMxButtonGroup::onItemChecked()
{
    auto* button = qobject_cast<QQuickItem*>(sender());
    if (!button || !m_buttons.contains(button) || !button->property("checkable").toBool())
        return;
    if (button->property("checked").toBool()) {
        if (m_checkedItem && m_checkedItem != button)
            setChecked(m_checkedItem, false);
        m_checkedItem = button;
        emit checkedItemChanged(button);
        return;
    }
    // The checked button was clicked and so unchecked.
    if (m_allowNoChecked) {
        m_checkedItem = nullptr;
        emit checkedItemChanged(nullptr);
    } else if (m_checkedItem) {
        setChecked(m_checkedItem, true);
    }
}

// Called while the object is being destroyed: only its address is used.
void QMxButtonGroup::onItemDestroyed(QObject* object)
{
    m_buttons.removeAll(object);
    if (object == m_checkedItem) {
        m_checkedItem = nullptr;
        emit checkedItemChanged(nullptr);
    }
}
