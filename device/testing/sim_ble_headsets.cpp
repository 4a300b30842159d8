/*
 * Helpers for tests of the BLE client: they reach the simulated centrals behind the installed
 * backend, shorten the client's waits, and pick one device's status lines out of the recorded
 * callbacks.
 */
#include "device/testing/sim_ble_headsets.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "device/bluetooth/platform/backend.hpp"
#include "device/testing/recording_callbacks.hpp"

namespace quenza::testing {

// The cast also yields null when the backend holds no BLE factory, so both cases end in the
// exception.
sim::SimBleCentralFactory& simBleCentrals() {
    auto* factory = dynamic_cast<sim::SimBleCentralFactory*>(bluetoothBackend().bleCentrals.get());
    if (factory == nullptr) {
        throw std::logic_error("the installed backend has no simulated BLE centrals");
    }
    return *factory;
}

BleClientTiming fastBleClientTiming() {
    BleClientTiming timing;
    // 600 polls of 5 ms make the 3 s limit.
    timing.openPollMs = 5;
    timing.openPolls = 600;
    timing.fallbackMs = 150;
    return timing;
}

std::vector<std::string> statusLinesFor(const std::string& deviceId) {
    std::vector<std::string> lines;
    for (const auto& call : RecordedCallbacks::instance().callsNamed("device_status_update")) {
        if (call.deviceId == deviceId) {
            // Each recorded text must be JSON with a string under "content"; otherwise the json
            // library throws.
            lines.push_back(nlohmann::json::parse(call.text)["content"]);
        }
    }
    return lines;
}

int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace quenza::testing
