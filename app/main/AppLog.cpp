#include "AppLog.h"

#include "KxFolders.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Kx::App {

namespace {

struct LogState {
    QMutex mutex;
    QString fileName;
    QString path;
    int fd = -1;
};

LogState& state()
{
    static LogState s;
    return s;
}

// Opens the log in the private folder; the caller holds the mutex.
bool openLocked(LogState& s, bool truncate)
{
    int dirFd = -1;
    std::string folder;
    if (Kx::Platform::OpenPrivateTempFolder(&dirFd, &folder) != Kx::KX_OK)
        return false;
    const QByteArray name = QFile::encodeName(s.fileName);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (truncate ? O_TRUNC : O_APPEND);
    int fd;
    do {
        fd = ::openat(dirFd, name.constData(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    ::close(dirFd);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only a regular file of ours is written, and nobody else may read it
    // even if an earlier run left it with wider rights.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return false;
    }
    s.fd = fd;
    s.path = QFile::decodeName(folder.c_str()) + QLatin1Char('/') + s.fileName;
    return true;
}

void writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a full disk drops the line; nobody is left to tell
        data += n;
        left -= n;
    }
}

QString body(QtMsgType type, const QString& text)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug: %1 ").arg(text);
    case QtInfoMsg:
        return QStringLiteral("Info: %1").arg(text);
    case QtWarningMsg:
        return QStringLiteral("Warning: %1").arg(text);
    case QtCriticalMsg:
        return QStringLiteral("Critical: %1").arg(text);
    case QtFatalMsg:
        return QStringLiteral("Fatal: %1").arg(text);
    }
    return text;
}

// One message is one line: a line break or other control character in a
// message (a phone's name, a forwarded argument) is written escaped, so it
// can neither forge a line of its own nor drive the terminal that shows the
// file.
QString oneLine(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            out += QLatin1String("\\n");
        else if (u == u'\r')
            out += QLatin1String("\\r");
        else if ((u < 0x20 && u != u'\t') || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(static_cast<unsigned>(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

namespace AppLog {

bool enabledBy(const QString& settingValue)
{
    return settingValue == QLatin1String("true");
}

bool installFileLog(const QString& version)
{
    LogState& s = state();
    bool open;
    {
        const QMutexLocker lock(&s.mutex);
        if (s.fd >= 0) {
            ::close(s.fd);
            s.fd = -1;
        }
        s.fileName = QString::fromLatin1(kFileNamePattern).arg(version);
        open = openLocked(s, true);
    }
    qInstallMessageHandler(fileLogHandler);
    return open;
}

void installSilentLog()
{
    qInstallMessageHandler(silentLogHandler);
}

QString filePath()
{
    LogState& s = state();
    const QMutexLocker lock(&s.mutex);
    return s.path;
}

void closeFile()
{
    LogState& s = state();
    const QMutexLocker lock(&s.mutex);
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
}

} // namespace AppLog

void fileLogHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QString thread = QThread::currentThread() ? QThread::currentThread()->objectName() : QString();
    if (thread.isEmpty())
        thread = QStringLiteral("Thread: %1").arg(static_cast<long>(::syscall(SYS_gettid)));
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
                         + QLatin1String(" -- ") + thread + QLatin1String(" -- ") + body(type, oneLine(text))
                         + QLatin1Char('\n');
    LogState& s = state();
    {
        const QMutexLocker lock(&s.mutex);
        if (s.fd < 0 && !s.fileName.isEmpty())
            openLocked(s, false);
        if (s.fd >= 0)
            writeAll(s.fd, line.toUtf8());
    }
    if (type == QtFatalMsg)
        std::abort();
}

void silentLogHandler(QtMsgType type, const QMessageLogContext&, const QString&)
{
    // Even a silent run ends on a fatal message, as Qt's own handler would.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace Kx::App
