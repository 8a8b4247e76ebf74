/*
 * Joins the connectivity object to the GUI by signal-to-signal connections: five relay its news
 * outwards, and one carries waitForDevice the other way.
 */
#include "DeviceConnectivityInterface.h"

#include "DeviceSettings.h"
#include "EngineDeviceConnectivity.h"

namespace Kx::App {

DeviceConnectivityInterface::DeviceConnectivityInterface(QObject* parent) : QObject(parent) {}

void DeviceConnectivityInterface::onConnectivityReady(EngineDeviceConnectivity* connectivity)
{
    using C = EngineDeviceConnectivity;
    using F = DeviceConnectivityInterface;
    // Both deviceAdded signals are overloaded, so qOverload must name the argument type. The
    // connection type is settled at each emission from the threads, not by the thread that
    // connects here.
    connect(connectivity, qOverload<DeviceSettings*>(&C::deviceAdded), this, qOverload<DeviceSettings*>(&F::deviceAdded));
    connect(connectivity, qOverload<const QString&>(&C::deviceAdded), this, qOverload<const QString&>(&F::deviceAdded));
    connect(connectivity, &C::deviceRemoved, this, &F::deviceRemoved);
    connect(connectivity, &C::kxCrashed, this, &F::kxCrashed);
    connect(connectivity, &C::noInitialDevices, this, &F::noInitialDevices);
    connect(this, &F::waitForDevice, connectivity, &C::waitForDevice);
}

} // namespace Kx::App
