#pragma once

#include <functional>

#include "device/bluetooth/platform/ble_central.hpp"
#include "device/bluetooth/platform/bluez/le_link_socket.hpp"

namespace quenza::bluez {

// Bluetooth Low Energy centrals over BlueZ's D-Bus API. Each central has its
// own bus connection, so BlueZ keeps its discovery (and discovery filter)
// apart from every other client's, ours included. It works on the first
// adapter BlueZ lists; peripherals are that adapter's devices, named by the
// identifier derived from their address. Each central makes the LE links
// bluetoothd will not make with LeLinks of its own (the kernel's; tests give
// their own).
// Threads: any; no state of its own.
class BluezBleCentralFactory final : public BleCentralFactory {
public:
    using LeLinksMaker = std::function<std::unique_ptr<LeLinks>()>;
    explicit BluezBleCentralFactory(LeLinksMaker makeLeLinks = makeKernelLeLinks)
        : makeLeLinks_(std::move(makeLeLinks)) {}
    std::unique_ptr<BleCentral> makeCentral(std::weak_ptr<BleCentralDelegate> delegate, SerialQueue& queue) override;

private:
    LeLinksMaker makeLeLinks_;
};

}  // namespace quenza::bluez
