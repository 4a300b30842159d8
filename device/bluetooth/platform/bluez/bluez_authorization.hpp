#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "device/bluetooth/platform/authorization.hpp"
#include "device/bluetooth/platform/bluez/bluez_bus.hpp"

namespace quenza::bluez {

// Linux asks no per-application consent for Bluetooth, so the permission is
// read off BlueZ itself: granted when org.bluez answers with an adapter,
// denied when the bus policy refuses us org.bluez, not determined otherwise.
// The central state follows the adapters' Powered property (none: unsupported);
// asking it while every adapter is off asks BlueZ to power the first one on,
// which is what a permission request means here.
// Threads: any; the bus guards its view, `mutex_` the scanned adapter.
class BluezAuthorization final : public AuthorizationProvider {
public:
    explicit BluezAuthorization(std::shared_ptr<BluezBus> bus) : bus_(std::move(bus)) {}

    int authorization() override;
    void createPermissionCentral() override {}
    int centralState() override;
    void startScan() override;
    void stopScan() override;

private:
    const std::shared_ptr<BluezBus> bus_;
    std::mutex mutex_;
    std::string scanning_;  // the adapter path a scan was started on
};

}  // namespace quenza::bluez
