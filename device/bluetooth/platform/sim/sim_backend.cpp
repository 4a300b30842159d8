/*
 * Builds a complete Bluetooth backend out of simulated parts from one Config. The known-device
 * report is rendered to text once, while building, so it keeps showing the connection states that
 * were configured.
 */
#include "device/bluetooth/platform/sim/sim_backend.hpp"

#include "device/bluetooth/platform/sim/sim_ble.hpp"

namespace quenza::sim {

std::string knownDeviceReportText(const Config& config) {
    std::string connected;
    std::string notConnected;
    for (const auto& device : config.devices) {
        std::string entry = "          " + device.name + ":\n" + "              Address: " + device.address + "\n" +
                            "              Minor Type: Headset\n" + "              Services: Serial Port\n";
        (device.systemConnected ? connected : notConnected) += entry;
    }
    std::string report = "Bluetooth:\n\n      Bluetooth Controller:\n          Address: 00:00:5E:00:53:00\n"
                         "          State: On\n";
    // A section without devices is left out together with its heading.
    if (!connected.empty()) {
        report += "      Connected:\n" + connected;
    }
    if (!notConnected.empty()) {
        report += "      Not Connected:\n" + notConnected;
    }
    return report;
}

SimBackend makeSimBackend(const Config& config) {
    SimBackend sim;
    sim.rfcomm = std::make_shared<SimRfcomm>(config);
    sim.authorization = std::make_shared<SimAuthorization>(authorizationValue(config.authorization));
    sim.backend.name = "sim";
    // The backend and the outer struct share this object, as they do the authorization below, so a
    // caller steering it through `sim` acts on the very one the backend uses.
    sim.backend.rfcomm = sim.rfcomm;
    sim.backend.bleCentrals = std::make_shared<SimBleCentralFactory>(config);
    sim.backend.knownDevices = std::make_shared<SimKnownDevices>(knownDeviceReportText(config));
    sim.backend.authorization = sim.authorization;
    return sim;
}

}  // namespace quenza::sim
