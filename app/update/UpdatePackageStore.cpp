/*
 * Keeps one package file in a private folder and checks it again on demand. store(), check() and
 * remove() each begin with openFolder(), which vets the folder on an open descriptor, and then
 * name the file relative to that descriptor, so replacing the folder's path afterwards does not
 * redirect them. The folder path is the only state; no descriptor stays open between calls.
 */
#include "UpdatePackageStore.h"

#include "KxFolders.h"
#include "UpdateCrypto.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::App {

namespace {

// Sole owner of a descriptor, with -1 meaning none. It cannot be copied, as two owners would close
// the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

} // namespace

// packagePath() and openFolder() rely on the final slash; the latter cuts it off. An empty folder,
// which defaultFolder() returns when the home folder cannot be found, becomes "/", and
// openFolder() refuses that as too short.
UpdatePackageStore::UpdatePackageStore(QString folder) : m_folder(std::move(folder))
{
    if (!m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

QString UpdatePackageStore::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(base)) {
        std::string home;
        if (Kx::Failed(Kx::Platform::HomeFolder(&home)))
            return {};
        base = QFile::decodeName(Kx::Platform::WithTrailingSeparator(home).c_str()) + QStringLiteral(".cache");
    }
    return base + QStringLiteral("/Halvern/Tandrel/");
}

QString UpdatePackageStore::packagePath() const
{
    return m_folder + QLatin1String(kPackageFileName);
}

int UpdatePackageStore::openFolder(bool create) const
{
    if (m_folder.size() < 2 || !QDir::isAbsolutePath(m_folder))
        return -1;
    // Without its final "/": a trailing slash would make open() follow a
    // link there despite O_NOFOLLOW.
    const QByteArray path = QFile::encodeName(m_folder.chopped(1));
    if (create && Kx::Failed(Kx::Platform::CreateFolder(path.toStdString())))
        return -1;
    Fd dir(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0)
        return -1;
    // Anybody else who can enter the folder could swap the package between
    // its check and its start. A folder of ours that others may enter is
    // closed to them first: the folder is the application's cache folder,
    // which Qt (the QML disk cache, for one) also makes, with the umask's
    // usual 0755. From then on nobody else can reach what is inside.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return -1;
    // A mode of 0755 leaves 055 under the mask and is tightened. The second fstat is needed
    // because a file system may accept the chmod and still not apply it.
    if ((st.st_mode & 077) != 0
        && (::fchmod(dir.get(), 0700) != 0 || ::fstat(dir.get(), &st) != 0 || (st.st_mode & 077) != 0))
        return -1;
    return dir.release();
}

Kx::Result UpdatePackageStore::store(const QByteArray& data) const
{
    Fd dir(openFolder(true));
    if (dir.get() < 0)
        return Kx::EKX_FILE_OPENING_FAILED;
    // The old file has to go first, as O_EXCL fails on an existing name. unlinkat removes a link
    // itself, not what it points to.
    if (::unlinkat(dir.get(), kPackageFileName, 0) != 0 && errno != ENOENT)
        return Kx::EKX_FILE_OPENING_FAILED;
    Fd file(::openat(dir.get(), kPackageFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (file.get() < 0)
        return Kx::EKX_FILE_OPENING_FAILED;
    const char* at = data.constData();
    qsizetype left = data.size();
    // write() may take less than asked, so at and left move on by what was taken. After an error
    // left stays above 0, which marks the package incomplete.
    while (left > 0) {
        const ssize_t n = ::write(file.get(), at, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        left -= n;
    }
    struct stat st {};
    const bool complete = left == 0 && ::fsync(file.get()) == 0 && ::fstat(file.get(), &st) == 0
                          && static_cast<quint64>(st.st_size) == static_cast<quint64>(data.size());
    // The close stands first in the condition so that it runs in either case, and its error counts
    // because some file systems report a failed write only then. release() keeps the destructor
    // from closing the number again.
    if (::close(file.release()) != 0 || !complete) {
        ::unlinkat(dir.get(), kPackageFileName, 0);
        return Kx::EKX_FILE_WRITING_FAILED;
    }
    return Kx::KX_OK;
}

Kx::Result UpdatePackageStore::check(quint64 size, const QByteArray& hexDigest) const
{
    Fd dir(openFolder(false));
    if (dir.get() < 0)
        return Kx::EKX_FILE_NOT_FOUND;
    Fd file(::openat(dir.get(), kPackageFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return Kx::EKX_FILE_NOT_FOUND;
    if (static_cast<quint64>(st.st_size) != size)
        return Kx::EKX_FILE_OPENING_FAILED;
    quint64 read = 0;
    const QByteArray digest = UpdateCrypto::sha256HexOfFile(file.get(), &read);
    // The empty test matters: a failed read would otherwise equal an empty hexDigest. The count in
    // read catches a file whose length changed after the fstat.
    if (digest.isEmpty() || read != size || digest != hexDigest.toUpper())
        return Kx::EKX_FILE_OPENING_FAILED;
    return Kx::KX_OK;
}

void UpdatePackageStore::remove() const
{
    Fd dir(openFolder(false));
    if (dir.get() >= 0)
        ::unlinkat(dir.get(), kPackageFileName, 0);
}

} // namespace Kx::App
