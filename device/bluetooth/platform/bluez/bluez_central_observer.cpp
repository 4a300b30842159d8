/*
 * Works out what one BlueZ change means to a central by comparing the signal and the updated view
 * with the state in the core. It goes in a fixed order: adapter state, lost links, resolved
 * services, discoveries, then values. Lost links come before services, so a peripheral whose link
 * just ended is no longer resolving when services are checked. Events are only collected here:
 * `deliver` locks the same non-recursive mutex, so calling it from inside would deadlock.
 */
#include "device/bluetooth/platform/bluez/bluez_central_observer.hpp"

#include <algorithm>
#include <set>

#include "device/base/upper_case.hpp"
#include "device/bluetooth/platform/bluez/bluez_central_views.hpp"

namespace quenza::bluez {

Observation observe(const CorePtr& core, const BluezSignal& signal, const BluezView& view) {
    Observation observed;
    std::vector<Event>& events = observed.events;
    std::vector<LeAsk>& leAsks = observed.leAsks;
    std::lock_guard lock(core->mutex);
    if (core->detached) {
        return observed;
    }
    const BleCentralState state = stateOf(view);
    // `reported` starts empty, and an empty optional differs from every state, so the first change
    // observed tells the state whatever it is.
    if (core->reported != state) {
        core->reported = state;
        events.emplace_back([state](BleCentralDelegate& d) { d.centralDidUpdateState(state); });
    }
    // Iterates over a copy because forgetLink erases from `connected`.
    for (const BlePeripheralHandle peripheral : std::set<BlePeripheralHandle>(core->connected)) {
        const std::string path = core->pathOf(peripheral);
        const auto device = view.devices.find(path);
        // Only BlueZ saying the link went down counts, not the property as
        // it stands: bluetoothd can answer an LE Connect and never show
        // the device connected at all.
        const bool down =
            device != view.devices.end() && !device->second.connected && signal.kind == BluezSignal::Kind::Changed &&
            signal.interface == DEVICE_INTERFACE && signal.path == path &&
            std::find(signal.properties.begin(), signal.properties.end(), "Connected") != signal.properties.end();
        if (device == view.devices.end() || down) {
            const std::string error = device == view.devices.end() ? DEVICE_GONE : LINK_LOST;
            core->forgetLink(peripheral);
            events.emplace_back(
                [peripheral, error](BleCentralDelegate& d) { d.didDisconnectPeripheral(peripheral, error); });
        }
    }
    // A copy again: resolutionOf erases the peripheral from `resolving` once its services are
    // found.
    for (const BlePeripheralHandle peripheral : std::set<BlePeripheralHandle>(core->resolving)) {
        const Resolution resolution = core->resolutionOf(peripheral, view);
        if (resolution == Resolution::Found) {
            events.emplace_back([peripheral](BleCentralDelegate& d) { d.didDiscoverServices(peripheral, ""); });
        } else if (resolution == Resolution::NoGattService) {
            // The link count goes along so that an answer arriving after forgetLink has raised it
            // can be recognised as belonging to an earlier connect.
            leAsks.push_back({peripheral, core->links[peripheral], core->pathOf(peripheral)});
            // The lookup cannot throw, as NoGattService is returned only for a device present in
            // this view.
            leAsks.back().device = view.devices.at(leAsks.back().path);
        }
    }
    if (!core->scanAdapter.empty() && signal.interface == DEVICE_INTERFACE && isUnder(signal.path, core->scanAdapter) &&
        touchesAdvertisement(signal)) {
        // The view is already updated, so a removed device is not found here and gives no
        // discovery.
        if (const auto device = view.devices.find(signal.path); device != view.devices.end()) {
            const BlePeripheralHandle peripheral = core->handleFor(signal.path, device->second.address);
            events.emplace_back([peripheral, advertisement = advertisementOf(device->second)](BleCentralDelegate& d) {
                d.didDiscoverPeripheral(peripheral, advertisement);
            });
        }
    }
    if (signal.value && core->notifying.count(signal.path) != 0) {
        const auto characteristic = view.characteristics.find(signal.path);
        // The signal names only a characteristic path; its peripheral is the one whose device path
        // that path lies under.
        for (const auto& [path, peripheral] : core->handles) {
            if (characteristic != view.characteristics.end() && isUnder(signal.path, path)) {
                events.emplace_back(
                    [peripheral = peripheral, uuid = upper(characteristic->second.uuid),
                     value = *signal.value](BleCentralDelegate& d) { d.didUpdateValue(peripheral, uuid, value, ""); });
            }
        }
    }
    return observed;
}

}  // namespace quenza::bluez
