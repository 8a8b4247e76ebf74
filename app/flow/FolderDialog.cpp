#include "FolderDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace Kx::App {

namespace {

// Qt's folder dialog that keeps itself open when OK is pressed on the
// root: a root folder is no place to sync media to or from.
class RootRefusingDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty() && FolderDialog::isFileSystemRoot(chosen.constFirst()))
            return;
        QFileDialog::accept();
    }
};

} // namespace

bool FolderDialog::isFileSystemRoot(const QString& path)
{
    // A link to the root leads to the root as well.
    return !path.isEmpty() && (QDir::cleanPath(path) == QLatin1String("/") ||
                               QFileInfo(path).canonicalFilePath() == QLatin1String("/"));
}

std::optional<QString> QtFolderDialog::chooseFolder(QWidget* parent, const QString& title, const QString& initialPath)
{
    RootRefusingDialog dialog(parent, title, initialPath);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    m_dialog = &dialog;
    const int answer = dialog.exec();
    m_dialog = nullptr;
    const QStringList chosen = dialog.selectedFiles();
    if (answer != QDialog::Accepted || chosen.isEmpty())
        return std::nullopt;
    return chosen.constFirst();
}

bool QtFolderDialog::askRetry(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Ok);
    m_box = &box;
    const int answer = box.exec();
    m_box = nullptr;
    return answer == QMessageBox::Ok;
}

void QtFolderDialog::close()
{
    if (m_dialog)
        m_dialog->reject();
    if (m_box)
        m_box->done(0);
}

} // namespace Kx::App
