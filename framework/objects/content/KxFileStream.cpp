#include "KxFileStream.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::Content {

namespace {

// A 64-bit random number in base 36, drawn again until it has at least
// eight characters and a decimal digit: the clean-up of an earlier run's
// work files takes only such suffixes for ours, as a suffix of letters only
// may be a word in a name of the user's (".notes.kx-settings").
QString WorkFileSuffix()
{
    for (;;) {
        QString suffix = QString::number(QRandomGenerator::system()->generate64(), 36);
        if (suffix.size() >= 8 && std::any_of(suffix.cbegin(), suffix.cend(), [](QChar c) { return c.isDigit(); }))
            return suffix;
    }
}

} // namespace

Result OpenReplacement(QFile& device, const QString& target, QString* temp)
{
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const QString name = info.fileName();
    if (name.isEmpty())
        return Kx::EKX_FILE_OPENING_FAILED;
    const QByteArray targetBytes = QFile::encodeName(target);
    struct stat st {};
    const bool exists = stat(targetBytes.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return Kx::EKX_FILE_OPENING_FAILED;
    // A hidden name with an unguessable suffix, made exclusively (never an
    // existing file or link), so nobody can prepare it in a shared folder.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = folder + QStringLiteral("/.") + name + QStringLiteral(".kx-") + WorkFileSuffix();
        device.setFileName(candidate);
        if (device.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (exists && fchmod(device.handle(), st.st_mode & 07777) != 0) {
                device.close();
                QFile::remove(candidate);
                return Kx::EKX_FILE_OPENING_FAILED;
            }
            *temp = candidate;
            return Kx::KX_OK;
        }
        if (device.error() != QFileDevice::OpenError || QFile::exists(candidate) == false)
            break;
    }
    device.setFileName(QString());
    return Kx::EKX_FILE_OPENING_FAILED;
}

void SyncFolderOf(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

FileIdentity IdentityOf(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

void RemoveIfStillNamed(const QString& path, const FileIdentity& open)
{
    const QByteArray bytes = QFile::encodeName(path);
    struct stat st {};
    if (!open.known || ::lstat(bytes.constData(), &st) != 0)
        return;
    if (static_cast<uint64_t>(st.st_dev) == open.device && static_cast<uint64_t>(st.st_ino) == open.inode)
        (void)::unlink(bytes.constData()); // nothing to answer on a close; a file left behind is only litter
}

Result SyncFileAndFolder(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    // Non-blocking: a name that now stands for a pipe must not hang here.
    const int fd = ::open(bytes.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Kx::EKX_FILE_OPENING_FAILED;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool synced = regular && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        return Kx::EKX_FILE_WRITING_FAILED;
    SyncFolderOf(path);
    return Kx::KX_OK;
}

Result PublishReplacement(QFile& device, const QString& temp, const QString& target, Durability durability)
{
    if (!device.flush())
        return Kx::EKX_FILE_WRITING_FAILED;
    const QByteArray tempBytes = QFile::encodeName(temp);
    const QByteArray targetBytes = QFile::encodeName(target);
    if (durability == Durability::WhenReplacing) {
        // Taking a free name loses nothing if the machine stops before the
        // bytes reach the disk. Only a name that is still free is taken
        // this way, checked by the rename itself.
        if (::renameat2(AT_FDCWD, tempBytes.constData(), AT_FDCWD, targetBytes.constData(), RENAME_NOREPLACE) == 0)
            return Kx::KX_OK;
        // EEXIST: something is replaced. A file system without the
        // no-replace rename (EINVAL, ENOSYS) gets the careful way too.
        if (errno != EEXIST && errno != EINVAL && errno != ENOSYS)
            return Kx::EKX_FILE_WRITING_FAILED;
    }
    // The new bytes reach the disk before the name moves over to them: a
    // crash after the rename must find the new content, never an empty or
    // half-written file under the old name.
    if (::fsync(device.handle()) != 0)
        return Kx::EKX_FILE_WRITING_FAILED;
    if (std::rename(tempBytes.constData(), targetBytes.constData()) != 0)
        return Kx::EKX_FILE_WRITING_FAILED;
    SyncFolderOf(target);
    return Kx::KX_OK;
}

} // namespace Kx::Content
