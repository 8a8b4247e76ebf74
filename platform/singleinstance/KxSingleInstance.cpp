/*
 * Keeps one copy of a program per user by means of a lock file, and passes the arguments of later
 * copies to the one that holds it. IsRunning takes the lock first and only then removes an old
 * socket file and listens. SendMessage connects to that socket, writes a length and a payload and
 * waits for a one-byte answer; OnNewConnection gathers the bytes on the other side and emits
 * MessageReceived. The receiving side is driven by Qt signals, so its thread needs a running event
 * loop.
 */
#include "KxSingleInstance.h"

#include "KxFolders.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Name and hash both come from the program's path, so the QCoreApplication object must exist
// before an instance is built without an id. The hash part is the first 16 of 64 hex digits.
QString DefaultId()
{
    const QString path = QCoreApplication::applicationFilePath();
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    QString name = QFileInfo(path).fileName();
    if (name.isEmpty())
        name = QStringLiteral("app");
    return name + QLatin1Char('-') + QString::fromLatin1(hash);
}

// Only ASCII letters, digits and "-_." stay: the id names files.
QString CleanId(const QString& id)
{
    QString out;
    for (QChar c : id) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                        u == '_' || u == '.';
        out += ok ? c : QLatin1Char('_');
    }
    // A slash is "_" by now, so the id cannot lead out of its folder. The "x" keeps it from being
    // empty or starting with a dot: ".conf" gives "x.conf".
    if (out.isEmpty() || out.startsWith(QLatin1Char('.')))
        out.prepend(QLatin1Char('x'));
    return out.left(64);
}

// The kernel says who is at the other end, so nothing the peer sends decides this. The receiver
// asks before reading and the sender before writing; a failed query counts as another user.
bool PeerIsUs(qintptr fd)
{
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    return cred.uid == ::geteuid();
}

} // namespace

KxSingleInstance::KxSingleInstance(const QString& id, QObject* parent)
    : QObject(parent), m_id(CleanId(id.isEmpty() ? DefaultId() : id))
{
}

KxSingleInstance::~KxSingleInstance() = default;

bool KxSingleInstance::Paths(QString* lockPath, QString* socketPath) const
{
    std::string folder;
    if (Kx::Platform::PrivateTempFolder(&folder) != Kx::KX_OK)
        return false;
    // Nothing is put between folder and id, so the folder string has to end in a slash for the
    // files to land inside it.
    const QString base = QString::fromStdString(folder) + m_id;
    *lockPath = base + QStringLiteral(".lock");
    *socketPath = base + QStringLiteral(".sock");
    return true;
}

bool KxSingleInstance::IsRunning()
{
    // A settled answer is kept. Without this, a first copy asking again would find its own lock
    // taken and report another copy. An unusable folder leaves the state at 0, so the next call
    // tries again.
    if (m_state != 0)
        return m_state == 2;
    QString lockPath, socketPath;
    if (!Paths(&lockPath, &socketPath))
        return true;
    auto lock = std::make_unique<QLockFile>(lockPath);
    // Never stale by age: only a holder that is gone gives the lock up.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        m_state = 2;
        return true;
    }
    m_lock = std::move(lock);
    m_state = 1;
    // QLockFile makes its file after the umask; ours are the user's alone.
    // The folder is private already, so a failure exposes nothing.
    QFile::setPermissions(lockPath, kOwnerOnly);
    // We hold the lock, so a socket file left here is a dead copy's.
    QLocalServer::removeServer(socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &KxSingleInstance::OnNewConnection);
    // Without a server the copy still runs; it only hears no messages.
    if (m_server->listen(socketPath))
        QFile::setPermissions(socketPath, kOwnerOnly);
    return false;
}

void KxSingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsUs(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guard(socket);
        // A message may arrive in several pieces; each connection collects its own across calls of
        // the handler.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, guard, buffer] {
            if (!guard)
                return;
            buffer->append(guard->readAll());
            if (buffer->size() < 4)
                return;
            const quint32 size = qFromLittleEndian<quint32>(buffer->constData());
            // Checked before the sum below, so 4 + size cannot wrap.
            if (size > kMaxMessageBytes) {
                guard->abort();
                return;
            }
            if (static_cast<quint32>(buffer->size()) < 4 + size)
                return;
            QByteArray payload = buffer->mid(4, static_cast<qsizetype>(size));
            QDataStream in(payload);
            in.setVersion(QDataStream::Qt_6_4);
            QStringList arguments;
            in >> arguments;
            const bool ok = in.status() == QDataStream::Ok && in.atEnd();
            guard->write("\1", 1); // acknowledged; the sender may go
            guard->flush();
            guard->disconnectFromServer();
            if (ok)
                emit MessageReceived(arguments);
        });
    }
}

bool KxSingleInstance::SendMessage(const QStringList& arguments, int timeoutMs)
{
    QString lockPath, socketPath;
    if (!Paths(&lockPath, &socketPath))
        return false;
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << arguments;
    }
    if (static_cast<quint32>(payload.size()) > kMaxMessageBytes)
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs) || !PeerIsUs(socket.socketDescriptor()))
        return false;
    char size[4];
    // The order is fixed to match the reader: 300 bytes go out as 2C 01 00 00, and the receiver
    // waits for 304 in all.
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), size);
    socket.write(size, 4);
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    return socket.waitForReadyRead(timeoutMs) && socket.read(1) == QByteArray("\1", 1);
}
