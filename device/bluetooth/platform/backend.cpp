// The seam: the one place that knows the backends.
#include "device/bluetooth/platform/backend.hpp"

#include <cstdlib>
#include <mutex>

#include "device/bluetooth/platform/sim/sim_backend.hpp"
#include "device/logging/log.hpp"

namespace quenza {
namespace {

std::mutex backendMutex;
std::unique_ptr<BluetoothBackend> installed;

BluetoothBackend chooseBackend() {
    const char* choice = std::getenv("QUENZA_BLUETOOTH");
    const std::string name = choice == nullptr ? "" : choice;
    if (!name.empty() && name != "sim") {
        log::infoWhenInstalled("Bluetooth backend \"" + name + "\" is not available; using the simulated headsets");
    }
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
