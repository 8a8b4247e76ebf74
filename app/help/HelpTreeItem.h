#pragma once
// One entry of the help's table of contents: a page (with its link) or a
// folder of entries. The tree's owner (TreeModel) deletes the children.

#include <QList>
#include <QString>

namespace Kx::App {

struct HelpTreeItem {
    QString name;
    // Relative to the language's help folder, "/" as separator; empty for a
    // folder or a page that could not be shown.
    QString link;
    int level = 0;
    bool opened = false;
    QList<HelpTreeItem*> children;
};

} // namespace Kx::App
