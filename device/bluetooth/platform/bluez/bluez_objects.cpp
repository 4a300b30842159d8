#include "device/bluetooth/platform/bluez/bluez_objects.hpp"

#include <stdexcept>

#include "device/bluetooth/platform/bluetooth_address.hpp"

namespace quenza::bluez {
namespace {

// The discovery drops an entry of exactly this name.
constexpr const char* CONTROLLER_NAME = "Bluetooth Controller";

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

bool isUnder(const std::string& path, const std::string& parent) {
    return path == parent || (path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 &&
                              path[parent.size()] == '/');
}

std::string reportName(const DeviceInfo& device) {
    std::string name = device.alias.empty() ? device.name : device.alias;
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // A line feed would start a line of the device's choosing; a colon
        // would stop the entry line from matching, so its address would land
        // on the entry before it.
        if (byte < 0x20 || byte == 0x7F || c == ':') {
            c = ' ';
        }
    }
    name = trimmed(name);
    if (name.empty()) {
        std::string address = canonicalAddress(device.address);
        for (char& c : address) {
            c = c == ':' ? '-' : c;
        }
        return address;
    }
    if (name == CONTROLLER_NAME) {
        return name + " (device)";
    }
    return name;
}

std::string knownDeviceReportText(const BluezView& view) {
    if (!view.serviceUp) {
        throw std::runtime_error(view.problem.empty() ? "BlueZ does not answer on the system bus" : view.problem);
    }
    if (view.adapters.empty()) {
        throw std::runtime_error("BlueZ has no Bluetooth adapter");
    }
    std::string report = "Bluetooth:\n\n";
    for (const auto& [path, adapter] : view.adapters) {
        report += "      Bluetooth Controller:\n          Address: " + adapter.address + "\n          State: " +
                  (adapter.powered ? "On" : "Off") + "\n";
    }
    // A device paired with two adapters is one headset: listed once, as
    // connected when either link is up.
    std::map<std::string, std::pair<std::string, bool>> paired;
    for (const auto& [path, device] : view.devices) {
        const std::string address = canonicalAddress(device.address);
        if (address.empty() || (!device.paired && !device.bonded)) {
            continue;
        }
        auto [entry, added] = paired.try_emplace(address, reportName(device), device.connected);
        entry->second.second = entry->second.second || device.connected;
    }
    std::string connected;
    std::string notConnected;
    for (const auto& [address, entry] : paired) {
        (entry.second ? connected : notConnected) +=
            "          " + entry.first + ":\n              Address: " + address + "\n";
    }
    if (!connected.empty()) {
        report += "      Connected:\n" + connected;
    }
    if (!notConnected.empty()) {
        report += "      Not Connected:\n" + notConnected;
    }
    return report;
}

}  // namespace quenza::bluez
