#include "KxFileAnswer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace Kx;

namespace {

// The stand-in: read-only zeros, reserved once and never touched unless a
// fault elsewhere reads them.
const uint8_t* StandIn()
{
    static const uint8_t* const region = [] {
        void* at = mmap(nullptr, CKxFileAnswer::kMaxBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return at == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(at);
    }();
    return region;
}

// A pipe this large moves a chunk of the file in few calls.
constexpr int kPipeBytes = 1 << 20;

// A splice into a socket whose peer has gone raises SIGPIPE (it has no
// MSG_NOSIGNAL), which would end the process: while one lives, the thread
// holds the signal back, and a SIGPIPE raised meanwhile is taken off it
// before the thread lets signals through again.
class NoSigPipe {
public:
    NoSigPipe()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        // One already pending for other reasons is left alone.
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        m_blocked = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    }
    ~NoSigPipe()
    {
        if (!m_blocked)
            return;
        if (!m_wasPending) {
            const timespec none{0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    NoSigPipe(const NoSigPipe&) = delete;
    NoSigPipe& operator=(const NoSigPipe&) = delete;

private:
    sigset_t m_pipe{};
    sigset_t m_old{};
    bool m_wasPending = false;
    bool m_blocked = false;
};

} // namespace

CKxFileAnswer::~CKxFileAnswer()
{
    ClosePipe();
}

bool CKxFileAnswer::InStandIn(const uint8_t* at)
{
    const uint8_t* base = StandIn();
    return base && at >= base && at < base + kMaxBytes;
}

const uint8_t* CKxFileAnswer::Take(int fd, int64_t offset, uint32_t len, std::shared_ptr<const void> keeper)
{
    const uint8_t* base = StandIn();
    if (m_len != 0 || !base || fd < 0 || offset < 0 || len == 0 || len > kMaxBytes)
        return nullptr;
    m_at = base;
    m_len = len;
    m_fd = fd;
    m_offset = offset;
    m_keeper = std::move(keeper);
    m_taken = 0;
    m_inPipe = 0;
    return m_at;
}

void CKxFileAnswer::Clear()
{
    // Bytes left in the pipe belong to no answer any more.
    if (m_inPipe != 0)
        ClosePipe();
    m_at = nullptr;
    m_len = 0;
    m_fd = -1;
    m_keeper.reset();
    m_taken = 0;
    m_inPipe = 0;
}

bool CKxFileAnswer::OpenPipe()
{
    if (m_pipe[0] >= 0)
        return true;
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return false;
    }
    // A smaller pipe only means more calls.
    (void)fcntl(m_pipe[1], F_SETPIPE_SZ, kPipeBytes);
    return true;
}

void CKxFileAnswer::ClosePipe()
{
    for (int& end : m_pipe) {
        if (end >= 0)
            close(end);
        end = -1;
    }
}

Result CKxFileAnswer::Send(int socket, uint32_t waitMs, Platform::CancelEvent* cancel, size_t* sent)
{
    *sent = 0;
    if (m_len == 0 || !OpenPipe())
        return Kx::EKX_FAILED;
    const NoSigPipe quiet;
    while (m_taken < m_len || m_inPipe != 0) {
        if (m_inPipe == 0) {
            loff_t from = m_offset + static_cast<loff_t>(m_taken);
            const ssize_t n = splice(m_fd, &from, m_pipe[1], nullptr, m_len - m_taken, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0 && errno == EINTR)
                continue;
            // The end of the file before the registered end (it was cut
            // short), or a file that cannot be spliced from.
            if (n <= 0)
                return Kx::EKX_FAILED;
            m_taken += static_cast<uint64_t>(n);
            m_inPipe = static_cast<size_t>(n);
        }
        const unsigned more = m_taken < m_len ? SPLICE_F_MORE : 0;
        const ssize_t n = splice(m_pipe[0], nullptr, socket, nullptr, m_inPipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK | more);
        if (n > 0) {
            m_inPipe -= static_cast<size_t>(n);
            *sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return Kx::EKX_FAILED;
        // A cancel is answered as such: the caller takes what is unsent.
        const Result waited = Platform::WaitReady(socket, POLLOUT, waitMs, cancel);
        if (Failed(waited))
            return waited;
    }
    return Kx::KX_OK;
}

Result CKxFileAnswer::RestTo(std::vector<uint8_t>* out)
{
    if (m_len == 0)
        return Kx::EKX_FAILED;
    const size_t at = out->size();
    out->resize(at + m_inPipe + (m_len - m_taken));
    uint8_t* to = out->data() + at;
    // First what the pipe holds, then what the file still has.
    while (m_inPipe != 0) {
        const ssize_t n = read(m_pipe[0], to, m_inPipe);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Kx::EKX_FAILED;
        to += n;
        m_inPipe -= static_cast<size_t>(n);
    }
    while (m_taken < m_len) {
        const ssize_t n = pread(m_fd, to, m_len - m_taken, static_cast<off_t>(m_offset + static_cast<int64_t>(m_taken)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Kx::EKX_FAILED;
        to += n;
        m_taken += static_cast<uint64_t>(n);
    }
    return Kx::KX_OK;
}
