#pragma once

#include "device/bluetooth/platform/ble_central.hpp"

namespace quenza::bluez {

// Bluetooth Low Energy is not built over BlueZ yet. Its centrals say so
// honestly: their state is unsupported, so a BLE open fails as it would on a
// machine without the radio, instead of reaching simulated headsets.
// Threads: any; no state.
class UnavailableBleCentralFactory final : public BleCentralFactory {
public:
    std::unique_ptr<BleCentral> makeCentral(std::weak_ptr<BleCentralDelegate> delegate, SerialQueue& queue) override;
};

}  // namespace quenza::bluez
