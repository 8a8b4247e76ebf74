#pragma once
// "NativeFolderBrowser" of the folder rules: lets the user choose a folder
// to sync from (read access is enough) or to (write access needed), and
// refuses folders that are missing, not folders, or lack the access, with
// a message whose OK opens the chooser again. The file-system root cannot
// be chosen. closeDialog() (the flow going away) ends an open browse with
// an empty result.
//
// GUI thread only; browseForFolder blocks the QML call in a nested event
// loop while a dialog is open.

#include "FolderDialog.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace Kx::App {

class FolderBrowsingComponent : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString defaultMusicPath READ defaultMusicPath CONSTANT)
    Q_PROPERTY(QString defaultImagePath READ defaultImagePath CONSTANT)
    Q_PROPERTY(QString defaultVideoPath READ defaultVideoPath CONSTANT)
public:
    // The real dialogs unless `dialogs` is given.
    FolderBrowsingComponent(QWidget* dialogParent, QObject* parent, std::unique_ptr<FolderDialog> dialogs = nullptr);

    // The chosen folder, or "" when the user cancelled or the browse was
    // closed; the QML keeps its previous choice then.
    Q_INVOKABLE QString browseForFolder(QString initial, bool readOnly);
    // The text the rules show for a chosen folder.
    Q_INVOKABLE QString shortPathName(QString path);

    // The user's media folders, read afresh each time ("" when missing).
    QString defaultMusicPath() const;
    QString defaultImagePath() const;
    QString defaultVideoPath() const;

public slots:
    void closeDialog();

private:
    // True when the user wants to choose again; clears `path` when the
    // browse ends without a folder.
    bool validate(QString& path, bool readOnly);

    std::unique_ptr<FolderDialog> m_dialogs;
    QPointer<QWidget> m_dialogParent;
    QString m_initialPath;
    bool m_closing = false;
};

} // namespace Kx::App
