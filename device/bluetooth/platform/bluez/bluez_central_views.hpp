#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "device/bluetooth/platform/ble_central.hpp"
#include "device/bluetooth/platform/bluez/bluez_bus.hpp"
#include "device/bluetooth/platform/bluez/bluez_objects.hpp"

namespace quenza::bluez {

// What a BLE central reads from BlueZ's view: no state, no calls.

// The adapter's object path of a device's ("/org/bluez/hci0/dev_..." -> "/org/bluez/hci0").
std::string adapterOf(const std::string& devicePath);

// The property bits of BlueZ's characteristic flags.
std::uint8_t propertiesOf(const std::vector<std::string>& flags);

// The device's services (by object path), in handle order; none for an empty path.
std::vector<std::pair<std::string, GattServiceInfo>> servicesOf(const BluezView& view, const std::string& device);

// The service's characteristics (by object path), in handle order; none for an empty path.
std::vector<std::pair<std::string, GattCharacteristicInfo>> characteristicsOf(const BluezView& view,
                                                                              const std::string& service);

// The central works on the first adapter BlueZ lists.
std::string chosenAdapter(const BluezView& view);

BleCentralState stateOf(const BluezView& view);

BleAdvertisement advertisementOf(const DeviceInfo& device);

// Whether the signal adds a device or changes what it advertises.
bool touchesAdvertisement(const BluezSignal& signal);

}  // namespace quenza::bluez
