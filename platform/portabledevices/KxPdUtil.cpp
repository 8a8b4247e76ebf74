/*
 * Moves whole buffers through file descriptors, folds per-item results into one status, formats
 * hexadecimal ids and runs a thread that an eventfd can wake. The free functions share no state.
 * WakeableThread pairs its thread with the descriptor that Start creates and Stop signals.
 */
#include "KxPdUtil.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::Platform::pd {

Status WriteFully(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write that takes nothing ends the loop as Other, since repeating it might never
        // finish.
        if (w <= 0)
            return w < 0 && errno == ENOSPC ? Status::DiskFull : Status::Other;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return Status::Ok;
}

Status ReadWholeFile(int dirFd, const std::string& name, size_t cap, std::string* out)
{
    out->clear();
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Status::FileNotFound;
    struct stat st {};
    Status s = Status::Ok;
    // The type and size come from the open descriptor, so they describe the very file that is read
    // below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        s = Status::Other;
    else if (static_cast<uint64_t>(st.st_size) > cap)
        s = Status::InvalidData;
    char buffer[1 << 16];
    while (IsSuccess(s)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            s = Status::Other;
        if (n <= 0)
            break;
        if (out->size() + static_cast<size_t>(n) > cap)
            s = Status::InvalidData; // it grew while being read
        else
            out->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (IsFailure(s))
        out->clear();
    return s;
}

Status CombinedStatus(const std::vector<Status>& items)
{
    // An empty list counts no failure and gives Ok; one failure among three gives False.
    const auto failed = static_cast<size_t>(std::count_if(items.begin(), items.end(), IsFailure));
    if (failed == 0)
        return Status::Ok;
    return failed < items.size() ? Status::False : items.front();
}

std::u16string HexId(char16_t prefix, uint64_t n)
{
    static const char16_t kDigits[] = u"0123456789abcdef";
    std::u16string hex;
    // The body runs at least once, so 0 gives "0"; for 0x1f, 'f' goes in first and '1' before it.
    do {
        hex.insert(hex.begin(), kDigits[n & 0xF]);
        n >>= 4;
    } while (n != 0);
    return prefix != 0 ? std::u16string(1, prefix) + hex : hex;
}

Status WakeableThread::Start(std::function<void(int wakeFd)> body)
{
    // A thread whose body has returned stays joinable, so a restart needs Stop first.
    if (m_thread.joinable())
        return Status::Unexpected;
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0)
        return Status::NoResources;
    m_thread = std::thread([body = std::move(body), wake = m_wake] { body(wake); });
    return Status::Ok;
}

bool WakeableThread::Stop()
{
    if (!m_thread.joinable())
        return true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one); // a full counter wakes as well
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach(); // from the body: it ends once it returns; the descriptor goes with the process
        return false;
    }
    m_thread.join();
    // Closed only after the join, because the body may poll the descriptor until it returns.
    close(m_wake);
    m_wake = -1;
    return true;
}

} // namespace Kx::Platform::pd
