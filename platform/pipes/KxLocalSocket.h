#pragma once
// Local stream sockets that stand in for the named pipes between a client and
// the engine.
//
// An end point's pipe "Cmd_<id>" or "Ntf_<id>" is an AF_UNIX SOCK_STREAM
// socket (mode 0600) in the user's private folder, PrivateTempFolder of
// KxFolders.h:
//   $XDG_RUNTIME_DIR/kestrix/<name>
//   ${TMPDIR:-/tmp}/kestrix-<uid>/<name>   when that one is not usable
// That folder is 0700 and a real folder (not a link) owned by the effective
// user; anything else is refused rather than repaired.
//
// Only the same user talks to the engine: every accepted and every connected
// socket has its peer's uid (SO_PEERCRED) compared with ours, and a peer of
// another uid is dropped at once.
//
// Every descriptor is close-on-exec, every send uses MSG_NOSIGNAL (a peer
// that went away gives an error, never SIGPIPE), and every wait is a poll()
// on the socket together with a cancel event (an eventfd), so that another
// thread can break off any blocked operation and a time-out never needs a
// signal.
//
// "All instances busy": a Windows named pipe serves one client per created
// instance and refuses a further client with a busy error until an instance
// is free again; the client then waits for a free instance. Here one
// listening socket with a backlog of kListenBacklog stands for the instances:
// a client's connect completes as soon as it is queued, and its first
// command waits in the socket buffer until the end point accepts the
// connection. An end point takes every connection at once and, when it
// already holds as many as it serves, refuses the new one with a marker its
// client reads as Kx::EKX_BUSY (KxPipe.h). Only when the backlog itself is full
// does a connect fail at once with EAGAIN, which maps to Kx::EKX_BUSY too.
// WaitForLocalEndPoint therefore only waits for the end point to exist: once
// it listens, a connection can queue.

#include "KxResult.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kx::Platform {

// Time-out value that waits without limit.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Connections a listening end point queues before a connect answers busy.
inline constexpr int kListenBacklog = 16;

// Longest pipe name (the "Cmd_"/"Ntf_" prefix and the end point's id).
inline constexpr size_t kMaxPipeNameLength = 64;

// Path of the socket for a pipe name such as u"Cmd_<id>". The name is one
// path component of ASCII letters, digits and "-_.{}" (not "." or ".."), at
// most kMaxPipeNameLength characters; anything else is Kx::EKX_INVALID_PARAMETER,
// so an id from outside can never point the socket elsewhere. The private
// folder is made and checked first: Kx::EKX_FAILED when it is not usable.
Result PipePath(std::u16string_view name, std::string* path);

// The uid a peer must have; our effective uid unless a test set another.
uid_t ExpectedPeerUid();
// Makes every later peer check expect `uid` (std::nullopt restores our own).
// For tests that need a peer of "another user".
void SetExpectedPeerUid(std::optional<uid_t> uid);

// A manual-reset event that wakes a poll(): set by any thread, observed and
// reset by the operation that sees it.
class CancelEvent {
public:
    CancelEvent() = default;
    ~CancelEvent() { Close(); }
    CancelEvent(const CancelEvent&) = delete;
    CancelEvent& operator=(const CancelEvent&) = delete;

    Result Create();
    void Close();
    bool IsValid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    void Set();
    // Resets the event; true when it was set.
    bool Reset();

private:
    int m_fd = -1;
};

// Waits until `fd` is ready for `events` (POLLIN / POLLOUT), the cancel
// event is set (then reset; Kx::EKX_CANCELLED), or `timeoutMs` passes
// (Kx::EKX_FAILED_TIMEOUT). kWaitForever waits without limit. A hang-up or error
// on fd counts as ready, so that the following call reports it.
Result WaitReady(int fd, short events, uint32_t timeoutMs, CancelEvent* cancel);

// One connected stream socket (move-only; closes on destruction).
class LocalSocket {
public:
    LocalSocket() = default;
    ~LocalSocket() { Close(); }
    LocalSocket(LocalSocket&& o) noexcept
        : m_fd(o.m_fd), m_waitFirst(o.m_waitFirst), m_peerEnded(o.m_peerEnded), m_blocks(o.m_blocks)
    {
        o.m_fd = -1;
    }
    LocalSocket& operator=(LocalSocket&& o) noexcept;
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    // Connects to the listening socket at `path`. A missing socket, a socket
    // nobody listens on and a peer of another uid give
    // Kx::EKX_CONNECTION_TO_SERVER_FAILED; a full backlog gives Kx::EKX_BUSY.
    Result Connect(const std::string& path);

    // A connected pair inside this process (tests, fuzzing).
    static Result Pair(LocalSocket* a, LocalSocket* b);

    // Sends all `len` bytes. Each wait for room may last `timeoutMs`.
    // A peer that has gone gives Kx::EKX_FAILED (no SIGPIPE). *sent, when
    // given, tells how many bytes left before a failure.
    Result SendAll(const void* src, size_t len, uint32_t timeoutMs, CancelEvent* cancel, size_t* sent = nullptr);
    // Receives between 1 and `len` bytes into dst (waits up to timeoutMs for
    // the first). The first receive after a send, or after a receive that
    // got less than it asked, waits before it reads: nothing can be there
    // yet. The peer's orderly close (a zero-byte read) is Kx::EKX_FAILED:
    // it ends the connection and never makes a caller spin.
    Result ReceiveSome(void* dst, size_t len, size_t* got, uint32_t timeoutMs, CancelEvent* cancel);

    // Receives between 1 and `len` bytes, asleep in the receive itself (no
    // poll before it) until some come: one system call for a wait that
    // ends in data. Only the peer (its bytes, its close, a reset) or
    // Shutdown, from any thread, ends the wait; there is no time-out or
    // cancel event. The descriptor is made to block for good (SetBlocking):
    // every other send and receive here still never waits. The end of the
    // stream is Kx::EKX_FAILED, as in ReceiveSome.
    Result ReceiveWaiting(void* dst, size_t len, size_t* got);
    // Whether the descriptor itself blocks. Sockets start not blocking; a
    // caller that gives the descriptor to a call without a no-wait flag of
    // its own (a splice into it) sets it back first.
    Result SetBlocking(bool blocks);

    // Sets the kernel's send and receive buffer sizes.
    void SetBufferSizes(int bytes);

    // True once the peer has closed its end (or the connection failed),
    // whatever data it sent before is still unread. Does not wait.
    bool PeerClosed() const;
    // True once a receive has found the end of the stream: the peer closed
    // its sending side in order, after everything it sent had been read
    // (as against a connection reset or any other failure).
    bool PeerEnded() const { return m_peerEnded; }

    // Stops both directions; the peer sees the connection closed. The
    // descriptor stays until Close.
    void Shutdown();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

private:
    explicit LocalSocket(int fd) : m_fd(fd) {}
    friend class LocalListener;
    // Takes one recv's answer: true with *r set when it ends the receive
    // (data, or the peer's end); false when errno says to wait or retry.
    bool TookReceived(ssize_t n, size_t len, size_t* got, Result* r);
    int m_fd = -1;
    bool m_waitFirst = false;
    bool m_peerEnded = false;
    bool m_blocks = false;
};

// A listening socket bound to a path in the socket folder.
class LocalListener {
public:
    LocalListener() = default;
    ~LocalListener() { Close(); }
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Binds and listens at `path` (mode 0600). A stale socket left by a
    // process that ended is replaced; a socket somebody still listens on is
    // not (Kx::EKX_ALREADY_EXIST), nor is any other kind of file.
    Result Listen(const std::string& path);

    // Accepts the next client of our uid; clients of another uid are closed
    // and the wait goes on. Kx::EKX_FAILED_TIMEOUT, Kx::EKX_CANCELLED as WaitReady.
    Result Accept(uint32_t timeoutMs, CancelEvent* cancel, LocalSocket* out);

    // Stops listening and removes the socket file, when it is still ours.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // The listening descriptor, for a caller that waits on it with others.
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_path;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

// Kx::KX_OK when a socket exists at `path`, Kx::EKX_FAILED_TIMEOUT when there is
// none. A listening end point queues connections (see above), so there is
// no free-instance wait: the answer comes at once.
Result WaitForLocalEndPoint(const std::string& path);

// Removes the sockets in the private folder whose names start with `prefix`
// and that nobody listens on any more (a connect is refused): what a process
// that was killed left behind. A socket that still answers, and anything
// that is not this user's socket, stays. *removed, when given, counts what
// went. Kx::EKX_FAILED when the folder cannot be read.
Result RemoveStaleSockets(std::string_view prefix, size_t* removed = nullptr);

} // namespace Kx::Platform
