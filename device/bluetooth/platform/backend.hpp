#pragma once

#include <memory>
#include <string>

#include "device/bluetooth/platform/authorization.hpp"
#include "device/bluetooth/platform/ble_central.hpp"
#include "device/bluetooth/platform/known_devices.hpp"
#include "device/bluetooth/platform/rfcomm_platform.hpp"

namespace quenza {

// One Bluetooth backend: everything the transport needs of the platform.
struct BluetoothBackend {
    std::string name;
    std::shared_ptr<RfcommPlatform> rfcomm;
    std::shared_ptr<BleCentralFactory> bleCentrals;
    std::shared_ptr<KnownDeviceReport> knownDevices;
    std::shared_ptr<AuthorizationProvider> authorization;
};

// The process's backend, chosen once on first use by QUENZA_BLUETOOTH: "sim"
// selects the simulated headsets, which are also the default while there is
// no other backend. Threads: any; made under a once-guard.
BluetoothBackend& bluetoothBackend();

// Tests put their own backend in place (before the transport's first use).
void setBluetoothBackendForTests(BluetoothBackend backend);

}  // namespace quenza
