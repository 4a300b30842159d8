#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/bluetooth/platform/bluez/bluez_bus.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/bluetooth/platform/sim/sim_kr28_ble.hpp"

namespace quenza::testing {

// A simulated KR28's Bluetooth Low Energy side as BlueZ (BlueZoo, or
// bluetoothd) meets it: a GATT application (the KR28 services, in the
// simulator's handle order) and an advertisement (its name,
// manufacturer data 9A 09 and the address) registered on the headset's own
// adapter, on a bus connection of its own. What it does with writes and
// sessions is the simulator's KR28 (sim::Kr28BleHeadset).
// Threads: the bus thread serves the objects; the headset's timers run on
// `timers_`; `mutex_` guards the registration answers and the write log.
class BluezKr28Peripheral {
public:
    // Who numbers the attributes: the application, with paths that sort
    // against the handles so that a central must order by handle (BlueZoo
    // keeps the handles as given); or bluetoothd, which lays out a given
    // handle only where its own walk of the objects agrees with it, and
    // reads the manufacturer data's company as a number (BlueZoo: as a text).
    enum class Handles { Given, ChosenByBluez };
    // Registers on /org/bluez/hci<adapterId>; throws when BlueZ refuses or does not answer.
    BluezKr28Peripheral(const sim::DeviceConfig& headset, int adapterId, Handles handles = Handles::Given);
    ~BluezKr28Peripheral();
    BluezKr28Peripheral(const BluezKr28Peripheral&) = delete;
    BluezKr28Peripheral& operator=(const BluezKr28Peripheral&) = delete;

    struct Write {
        std::string uuid;
        Bytes value;
        std::string type;  // the "type" option BlueZ passed: "request" or "command"
    };
    std::vector<Write> writes();
    // Notifies the value on that characteristic now, when a central subscribed.
    void notify(const std::string& uuid, Bytes value);

    struct Service {
        std::string path;
        std::string uuid;
        std::uint16_t handle = 0;
    };
    struct Characteristic {
        BluezKr28Peripheral* owner = nullptr;
        std::string path;
        std::string uuid;
        std::string service;
        std::vector<std::string> flags;
        std::uint16_t handle = 0;
        Bytes value;             // bus thread only
        bool notifying = false;  // bus thread only
    };

private:
    friend struct PeripheralObjects;
    void serve(sd_bus* bus);
    void send(sd_bus* bus, const std::string& uuid, Bytes value);  // on the bus thread
    void written(const Characteristic& characteristic, Bytes value, std::string type);
    void answered(const std::string& what, const std::string& error);

    const sim::DeviceConfig config_;
    // bluetoothd (which chooses the handles) types the company as a number, BlueZoo as a text.
    const bool companyAsNumber_;
    const std::string root_;
    const std::string adapter_;
    std::vector<Service> services_;
    std::vector<Characteristic> characteristics_;
    std::mutex mutex_;
    std::condition_variable answers_;
    std::vector<std::string> failures_;
    int answered_ = 0;
    std::vector<Write> writes_;
    // Declared after what the bus thread serves, so it stops first.
    std::unique_ptr<bluez::BluezBus> bus_;
    SerialQueue timers_{"com.quenza.test.kr28-peripheral"};
    std::shared_ptr<sim::Kr28BleHeadset> kr28_;
};

}  // namespace quenza::testing
