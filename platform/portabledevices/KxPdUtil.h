#pragma once
// Small pieces both back ends use (internal).

#include "KxPortableDevices.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Kx::Platform::pd {

// Writes all n bytes (again after a short write): Ok, DiskFull or Other.
Status WriteFully(int fd, const void* data, size_t n);
// The whole of a regular file below dirFd (not through a link), of at most
// cap bytes: Ok, FileNotFound, InvalidData (too large) or Other.
Status ReadWholeFile(int dirFd, const std::string& name, size_t cap, std::string* out);

// One answer for a call over several items: Ok when every item succeeded,
// False when some did, the first item's failure when none did.
Status CombinedStatus(const std::vector<Status>& items);

// A prefix letter and a number in lower-case hexadecimal ("o1f").
std::u16string HexId(char16_t prefix, uint64_t n);

// The parts of a stream that reads an existing resource: it takes no data,
// and there is nothing to commit or drop.
class ReadOnlyStream : public Stream {
public:
    Status Write(const void*, size_t, size_t* written) override
    {
        *written = 0;
        return Status::AccessDenied;
    }
    Status Commit() override { return Status::Ok; }
    Status Revert() override { return Status::Ok; }
    Status SetSize(uint64_t) override { return Status::AccessDenied; }
};

// The thread of a notifier: it runs body(wakeFd) until body returns, and
// body returns as soon as wakeFd becomes readable (poll it with its own
// descriptors). Stop wakes it and joins it, so nothing the body calls runs
// after Stop returns, and answers true; called from the body itself it only
// wakes it and answers false (the body's descriptors must then stay open).
class WakeableThread {
public:
    ~WakeableThread() { Stop(); }
    Status Start(std::function<void(int wakeFd)> body);
    bool Stop();
    bool Running() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
    int m_wake = -1;
};

} // namespace Kx::Platform::pd
