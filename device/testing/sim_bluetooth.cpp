/*
 * Sets up the process-wide Bluetooth state that client tests need. SimBluetooth picks a backend
 * from an environment variable, installs it, makes a client with the given timing over that
 * backend's RFCOMM part and hands the client to the bridge. SystemLogLines collects log lines
 * through a sink, with a mutex so that lines may arrive from other threads.
 */
#include "device/testing/sim_bluetooth.hpp"

#include <algorithm>
#include <cstdlib>

#include "device/bluetooth/platform/bluez/bluez_backend.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/bluetooth/rfcomm_bridge.hpp"
#include "device/bluetooth/system_log.hpp"
#include "device/testing/bluez_test_world.hpp"

namespace quenza::testing {

SystemLogLines::SystemLogLines() {
    // The sink captures this object, so the destructor takes it out again before the lines go.
    bt::setSystemLogSinkForTests([this](const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    });
}

SystemLogLines::~SystemLogLines() { bt::setSystemLogSinkForTests(nullptr); }

std::vector<std::string> SystemLogLines::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Takes no lock itself: count() locks the mutex, which is not recursive.
bool SystemLogLines::contains(const std::string& line) const { return count(line) > 0; }

int SystemLogLines::count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    // Compares whole lines; a part of a line does not match.
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
}

void SystemLogLines::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

RfcommTiming fastRfcommTiming() {
    RfcommTiming timing;
    timing.openPollMs = 5;
    // 2 s for an open: a simulated channel opens in milliseconds, but under a
    // sanitizer on a loaded machine its threads may wait their turn longer.
    timing.openPolls = 400;
    timing.replyPollMs = 20;
    timing.teardownDelayMs = 200;
    return timing;
}

SimBluetooth::SimBluetooth(sim::Config config, RfcommTiming timing) : sim(sim::makeSimBackend(config)) {
    const char* overBluez = std::getenv(BLUEZ_WORLD_VARIABLE);
    if (overBluez != nullptr && std::string(overBluez) == REAL_STACK_WORLD) {
        // The test machine's own bluetoothd, with the harness's peers: the
        // configuration given here is not served.
        realStack = bluez::makeBluezBackend();
        setBluetoothBackendForTests(realStack);
        // The client is made over the backend just installed, as in the other two branches.
        client = std::make_shared<BluetoothClient>(realStack.rfcomm, mainQueue(), timing);
    } else if (overBluez != nullptr && *overBluez != '\0') {
        // Any value other than the real-stack one lands here; an empty value counts as unset.
        bluez = std::make_unique<BluezTestWorld>(config);
        setBluetoothBackendForTests(bluez->backend);
        client = std::make_shared<BluetoothClient>(bluez->backend.rfcomm, mainQueue(), timing);
    } else {
        setBluetoothBackendForTests(sim.backend);
        client = std::make_shared<BluetoothClient>(sim.rfcomm, mainQueue(), timing);
    }
    RfcommBridge::installClientForTests(client);
}

// Defined here because destroying the unique_ptr needs the complete BluezTestWorld, which the
// header only declares.
SimBluetooth::~SimBluetooth() = default;

sim::DeviceConfig simDevice(sim::Model model, const std::string& address) {
    sim::DeviceConfig device;
    device.address = address;
    device.model = model;
    device.name = sim::modelName(model) + "-test";
    device.openCompleteDelayMs = 1;
    return device;
}

}  // namespace quenza::testing
