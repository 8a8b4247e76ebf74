#pragma once
// The dialogs of folder browsing, behind a seam so that tests can script
// the user's answers: a folder chooser that offers directories only and
// never lets the file-system root be chosen, and the OK/Cancel question
// asked when a chosen folder cannot be used. Both run modally (a nested
// event loop); close() ends whichever is open as if the user had cancelled.

#include <QPointer>
#include <QString>

#include <optional>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace Kx::App {

class FolderDialog {
public:
    virtual ~FolderDialog() = default;

    // The chosen folder; nothing when the user cancelled or the dialog was
    // closed.
    virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& initialPath) = 0;
    // True when the user answered OK (try again), false for Cancel or a
    // closed box.
    virtual bool askRetry(QWidget* parent, const QString& title, const QString& text) = 0;
    // Ends the open dialog or question, if any.
    virtual void close() = 0;

    // "/", what cleans to it, and a link that leads to it.
    static bool isFileSystemRoot(const QString& path);
};

// The real dialogs: Qt's own folder dialog (not the platform's, so that
// the root can be refused) and a message box.
class QtFolderDialog : public FolderDialog {
public:
    std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& initialPath) override;
    bool askRetry(QWidget* parent, const QString& title, const QString& text) override;
    void close() override;

private:
    QPointer<QFileDialog> m_dialog;
    QPointer<QMessageBox> m_box;
};

} // namespace Kx::App
