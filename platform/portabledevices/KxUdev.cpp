// udev: the MTP devices present, their USB strings, and a monitor thread
// that reports them coming and going.

#include "KxMtpBackend.h"

#include "KxPdUtil.h"
#include "KxString.h"

#include <cerrno>
#include <cstdlib>
#include <libudev.h>
#include <poll.h>
#include <set>
#include <unistd.h>

namespace Kx::Platform::pd {

namespace {

// Owns one udev context for the length of a call. The pointer is null when udev_new fails, so
// users test it before going on.
struct UdevRef {
    udev* u = udev_new();
    ~UdevRef()
    {
        if (u)
            udev_unref(u);
    }
};

// Turns libudev's null for a missing property into an empty string, so callers cannot tell missing
// from empty and need no null check.
std::string Property(udev_device* d, const char* name)
{
    const char* v = udev_device_get_property_value(d, name);
    return v ? v : "";
}

// Reads a sysfs file of the device itself, whereas Property reads what udev's rules and database
// have added. Null becomes empty here too.
std::string Attribute(udev_device* d, const char* name)
{
    const char* v = udev_device_get_sysattr_value(d, name);
    return v ? v : "";
}

// The whole text must be a number of at most 16 bits, otherwise the result is 0. In base 16 "00ff"
// gives 255, while "12x" and "10000" (65536) give 0. The limit is what lets Fill cast ids to
// uint16_t without loss.
unsigned Number(const std::string& text, int base)
{
    if (text.empty())
        return 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, base);
    return end != nullptr && *end == '\0' && v <= 0xFFFF ? static_cast<unsigned>(v) : 0;
}

// Brings names to one form for comparing: "Some_Maker" becomes "some maker". udev writes spaces as
// underscores in ID_VENDOR, hence the first case. Bytes outside ASCII stay as they are, so UTF-8
// text is not broken.
std::string Folded(std::string text)
{
    for (char& c : text) {
        if (c == '_')
            c = ' ';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void Fill(udev_device* d, UdevDeviceInfo* out)
{
    out->syspath = udev_device_get_syspath(d);
    out->busNumber = Number(Attribute(d, "busnum"), 10);
    out->deviceNumber = Number(Attribute(d, "devnum"), 10);
    out->vendorId = static_cast<uint16_t>(Number(Attribute(d, "idVendor"), 16));
    out->productId = static_cast<uint16_t>(Number(Attribute(d, "idProduct"), 16));
    // The caller may pass a structure filled before, and the names below are appended.
    out->vendorNames.clear();
    // The device's own string, udev's property and the hardware database may each be missing or
    // worded differently, so all that exist are kept for ManufacturerMatches to try.
    for (const std::string& name : {Attribute(d, "manufacturer"), Property(d, "ID_VENDOR"),
                                    Property(d, "ID_VENDOR_FROM_DATABASE")}) {
        if (!name.empty())
            out->vendorNames.push_back(name);
    }
    out->mtp = Property(d, "ID_MTP_DEVICE") == "1";
}

// Watches the kernel's USB device events as udev passes them on.
class UdevNotifier : public DeviceNotifier {
public:
    explicit UdevNotifier(std::string source) : m_source(std::move(source)) {}
    // The udev pointers are raw, so they are released through Stop rather than by their own
    // destructors.
    ~UdevNotifier() override { Stop(); }

    // Sets up everything Run uses before the thread starts, as the two share members without a
    // lock. A failing step leaves through Release, which frees whatever was made so far, so Start
    // can be tried again.
    Status Start(Callback callback) override
    {
        if (m_thread.Running())
            return Status::Unexpected;
        m_udev = udev_new();
        if (m_udev == nullptr)
            return Release(Status::NoResources);
        m_monitor = udev_monitor_new_from_netlink(m_udev, m_source.c_str());
        if (m_monitor == nullptr)
            return Release(Status::AccessDenied);
        // The filter is set before receiving is turned on, so no unwanted event is queued.
        // "usb_device" lets whole devices through and leaves out their interfaces.
        if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0)
            return Release(Status::AccessDenied);
        // Listed only after the monitor receives: a device plugged in meanwhile is in the list, in
        // the queue or in both, and m_known keeps the last case from being told as an arrival.
        // Listing first would leave a gap.
        std::vector<std::string> present;
        IgnoreStatus(ListMtpDevices(&present)); // none known: only later arrivals are told
        m_known.insert(present.begin(), present.end());
        m_callback = std::move(callback);
        const Status s = m_thread.Start([this](int wake) { Run(wake); });
        return IsFailure(s) ? Release(s) : s;
    }

    void Stop() override
    {
        // The handles go only after the thread has stopped, since Run polls and reads m_monitor.
        if (m_thread.Stop())
            IgnoreStatus(Release(Status::Ok)); // stopping cannot fail
    }

private:
    // Hands its argument back, so a failing step can clean up and return in one statement. Cleared
    // pointers and an empty m_known make a second call harmless and a later Start begin afresh.
    Status Release(Status s)
    {
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
        m_monitor = nullptr;
        m_udev = nullptr;
        m_known.clear();
        return s;
    }

    void Run(int wake)
    {
        const int fd = udev_monitor_get_fd(m_monitor);
        for (;;) {
            // Built anew each round so that revents starts at zero: after an interrupted poll both
            // entries still read zero and the loop just goes round again.
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            // Anything on the wake descriptor, an error or hang-up included, ends the thread.
            if ((poll(fds, 2, -1) < 0 && errno != EINTR) || fds[1].revents != 0)
                return;
            if (fds[0].revents == 0)
                continue;
            udev_device* d = udev_monitor_receive_device(m_monitor);
            if (d == nullptr)
                continue;
            const std::string action = udev_device_get_action(d) ? udev_device_get_action(d) : "";
            // Copied, because the strings libudev returns belong to d and go with it.
            const std::string syspath = udev_device_get_syspath(d);
            const bool mtp = Property(d, "ID_MTP_DEVICE") == "1";
            udev_device_unref(d);
            // An arrival is told only when the path is new to m_known, so a repeated "add" stays
            // silent. A removal goes by m_known alone, without asking for the MTP property, so
            // each removal told matches a device that was listed or announced.
            if (action == "add" && mtp && m_known.insert(syspath).second)
                m_callback(DeviceEvent::Arrival, Kx::FromUtf8String(syspath));
            else if (action == "remove" && m_known.erase(syspath) != 0)
                m_callback(DeviceEvent::Removal, Kx::FromUtf8String(syspath));
        }
    }

    const std::string m_source;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    // Paths of the devices present at the start or announced since. Start fills it before the
    // thread runs; from then on only Run changes it until the thread has stopped.
    std::set<std::string> m_known;
    Callback m_callback;
    WakeableThread m_thread; // last: stopped before the members it uses go
};

} // namespace

Status ListMtpDevices(std::vector<std::string>* syspaths)
{
    syspaths->clear();
    UdevRef ref;
    if (ref.u == nullptr)
        return Status::NoResources;
    udev_enumerate* e = udev_enumerate_new(ref.u);
    if (e == nullptr)
        return Status::NoResources;
    Status s = Status::Ok;
    if (udev_enumerate_add_match_subsystem(e, "usb") < 0 || udev_enumerate_add_match_property(e, "ID_MTP_DEVICE", "1") < 0 ||
        udev_enumerate_scan_devices(e) < 0)
        s = Status::Other;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
    {
        // Null when the device has gone since the scan; it is left out.
        udev_device* d = udev_device_new_from_syspath(ref.u, udev_list_entry_get_name(entry));
        if (d == nullptr)
            continue;
        // The usb subsystem also holds interfaces. Only whole devices count, the same choice the
        // monitor's filter makes.
        const char* type = udev_device_get_devtype(d);
        if (type != nullptr && std::string(type) == "usb_device")
            syspaths->push_back(udev_device_get_syspath(d));
        udev_device_unref(d);
    }
    udev_enumerate_unref(e);
    return s;
}

// Leaves *out untouched when the device cannot be opened, for instance because it was unplugged
// after it was listed.
Status ReadUdevDevice(const std::string& syspath, UdevDeviceInfo* out)
{
    UdevRef ref;
    if (ref.u == nullptr)
        return Status::NoResources;
    udev_device* d = udev_device_new_from_syspath(ref.u, syspath.c_str());
    if (d == nullptr)
        return Status::NotFound;
    Fill(d, out);
    udev_device_unref(d);
    return Status::Ok;
}

// An empty list accepts every device, but a list holding only empty names accepts none, as those
// are skipped.
bool ManufacturerMatches(const UdevDeviceInfo& device, const std::vector<std::u16string>& manufacturers)
{
    if (manufacturers.empty())
        return true;
    for (const std::u16string& wanted16 : manufacturers) {
        const std::string wanted = Folded(Kx::ToUtf8String(wanted16));
        if (wanted.empty())
            continue;
        for (const std::string& name : device.vendorNames) {
            const std::string have = Folded(name);
            // Matches the whole name or its leading words. Wanted "abc" accepts "ABC" and
            // "Abc_Inc" but not "abcd", because the space must follow.
            if (have == wanted || have.rfind(wanted + " ", 0) == 0)
                return true;
        }
    }
    return false;
}

std::unique_ptr<DeviceNotifier> CreateUdevNotifier(std::string netlinkSource)
{
    return std::make_unique<UdevNotifier>(std::move(netlinkSource));
}

} // namespace Kx::Platform::pd
