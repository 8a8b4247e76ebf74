#include "DeviceDetector.h"

namespace Kx::Wpd {

DeviceDetector::DeviceDetector(IMessageNotifier* listener, std::unique_ptr<pd::DeviceNotifier> notifier)
    : m_listener(listener), m_notifier(std::move(notifier))
{
}

DeviceDetector::~DeviceDetector()
{
    Stop();
}

pd::Status DeviceDetector::Start()
{
    if (!m_notifier)
        return pd::Status::NotSupported;
    return m_notifier->Start(
        [this](pd::DeviceEvent event, const std::u16string& devicePath) { Deliver(event, devicePath); });
}

void DeviceDetector::Stop()
{
    {
        // Waits for a delivery under way: after this no event reaches the
        // listener, even one the notifier has already taken.
        std::lock_guard<std::mutex> g(m_lock);
        m_listener = nullptr;
    }
    if (m_notifier)
        m_notifier->Stop();
}

void DeviceDetector::Deliver(pd::DeviceEvent event, const std::u16string& devicePath)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_listener)
        return;
    if (event == pd::DeviceEvent::Arrival)
        m_listener->DeviceArrived(devicePath);
    else
        m_listener->DeviceRemoved(devicePath);
}

} // namespace Kx::Wpd
