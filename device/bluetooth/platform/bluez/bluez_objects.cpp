/*
 * Answers questions about the records in the view, resets fields that BlueZ has invalidated and
 * writes the text report of paired devices. Nothing is kept between calls; the caller supplies the
 * view. isUnder is the shared test for which object belongs to which, as in localAdapterFor. For
 * the report, knownDeviceReportText merges devices by canonical address and sends each name
 * through reportName, so that a name cannot break the line format.
 */
#include "device/bluetooth/platform/bluez/bluez_objects.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "device/bluetooth/platform/bluetooth_address.hpp"

namespace quenza::bluez {
namespace {

// The discovery drops an entry of exactly this name.
constexpr const char* CONTROLLER_NAME = "Bluetooth Controller";

// Only spaces are cut, which is enough for reportName because it has already turned control
// characters into spaces. For "  ab " first is 2 and the last position 3, so two characters are
// kept.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// A handle on record wins; otherwise it is read from the last path component, so ".../service000a"
// gives 10. INT_MAX means that none was found.
int gattHandleOf(const std::string& path, const std::optional<int>& handle) {
    if (handle) {
        return *handle;
    }
    // BlueZ names them "service%04x", "char%04x" and "desc%04x"; the letters of
    // "service" and "desc" are hexadecimal digits themselves.
    const std::string name = path.substr(path.rfind('/') + 1);
    std::size_t first = name.size();
    bool named = false;
    for (const char* prefix : {"service", "char", "desc"}) {
        if (name.rfind(prefix, 0) == 0) {
            first = std::strlen(prefix);
            named = true;
            break;
        }
    }
    if (!named) {
        // Without a known prefix, the longest run of hexadecimal digits at the end is taken. On
        // "service000a" this walk would also take the "ce" and read ce000a, which is why the
        // prefixes are tried first.
        while (first > 0 && std::isxdigit(static_cast<unsigned char>(name[first - 1])) != 0) {
            --first;
        }
    }
    int value = 0;
    const char* end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(name.data() + first, end, value, 16);
    // No digits, a number too large for int or characters left over, as in "char00zz", all give
    // INT_MAX, which sorts behind every smaller handle.
    return first == name.size() || error != std::errc{} || stop != end ? INT_MAX : value;
}

namespace {

void drop(const std::string& name, AdapterInfo& adapter) {
    if (name == "Address") {
        adapter.address.clear();
    } else if (name == "Powered") {
        adapter.powered = false;
    }
}

// Each action holds a reference to this device, so the table is built anew for each call. Names
// without an entry are ignored.
void drop(const std::string& name, DeviceInfo& device) {
    const std::map<std::string, std::function<void()>> fields = {
        {"Address", [&] { device.address.clear(); }},
        {"AddressType", [&] { device.addressType.clear(); }},
        {"Alias", [&] { device.alias.clear(); }},
        {"Name", [&] { device.name.clear(); }},
        {"Paired", [&] { device.paired = false; }},
        {"Bonded", [&] { device.bonded = false; }},
        {"Connected", [&] { device.connected = false; }},
        {"RSSI", [&] { device.rssi.reset(); }},
        {"ManufacturerData", [&] { device.manufacturerData.clear(); }},
        {"ServicesResolved", [&] { device.servicesResolved = false; }},
        {"UUIDs", [&] { device.uuids.clear(); }},
    };
    if (const auto found = fields.find(name); found != fields.end()) {
        found->second();
    }
}

// Once the handle is reset, gattHandleOf falls back to the number in the path. Other names leave
// the record unchanged.
void drop(const std::string& name, GattServiceInfo& service) {
    if (name == "Handle") {
        service.handle.reset();
    }
}

void drop(const std::string& name, GattCharacteristicInfo& characteristic) {
    if (name == "Handle") {
        characteristic.handle.reset();
    } else if (name == "Flags") {
        characteristic.flags.clear();
    }
}

}  // namespace

// Returns false for a path without a record and creates none. True means the record exists, even
// if none of the names had a field to reset.
bool dropInvalidated(const std::string& interface, const std::string& path, const std::vector<std::string>& names,
                     BluezView& view) {
    return withTableOf(interface, view, [&](auto& table) {
        const auto found = table.find(path);
        if (found == table.end()) {
            return false;
        }
        for (const auto& name : names) {
            drop(name, found->second);
        }
        return true;
    });
}

bool knownOverBrEdr(const DeviceInfo& device) {
    // This has to stay in lower case, as only the device's UUID is lowered for the comparison.
    static const std::string SERIAL_PORT = "00001101-0000-1000-8000-00805f9b34fb";
    return std::any_of(device.uuids.begin(), device.uuids.end(), [](const std::string& uuid) {
        // The sizes are compared first because std::equal with three iterators would read past the
        // end of SERIAL_PORT for a longer UUID.
        return uuid.size() == SERIAL_PORT.size() &&
               std::equal(uuid.begin(), uuid.end(), SERIAL_PORT.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    });
}

bool isUnder(const std::string& path, const std::string& parent) {
    // The slash after the parent keeps siblings apart: "/org/bluez/hci10" starts with
    // "/org/bluez/hci1" but is not under it.
    return path == parent || (path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 &&
                              path[parent.size()] == '/');
}

std::string localAdapterFor(const BluezView& view, const std::string& address) {
    std::string known;
    for (const auto& [adapterPath, adapter] : view.adapters) {
        if (!adapter.powered) {
            continue;
        }
        for (const auto& [path, device] : view.devices) {
            if (device.address != address || !isUnder(path, adapterPath)) {
                continue;
            }
            // A pairing or bond ends the search at once, while a merely known device only sets the
            // fallback. If hci0 lists it unpaired and hci1 paired, both powered, the result is
            // hci1's address; with no powered adapter listing it, the result is empty.
            if (device.paired || device.bonded) {
                return adapter.address;
            }
            if (known.empty()) {
                known = adapter.address;
            }
        }
    }
    return known;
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
        // Nothing readable is left of the name, so the address stands in, with dashes because a
        // colon would break the entry line here too.
        std::string address = canonicalAddress(device.address);
        for (char& c : address) {
            c = c == ':' ? '-' : c;
        }
        return address;
    }
    // The suffix keeps a device of this name from being dropped as if it were the controller.
    if (name == CONTROLLER_NAME) {
        return name + " (device)";
    }
    return name;
}

std::string knownDeviceReportText(const BluezView& view) {
    // Throwing lets the caller tell a BlueZ that does not answer from one with no paired devices,
    // which gives a normal report.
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
        // Devices that are neither paired nor bonded are left out, as are those without a usable
        // address, since the address is the key for merging.
        if (address.empty() || (!device.paired && !device.bonded)) {
            continue;
        }
        // A second record for the same address adds no entry and keeps the first name; only its
        // connected flag is merged in, so false followed by true gives true.
        auto [entry, added] = paired.try_emplace(address, reportName(device), device.connected);
        entry->second.second = entry->second.second || device.connected;
    }
    std::string connected;
    std::string notConnected;
    // Entries come out in address order within each section, and a section without entries gets no
    // heading.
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
