#pragma once
// Real phones: found and watched through udev, opened through libmtp.
//
// A phone is a USB device that udev marks ID_MTP_DEVICE=1; its device path
// is its udev syspath. Before a phone is opened its manufacturer is checked
// from udev's USB strings, so a phone of another maker is never opened just
// to read who made it. libmtp reaches files and folders; what it cannot do
// answers Status::NotSupported: vendor operations with a data phase and the
// list of vendor operations, services, bulk property reads, the device
// icon and vendor device properties. The vendor operation without data goes
// through libmtp's custom operation (answering 0x2001 when it succeeds).
//
// Object ids: "DEVICE", storages "s<storage id in hex>", objects "o<handle
// in hex>": a handle holds for one session only. Persistent ids outlive the
// session: a storage's is its volume identifier (else "mtp-<storage id>"),
// an object's follows the rule of KxMtpIds.h.

#include "KxPortableDevices.h"

#include <memory>
#include <string>
#include <vector>

namespace Kx::Platform::pd {

// What udev tells of one USB device.
struct UdevDeviceInfo {
    std::string syspath;
    unsigned busNumber = 0;
    unsigned deviceNumber = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::vector<std::string> vendorNames; // USB manufacturer string, hardware database name
    bool mtp = false;                     // ID_MTP_DEVICE=1
};

// The syspaths of the MTP devices udev knows now (none is no error).
Status ListMtpDevices(std::vector<std::string>* syspaths);
Status ReadUdevDevice(const std::string& syspath, UdevDeviceInfo* out);
// Whether the device is made by one of manufacturers (any, when empty):
// a vendor name equal to one, or starting with one and a blank, without
// regard to ASCII case ('_' counts as a blank, as udev writes them).
bool ManufacturerMatches(const UdevDeviceInfo& device, const std::vector<std::u16string>& manufacturers);

// A notifier of MTP devices arriving and leaving, from udev's monitor.
// netlinkSource names the monitor's source ("udev"); another name makes
// the monitor refuse, for tests of that failure.
std::unique_ptr<DeviceNotifier> CreateUdevNotifier(std::string netlinkSource = "udev");

} // namespace Kx::Platform::pd
