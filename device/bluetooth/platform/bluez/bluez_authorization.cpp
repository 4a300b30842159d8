/*
 * Answers the permission and central-state questions from the bus's current view, taking one copy
 * per call so that a single answer does not mix two states. Powering on and scanning are passed to
 * the bus as requests.
 */
#include "device/bluetooth/platform/bluez/bluez_authorization.hpp"

#include "device/bluetooth/platform/ble_central.hpp"
#include "device/logging/log.hpp"

namespace quenza::bluez {
namespace {

constexpr int NOT_DETERMINED = 0;
constexpr int DENIED = 2;
constexpr int GRANTED = 3;

}  // namespace

int BluezAuthorization::authorization() {
    const BluezView view = bus_->view();
    // Tested first, so that a refusal is not reported as merely undetermined.
    if (view.accessDenied) {
        return DENIED;
    }
    return view.serviceUp && !view.adapters.empty() ? GRANTED : NOT_DETERMINED;
}

int BluezAuthorization::centralState() {
    const BluezView view = bus_->view();
    if (!view.serviceUp) {
        return static_cast<int>(view.accessDenied ? BleCentralState::Unauthorized : BleCentralState::Unsupported);
    }
    if (view.adapters.empty()) {
        return static_cast<int>(BleCentralState::Unsupported);
    }
    for (const auto& [path, adapter] : view.adapters) {
        if (adapter.powered) {
            return static_cast<int>(BleCentralState::PoweredOn);
        }
    }
    const std::string& first = view.adapters.begin()->first;
    log::info("Bluetooth adapter " + view.adapters.begin()->second.address + " is off; asking BlueZ to power it on");
    bus_->powerOn(first);
    // Still reports off after the request; a later call sees the adapter on once the view shows
    // it.
    return static_cast<int>(BleCentralState::PoweredOff);
}

void BluezAuthorization::startScan() {
    const BluezView view = bus_->view();
    for (const auto& [path, adapter] : view.adapters) {
        if (adapter.powered) {
            std::lock_guard lock(mutex_);
            // Remembered so that stopScan addresses this adapter even if another is powered by
            // then.
            scanning_ = path;
            bus_->startDiscovery(path);
            return;
        }
    }
}

void BluezAuthorization::stopScan() {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the field, so a second stop does nothing.
        path.swap(scanning_);
    }
    if (!path.empty()) {
        bus_->stopDiscovery(path);
    }
}

}  // namespace quenza::bluez
