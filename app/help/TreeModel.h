#pragma once
// The help's table of contents as a flat list for the QML view: the visible
// entries, where opening a folder inserts its entries right after it and
// closing removes them (and closes every folder inside).
//
// The table is "Teluma.hhc" in the help folder: a "toc" element of nested
// "item" elements, each with a "name" and, for a page, a "link" relative to
// the folder ("\" as separator). A link that leaves the folder, names no
// file or names a page that is not well-formed XHTML is dropped (logged):
// the entry stays, without a page.

#include "HelpTreeItem.h"

#include <QAbstractListModel>
#include <QUrl>

class QDomElement;

namespace Kx::App {

class TreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,  // 33
        LevelRole = Qt::UserRole + 3, // 35
        IsOpenedRole,                 // 36
        HasChildrenRole,              // 37
    };

    // `helpFolder` ends with "/": a resource folder (":/help/en/") or one
    // on disk.
    explicit TreeModel(const QString& helpFolder, QObject* parent = nullptr);
    ~TreeModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString link(int row) const;
    QString topicName(int row) const;
    bool isOpened(int row) const;
    QString helpFolder() const { return m_helpFolder; }

signals:
    void gotoLink(const QUrl& url);

public slots:
    void openItem(int row);
    void closeItem(int row);
    void linkClicked(int row);

private:
    void readItems(const QDomElement& first, int level, QList<HelpTreeItem*>& into);
    QString checkedLink(const QString& name, QString link) const;

    QString m_helpFolder;
    QList<HelpTreeItem*> m_roots;
    QList<HelpTreeItem*> m_visible;
};

} // namespace Kx::App
