/*
 * Runs the choose, check and ask-again loop behind the folder rules. browseForFolder() shows the
 * chooser and hands the answer to validate(), which either passes the folder, ends the browse by
 * clearing the path, or asks for another round. Both dialogs run nested event loops, so
 * closeDialog() can arrive in the middle of either; m_closing carries that news back into the
 * loop.
 */
#include "FolderBrowsingComponent.h"

#include "EngineErrorMapper.h"
#include "KxAppUtilities.h"
#include "KxFolders.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>

namespace Kx::App {

namespace {

// Separate bits, because one folder can fail several tests at once.
enum Status { NotReadable = 1, NotWritable = 2, Missing = 4, NotADirectory = 8 };

} // namespace

FolderBrowsingComponent::FolderBrowsingComponent(QWidget* dialogParent, QObject* parent,
                                                 std::unique_ptr<FolderDialog> dialogs)
    : QObject(parent), m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<QtFolderDialog>()),
      m_dialogParent(dialogParent)
{
}

QString FolderBrowsingComponent::browseForFolder(QString initial, bool readOnly)
{
    const QString title = tr("Browse folders...");
    // A close before the browse belongs to an earlier one.
    m_closing = false;
    QString result;
    for (;;) {
        m_initialPath = initial;
        const std::optional<QString> chosen =
            m_dialogs->chooseFolder(QApplication::activeWindow(), title, m_initialPath);
        if (m_closing || !chosen)
            return QString();
        result = *chosen;
        // The chooser does not offer the root; should one come back anyway,
        // the user chooses again.
        if (FolderDialog::isFileSystemRoot(result)) {
            result.clear();
            continue;
        }
        // False means the loop is done, not that the folder is good: when the user gave up,
        // validate() has emptied result, and the empty string is what gets returned.
        if (!validate(result, readOnly))
            break;
        if (m_closing)
            return QString();
        result.clear();
    }
    return m_closing ? QString() : result;
}

bool FolderBrowsingComponent::validate(QString& path, bool readOnly)
{
    const QFileInfo info(path);
    int status = 0;
    if (!info.isReadable())
        status |= NotReadable;
    if (!readOnly && !info.isWritable())
        status |= NotWritable;
    if (!info.exists())
        status |= Missing;
    if (!info.isDir())
        status |= NotADirectory;
    if (status == 0)
        return false;

    // A missing folder fails all four tests when write access is needed, 1 + 2 + 4 + 8 = 15, so
    // Missing and NotADirectory are looked at first. A folder that merely cannot be written gives
    // 2 and gets the other text.
    const QString text = (status & (Missing | NotADirectory)) ? EngineErrorMapper::foldersAvailableText()
                                                              : EngineErrorMapper::foldersReadOnlyText();
    const bool again = m_dialogs->askRetry(m_dialogParent, path, text);
    // A close that came while the question was open outranks its answer. The flag is used up here,
    // so the emptied path is what tells browseForFolder() to return nothing.
    if (m_closing) {
        m_closing = false;
        path.clear();
        return false;
    }
    if (!again) {
        path.clear();
        return false;
    }
    return true;
}

void FolderBrowsingComponent::closeDialog()
{
    qDebug() << "FolderBrowsingComponent::closeDialog";
    // Set before the dialog is ended, so that the browse finds it when its nested loop returns.
    m_closing = true;
    m_dialogs->close();
}

QString FolderBrowsingComponent::shortPathName(QString path)
{
    // A folder deeper than the root reads by its name: "/Music" would read
    // as a folder at the root of the file system.
    const QString name = lastPathComponent(path);
    const QString parent = parentFolderPath(path);
    if (name.isEmpty() || parent.isEmpty() || parent == QLatin1String("/"))
        return folderDisplayName(path);
    return name;
}

QString FolderBrowsingComponent::defaultMusicPath() const
{
    return QString::fromStdString(Kx::Platform::UserMediaFolder(Kx::Platform::UserMedia::Music));
}

QString FolderBrowsingComponent::defaultImagePath() const
{
    return QString::fromStdString(Kx::Platform::UserMediaFolder(Kx::Platform::UserMedia::Pictures));
}

QString FolderBrowsingComponent::defaultVideoPath() const
{
    return QString::fromStdString(Kx::Platform::UserMediaFolder(Kx::Platform::UserMedia::Videos));
}

} // namespace Kx::App
