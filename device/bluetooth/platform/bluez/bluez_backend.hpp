#pragma once

#include <memory>

#include "device/bluetooth/platform/backend.hpp"
#include "device/bluetooth/platform/bluez/bluez_bus.hpp"

namespace quenza::bluez {

// The BlueZ backend: known devices, permission and Bluetooth Low Energy from
// org.bluez on the system bus, RFCOMM over the kernel's Bluetooth sockets (or, when the test
// variable names a folder, over headsets served on UNIX sockets there).
BluetoothBackend makeBluezBackend();

}  // namespace quenza::bluez
