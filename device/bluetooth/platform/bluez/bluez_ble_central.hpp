#pragma once

#include "device/bluetooth/platform/ble_central.hpp"

namespace quenza::bluez {

// Bluetooth Low Energy centrals over BlueZ's D-Bus API. Each central has its
// own bus connection, so BlueZ keeps its discovery (and discovery filter)
// apart from every other client's, ours included. It works on the first
// adapter BlueZ lists; peripherals are that adapter's devices, named by the
// identifier derived from their address.
// Threads: any; no state of its own.
class BluezBleCentralFactory final : public BleCentralFactory {
public:
    std::unique_ptr<BleCentral> makeCentral(std::weak_ptr<BleCentralDelegate> delegate, SerialQueue& queue) override;
};

}  // namespace quenza::bluez
