#pragma once

#include <memory>

#include "device/bluetooth/platform/bluez/bluez_bus.hpp"
#include "device/bluetooth/platform/known_devices.hpp"

namespace quenza::bluez {

// The devices BlueZ has paired, as the discovery reads them.
// Threads: any; the bus guards its view.
class BluezKnownDevices final : public KnownDeviceReport {
public:
    explicit BluezKnownDevices(std::shared_ptr<BluezBus> bus) : bus_(std::move(bus)) {}
    std::string fetch() override { return knownDeviceReportText(bus_->view()); }

private:
    const std::shared_ptr<BluezBus> bus_;
};

}  // namespace quenza::bluez
