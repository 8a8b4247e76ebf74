/*
 * Turns the user's folder settings into paths the libraries can work with, and tells whether an
 * entry lies below them. Raw values pass CleanZuneFolder first; AllZuneFolders then resolves the
 * usable ones to canonical paths, the form IsInsideZuneFolders compares against. No state is kept
 * here between calls.
 */
#include "KxZuneSettings.h"

#include "KxConfig.h"
#include "KxFolders.h"
#include "KxLogger.h"
#include "KxMediaFolders.h"
#include "KxZuneIds.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace Kx::Zune {

namespace {

constexpr char16_t kUninstallKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zune";

void Warn(const char* why, const QString& value)
{
    Logger().AppendText(why).AppendText(QFile::encodeName(value).constData());
}

} // namespace

Result IsZuneInstalled()
{
    bool exists = false;
    const Result r = Platform::KeyExists(Platform::ConfigScope::Machine, kUninstallKey, &exists);
    // A failed look-up counts as not installed, the same as a missing key.
    return Succeeded(r) && exists ? KX_OK : EKX_NOT_INITIALIZED;
}

// Judges the text and any link to the root, not whether the folder exists: a missing folder has no
// canonical path and still passes. The result keeps doubled or trailing slashes.
QString CleanZuneFolder(const QString& value)
{
    QString path = value;
    // Done before the checks, so that "\music\..\x" is split into parts and its ".." found.
    // "C:\Music" becomes "C:/Music" and fails the test for a leading slash.
    path.replace(u'\\', u'/');
    // An unset value is normal and leaves without the warning below.
    if (path.isEmpty())
        return {};
    bool usable = path.startsWith(u'/');
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"." || part == u"..")
            usable = false;
    }
    if (usable && path.count(u'/') == path.size())
        usable = false; // "/" alone, however many slashes
    for (const QChar c : std::as_const(path)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            usable = false; // a NUL would cut the path short where the system reads it
    }
    // A link to the root is the root: walking, copying into or deleting
    // below it is what the checks above keep out.
    if (usable && QFileInfo(path).canonicalFilePath() == u"/")
        usable = false;
    if (!usable) {
        Warn("Zune: folder setting not usable, ignored:", value);
        return {};
    }
    return path;
}

Result ZuneFolders(const Guid& type, QStringList* out)
{
    // The output is assigned last, so a failed reading leaves the caller's list as it was.
    return Guard([&]() -> Result {
        QStringList values;
        CheckResult(FileSystem::ZuneSettingFolders(type, &values));
        QStringList folders;
        for (const QString& value : std::as_const(values)) {
            const QString clean = CleanZuneFolder(value);
            if (!clean.isEmpty())
                folders << clean;
        }
        *out = std::move(folders);
        return KX_OK;
    });
}

Result ZuneFolder(const Guid& type, QString* out)
{
    // Any other type leaves the name null; no setting is then read, the value stays invalid and
    // the answer is "" with KX_OK.
    const char* name = type == kTypeAudio   ? "RipDirectory"
                       : type == kTypeImage ? "PhotoMediaFolder"
                       : type == kTypeVideo ? "VideoMediaFolder"
                                            : nullptr;
    return Guard([&]() -> Result {
        QVariant value;
        if (name)
            CheckResult(FileSystem::ZuneSetting(name, &value));
        // One text, never a list.
        *out = value.typeId() == QMetaType::QString ? CleanZuneFolder(value.toString()) : QString();
        return KX_OK;
    });
}

Result AllZuneFolders(QStringList* out)
{
    return Guard([&]() -> Result {
        QStringList all;
        for (const Guid& type : {kTypeAudio, kTypeImage, kTypeVideo}) {
            QStringList folders;
            QString own;
            CheckResult(ZuneFolders(type, &folders));
            CheckResult(ZuneFolder(type, &own));
            folders << own;
            for (const QString& folder : std::as_const(folders)) {
                // A folder that does not exist gives an empty canonical path and drops out. A link
                // and its target give the same path and so one entry.
                const QString canonical = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
                if (!canonical.isEmpty() && canonical != u"/" && !all.contains(canonical))
                    all << canonical;
            }
        }
        *out = std::move(all);
        return KX_OK;
    });
}

bool IsInsideZuneFolders(const QString& path, const QStringList& folders)
{
    const QFileInfo entry(path);
    const QString name = entry.fileName();
    if (!entry.isAbsolute() || name.isEmpty() || name == u"." || name == u"..")
        return false;
    // Only the parent folder is resolved, not the entry: a link inside a Zune folder counts where
    // it lies, not where it points. Once the parent folder itself is gone the answer is false.
    const QString parent = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (parent.isEmpty())
        return false;
    // The root already ends in a slash; adding another would give "//name", which matches no
    // folder.
    const QString canonical = parent == u"/" ? parent + name : parent + u'/' + name;
    for (const QString& folder : folders) {
        // The added slash keeps "/music/zune" from taking in "/music/zune2/a.mp3", and means a
        // folder does not lie inside itself.
        if (canonical.startsWith(folder + u'/'))
            return true;
    }
    return false;
}

} // namespace Kx::Zune
