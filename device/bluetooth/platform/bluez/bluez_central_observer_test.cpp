// What a central makes of BlueZ's changes, read from given views alone:
// no bus, no BlueZ, no queue.
#include "device/bluetooth/platform/bluez/bluez_central_observer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quenza::bluez {
namespace {

// The four paths nest as BlueZ's do, adapter over device over service over characteristic. The
// observer relies on that nesting to tie a characteristic to its device and a device to the
// scanned adapter.
constexpr const char* ADAPTER = "/org/bluez/hci0";
constexpr const char* DEVICE = "/org/bluez/hci0/dev_20_CD_39_00_00_01";
constexpr const char* SERVICE = "/org/bluez/hci0/dev_20_CD_39_00_00_01/service000a";
constexpr const char* CHARACTERISTIC = "/org/bluez/hci0/dev_20_CD_39_00_00_01/service000a/char000b";

// Each event as one line, in the order they are delivered.
class LineDelegate final : public BleCentralDelegate {
public:
    std::vector<std::string> lines;

    void centralDidUpdateState(BleCentralState state) override {
        // The state is written as its enumerator's number, so the expected lines depend on the
        // numbering of BleCentralState.
        lines.push_back("state " + std::to_string(static_cast<int>(state)));
    }
    void didDiscoverPeripheral(BlePeripheralHandle peripheral, const BleAdvertisement& advertisement) override {
        // A question mark stands for an advertisement without a local name, which keeps it
        // distinct from an empty name.
        lines.push_back("discovered " + std::to_string(peripheral) + " " + advertisement.localName.value_or("?"));
    }
    void didConnectPeripheral(BlePeripheralHandle peripheral) override {
        lines.push_back("connected " + std::to_string(peripheral));
    }
    void didFailToConnectPeripheral(BlePeripheralHandle peripheral, const std::string& error) override {
        lines.push_back("failed " + std::to_string(peripheral) + ": " + error);
    }
    void didDisconnectPeripheral(BlePeripheralHandle peripheral, const std::string& error) override {
        lines.push_back("disconnected " + std::to_string(peripheral) + ": " + error);
    }
    void didDiscoverServices(BlePeripheralHandle peripheral, const std::string& error) override {
        // With an empty error the line still ends in a colon and a space, so success for
        // peripheral 1 reads "services 1: ".
        lines.push_back("services " + std::to_string(peripheral) + ": " + error);
    }
    void didDiscoverCharacteristics(BlePeripheralHandle peripheral, const std::string& service,
                                    const std::string& error) override {
        lines.push_back("characteristics " + std::to_string(peripheral) + " " + service + ": " + error);
    }
    void didUpdateNotificationState(BlePeripheralHandle peripheral, const std::string& uuid, bool notifying,
                                    const std::string& error) override {
        lines.push_back("notifying " + std::to_string(peripheral) + " " + uuid + " " + (notifying ? "on" : "off") +
                        ": " + error);
    }
    void didUpdateValue(BlePeripheralHandle peripheral, const std::string& uuid, const Bytes& value,
                        const std::string&) override {
        std::string line = "value " + std::to_string(peripheral) + " " + uuid;
        for (const std::uint8_t byte : value) {
            // Room for a space, two hex digits and the terminating null. The bytes 09 9A 03 thus
            // append " 09 9A 03" to the line.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", byte);
            line += hex;
        }
        lines.push_back(line);
    }
    void didWriteValue(BlePeripheralHandle peripheral, const std::string& uuid, const std::string& error) override {
        lines.push_back("written " + std::to_string(peripheral) + " " + uuid + ": " + error);
    }
};

// A powered adapter with the headset connected and its services resolved:
// one service with one notifying characteristic (UUIDs in lower case, as BlueZ gives them).
BluezView connectedHeadset() {
    BluezView view;
    view.busOpen = true;
    view.serviceUp = true;
    // Address, then whether it is powered; the power-off case turns the second one false.
    view.adapters[ADAPTER] = {"00:AA:01:00:00:01", true};
    DeviceInfo& device = view.devices[DEVICE];
    device.address = "20:CD:39:00:00:01";
    device.name = "KR28-7101";
    device.connected = true;
    device.servicesResolved = true;
    device.addressType = "public";
    view.services[SERVICE] = {"0000fe8d-0000-1000-8000-00805f9b34fb", DEVICE, std::nullopt};
    // The service path given here links the characteristic to the service above, as that service
    // names the device's path.
    view.characteristics[CHARACTERISTIC] = {"0000fe8e-0000-1000-8000-00805f9b34fb", SERVICE, {"notify"}, std::nullopt};
    return view;
}

// Leaves `value` empty, so a signal built here alone never produces a value update; the value case
// fills it in afterwards.
BluezSignal changed(const std::string& path, const std::string& interface, std::vector<std::string> properties) {
    BluezSignal signal;
    signal.kind = BluezSignal::Kind::Changed;
    signal.path = path;
    signal.interface = interface;
    signal.properties = std::move(properties);
    return signal;
}

// The events' lines, then one line for each LE link to ask for.
std::vector<std::string> linesOf(Observation observation) {
    LineDelegate delegate;
    // Events run directly on the test's thread, in the order collected, without `deliver` or a
    // queue.
    for (auto& event : observation.events) {
        event(delegate);
    }
    for (const auto& ask : observation.leAsks) {
        delegate.lines.push_back("ask LE " + std::to_string(ask.peripheral) + " " + ask.path + " " +
                                 ask.device.address);
    }
    return delegate.lines;
}

// One change observed twice against the same core and the same view. As the view does not change
// between the two, a difference between `first` and `second` comes from what the first pass
// recorded in the core.
struct Case {
    const char* name;
    // The central's state before the change (the headset is peripheral 1, its state told already).
    std::function<void(CentralCore&)> before;
    std::function<void(BluezView&)> alter;  // of the connected headset's view
    BluezSignal signal;
    std::vector<std::string> first;   // what the change means
    std::vector<std::string> second;  // what the same change means once more
};

// Covers both what a change produces and what it must not produce again. Events that mark a
// transition (state, services, disconnection) appear in `first` only, while values and discoveries
// appear in both.
TEST(BluezCentralObserveTest, ReadsEachChangeAgainstTheCentralsState) {
    const auto connected = [](CentralCore& core) { core.connected.insert(1); };
    // Connected as well as resolving, as after a client has asked for the services of a live link.
    const auto resolving = [](CentralCore& core) {
        core.connected.insert(1);
        core.resolving.insert(1);
    };
    const BluezSignal resolved = changed(DEVICE, DEVICE_INTERFACE, {"ServicesResolved"});
    // The property name alone is not enough for an update: the observer takes the bytes from the
    // signal's own `value`, since the view never keeps them.
    BluezSignal value = changed(CHARACTERISTIC, GATT_CHARACTERISTIC_INTERFACE, {"Value"});
    value.value = Bytes{0x09, 0x9A, 0x03};
    BluezSignal added = changed(DEVICE, DEVICE_INTERFACE, {"Address", "Name", "RSSI"});
    // The kind is changed to Added, but discovery looks at the interface, the path and the
    // properties, not at the kind.
    added.kind = BluezSignal::Kind::Added;

    // For example, with the device gone the first pass finds peripheral 1 in `connected`, tells
    // the disconnection and forgets the link; the second finds `connected` empty and says nothing.
    // With only RSSI named in the signal, `connected` being false in the view is not enough to end
    // the link.
    const std::vector<Case> cases = {
        {"resolved with a service: the services, once", resolving, {}, resolved, {"services 1: "}, {}},
        {"resolved with no GATT service: the LE link asked for, once",
         resolving,
         [](BluezView& view) {
             // With no service left, the first pass puts peripheral 1 in `leAsked` and asks for
             // the LE link. The peripheral stays in `resolving`, but the second pass finds it in
             // `leAsked` already and keeps waiting.
             view.services.clear();
             view.characteristics.clear();
         },
         resolved,
         {"ask LE 1 " + std::string(DEVICE) + " 20:CD:39:00:00:01"},
         {}},
        {"resolution not asked for: nothing", connected, {}, resolved, {}, {}},
        {"not resolved yet: nothing",
         resolving,
         [](BluezView& view) { view.devices[DEVICE].servicesResolved = false; },
         resolved,
         {},
         {}},
        {"a value of a characteristic we enabled: an update each time",
         [](CentralCore& core) {
             core.connected.insert(1);
             // Holds the full characteristic path, which must equal the signal's path; the
             // peripheral number is then found through the device path registered in `handles`.
             core.notifying.insert(CHARACTERISTIC);
         },
         {},
         value,
         {"value 1 0000FE8E-0000-1000-8000-00805F9B34FB 09 9A 03"},
         {"value 1 0000FE8E-0000-1000-8000-00805F9B34FB 09 9A 03"}},
        {"a value of a characteristic we did not enable: nothing", connected, {}, value, {}, {}},
        {"the device gone: a disconnection, once",
         connected,
         [](BluezView& view) { view.devices.clear(); },
         changed(DEVICE, DEVICE_INTERFACE, {}),
         {"disconnected 1: BlueZ no longer knows the device"},
         {}},
        {"Connected turned false: the link lost, once",
         connected,
         [](BluezView& view) { view.devices[DEVICE].connected = false; },
         changed(DEVICE, DEVICE_INTERFACE, {"Connected"}),
         {"disconnected 1: the link was lost"},
         {}},
        {"shown unconnected while another property changes: still connected",
         connected,
         [](BluezView& view) { view.devices[DEVICE].connected = false; },
         changed(DEVICE, DEVICE_INTERFACE, {"RSSI"}),
         {},
         {}},
        {"a device added on the scanned adapter: discovered each time",
         [](CentralCore& core) { core.scanAdapter = ADAPTER; },
         {},
         added,
         {"discovered 1 KR28-7101"},
         {"discovered 1 KR28-7101"}},
        {"a device added while no scan runs: nothing", [](CentralCore&) {}, {}, added, {}, {}},
        {"the adapter powered off: the state, once",
         connected,
         [](BluezView& view) { view.adapters[ADAPTER].powered = false; },
         changed(ADAPTER, ADAPTER_INTERFACE, {"Powered"}),
         {"state 4"},
         {}},
        {"detached: nothing",
         [](CentralCore& core) {
             // This state would give events if the central were not detached: the missing device a
             // disconnection, and the cleared `reported` a state. Empty lines therefore show that
             // the detached test comes before everything else.
             core.connected.insert(1);
             core.resolving.insert(1);
             core.reported.reset();
             core.detached = true;
         },
         [](BluezView& view) { view.devices.clear(); },
         resolved,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh core for each case, so nothing remembered in one reaches the next. Its queue and
        // delegate stay unset, as `observe` uses neither.
        const auto core = std::make_shared<CentralCore>();
        // Handles count from 1, and the expected lines and the cases' sets all rely on the headset
        // having that number.
        ASSERT_EQ(core->handleFor(DEVICE, "20:CD:39:00:00:01"), 1u);
        // Without this every case's first pass would begin with a state line. It is set before
        // `before` runs so that the detached case can clear it again.
        core->reported = BleCentralState::PoweredOn;
        c.before(*core);
        BluezView view = connectedHeadset();
        // Many cases leave `alter` empty, and calling an empty std::function throws. `before` is
        // given in every case and needs no such test.
        if (c.alter) {
            c.alter(view);
        }
        EXPECT_EQ(linesOf(observe(core, c.signal, view)), c.first);
        // The same core on purpose: this pass shows whether the first one left the state that
        // keeps a transition from being told again.
        EXPECT_EQ(linesOf(observe(core, c.signal, view)), c.second);
    }
}

}  // namespace
}  // namespace quenza::bluez
