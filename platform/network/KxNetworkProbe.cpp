/*
 * Answers which kinds of working network interface the computer has. A question to
 * ActiveNetworkLinks goes to the probe set in the process, else to the override file, else to a
 * fresh scan of the system's interfaces; the first of these with an answer decides. The probe
 * classes supply only the interface list, and Links() reduces it to two flags through IsActive.
 * The one shared state is the probe pointer, guarded by a mutex.
 */
#include "KxNetworkProbe.h"

#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::Network {

namespace {

std::mutex g_probeLock;
std::shared_ptr<const NetworkProbe> g_probe;

// What the override file says: -1 ask the system, 0 none, 1 up. Only a
// plain file is read: a pipe or a device named there could block the
// asking thread or do something on open, and the file can only ever force
// one of the two answers.
int FileOverride()
{
    const char* path = std::getenv(kProbeFileEnv);
    if (!path || !*path)
        return -1;
    // The type is checked before the open, since opening a device can already have an effect.
    struct stat before {};
    if (::stat(path, &before) != 0 || !S_ISREG(before.st_mode))
        return -1;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    char buffer[64];
    struct stat opened {};
    ssize_t n = -1;
    // The name may have come to mean another file since the stat, so the opened descriptor is
    // checked again before it is read.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
        n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return -1;
    // Trimming lets a file written with a line end count: "up\n" gives 1.
    const QByteArray text = QByteArray(buffer, static_cast<int>(n)).trimmed();
    if (text == "none")
        return 0;
    if (text == "up")
        return 1;
    return -1;
}

} // namespace

bool IsActive(const InterfaceInfo& info)
{
    return info.up && !info.loopback && !info.addresses.empty();
}

bool NetworkProbe::HasActiveInterface() const
{
    return Links().any();
}

ActiveLinks NetworkProbe::Links() const
{
    ActiveLinks links;
    for (const InterfaceInfo& info : Interfaces()) {
        if (!IsActive(info))
            continue;
        if (info.modem)
            links.modem = true;
        else
            links.lan = true;
    }
    return links;
}

std::vector<InterfaceInfo> SystemNetworkProbe::Interfaces() const
{
    std::vector<InterfaceInfo> out;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    out.reserve(static_cast<size_t>(all.size()));
    for (const QNetworkInterface& iface : all) {
        InterfaceInfo info;
        info.name = iface.name().toStdString();
        info.up = iface.flags().testFlag(QNetworkInterface::IsUp);
        info.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
        const QNetworkInterface::InterfaceType type = iface.type();
        info.modem = type == QNetworkInterface::Ppp || type == QNetworkInterface::Phonet
                     || type == QNetworkInterface::Slip;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            // The scope is dropped to leave the bare address: fe80::1%eth0 becomes fe80::1.
            QHostAddress ip = entry.ip();
            ip.setScopeId(QString());
            info.addresses.push_back(ip.toString().toStdString());
        }
        out.push_back(std::move(info));
    }
    return out;
}

ActiveLinks ActiveNetworkLinks()
{
    std::shared_ptr<const NetworkProbe> probe;
    {
        // Only the pointer is copied under the lock. The copy keeps the probe alive while it is
        // asked, and a slow scan does not hold up other callers.
        std::lock_guard<std::mutex> hold(g_probeLock);
        probe = g_probe;
    }
    if (probe)
        return probe->Links();
    const int forced = FileOverride();
    // 0 gives no link at all and 1 a local network; -1 goes on to the system.
    if (forced >= 0)
        return ActiveLinks{forced == 1, false};
    return SystemNetworkProbe().Links();
}

bool HasActiveNetworkInterface()
{
    return ActiveNetworkLinks().any();
}

void SetNetworkProbe(std::shared_ptr<const NetworkProbe> probe)
{
    std::lock_guard<std::mutex> hold(g_probeLock);
    g_probe = std::move(probe);
}

} // namespace Kx::Network
