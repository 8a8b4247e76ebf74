/*
 * Carries local connections between processes over Unix stream sockets, with timeouts and
 * cancellation. PipePath turns a name into a socket path, LocalListener binds it and accepts, and
 * LocalSocket connects, sends and receives. Descriptors are made non-blocking, and the timed calls
 * try the operation or wait in WaitReady, which polls the socket together with a CancelEvent;
 * ReceiveWaiting alone switches its socket to blocking. Both Connect and Accept compare the peer's
 * user with ExpectedPeerUid, a process-wide setting, before they hand out a connection.
 */
#include "KxLocalSocket.h"

#include "KxFolders.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Kx::Platform {

namespace {

// -1 means that no user was set. The 64-bit type keeps that mark apart from each 32-bit uid.
std::atomic<int64_t> g_expectedUid{-1};

// The kernel supplies these credentials, so the peer cannot choose them. A failed query counts as
// a wrong peer.
bool PeerIsExpected(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    return cred.uid == ExpectedPeerUid();
}

// Without a slash, "." or "..", a name cannot lead out of the folder it is appended to. The
// allowed characters are all ASCII, which is why PipePath may narrow them to char.
bool ValidPipeName(std::u16string_view name)
{
    if (name.empty() || name.size() > kMaxPipeNameLength || name == u"." || name == u"..")
        return false;
    for (char16_t c : name) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'-' || c == u'_' || c == u'.' || c == u'{' || c == u'}';
        if (!ok)
            return false;
    }
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un* addr)
{
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // One byte must stay free for the terminating zero, which the memset has already put there: a
    // field of 108 bytes takes a path of at most 107.
    if (path.empty() || path.size() >= sizeof(addr->sun_path))
        return false;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

using Clock = std::chrono::steady_clock;

// A non-blocking socket connected to path, or -1 with errno set (EINVAL for
// a path that does not fit an address).
int ConnectTo(const std::string& path)
{
    sockaddr_un addr;
    if (!FillAddress(path, &addr)) {
        errno = EINVAL;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // close may change errno, and the callers tell a full backlog from a refusal by it.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace

Result PipePath(std::u16string_view name, std::string* path)
{
    return Guard([&]() -> Result {
        if (!ValidPipeName(name))
            return Kx::EKX_INVALID_PARAMETER;
        std::string folder;
        const Result r = PrivateTempFolder(&folder);
        if (Failed(r))
            return r;
        // The name is appended with no separator, so the folder has to end in a slash.
        for (char16_t c : name)
            folder += static_cast<char>(c);
        // The same bound as in FillAddress, so a path handed out here fits a socket address.
        if (folder.size() >= sizeof(sockaddr_un::sun_path))
            return Kx::EKX_FOLDER_PATH_TOO_LONG;
        *path = std::move(folder);
        return Kx::KX_OK;
    });
}

uid_t ExpectedPeerUid()
{
    // Relaxed order is enough, as the value stands alone and no other data is published with it.
    const int64_t v = g_expectedUid.load(std::memory_order_relaxed);
    return v < 0 ? geteuid() : static_cast<uid_t>(v);
}

void SetExpectedPeerUid(std::optional<uid_t> uid)
{
    g_expectedUid.store(uid ? static_cast<int64_t>(*uid) : -1, std::memory_order_relaxed);
}

// ---- CancelEvent

Result CancelEvent::Create()
{
    Close();
    // Non-blocking, so that Reset on an event that is not set returns false instead of waiting for
    // a Set.
    m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_fd >= 0 ? Kx::KX_OK : Kx::EKX_FAILED;
}

void CancelEvent::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void CancelEvent::Set()
{
    if (m_fd < 0)
        return;
    // The count stays until it is read, so a Set that comes before the wait is not lost.
    const uint64_t one = 1;
    // A full counter (impossible in practice) still leaves the event set.
    [[maybe_unused]] ssize_t n = write(m_fd, &one, sizeof(one));
}

bool CancelEvent::Reset()
{
    if (m_fd < 0)
        return false;
    uint64_t value = 0;
    // One read takes the whole count: after three Sets the first Reset returns true and the second
    // false.
    return read(m_fd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

// ---- waiting

Result WaitReady(int fd, short events, uint32_t timeoutMs, CancelEvent* cancel)
{
    const bool forever = timeoutMs == kWaitForever;
    // Fixed once at entry, so a wait interrupted by signals goes on with the time left instead of
    // starting anew.
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancel ? cancel->Fd() : -1, POLLIN, 0}};
        int wait = -1;
        if (!forever) {
            // Rounded up, so that 0.4 ms left becomes a poll of 1 ms and not a busy loop of zero
            // waits up to the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // poll takes an int; a longer wait is cut to INT_MAX and the loop goes round again for
            // the rest.
            wait = left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
        }
        const int n = poll(fds, cancel && cancel->IsValid() ? 2 : 1, wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Kx::EKX_FAILED;
        }
        // Cancellation wins over a socket that is ready at the same moment. The event is reset
        // here, so one Set ends one wait and the next call starts afresh.
        if (n > 0 && (fds[1].revents & POLLIN)) {
            cancel->Reset();
            return Kx::EKX_CANCELLED;
        }
        // Errors and hang-ups count as ready too; the send or receive that follows then reports
        // them.
        if (n > 0 && fds[0].revents != 0)
            return Kx::KX_OK;
        if (fds[1].revents & (POLLERR | POLLNVAL))
            return Kx::EKX_FAILED;
        if (!forever && Clock::now() >= deadline)
            return Kx::EKX_FAILED_TIMEOUT;
    }
}

// ---- LocalSocket

LocalSocket& LocalSocket::operator=(LocalSocket&& o) noexcept
{
    if (this != &o) {
        // The descriptor held so far is closed first, and the source gives up its own below, so
        // each has one owner.
        Close();
        m_fd = o.m_fd;
        m_waitFirst = o.m_waitFirst;
        m_peerEnded = o.m_peerEnded;
        m_blocks = o.m_blocks;
        o.m_fd = -1;
    }
    return *this;
}

Result LocalSocket::Connect(const std::string& path)
{
    Close();
    const int fd = ConnectTo(path);
    // On a non-blocking Unix socket EAGAIN means that the listener's backlog is full: somebody is
    // there but busy. Listen relies on this difference.
    if (fd < 0)
        return errno == EAGAIN ? Kx::EKX_BUSY : Kx::EKX_CONNECTION_TO_SERVER_FAILED;
    // The listener's credentials are those of the process that bound it.
    if (!PeerIsExpected(fd)) {
        close(fd);
        return Kx::EKX_CONNECTION_TO_SERVER_FAILED;
    }
    // Stored only after the peer has passed, so a refused connection leaves the object closed.
    m_fd = fd;
    return Kx::KX_OK;
}

Result LocalSocket::Pair(LocalSocket* a, LocalSocket* b)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return Kx::EKX_FAILED;
    *a = LocalSocket(fds[0]);
    *b = LocalSocket(fds[1]);
    return Kx::KX_OK;
}

Result LocalSocket::SendAll(const void* src, size_t len, uint32_t timeoutMs, CancelEvent* cancel, size_t* sent)
{
    size_t ignored = 0;
    if (!sent)
        sent = &ignored;
    *sent = 0;
    if (m_fd < 0)
        return Kx::EKX_INVALID_HANDLE;
    const auto* p = static_cast<const uint8_t*>(src);
    while (len > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process. MSG_DONTWAIT keeps the timeout in force even after SetBlocking(true).
        const ssize_t n = send(m_fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            *sent += static_cast<size_t>(n);
            p += n;
            len -= static_cast<size_t>(n);
            // A part taken means the socket is full: another send now
            // would only fail, so wait for room first.
            if (len > 0) {
                // The timeout applies to each wait, not to the whole message: with 1000 ms, three
                // waits of 900 ms still succeed after 2700 ms.
                const Result r = WaitReady(m_fd, POLLOUT, timeoutMs, cancel);
                if (Failed(r))
                    return r;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Result r = WaitReady(m_fd, POLLOUT, timeoutMs, cancel);
            if (Failed(r))
                return r;
            continue;
        }
        return Kx::EKX_FAILED;
    }
    // The answer to what was just sent may not have arrived yet, so the next ReceiveSome waits
    // first and spares a read that would find nothing.
    m_waitFirst = true;
    return Kx::KX_OK;
}

Result LocalSocket::ReceiveSome(void* dst, size_t len, size_t* got, uint32_t timeoutMs, CancelEvent* cancel)
{
    // One successful call returns what is queued, which may be less than len; a caller that needs
    // a full message has to call again.
    if (m_fd < 0)
        return Kx::EKX_INVALID_HANDLE;
    *got = 0;
    if (len == 0)
        return Kx::KX_OK;
    // A read that may not wait and cannot be cancelled learns as much from
    // the read itself.
    if (m_waitFirst && (timeoutMs != 0 || cancel)) {
        const Result r = WaitReady(m_fd, POLLIN, timeoutMs, cancel);
        if (Failed(r))
            return r;
    }
    for (;;) {
        Result r = Kx::KX_OK;
        if (TookReceived(recv(m_fd, dst, len, MSG_DONTWAIT), len, got, &r))
            return r;
        // TookReceived returns false only for a negative result and makes no system call, so errno
        // is still that of recv.
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Kx::EKX_FAILED;
        r = WaitReady(m_fd, POLLIN, timeoutMs, cancel);
        if (Failed(r))
            return r;
    }
}

bool LocalSocket::TookReceived(ssize_t n, size_t len, size_t* got, Result* r)
{
    if (n > 0) {
        *got = static_cast<size_t>(n);
        // Less than asked means nothing more was queued: the next receive
        // of a long message waits before it reads.
        m_waitFirst = static_cast<size_t>(n) < len;
        *r = Kx::KX_OK;
        return true;
    }
    // Both callers return early for a length of 0, so a result of 0 here can only mean the end of
    // the stream.
    if (n == 0) {
        m_peerEnded = true;
        *r = Kx::EKX_FAILED; // the peer closed its end
        return true;
    }
    return false;
}

Result LocalSocket::ReceiveWaiting(void* dst, size_t len, size_t* got)
{
    // There is no timeout or cancel event here: the call ends with data, an error, or the end of
    // the stream, which Shutdown from another thread also brings about.
    if (m_fd < 0)
        return Kx::EKX_INVALID_HANDLE;
    *got = 0;
    if (len == 0)
        return Kx::KX_OK;
    // The switch is made at the first call and remembered, so later calls need no further system
    // call for it.
    if (!m_blocks && Failed(SetBlocking(true)))
        return Kx::EKX_FAILED;
    for (;;) {
        Result r = Kx::KX_OK;
        if (TookReceived(recv(m_fd, dst, len, 0), len, got, &r))
            return r;
        if (errno != EINTR)
            return Kx::EKX_FAILED;
    }
}

Result LocalSocket::SetBlocking(bool blocks)
{
    if (m_fd < 0)
        return Kx::EKX_INVALID_HANDLE;
    // m_blocks mirrors the descriptor's mode and starts false, which fits because the sockets here
    // are created or accepted non-blocking.
    if (blocks == m_blocks)
        return Kx::KX_OK;
    // The present flags are read first so that only O_NONBLOCK changes.
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags < 0 || fcntl(m_fd, F_SETFL, blocks ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) != 0)
        return Kx::EKX_FAILED;
    m_blocks = blocks;
    return Kx::KX_OK;
}

void LocalSocket::SetBufferSizes(int bytes)
{
    if (m_fd < 0)
        return;
    // The results are ignored: a refused size leaves the system's own and the socket still works.
    setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

bool LocalSocket::PeerClosed() const
{
    if (m_fd < 0)
        return true;
    // Asks without reading, so queued data stays in place; true can therefore come while there is
    // still something to receive.
    pollfd fd{m_fd, POLLRDHUP, 0};
    int n;
    do {
        n = poll(&fd, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void LocalSocket::Shutdown()
{
    // The descriptor stays open, so a thread waiting in a receive wakes up while the number cannot
    // yet be given to another file. Close releases it.
    if (m_fd >= 0)
        shutdown(m_fd, SHUT_RDWR);
}

void LocalSocket::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    // These belong to the old descriptor; a stale m_blocks would make SetBlocking skip the switch
    // on the next one.
    m_peerEnded = false;
    m_blocks = false;
}

// ---- LocalListener

Result LocalListener::Listen(const std::string& path)
{
    Close();
    sockaddr_un addr;
    if (!FillAddress(path, &addr))
        return Kx::EKX_INVALID_PARAMETER;

    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is not followed but refused as something
    // other than a socket.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
            return Kx::EKX_ALREADY_EXIST;
        // A socket that still answers belongs to a live end point.
        LocalSocket probe;
        const Result alive = probe.Connect(path);
        // A full backlog also proves a listener, so busy counts as alive.
        if (alive == Kx::KX_OK || alive == Kx::EKX_BUSY)
            return Kx::EKX_ALREADY_EXIST;
        // An entry that has vanished in the meantime is as good as removed.
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return Kx::EKX_FAILED;
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Kx::EKX_FAILED;
    // The folder is already private; the mode keeps the socket so even if
    // it were ever moved out of it.
    const mode_t old = umask(0177);
    const int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    // The mask holds for the whole process, so it is put back right after the bind and before any
    // return. With 0177 a socket of mode 0777 comes out as 0600.
    umask(old);
    if (rc != 0) {
        close(fd);
        return errno == EADDRINUSE ? Kx::EKX_ALREADY_EXIST : Kx::EKX_FAILED;
    }
    // From the bind on, the entry is this object's own, so a failure here removes it again.
    if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 || listen(fd, kListenBacklog) != 0) {
        close(fd);
        unlink(path.c_str());
        return Kx::EKX_FAILED;
    }
    m_fd = fd;
    m_path = path;
    // Device and inode identify the bound entry, so that Close can tell it from a later one of the
    // same name.
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return Kx::KX_OK;
}

Result LocalListener::Accept(uint32_t timeoutMs, CancelEvent* cancel, LocalSocket* out)
{
    if (m_fd < 0)
        return Kx::EKX_INVALID_HANDLE;
    const bool forever = timeoutMs == kWaitForever;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    for (;;) {
        // Accepting comes before waiting, so a connection already queued is taken even with a
        // timeout of 0.
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            if (PeerIsExpected(fd)) {
                *out = LocalSocket(fd);
                return Kx::KX_OK;
            }
            close(fd); // another user's process: refused, keep waiting
            continue;
        }
        // A peer that gave up before it was accepted is no failure of the listener.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Kx::EKX_FAILED;
        uint32_t wait = kWaitForever;
        if (!forever) {
            // Only the rest of the time is waited: with 500 ms and a peer refused after 200 ms,
            // the next wait is 300 ms.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left <= 0 ? 0 : static_cast<uint32_t>(left);
        }
        const Result r = WaitReady(m_fd, POLLIN, wait, cancel);
        if (Failed(r))
            return r;
    }
}

void LocalListener::Close()
{
    if (m_fd < 0)
        return;
    close(m_fd);
    m_fd = -1;
    // Remove the file only when it is still the socket we bound: a newer end
    // point of the same name may have replaced it.
    struct stat st {};
    if (lstat(m_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == m_dev && st.st_ino == m_ino)
        unlink(m_path.c_str());
    m_path.clear();
}

Result WaitForLocalEndPoint(const std::string& path)
{
    struct stat st {};
    // Looks once and returns without waiting. The socket entry is enough for success, whether or
    // not anybody listens on it.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return Kx::KX_OK;
    return Kx::EKX_FAILED_TIMEOUT;
}

namespace {

// True when a connect to the socket at path is refused: nobody listens.
bool NobodyListens(const std::string& path)
{
    const int fd = ConnectTo(path);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    // Only a plain refusal counts. A full backlog or another error returns false, so the entry
    // stays.
    return errno == ECONNREFUSED;
}

} // namespace

Result RemoveStaleSockets(std::string_view prefix, size_t* removed)
{
    return Guard([&]() -> Result {
        size_t count = 0;
        if (removed)
            *removed = 0;
        std::string folder;
        int dirFd = -1;
        const Result r = OpenPrivateTempFolder(&dirFd, &folder);
        if (Failed(r))
            return r;
        // On success the stream owns dirFd and closedir closes it; only on failure must it be
        // closed by hand.
        DIR* dir = fdopendir(dirFd);
        if (!dir) {
            close(dirFd);
            return Kx::EKX_FAILED;
        }
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name(entry->d_name);
            // Something has to follow the prefix: for "kx-", the entry "kx-1" is looked at and
            // "kx-" itself is skipped.
            if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
                continue;
            struct stat st {};
            // Links are not followed, and sockets of another user are left alone.
            if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
                st.st_uid != geteuid())
                continue;
            // connect needs the full path, while the removal goes through the opened folder. An
            // entry counts only when it was really removed.
            if (NobodyListens(folder + entry->d_name) && unlinkat(dirFd, entry->d_name, 0) == 0)
                ++count;
        }
        closedir(dir);
        if (removed)
            *removed = count;
        return Kx::KX_OK;
    });
}

} // namespace Kx::Platform
