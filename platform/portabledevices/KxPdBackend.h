#pragma once
// What the device manager asks of each back end (internal).

#include "KxPortableDevices.h"

#include <memory>
#include <string>
#include <vector>

namespace Kx::Platform::pd {

class Backend {
public:
    virtual ~Backend() = default;
    // The device paths it has now.
    virtual Status List(std::vector<std::u16string>* devicePaths) = 0;
    // Whether a path (or a service id) is one of its own.
    virtual bool Owns(const std::u16string& devicePath) = 0;
    virtual bool OwnsService(const std::u16string& serviceId) = 0;
    virtual std::shared_ptr<Device> NewDevice() = 0;
    virtual std::shared_ptr<Service> NewService() = 0;
    virtual Status GetDeviceServices(const std::u16string& devicePath, const Kx::Guid& interfaceClass,
                                     std::vector<std::u16string>* serviceIds) = 0;
    virtual std::unique_ptr<DeviceNotifier> NewNotifier() = 0;
};

std::unique_ptr<Backend> CreateSimBackend(const std::string& root);
std::unique_ptr<Backend> CreateMtpBackend(std::vector<std::u16string> manufacturers);

} // namespace Kx::Platform::pd
