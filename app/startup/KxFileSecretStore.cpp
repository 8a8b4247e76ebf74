/*
 * Keeps secrets in a private file and chooses the store the application uses: the secret service
 * backed by this file, or the file alone. Each file operation first reads the whole file into a
 * list of key and Base64 pairs. A store edits that list and replaces the file only when something
 * changed; a lookup just searches it. Nothing is cached between calls.
 */
#include "KxSecretStore.h"

#include "KxFolders.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::App {

namespace {

// Far above two credentials; a larger file is no file of ours.
constexpr qint64 kMaxFileSize = 64 * 1024;

using Entries = QList<QPair<QByteArray, QByteArray>>;  // key, Base64 of the secret

// Reads the entries of the file at `path`. A missing file holds none.
Kx::Result readEntries(const QString& path, Entries* entries)
{
    entries->clear();
    const QByteArray local = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
    // keeps it from hanging on a FIFO that has no writer.
    const int fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Kx::KX_OK : Kx::EKX_FILE_OPENING_FAILED;
    struct stat st {};
    // The checks use the open descriptor, not the path, so the file checked is the file read. The
    // mask 077 covers group and others: mode 0600 passes, 0640 is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0
        || st.st_size > kMaxFileSize) {
        ::close(fd);
        qWarning() << "KxFileSecretStore: refusing" << path << "(not a private regular file of this user)";
        return Kx::EKX_FILE_NO_PERMISSION;
    }
    QByteArray data(static_cast<qsizetype>(st.st_size), '\0');
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    // Fewer bytes may have arrived than fstat reported; the zero filling behind them must not
    // reach the parser.
    data.truncate(got);
    for (const QByteArray& line : data.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        // Skips a line without a tab (-1) or with an empty key (0), including the empty piece
        // after the final newline. Such lines are gone after the next rewrite.
        if (tab <= 0)
            continue;
        entries->append({line.left(tab), line.mid(tab + 1)});
    }
    return Kx::KX_OK;
}

// A single write may take only part of the data, so the loop continues from the bytes already
// written and retries after a signal.
Kx::Result writeAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Kx::EKX_FILE_WRITING_FAILED;
        done += n;
    }
    return Kx::KX_OK;
}

// Replaces the file by one holding `entries`: a fresh 0600 file beside it,
// flushed, then renamed over it; on any failure the old file stays.
Kx::Result writeEntries(const QString& path, const Entries& entries)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (Kx::Failed(Kx::Platform::CreateFolder(QFile::encodeName(folder).toStdString())))
        return Kx::EKX_FILE_WRITING_FAILED;
    QByteArray data;
    // Base64 contains neither tab nor newline, so a value cannot break the line format. Keys are
    // written unescaped and must contain neither.
    for (const auto& [key, value] : entries)
        data += key + '\t' + value + '\n';
    // The temporary file shares the target's folder because rename replaces a file atomically only
    // within one file system.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return Kx::EKX_FILE_WRITING_FAILED;
    Kx::Result result = writeAll(fd, data);
    // The data must reach the disk before the rename; otherwise a crash could leave the real name
    // on an incomplete file.
    if (Kx::Succeeded(result) && ::fsync(fd) != 0)
        result = Kx::EKX_FILE_WRITING_FAILED;
    // The descriptor is closed even after an earlier failure, and that earlier failure stays the
    // result.
    if (::close(fd) != 0 && Kx::Succeeded(result))
        result = Kx::EKX_FILE_WRITING_FAILED;
    if (Kx::Succeeded(result) && ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
        result = Kx::EKX_FILE_WRITING_FAILED;
    if (Kx::Failed(result))
        ::unlink(temp.constData());
    return result;
}

} // namespace

KxSecretStore::~KxSecretStore() = default;

QString KxSecretStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Halvern/Tandrel.secrets");
}

// Only looks for an address or a socket and connects to nothing. True therefore does not promise a
// running secret service; that shows at each call of the store.
bool KxSecretStore::sessionBusAvailable()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // The per-user bus of a systemd session, found without the variable.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(runtime + QStringLiteral("/bus")).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

namespace {

// The secret service first; the private file while none is running.
class KxServiceOrFileSecretStore : public KxSecretStore {
public:
    KxServiceOrFileSecretStore(std::unique_ptr<KxSecretStore> service, const QString& filePath)
        : m_service(std::move(service)), m_file(filePath)
    {
    }

    Kx::Result store(const QString& key, const QString& secret) override
    {
        const Kx::Result stored = m_service->store(key, secret);
        // Only an unreachable service diverts to the file. A refusal, such as a locked collection,
        // goes back to the caller and leaves the file untouched.
        if (stored == Kx::EKX_NOT_AVAILABLE)
            return m_file.store(key, secret);
        if (Kx::Failed(stored))
            return stored;
        // The service has it now: no older copy stays behind in the file.
        return m_file.store(key, QString());
    }

    Kx::Result lookup(const QString& key, QString* secret) override
    {
        const Kx::Result found = m_service->lookup(key, secret);
        // A secret stored while no service ran is in the file alone, so "not found" needs this
        // second look too. Other failures are passed on, so that a refusal is not mistaken for a
        // missing secret.
        if (found == Kx::EKX_NOT_AVAILABLE || found == Kx::EKX_NOT_FOUND)
            return m_file.lookup(key, secret);
        return found;
    }

private:
    // Not null: createDefault builds this class only around a service it has obtained.
    std::unique_ptr<KxSecretStore> m_service;
    KxFileSecretStore m_file;
};

} // namespace

std::unique_ptr<KxSecretStore> KxSecretStore::createDefault(const QString& filePath)
{
    if (sessionBusAvailable()) {
        // A build without libsecret gets nullptr here and falls through to the file store.
        if (auto service = createLibsecretStore())
            return std::make_unique<KxServiceOrFileSecretStore>(std::move(service), filePath);
    }
    return std::make_unique<KxFileSecretStore>(filePath);
}

KxFileSecretStore::KxFileSecretStore(QString path) : m_path(std::move(path)) {}

Kx::Result KxFileSecretStore::store(const QString& key, const QString& secret)
{
    Entries entries;
    const Kx::Result read = readEntries(m_path, &entries);
    // Stops on an unreadable or refused file; going on with an empty list would replace it and
    // lose the other keys.
    if (Kx::Failed(read))
        return read;
    const QByteArray name = key.toUtf8();
    const QByteArray value = secret.toUtf8().toBase64();
    bool found = false;
    bool changed = false;
    // The index advances only past an entry that stays, because removeAt moves the next entry into
    // the same position.
    for (qsizetype i = 0; i < entries.size();) {
        if (entries[i].first != name) {
            ++i;
        } else if (secret.isEmpty() || found) {
            // Also removes duplicates: with keys a, b, a, storing a new value for a updates the
            // first and drops the last. An empty secret drops both.
            entries.removeAt(i);
            changed = true;
        } else {
            changed = changed || entries[i].second != value;
            entries[i].second = value;
            found = true;
            ++i;
        }
    }
    if (!found && !secret.isEmpty()) {
        entries.append({name, value});
        changed = true;
    }
    // Removing what is not there writes nothing (and makes no file).
    return changed ? writeEntries(m_path, entries) : Kx::KX_OK;
}

Kx::Result KxFileSecretStore::lookup(const QString& key, QString* secret)
{
    secret->clear();
    Entries entries;
    const Kx::Result read = readEntries(m_path, &entries);
    if (Kx::Failed(read))
        return read;
    const QByteArray name = key.toUtf8();
    for (const auto& [entryKey, value] : entries) {
        // The first match wins, which is also the entry that store keeps among duplicates.
        if (entryKey == name) {
            *secret = QString::fromUtf8(QByteArray::fromBase64(value));
            return Kx::KX_OK;
        }
    }
    return Kx::EKX_NOT_FOUND;
}

} // namespace Kx::App
