#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/base/bytes.hpp"

namespace quenza::bluez {

// What the backend keeps of BlueZ's objects: the few properties it reads.
struct AdapterInfo {
    std::string address;
    bool powered = false;
};

struct DeviceInfo {
    std::string address;
    std::string alias;
    std::string name;
    bool paired = false;
    bool bonded = false;
    bool connected = false;
    // What Bluetooth Low Energy needs of a device.
    std::optional<int> rssi;  // present while BlueZ sees it advertise
    std::map<std::uint16_t, Bytes> manufacturerData;  // by company identifier
    bool servicesResolved = false;
};

// A remote GATT service or characteristic BlueZ resolved under a device.
struct GattServiceInfo {
    std::string uuid;
    std::string device;  // object path
    std::optional<int> handle;
};

struct GattCharacteristicInfo {
    std::string uuid;
    std::string service;  // object path
    std::vector<std::string> flags;
    std::optional<int> handle;
};

// BlueZ as last seen on the system bus.
struct BluezView {
    bool busOpen = false;       // the system bus could be reached at all
    bool serviceUp = false;     // org.bluez answered GetManagedObjects
    bool accessDenied = false;  // the bus policy refused us org.bluez
    std::string problem;        // why BlueZ cannot be used, when it cannot
    std::map<std::string, AdapterInfo> adapters;  // by object path
    std::map<std::string, DeviceInfo> devices;    // by object path
    std::map<std::string, GattServiceInfo> services;                // by object path
    std::map<std::string, GattCharacteristicInfo> characteristics;  // by object path
};

// Whether `path` is `parent` or an object below it.
bool isUnder(const std::string& path, const std::string& parent);

// A device name made safe for one line of the known-device report: control
// characters and colons become blanks, the ends are trimmed, and a name that
// would be taken for the controller or is left empty is replaced.
std::string reportName(const DeviceInfo& device);

// The report of the paired (or bonded) devices in the layout the discovery
// parses. Throws std::runtime_error when BlueZ is not there or has no adapter.
std::string knownDeviceReportText(const BluezView& view);

}  // namespace quenza::bluez
