// The seam: the one place that knows the backends.
#include "device/bluetooth/platform/backend.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "device/bluetooth/platform/bluez/bluez_backend.hpp"
#include "device/bluetooth/platform/sim/sim_backend.hpp"
#include "device/logging/log.hpp"

namespace quenza {
namespace {

std::mutex backendMutex;
std::unique_ptr<BluetoothBackend> installed;

// Says which backend runs and why, in the log and on standard output.
void announce(const std::string& line) {
    log::infoWhenInstalled(line);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A start that was not told to use the simulator says plainly that the
// headsets it lists are not real.
void announceFallback(const std::string& reason) {
    announce("Bluetooth backend: sim (" + reason + "): the headsets listed are simulated, not real");
}

BluetoothBackend chooseBackend() {
    const char* choice = std::getenv("QUENZA_BLUETOOTH");
    const std::string name = choice == nullptr ? "" : choice;
    if (name == "sim") {
        announce("Bluetooth backend: sim (QUENZA_BLUETOOTH=sim)");
        return sim::makeSimBackend(sim::configFromEnvironment()).backend;
    }
    if (name == "bluez") {
        announce("Bluetooth backend: bluez (QUENZA_BLUETOOTH=bluez)");
        return bluez::makeBluezBackend();
    }
    if (!name.empty()) {
        announceFallback("QUENZA_BLUETOOTH=" + name + " is not a backend");
        return sim::makeSimBackend(sim::configFromEnvironment()).backend;
    }
    std::string reason;
    if (bluez::bluezHasAdapter(reason)) {
        announce("Bluetooth backend: bluez (" + reason + ")");
        return bluez::makeBluezBackend();
    }
    announceFallback(reason);
    return sim::makeSimBackend(sim::configFromEnvironment()).backend;
}

}  // namespace

BluetoothBackend& bluetoothBackend() {
    std::lock_guard lock(backendMutex);
    if (!installed) {
        installed = std::make_unique<BluetoothBackend>(chooseBackend());
    }
    return *installed;
}

void setBluetoothBackendForTests(BluetoothBackend backend) {
    std::lock_guard lock(backendMutex);
    installed = std::make_unique<BluetoothBackend>(std::move(backend));
}

}  // namespace quenza
