// The device manager over the back ends: listing, opening by path, services
// and one notifier for all.

#include "KxConfig.h"
#include "KxPdBackend.h"
#include "KxString.h"

#include <cstdlib>
#include <mutex>

namespace Kx::Platform::pd {

namespace {

using Backends = std::vector<std::shared_ptr<Backend>>;

// The first back end that claims the path wins, in the order CreateDeviceManager added them. The
// pointer is borrowed: it holds only as long as the caller keeps the list.
Backend* Owner(const Backends& backends, const std::u16string& devicePath)
{
    for (const auto& b : backends) {
        if (b->Owns(devicePath))
            return b.get();
    }
    return nullptr;
}

// A device that becomes the device of whichever back end lists its path.
class RoutingDevice : public Device {
public:
    explicit RoutingDevice(std::shared_ptr<const Backends> backends) : m_backends(std::move(backends)) {}

    Status Open(const std::u16string& devicePath, const ClientInfo& client) override
    {
        // Held through the inner Open as well, so two threads cannot both find the device closed
        // and open it twice. Close and the forwarded calls wait until the open has ended.
        std::lock_guard<std::mutex> g(m_lock);
        if (m_inner)
            return Status::Other; // already open
        Backend* owner = Owner(*m_backends, devicePath);
        if (owner == nullptr)
            return Status::NotFound;
        auto device = owner->NewDevice();
        const Status s = device->Open(devicePath, client);
        // The inner device is kept only when it opened, so after a failure this object is still
        // closed and Open can be tried again, also with another path.
        if (IsSuccess(s))
            m_inner = std::move(device);
        return s;
    }
    Status Close() override
    {
        // The device is taken out under the lock and closed outside it. From then on calls answer
        // DeviceNotOpen, a second Close answers Ok, and Open may be used again. A call still
        // running holds its own reference, so the device is not destroyed under it.
        std::shared_ptr<Device> inner;
        {
            std::lock_guard<std::mutex> g(m_lock);
            inner = std::move(m_inner);
        }
        return inner ? inner->Close() : Status::Ok;
    }
    Status Cancel() override { return Call([](Device& d) { return d.Cancel(); }); }
    Status GetContent(std::shared_ptr<Content>* out) override
    {
        return Call([&](Device& d) { return d.GetContent(out); });
    }
    Status GetSupportedVendorOpcodes(std::vector<uint32_t>* opcodes) override
    {
        return Call([&](Device& d) { return d.GetSupportedVendorOpcodes(opcodes); });
    }
    Status ExecuteVendorCommand(uint16_t opcode, const std::vector<uint32_t>& params, VendorResponse* response) override
    {
        return Call([&](Device& d) { return d.ExecuteVendorCommand(opcode, params, response); });
    }
    Status BeginVendorRead(uint16_t opcode, const std::vector<uint32_t>& params, VendorTransfer* transfer) override
    {
        return Call([&](Device& d) { return d.BeginVendorRead(opcode, params, transfer); });
    }
    Status BeginVendorWrite(uint16_t opcode, const std::vector<uint32_t>& params, uint64_t totalSize,
                            VendorTransfer* transfer) override
    {
        return Call([&](Device& d) { return d.BeginVendorWrite(opcode, params, totalSize, transfer); });
    }
    Status ReadVendorData(const std::u16string& context, void* buffer, size_t size, size_t* got) override
    {
        *got = 0;
        // The count was set to 0 first because Call may answer DeviceNotOpen without reaching the
        // device, and the caller then still reads a valid count.
        return Call([&](Device& d) { return d.ReadVendorData(context, buffer, size, got); });
    }
    Status WriteVendorData(const std::u16string& context, const void* data, size_t size, size_t* written) override
    {
        *written = 0;
        return Call([&](Device& d) { return d.WriteVendorData(context, data, size, written); });
    }
    Status EndVendorTransfer(const std::u16string& context, VendorResponse* response) override
    {
        return Call([&](Device& d) { return d.EndVendorTransfer(context, response); });
    }

private:
    // The call runs on the back end's device without the lock held, so a
    // Cancel from another thread reaches a call that waits.
    template <class F>
    Status Call(F f)
    {
        // The copied pointer keeps the device alive for the whole call, even if Close empties
        // m_inner meanwhile.
        std::shared_ptr<Device> inner;
        {
            std::lock_guard<std::mutex> g(m_lock);
            inner = m_inner;
        }
        return inner ? f(*inner) : Status::DeviceNotOpen;
    }

    // Shared, so the back ends outlive the manager while a device made by it still exists.
    std::shared_ptr<const Backends> m_backends;
    // Guards m_inner, not the calls made on the device it points to.
    std::mutex m_lock;
    std::shared_ptr<Device> m_inner;
};

class RoutingService : public Service {
public:
    explicit RoutingService(std::shared_ptr<const Backends> backends) : m_backends(std::move(backends)) {}

    Status Open(const std::u16string& serviceId, const ClientInfo& client) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_inner)
            return Status::Other;
        // Services are found by their own id, not by a device path. The first back end that owns
        // the id decides: if its Open fails, that failure is the answer and no other is asked.
        for (const auto& b : *m_backends) {
            if (b->OwnsService(serviceId)) {
                auto service = b->NewService();
                const Status s = service->Open(serviceId, client);
                if (IsSuccess(s))
                    m_inner = std::move(service);
                return s;
            }
        }
        return Status::NotFound;
    }
    Status Close() override
    {
        // Same order as in RoutingDevice: detach under the lock, close without it, and Ok when
        // nothing was open.
        std::shared_ptr<Service> inner;
        {
            std::lock_guard<std::mutex> g(m_lock);
            inner = std::move(m_inner);
        }
        return inner ? inner->Close() : Status::Ok;
    }
    Status GetContent(std::shared_ptr<Content>* out) override
    {
        const auto inner = Inner();
        return inner ? inner->GetContent(out) : Status::DeviceNotOpen;
    }
    Status GetServiceObjectId(std::u16string* id) override
    {
        const auto inner = Inner();
        return inner ? inner->GetServiceObjectId(id) : Status::DeviceNotOpen;
    }

private:
    // Hands out a reference taken under the lock, so the caller can use the service without the
    // lock while Close runs on another thread. Null means not open.
    std::shared_ptr<Service> Inner()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_inner;
    }

    std::shared_ptr<const Backends> m_backends;
    std::mutex m_lock;
    std::shared_ptr<Service> m_inner;
};

class RoutingServiceManager : public ServiceManager {
public:
    explicit RoutingServiceManager(std::shared_ptr<const Backends> backends) : m_backends(std::move(backends)) {}

    Status GetDeviceServices(const std::u16string& devicePath, const Kx::Guid& interfaceClass,
                             std::vector<std::u16string>* serviceIds) override
    {
        // Cleared first, so the list is empty rather than stale when no back end owns the path.
        serviceIds->clear();
        Backend* owner = Owner(*m_backends, devicePath);
        return owner ? owner->GetDeviceServices(devicePath, interfaceClass, serviceIds) : Status::NotFound;
    }

private:
    std::shared_ptr<const Backends> m_backends;
};

class CompositeNotifier : public DeviceNotifier {
public:
    explicit CompositeNotifier(std::vector<std::unique_ptr<DeviceNotifier>> parts) : m_parts(std::move(parts)) {}
    // Stops every part before the first of them is destroyed.
    ~CompositeNotifier() override { Stop(); }

    Status Start(Callback callback) override
    {
        // Every part is tried even after one fails, so one back end without notices does not
        // silence the others. With two parts, both started gives Ok, one gives Status::False, and
        // none gives the first failure. With no parts 0 equals 0, which is Ok.
        size_t started = 0;
        Status firstFailure = Status::Ok;
        for (auto& part : m_parts) {
            const Status s = part->Start(callback);
            if (IsSuccess(s))
                ++started;
            else if (IsSuccess(firstFailure))
                firstFailure = s;
        }
        if (started == m_parts.size())
            return Status::Ok;
        return started > 0 ? Status::False : firstFailure;
    }

    void Stop() override
    {
        // This also reaches parts whose Start failed or was never called, and the destructor calls
        // it again, so a part must accept a Stop it did not need.
        for (auto& part : m_parts)
            part->Stop();
    }

private:
    std::vector<std::unique_ptr<DeviceNotifier>> m_parts;
};

class Manager : public DeviceManager {
public:
    explicit Manager(std::shared_ptr<const Backends> backends) : m_backends(std::move(backends)) {}

    Status RefreshDeviceList() override { return Status::Ok; } // every listing looks afresh

    Status GetDevices(std::vector<std::u16string>* devicePaths) override
    {
        devicePaths->clear();
        Status result = Status::Ok;
        // All back ends write into the same list, so a List must append and not clear it. A
        // failure does not end the loop: the caller gets the first failure together with the paths
        // the other back ends found.
        for (const auto& b : *m_backends) {
            const Status s = b->List(devicePaths);
            if (IsFailure(s) && IsSuccess(result))
                result = s;
        }
        return result;
    }

    // The new device belongs to no back end yet; its Open chooses one by the path.
    std::shared_ptr<Device> CreateDevice() override { return std::make_shared<RoutingDevice>(m_backends); }
    std::shared_ptr<Service> CreateService() override { return std::make_shared<RoutingService>(m_backends); }

    Status GetServiceManager(std::shared_ptr<ServiceManager>* out) override
    {
        *out = std::make_shared<RoutingServiceManager>(m_backends);
        return Status::Ok;
    }

    std::unique_ptr<DeviceNotifier> CreateNotifier() override
    {
        std::vector<std::unique_ptr<DeviceNotifier>> parts;
        for (const auto& b : *m_backends)
            parts.push_back(b->NewNotifier());
        return std::make_unique<CompositeNotifier>(std::move(parts));
    }

private:
    std::shared_ptr<const Backends> m_backends;
};

// A relative path would name another folder with each working directory, so it counts as not set:
// "/srv/phones" stays, "phones" becomes empty.
std::string AbsoluteOrEmpty(std::string path) { return !path.empty() && path[0] == '/' ? path : std::string(); }

} // namespace

std::string ConfiguredSimulatedPhonesFolder()
{
    // A non-empty environment variable settles the matter: a relative path in it gives an empty
    // result, and the settings are not read.
    if (const char* env = std::getenv(kSimulatedPhonesEnv); env != nullptr && env[0] != '\0')
        return AbsoluteOrEmpty(env);
    // The user's setting comes before the machine's. The first one that is read and not empty
    // decides, even if its path is then refused as relative.
    for (const ConfigScope scope : {ConfigScope::User, ConfigScope::Machine}) {
        std::u16string value;
        if (ReadConfigString(scope, kSimulatedPhonesSetting, &value) == Kx::KX_OK && !value.empty())
            return AbsoluteOrEmpty(Kx::ToUtf8String(value));
    }
    return {};
}

std::shared_ptr<DeviceManager> CreateDeviceManager(const ManagerOptions& options)
{
    auto backends = std::make_shared<Backends>();
    if (options.simulatedPhones) {
        // A root given in the options replaces the configured one. If it is relative there is no
        // fallback: root is empty and no simulated back end is added.
        const std::string root =
            options.simulatedRoot.empty() ? ConfiguredSimulatedPhonesFolder() : AbsoluteOrEmpty(options.simulatedRoot);
        if (!root.empty())
            backends->push_back(CreateSimBackend(root));
    }
    // Added after the simulated back end, so real phones are listed after simulated ones and asked
    // second about a path.
    if (options.realPhones)
        backends->push_back(CreateMtpBackend(options.manufacturers));
    // The list is not changed after this, so the objects sharing it read it without a lock. It may
    // be empty: the manager then lists no devices with Ok, and every Open answers NotFound.
    return std::make_shared<Manager>(std::move(backends));
}

} // namespace Kx::Platform::pd
