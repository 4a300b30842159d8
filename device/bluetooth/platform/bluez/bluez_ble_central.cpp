#include "device/bluetooth/platform/bluez/bluez_ble_central.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "device/base/upper_case.hpp"
#include "device/bluetooth/platform/bluez/bluez_bus.hpp"
#include "device/bluetooth/platform/bluez/bluez_central_core.hpp"
#include "device/bluetooth/platform/bluez/bluez_central_observer.hpp"
#include "device/bluetooth/platform/bluez/bluez_central_views.hpp"
#include "device/bluetooth/platform/bluez/bluez_peripheral_identifier.hpp"
#include "device/bluetooth/platform/bluez/le_link_socket.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/logging/log.hpp"

namespace quenza::bluez {
namespace {

// BlueZ's text for a Connect to a device that is connected already: not a failure here.
constexpr const char* ALREADY_CONNECTED = "Already Connected";
// The kernel's LE discovery filters duplicates, so each advertiser is
// reported once per scan; a report that reaches it before its discovery
// counts as started is dropped, and the next comes only with the next scan
// (bluetoothd starts one every 10.24 s). A scan is therefore started again
// this often while it runs.
constexpr auto SCAN_RESTART_EVERY = std::chrono::milliseconds(1000);
constexpr const char* UNKNOWN_CHARACTERISTIC = "no such characteristic on the peripheral";

// Device1.Connect on a device BlueZ also knows over BR/EDR (paired so, or
// answering inquiry) may pick BR/EDR and fail so ("br-connection-profile-unavailable",
// "br-connection-refused", ...); the LE link is then asked for by address.
bool failedOverBrEdr(const std::string& error) { return error.rfind("br-connection", 0) == 0; }

// The answer of a method the bus or BlueZ does not have: ConnectDevice is
// there only when bluetoothd runs with its experimental interfaces (-E).
bool unknownMethod(const std::string& error) {
    return error.find("Unknown method") != std::string::npos || error.find("UnknownMethod") != std::string::npos ||
           error.find("doesn't exist") != std::string::npos;
}

// bluetoothd 5.66 answers ConnectDevice so for every device it knows: it
// keeps the bearer it chose and will not make the LE link.
bool alreadyExists(const std::string& error) { return error.find("Already Exists") != std::string::npos; }

// Asks the device's adapter for the LE link to it by its address and LE
// address type (Adapter1.ConnectDevice); `reply` gets the answer, on the bus thread.
// A bluetoothd that will not make it (it knows the device, or has no
// ConnectDevice) leaves it to `byKernel`, with the reason.
void connectDeviceOverLe(BluezBus* bus, const DeviceInfo& device, const std::string& path, const std::string& why,
                         std::function<void(const std::string&)> reply,
                         std::function<void(const std::string&)> byKernel) {
    const std::string address = device.address;
    const std::string type = device.addressType == "random" ? "random" : "public";
    log::infoWhenInstalled("BlueZ: " + address + " " + why + "; connecting over LE with Adapter1.ConnectDevice (" +
                           type + " address)");
    bus->call(
        adapterOf(path), ADAPTER_INTERFACE, "ConnectDevice",
        [address, type](sd_bus_message* m) {
            return sd_bus_message_append(m, "a{sv}", 2, "Address", "s", address.c_str(), "AddressType", "s",
                                         type.c_str());
        },
        [address, reply = std::move(reply), byKernel = std::move(byKernel)](const std::string& error) {
            if (error.empty()) {
                reply(error);
            } else if (unknownMethod(error)) {
                log::infoWhenInstalled("BlueZ: cannot connect " + address +
                                       " over LE: Adapter1.ConnectDevice is missing (bluetoothd runs without -E, "
                                       "its experimental interfaces): " + error + "; the kernel makes the LE link");
                byKernel("over LE: " + error);
            } else if (alreadyExists(error)) {
                log::infoWhenInstalled("BlueZ: " + address +
                                       " is known over classic Bluetooth (BR/EDR) and bluetoothd will not connect "
                                       "its LE side: Adapter1.ConnectDevice answered " + error +
                                       "; the kernel makes the LE link");
                byKernel("over LE: BlueZ knows the headset over classic Bluetooth (BR/EDR) and will not connect its "
                         "LE side (" + error + ")");
            } else {
                log::infoWhenInstalled("BlueZ: connecting " + address + " over LE failed: " + error);
                reply("over LE: " + error);
            }
        });
}

// The kernel makes the LE link of this connect, unless the connect ended
// meanwhile; `reply` gets its answer (the reason bluetoothd would not, and
// the kernel's, on failure), on the kernel's thread, with the bus if the
// central still has one.
void openLeLink(const CorePtr& core, BlePeripheralHandle peripheral, std::uint64_t link, const DeviceInfo& device,
                const std::string& local, const std::string& refusal,
                std::function<void(BluezBus*, const std::string&)> reply) {
    std::lock_guard lock(core->mutex);
    if (core->detached || core->leLinks == nullptr || core->links[peripheral] != link) {
        return;  // cancelled or lost meanwhile
    }
    log::infoWhenInstalled("BlueZ: making the LE link to " + device.address + " from " + local +
                           " with an L2CAP socket; bluetoothd reads its services");
    core->leAttempts[peripheral] = core->leLinks->open(
        local, device.address, device.addressType == "random",
        [core, address = device.address, refusal, reply = std::move(reply)](const std::string& error) {
            if (!error.empty()) {
                log::infoWhenInstalled("BlueZ: the kernel's LE link to " + address + " failed: " + error);
            }
            const auto bus = core->bus.lock();
            if (!bus) {
                return;
            }
            if (error.empty()) {
                reply(bus.get(), error);
            } else if (refusal.empty()) {
                reply(bus.get(), "over LE: the kernel's LE link failed: " + error);
            } else {
                reply(bus.get(), refusal + ", and the kernel's LE link failed: " + error);
            }
        });
}

// The answer to the LE link asked for a connect whose link resolved with no
// GATT service. Its failure ends the service discovery; a link it made for a
// connect that ended meanwhile is let go.
void leLinkAnswered(const CorePtr& core, BluezBus* bus, BlePeripheralHandle peripheral, std::uint64_t link,
                    const std::string& path, const std::string& error) {
    bool current = false;
    bool idle = false;
    {
        std::lock_guard lock(core->mutex);
        current = !core->detached && core->links[peripheral] == link && core->resolving.count(peripheral) != 0;
        idle = core->detached ||
               (core->connecting.count(peripheral) == 0 && core->connected.count(peripheral) == 0);
        if (current && !error.empty()) {
            core->resolving.erase(peripheral);
        }
    }
    if (!current) {
        if (error.empty() && idle) {
            bus->call(path, DEVICE_INTERFACE, "Disconnect", nullptr, {});
        }
        return;
    }
    if (!error.empty()) {
        deliver(core, [peripheral, error](BleCentralDelegate& d) { d.didDiscoverServices(peripheral, error); });
    }
    // Else the services are reported once BlueZ shows them.
}

// The adapter's address of a device's path, as BlueZ shows it.
std::string adapterAddressOf(BluezBus* bus, const std::string& path) {
    const BluezView view = bus->view();
    const auto adapter = view.adapters.find(adapterOf(path));
    return adapter == view.adapters.end() ? std::string{} : adapter->second.address;
}

// Asks for the LE link of a connect whose link resolved with no GATT service.
void askForLeLink(const CorePtr& core, BluezBus* bus, BlePeripheralHandle peripheral, std::uint64_t link,
                  const DeviceInfo& device, const std::string& path) {
    connectDeviceOverLe(
        bus, device, path, "connected with no GATT service",
        // On the bus thread, where the bus lives as long as its answers can come.
        [core, bus, peripheral, link, path](const std::string& error) {
            leLinkAnswered(core, bus, peripheral, link, path, error);
        },
        [core, bus, peripheral, link, path, device](const std::string& refusal) {
            openLeLink(core, peripheral, link, device, adapterAddressOf(bus, path), refusal,
                       [core, peripheral, link, path](BluezBus* held, const std::string& error) {
                           leLinkAnswered(core, held, peripheral, link, path, error);
                       });
        });
}

// What one of BlueZ's changes makes the central do; on the bus thread.
void onBusChange(const CorePtr& core, const BluezSignal& signal, const BluezView& view) {
    Observation observed = observe(core, signal, view);
    deliverAll(core, observed.events);
    // The bus is not called from its observer: the asks go from the delegate's queue.
    for (auto& ask : observed.leAsks) {
        deliver(core, [core, ask = std::move(ask)](BleCentralDelegate&) {
            const auto bus = core->bus.lock();
            {
                std::lock_guard lock(core->mutex);
                if (!bus || core->links[ask.peripheral] != ask.link) {
                    return;  // cancelled or lost meanwhile
                }
            }
            askForLeLink(core, bus.get(), ask.peripheral, ask.link, ask.device, ask.path);
        });
    }
}

// Threads: any caller; BlueZ's answers on the bus thread; events on the delegate's queue.
class BluezBleCentral final : public BleCentral {
public:
    BluezBleCentral(std::weak_ptr<BleCentralDelegate> delegate, SerialQueue& queue, std::unique_ptr<LeLinks> leLinks)
        : core_(std::make_shared<CentralCore>()), leLinks_(std::move(leLinks)) {
        core_->delegate = std::move(delegate);
        core_->queue = &queue;
        bus_ = std::make_shared<BluezBus>(
            [core = core_](const BluezSignal& signal, const BluezView& view) { onBusChange(core, signal, view); });
        std::lock_guard lock(core_->mutex);
        core_->bus = bus_;
        core_->leLinks = leLinks_.get();
    }

    ~BluezBleCentral() override {
        {
            std::lock_guard lock(core_->mutex);
            core_->detached = true;
            core_->leLinks = nullptr;
            core_->leAttempts.clear();
        }
        // Closing our connection ends our discovery at BlueZ too.
        bus_.reset();
        leLinks_.reset();
    }

    BleCentralState state() override { return stateOf(bus_->view()); }

    std::vector<BlePeripheralHandle> retrievePeripherals(const std::vector<std::string>& identifiers) override {
        const BluezView view = bus_->view();
        const std::string adapter = chosenAdapter(view);
        std::vector<BlePeripheralHandle> found;
        std::lock_guard lock(core_->mutex);
        for (const auto& identifier : identifiers) {
            for (const auto& [path, device] : view.devices) {
                if (!adapter.empty() && isUnder(path, adapter) &&
                    peripheralIdentifierForAddress(device.address) == identifier) {
                    found.push_back(core_->handleFor(path, device.address));
                }
            }
        }
        return found;
    }

    std::string peripheralIdentifier(BlePeripheralHandle peripheral) override {
        std::lock_guard lock(core_->mutex);
        const auto found = core_->peripherals.find(peripheral);
        return found == core_->peripherals.end() ? std::string{} : peripheralIdentifierForAddress(found->second.address);
    }

    void scanForPeripherals() override {
        const BluezView view = bus_->view();
        const std::string adapter = chosenAdapter(view);
        if (adapter.empty()) {
            log::infoWhenInstalled("BlueZ: no adapter to scan with");
            return;
        }
        std::vector<Event> events;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(core_->mutex);
            core_->scanAdapter = adapter;
            generation = ++core_->scanGeneration;
            // BlueZ announces a device it already shows only when something about it changes:
            // those it sees advertising now (an RSSI and advertised data present) are found at once.
            for (const auto& [path, device] : view.devices) {
                if (isUnder(path, adapter) && device.rssi && !device.manufacturerData.empty()) {
                    const BlePeripheralHandle peripheral = core_->handleFor(path, device.address);
                    events.emplace_back([peripheral, advertisement = advertisementOf(device)](BleCentralDelegate& d) {
                        d.didDiscoverPeripheral(peripheral, advertisement);
                    });
                }
            }
        }
        // Every advertisement, not only the first of each device: the client reads each one.
        bus_->call(adapter, ADAPTER_INTERFACE, "SetDiscoveryFilter",
                   [](sd_bus_message* m) {
                       return sd_bus_message_append(m, "a{sv}", 2, "Transport", "s", "le", "DuplicateData", "b", 1);
                   },
                   logFailure("setting the discovery filter"));
        bus_->call(adapter, ADAPTER_INTERFACE, "StartDiscovery", nullptr, logFailure("starting discovery"));
        deliverAll(core_, events);
        restartScanLater(core_, bus_, generation);
    }

    void stopScan() override {
        std::string adapter;
        {
            std::lock_guard lock(core_->mutex);
            adapter.swap(core_->scanAdapter);
            ++core_->scanGeneration;
        }
        if (!adapter.empty()) {
            bus_->call(adapter, ADAPTER_INTERFACE, "StopDiscovery", nullptr, logFailure("stopping discovery"));
        }
    }

    void connect(BlePeripheralHandle peripheral) override {
        std::string path;
        std::uint64_t link = 0;
        std::unique_ptr<LeLinkAttempt> earlier;
        {
            std::lock_guard lock(core_->mutex);
            path = core_->pathOf(peripheral);
            if (!path.empty()) {
                core_->connecting.insert(peripheral);
                core_->leAsked.erase(peripheral);
                link = ++core_->links[peripheral];
                if (const auto attempt = core_->leAttempts.find(peripheral); attempt != core_->leAttempts.end()) {
                    earlier = std::move(attempt->second);
                    core_->leAttempts.erase(attempt);
                }
            }
        }
        if (path.empty()) {
            deliver(core_, [peripheral](BleCentralDelegate& d) { d.didFailToConnectPeripheral(peripheral, "unknown peripheral"); });
            return;
        }
        BluezBus* bus = bus_.get();
        const BluezView view = bus_->view();
        if (const auto device = view.devices.find(path);
            // bluetoothd 5.66 connects such a device over BR/EDR for Device1.Connect
            // or, when an LE scan saw it last, may make an LE link whose GATT
            // client never starts (a test machine's dual-mode peer, 3 times in 4),
            // and ConnectDevice refuses it: its LE link comes from the kernel.
            device != view.devices.end() && knownOverBrEdr(device->second)) {
            connectByKernel(core_, peripheral, link, path, device->second, view, "");
            return;
        }
        bus_->call(path, DEVICE_INTERFACE, "Connect", nullptr, [core = core_, peripheral, path, bus, link](const std::string& error) {
            if (failedOverBrEdr(error)) {
                // On the bus thread, where the bus lives as long as its answers can come.
                connectOverLe(core, bus, peripheral, link, path, error);
                return;
            }
            connectAnswered(core, bus, peripheral, path, error);
        });
    }

    void cancelPeripheralConnection(BlePeripheralHandle peripheral) override {
        std::string path;
        {
            std::lock_guard lock(core_->mutex);
            if (core_->connecting.count(peripheral) == 0 && core_->connected.count(peripheral) == 0) {
                return;
            }
            core_->forgetLink(peripheral);
            path = core_->pathOf(peripheral);
        }
        bus_->call(path, DEVICE_INTERFACE, "Disconnect", nullptr, logFailure("disconnecting"));
        deliver(core_, [peripheral](BleCentralDelegate& d) { d.didDisconnectPeripheral(peripheral, ""); });
    }

    // BlueZ resolves every service by itself once connected; this waits for that.
    void discoverServices(BlePeripheralHandle peripheral) override {
        std::string path;
        {
            std::lock_guard lock(core_->mutex);
            if (core_->connected.count(peripheral) != 0) {
                path = core_->pathOf(peripheral);
                core_->resolving.insert(peripheral);
                core_->explored[peripheral].clear();
            }
        }
        if (path.empty()) {
            deliver(core_, [peripheral](BleCentralDelegate& d) { d.didDiscoverServices(peripheral, "not connected"); });
            return;
        }
        // Marked first, then looked at: a resolution in between is seen by one of the two, once.
        const BluezView view = bus_->view();
        Resolution resolution = Resolution::Waiting;
        std::uint64_t link = 0;
        {
            std::lock_guard lock(core_->mutex);
            resolution = core_->resolutionOf(peripheral, view);
            link = core_->links[peripheral];
        }
        if (resolution == Resolution::Found) {
            deliver(core_, [peripheral](BleCentralDelegate& d) { d.didDiscoverServices(peripheral, ""); });
        } else if (resolution == Resolution::NoGattService) {
            askForLeLink(core_, bus_.get(), peripheral, link, view.devices.at(path), path);
        }
    }

    void discoverCharacteristics(BlePeripheralHandle peripheral, const std::string& serviceUuid) override {
        const BluezView view = bus_->view();
        std::string error = "unknown service";
        {
            std::lock_guard lock(core_->mutex);
            for (const auto& [path, service] : servicesOf(view, core_->pathOf(peripheral))) {
                if (upper(service.uuid) == upper(serviceUuid)) {
                    core_->explored[peripheral].insert(path);
                    error.clear();
                }
            }
        }
        deliver(core_, [peripheral, serviceUuid, error](BleCentralDelegate& d) {
            d.didDiscoverCharacteristics(peripheral, serviceUuid, error);
        });
    }

    std::vector<BleServiceInfo> services(BlePeripheralHandle peripheral) override {
        const BluezView view = bus_->view();
        std::string device;
        std::set<std::string> explored;
        {
            std::lock_guard lock(core_->mutex);
            device = core_->pathOf(peripheral);
            explored = core_->explored[peripheral];
        }
        std::vector<BleServiceInfo> services;
        for (const auto& [path, service] : servicesOf(view, device)) {
            BleServiceInfo info{upper(service.uuid), {}};
            if (explored.count(path) != 0) {
                for (const auto& [charPath, characteristic] : characteristicsOf(view, path)) {
                    info.characteristics.push_back({upper(characteristic.uuid), propertiesOf(characteristic.flags)});
                }
            }
            services.push_back(std::move(info));
        }
        return services;
    }

    // Notifications come as changes of the characteristic's Value, on the same
    // connection as every other signal of BlueZ, so they keep their order with
    // the link's own events. AcquireNotify would hand over a socket per
    // characteristic instead: faster, but BlueZ offers it only to one client at
    // a time, not for every characteristic, and a second reader thread would
    // have to keep its order with the bus. KR28 notifications are few per second.
    void setNotifyValue(BlePeripheralHandle peripheral, const std::string& characteristicUuid, bool enabled) override {
        const auto found = characteristicPath(peripheral, characteristicUuid);
        if (!found) {
            deliver(core_, [peripheral, characteristicUuid](BleCentralDelegate& d) {
                d.didUpdateNotificationState(peripheral, characteristicUuid, false, UNKNOWN_CHARACTERISTIC);
            });
            return;
        }
        const auto& [path, uuid] = *found;
        bool already = false;
        {
            std::lock_guard lock(core_->mutex);
            // Taken in before the subscription is answered: a value may come before the answer.
            already = core_->notifying.count(path) != 0;
            if (enabled) {
                core_->notifying.insert(path);
            } else {
                core_->notifying.erase(path);
            }
        }
        bus_->call(path, GATT_CHARACTERISTIC_INTERFACE, enabled ? "StartNotify" : "StopNotify", nullptr,
                   [core = core_, peripheral, path = path, uuid = uuid, enabled, already](std::string error) {
                       // BlueZ refuses a second StartNotify of one client ("In Progress"); ours still stands.
                       if (enabled && already) {
                           error.clear();
                       }
                       if (!error.empty() && enabled) {
                           std::lock_guard lock(core->mutex);
                           core->notifying.erase(path);
                       }
                       const bool notifying = enabled && error.empty();
                       deliver(core, [peripheral, uuid, notifying, error](BleCentralDelegate& d) {
                           d.didUpdateNotificationState(peripheral, uuid, notifying, error);
                       });
                   });
    }

    void writeValue(BlePeripheralHandle peripheral, const std::string& characteristicUuid, const Bytes& value,
                    BleWriteType type) override {
        const auto found = characteristicPath(peripheral, characteristicUuid);
        if (!found) {
            deliver(core_, [peripheral, characteristicUuid](BleCentralDelegate& d) {
                d.didWriteValue(peripheral, characteristicUuid, UNKNOWN_CHARACTERISTIC);
            });
            return;
        }
        const auto& [path, uuid] = *found;
        const char* writeType = type == BleWriteType::WithResponse ? "request" : "command";
        bus_->call(
            path, GATT_CHARACTERISTIC_INTERFACE, "WriteValue",
            [value, writeType](sd_bus_message* m) {
                const int r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
                return r < 0 ? r : sd_bus_message_append(m, "a{sv}", 1, "type", "s", writeType);
            },
            [core = core_, peripheral, uuid = uuid](const std::string& error) {
                if (!error.empty()) {
                    log::infoWhenInstalled("BlueZ: writing characteristic " + uuid + " failed: " + error);
                }
                deliver(core, [peripheral, uuid, error](BleCentralDelegate& d) { d.didWriteValue(peripheral, uuid, error); });
            });
    }

    void detach() override {
        std::lock_guard lock(core_->mutex);
        core_->detached = true;
    }

private:
    // Starts the scan of this generation again after a while, on the
    // delegate's queue, for as long as it runs; the bus is held only while
    // the calls are made, so a central that went meanwhile is not kept.
    static void restartScanLater(const CorePtr& core, std::weak_ptr<BluezBus> bus, std::uint64_t generation) {
        SerialQueue* queue = nullptr;
        {
            std::lock_guard lock(core->mutex);
            if (core->detached) {
                return;
            }
            queue = core->queue;
        }
        queue->after(SCAN_RESTART_EVERY, [core, bus = std::move(bus), generation] {
            std::string adapter;
            {
                std::lock_guard lock(core->mutex);
                if (core->detached || core->scanGeneration != generation) {
                    return;
                }
                adapter = core->scanAdapter;
            }
            const auto held = bus.lock();
            if (!held || adapter.empty()) {
                return;
            }
            // bluetoothd refuses a start while the stop before it is still
            // under way, so the start waits for the stop's answer (on the bus
            // thread, where the bus lives as long as its answers can come).
            BluezBus* onBusThread = held.get();
            held->call(adapter, ADAPTER_INTERFACE, "StopDiscovery", nullptr,
                       [core, onBusThread, adapter, generation](const std::string&) {
                           {
                               std::lock_guard lock(core->mutex);
                               if (core->detached || core->scanGeneration != generation) {
                                   return;
                               }
                           }
                           onBusThread->call(adapter, ADAPTER_INTERFACE, "StartDiscovery", nullptr,
                                             logFailure("restarting discovery"));
                       });
            restartScanLater(core, bus, generation);
        });
    }

    // The end of a connect: connected, or failed with this error.
    // A link made for a connect that was cancelled meanwhile is let go.
    static void connectAnswered(const CorePtr& core, BluezBus* bus, BlePeripheralHandle peripheral,
                                const std::string& path, const std::string& error) {
        Event event;
        bool letGo = false;
        {
            std::lock_guard lock(core->mutex);
            if (core->connecting.erase(peripheral) == 0) {
                // Cancelled meanwhile.
                letGo = error.empty() && core->connected.count(peripheral) == 0;
            } else if (error.empty() || error == ALREADY_CONNECTED) {
                core->connected.insert(peripheral);
                event = [peripheral](BleCentralDelegate& d) { d.didConnectPeripheral(peripheral); };
            } else {
                event = [peripheral, error](BleCentralDelegate& d) { d.didFailToConnectPeripheral(peripheral, error); };
            }
        }
        if (letGo) {
            bus->call(path, DEVICE_INTERFACE, "Disconnect", nullptr, logFailure("letting a cancelled link go"));
        }
        if (event) {
            deliver(core, std::move(event));
        }
    }

    // Device1.Connect took BR/EDR and failed: the LE link instead, asked for
    // once in this connect (a link that then resolves with no GATT service
    // waits for the services).
    static void connectOverLe(const CorePtr& core, BluezBus* bus, BlePeripheralHandle peripheral, std::uint64_t link,
                              const std::string& path, const std::string& brEdrError) {
        const BluezView view = bus->view();
        const auto device = view.devices.find(path);
        if (device == view.devices.end()) {
            connectAnswered(core, bus, peripheral, path, brEdrError);
            return;
        }
        {
            std::lock_guard lock(core->mutex);
            core->leAsked.insert(peripheral);
        }
        connectDeviceOverLe(
            bus, device->second, path, "Connect chose BR/EDR (" + brEdrError + ")",
            [core, bus, peripheral, path, brEdrError](const std::string& error) {
                connectAnswered(core, bus, peripheral, path, error.empty() ? error : brEdrError + "; " + error);
            },
            [core, peripheral, link, path, device = device->second, view, brEdrError](const std::string& refusal) {
                connectByKernel(core, peripheral, link, path, device, view, brEdrError + "; " + refusal);
            });
    }

    // The kernel makes the LE link of this connect (asked for once in it);
    // its answer ends the connect, unless the connect ended meanwhile: a link
    // made for a cancelled connect is let go.
    static void connectByKernel(const CorePtr& core, BlePeripheralHandle peripheral, std::uint64_t link,
                                const std::string& path, const DeviceInfo& device, const BluezView& view,
                                const std::string& refusal) {
        {
            std::lock_guard lock(core->mutex);
            core->leAsked.insert(peripheral);
        }
        const auto adapter = view.adapters.find(adapterOf(path));
        const std::string local = adapter == view.adapters.end() ? std::string{} : adapter->second.address;
        openLeLink(core, peripheral, link, device, local, refusal,
                   [core, peripheral, link, path](BluezBus* held, const std::string& error) {
                       bool current = false;
                       bool idle = false;
                       {
                           std::lock_guard lock(core->mutex);
                           current = !core->detached && core->links[peripheral] == link;
                           idle = core->detached || (core->connecting.count(peripheral) == 0 &&
                                                     core->connected.count(peripheral) == 0);
                       }
                       if (current) {
                           connectAnswered(core, held, peripheral, path, error);
                       } else if (error.empty() && idle) {
                           // Made for a connect that was cancelled meanwhile.
                           held->call(path, DEVICE_INTERFACE, "Disconnect", nullptr,
                                      logFailure("letting a cancelled link go"));
                       }
                   });
    }

    static BluezBus::Reply logFailure(const std::string& what) {
        return [what](const std::string& error) {
            if (!error.empty()) {
                log::infoWhenInstalled("BlueZ: " + what + " failed: " + error);
            }
        };
    }

    // The object path and UUID of the peripheral's first characteristic (in
    // handle order) with this UUID, letter case ignored.
    std::optional<std::pair<std::string, std::string>> characteristicPath(BlePeripheralHandle peripheral,
                                                                          const std::string& uuid) {
        const BluezView view = bus_->view();
        std::string device;
        {
            std::lock_guard lock(core_->mutex);
            device = core_->pathOf(peripheral);
        }
        for (const auto& [servicePath, service] : servicesOf(view, device)) {
            for (const auto& [path, characteristic] : characteristicsOf(view, servicePath)) {
                if (upper(characteristic.uuid) == upper(uuid)) {
                    return std::make_pair(path, upper(characteristic.uuid));
                }
            }
        }
        return std::nullopt;
    }

    const CorePtr core_;
    // Shared only with the scan's restarts, which hold it while they call.
    std::shared_ptr<BluezBus> bus_;
    std::unique_ptr<LeLinks> leLinks_;
};

}  // namespace

std::unique_ptr<BleCentral> BluezBleCentralFactory::makeCentral(std::weak_ptr<BleCentralDelegate> delegate,
                                                                SerialQueue& queue) {
    return std::make_unique<BluezBleCentral>(std::move(delegate), queue, makeLeLinks_());
}

}  // namespace quenza::bluez
