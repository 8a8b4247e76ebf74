/*
 * Loads the table of contents into a tree of heap-allocated items and shows it as a flat list. The
 * constructor reads the whole tree once, checking each link on the way. After that m_roots owns
 * the items, while m_visible holds borrowed pointers to the rows on show. openItem() and
 * closeItem() change just m_visible and the opened flags, and linkClicked() turns a row's link
 * into a URL for gotoLink.
 */
#include "TreeModel.h"

#include "HelpPage.h"

#include <QDomDocument>
#include <QFile>
#include <QXmlStreamReader>
#include <QtDebug>

namespace Kx::App {

namespace {

constexpr char kTocName[] = "Teluma.hhc";

void deleteTree(const QList<HelpTreeItem*>& items)
{
    for (HelpTreeItem* item : items) {
        deleteTree(item->children);
        delete item;
    }
}

// Reads the page to its end, since an error can sit anywhere in it. atEnd() also turns true at the
// first error, so the loop stops there and hasError() tells the two cases apart.
bool isWellFormed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

} // namespace

TreeModel::TreeModel(const QString& helpFolder, QObject* parent) : QAbstractListModel(parent), m_helpFolder(helpFolder)
{
    QFile file(m_helpFolder + QLatin1String(kTocName));
    QDomDocument document;
    if (file.open(QIODevice::ReadOnly) && document.setContent(&file)) {
        const QDomElement toc = document.firstChildElement(QStringLiteral("toc"));
        readItems(toc.firstChildElement(QStringLiteral("item")), 0, m_roots);
    } else {
        qWarning() << "Help: no readable table of contents in" << m_helpFolder;
    }
    // Both lists now point to the same items; at the start the top level is visible and everything
    // is closed. Without a readable table both stay empty and the model has no rows.
    m_visible = m_roots;
}

TreeModel::~TreeModel()
{
    // Freed from the roots, not from m_visible, which lacks the entries inside closed folders.
    deleteTree(m_roots);
}

void TreeModel::readItems(const QDomElement& first, int level, QList<HelpTreeItem*>& into)
{
    for (QDomElement element = first; !element.isNull(); element = element.nextSiblingElement()) {
        auto* item = new HelpTreeItem;
        item->name = element.attribute(QStringLiteral("name"));
        // A rejected link comes back empty, yet the item is still added, so its children keep
        // their place in the tree.
        item->link = checkedLink(item->name, element.attribute(QStringLiteral("link")));
        item->level = level;
        into.append(item);
        if (element.hasChildNodes())
            readItems(element.firstChildElement(QStringLiteral("item")), level + 1, item->children);
    }
}

QString TreeModel::checkedLink(const QString& name, QString link) const
{
    // "topics\start.htm" becomes "topics/start.htm" before the checks, so the steps are split the
    // same way for both separators.
    link.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (link.isEmpty())
        return link;
    // Only files of this language's folder: no absolute path, no step up.
    const QStringList steps = link.split(QLatin1Char('/'));
    // The colon test rules out drive letters and URL schemes, and the empty-step test rules out
    // "a//b" and a trailing "/".
    const bool inside = !link.startsWith(QLatin1Char('/')) && !link.contains(QLatin1Char(':'))
                        && !steps.contains(QStringLiteral("..")) && !steps.contains(QString());
    const QString path = m_helpFolder + link;
    if (!inside || !QFile::exists(path)) {
        qWarning() << "Help: the entry" << name << "links to no page of the help:" << link;
        return {};
    }
    if (!isWellFormed(path)) {
        qWarning() << "Help: the page of the entry" << name << "is not well-formed:" << link;
        return {};
    }
    return link;
}

int TreeModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has rows under the invalid root index alone; nesting is conveyed through
    // LevelRole.
    return parent.isValid() ? 0 : int(m_visible.size());
}

QVariant TreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_visible.size())
        return {};
    const HelpTreeItem* item = m_visible.at(index.row());
    switch (role) {
    case NameRole:
        return item->name;
    case LevelRole:
        return item->level;
    case IsOpenedRole:
        return item->opened;
    case HasChildrenRole:
        return !item->children.isEmpty();
    default:
        return {};
    }
}

QHash<int, QByteArray> TreeModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(NameRole, "name");
    names.insert(LevelRole, "level");
    names.insert(IsOpenedRole, "isOpened");
    names.insert(HasChildrenRole, "hasChildren");
    return names;
}

QString TreeModel::link(int row) const
{
    return row >= 0 && row < m_visible.size() ? m_visible.at(row)->link : QString();
}

QString TreeModel::topicName(int row) const
{
    return row >= 0 && row < m_visible.size() ? m_visible.at(row)->name : QString();
}

bool TreeModel::isOpened(int row) const
{
    return row >= 0 && row < m_visible.size() && m_visible.at(row)->opened;
}

void TreeModel::openItem(int row)
{
    if (row < 0 || row >= m_visible.size())
        return;
    HelpTreeItem* item = m_visible.at(row);
    if (item->opened)
        return;
    // An entry without children also becomes opened; it just adds no rows.
    item->opened = true;
    emit dataChanged(index(row), index(row));
    if (item->children.isEmpty())
        return;
    // The row range is inclusive: opening row 2 with three children announces rows 3 to 5. The
    // children arrive closed, because closeItem() clears the flag of what it removes, so one level
    // is enough here.
    beginInsertRows(QModelIndex(), row + 1, row + int(item->children.size()));
    for (qsizetype i = 0; i < item->children.size(); ++i)
        m_visible.insert(row + 1 + i, item->children.at(i));
    endInsertRows();
}

void TreeModel::closeItem(int row)
{
    if (row < 0 || row >= m_visible.size())
        return;
    HelpTreeItem* item = m_visible.at(row);
    if (!item->opened)
        return;
    item->opened = false;
    emit dataChanged(index(row), index(row));
    // The descendants on show are the run of deeper levels right below the row. With levels 0, 1,
    // 2, 1, 0 and row 0 closing, last stops at 3.
    int last = row;
    while (last + 1 < m_visible.size() && m_visible.at(last + 1)->level > item->level)
        ++last;
    // Removal goes from the bottom up so the remaining row numbers stay valid. Clearing opened
    // matters: a folder still marked open would later reappear without its entries, and openItem()
    // would refuse to open it. The items themselves stay alive in the tree.
    for (int r = last; r > row; --r) {
        beginRemoveRows(QModelIndex(), r, r);
        m_visible.takeAt(r)->opened = false;
        endRemoveRows();
    }
}

void TreeModel::linkClicked(int row)
{
    // link() gives an empty text for a row out of range as well as for an entry without a page, so
    // one test covers both.
    const QString target = link(row);
    if (target.isEmpty())
        return;
    emit gotoLink(HelpPage::urlOf(m_helpFolder + target));
}

} // namespace Kx::App
