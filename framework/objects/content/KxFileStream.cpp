#include "KxFileStream.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::Content {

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
        const QString candidate = folder + QStringLiteral("/.") + name + QStringLiteral(".kx-") +
                                  QString::number(QRandomGenerator::system()->generate64(), 36);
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

Result PublishReplacement(QFile& device, const QString& temp, const QString& target)
{
    // The new bytes reach the disk before the name moves over to them: a
    // crash after the rename must find the new content, never an empty or
    // half-written file under the old name.
    if (!device.flush() || ::fsync(device.handle()) != 0)
        return Kx::EKX_FILE_WRITING_FAILED;
    const QByteArray targetBytes = QFile::encodeName(target);
    if (std::rename(QFile::encodeName(temp).constData(), targetBytes.constData()) != 0)
        return Kx::EKX_FILE_WRITING_FAILED;
    // The rename itself is made lasting through the folder. The content is
    // in place by now, so a folder that cannot be synced (some file systems
    // refuse it) does not turn the finished write into a failure.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return Kx::KX_OK;
}

} // namespace Kx::Content
