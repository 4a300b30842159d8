#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/bluetooth/platform/bluez/bluez_bus.hpp"
#include "device/bluetooth/platform/bluez/bluez_central_core.hpp"

namespace quenza::bluez {

inline constexpr const char* LINK_LOST = "the link was lost";
inline constexpr const char* DEVICE_GONE = "BlueZ no longer knows the device";

// An LE link to ask for, as the observer saw it.
struct LeAsk {
    BlePeripheralHandle peripheral = NO_BLE_PERIPHERAL;
    std::uint64_t link = 0;
    std::string path;
    DeviceInfo device;
};

// What one of BlueZ's changes means to a central: the events to deliver and
// the LE links to ask for, which the caller delivers and asks for.
struct Observation {
    std::vector<Event> events;
    std::vector<LeAsk> leAsks;
};

// Reads the change against the central's state and updates that state; takes
// the core's mutex. Nothing for a detached central. On the bus thread.
Observation observe(const CorePtr& core, const BluezSignal& signal, const BluezView& view);

}  // namespace quenza::bluez
