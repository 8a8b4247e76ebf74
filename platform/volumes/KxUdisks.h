#pragma once
// Ejecting a drive through udisks2 on the D-Bus system bus (or another bus,
// for tests). Internal to the system volume back end.

#include <string>

namespace Kx::Platform {

enum class UdisksOutcome {
    Ejected,     // the file system was unmounted and the drive ejected
    Refused,     // udisks2 answered, and did not eject (busy, not allowed, no answer in time)
    Unavailable, // no bus, no udisks2, or it does not know the device: ask the kernel instead
};

// Unmounts the file system on the block device `name` (a kernel name such as
// "sdb1") and ejects the drive that holds it. Every call waits at most
// `timeoutMs`; busAddress "" is the system bus.
UdisksOutcome EjectThroughUdisks(const std::string& name, const std::string& busAddress, int timeoutMs);

} // namespace Kx::Platform
