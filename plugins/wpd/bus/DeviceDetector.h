#pragma once
// DeviceDetector: tells a listener (the bus) of phones arriving and leaving,
// from the phone layer's notifier, which runs a thread of its own.
//
// Stop (and the destructor) first takes the listener away, waiting for a
// call that is under way to return, then wakes and joins the notifier's
// thread: once Stop has returned no event reaches the listener again. The
// thread is never killed.

#include "KxPortableDevices.h"

#include <memory>
#include <mutex>
#include <string>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// The bus side of the detector: no reference counting, no query.
class IMessageNotifier {
public:
    virtual void DeviceArrived(const std::u16string& devicePath) = 0;
    virtual void DeviceRemoved(const std::u16string& devicePath) = 0;

protected:
    ~IMessageNotifier() = default;
};

class DeviceDetector {
public:
    // listener: not owned; it must outlive the detector or Stop.
    DeviceDetector(IMessageNotifier* listener, std::unique_ptr<pd::DeviceNotifier> notifier);
    ~DeviceDetector();
    DeviceDetector(const DeviceDetector&) = delete;
    DeviceDetector& operator=(const DeviceDetector&) = delete;

    // Starts watching: Ok when every back end watches, False when some do
    // (the others still report), a failure when none can.
    pd::Status Start();
    void Stop();

private:
    void Deliver(pd::DeviceEvent event, const std::u16string& devicePath);

    std::mutex m_lock; // the listener, held while it is being called
    IMessageNotifier* m_listener;
    std::unique_ptr<pd::DeviceNotifier> m_notifier;
};

} // namespace Kx::Wpd
