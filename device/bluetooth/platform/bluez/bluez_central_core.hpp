#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/bluetooth/platform/ble_central.hpp"
#include "device/bluetooth/platform/bluez/bluez_bus.hpp"
#include "device/bluetooth/platform/bluez/bluez_central_views.hpp"
#include "device/bluetooth/platform/bluez/le_link_socket.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"

namespace quenza::bluez {

using Event = std::function<void(BleCentralDelegate&)>;

// What BlueZ shows of the services a client asked for.
enum class Resolution {
    Waiting,
    Found,
    // Resolved with no GATT service: Device1.Connect took BR/EDR (a dual-mode
    // headset paired so), and the LE link is to be asked for.
    NoGattService,
};

// Shared by the central, its bus's observer, its calls' answers and the
// deliveries it queued, so that work queued before the central goes finds it
// detached instead of freed.
// Threads: the central's callers, the bus thread and the delegate's queue;
// `mutex` guards every field. Lock order: the bus's lock (held while the
// observer runs), then this one; the bus is never called with this one held.
struct CentralCore {
    struct Peripheral {
        std::string path;
        std::string address;
    };

    std::mutex mutex;
    std::weak_ptr<BleCentralDelegate> delegate;
    SerialQueue* queue = nullptr;
    bool detached = false;
    std::optional<BleCentralState> reported;
    std::map<BlePeripheralHandle, Peripheral> peripherals;
    std::map<std::string, BlePeripheralHandle> handles;  // by device path
    BlePeripheralHandle nextHandle = 1;
    std::string scanAdapter;                   // the adapter our discovery runs on; empty when none
    std::uint64_t scanGeneration = 0;          // counts our scans' starts and stops
    std::set<BlePeripheralHandle> connecting;  // Connect asked, not answered
    std::set<BlePeripheralHandle> connected;
    std::set<BlePeripheralHandle> resolving;  // services asked for, BlueZ not done yet
    std::set<BlePeripheralHandle> leAsked;    // the LE link asked for in this connect
    // The kernel's LE links under way; null once the central went.
    LeLinks* leLinks = nullptr;
    std::map<BlePeripheralHandle, std::unique_ptr<LeLinkAttempt>> leAttempts;
    // Counts each peripheral's connects and link ends, so that an answer to an
    // earlier connect finds it changed.
    std::map<BlePeripheralHandle, std::uint64_t> links;
    std::map<BlePeripheralHandle, std::set<std::string>> explored;  // services whose characteristics were asked for
    std::set<std::string> notifying;                                // characteristic paths we enabled
    std::weak_ptr<BluezBus> bus;                                    // for the calls the observer cannot make itself

    BlePeripheralHandle handleFor(const std::string& path, const std::string& address) {
        auto [entry, added] = handles.try_emplace(path, nextHandle);
        if (added) {
            peripherals[nextHandle++] = {path, address};
        }
        return entry->second;
    }

    std::string pathOf(BlePeripheralHandle peripheral) {
        const auto found = peripherals.find(peripheral);
        return found == peripherals.end() ? std::string{} : found->second.path;
    }

    // Whether the services asked for are there. A link with no GATT service
    // asks for LE once per connect, whichever BlueZ showed first, Connect's
    // answer or ServicesResolved; then only the services or that ask's
    // answer end the wait.
    Resolution resolutionOf(BlePeripheralHandle peripheral, const BluezView& view) {
        const std::string path = pathOf(peripheral);
        const auto device = view.devices.find(path);
        if (resolving.count(peripheral) == 0 || device == view.devices.end() || !device->second.servicesResolved) {
            return Resolution::Waiting;
        }
        if (!servicesOf(view, path).empty()) {
            resolving.erase(peripheral);
            return Resolution::Found;
        }
        return leAsked.insert(peripheral).second ? Resolution::NoGattService : Resolution::Waiting;
    }

    // The link of this peripheral is down: what depended on it goes.
    void forgetLink(BlePeripheralHandle peripheral) {
        connecting.erase(peripheral);
        connected.erase(peripheral);
        resolving.erase(peripheral);
        leAsked.erase(peripheral);
        leAttempts.erase(peripheral);
        ++links[peripheral];
        const std::string path = pathOf(peripheral);
        std::erase_if(notifying, [&](const std::string& characteristic) { return isUnder(characteristic, path); });
    }
};

using CorePtr = std::shared_ptr<CentralCore>;

// Runs the event with the delegate on its queue, unless the central was detached by then.
void deliver(const CorePtr& core, Event event);

void deliverAll(const CorePtr& core, std::vector<Event>& events);

}  // namespace quenza::bluez
