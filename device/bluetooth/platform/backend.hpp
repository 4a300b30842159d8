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
// the simulated headsets, "bluez" BlueZ; unset, BlueZ when org.bluez answers
// with an adapter, else the simulated headsets. Threads: any; made under a lock.
BluetoothBackend& bluetoothBackend();

// Tests put their own backend in place (before the transport's first use).
void setBluetoothBackendForTests(BluetoothBackend backend);

}  // namespace quenza
