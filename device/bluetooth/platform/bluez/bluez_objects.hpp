#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/base/bytes.hpp"

namespace quenza::bluez {

// BlueZ's interfaces the backend reads.
inline constexpr const char* ADAPTER_INTERFACE = "org.bluez.Adapter1";
inline constexpr const char* DEVICE_INTERFACE = "org.bluez.Device1";
inline constexpr const char* GATT_SERVICE_INTERFACE = "org.bluez.GattService1";
inline constexpr const char* GATT_CHARACTERISTIC_INTERFACE = "org.bluez.GattCharacteristic1";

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
    std::string addressType;  // "public" or "random": the LE address's kind
    std::vector<std::string> uuids;  // the services BlueZ knows it offers, over either bearer
};

// Whether BlueZ knows the device over BR/EDR, as a dual-mode headset paired
// so: it lists the serial port among its services.
bool knownOverBrEdr(const DeviceInfo& device);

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

// The attribute handle of a GATT service or characteristic, for sorting:
// BlueZ's Handle property, else the hexadecimal digits that end the object
// path ("service000a", "char000b"). A path whose digits are missing or do not
// fit an int sorts last (INT_MAX); nothing here throws.
int gattHandleOf(const std::string& path, const std::optional<int>& handle);

// Calls `apply` with the view's table for that interface (adapters, devices,
// services or characteristics, each by object path) and answers what it
// answers; false for an interface the view does not keep.
template <typename Apply>
bool withTableOf(const std::string& interface, BluezView& view, Apply&& apply) {
    if (interface == ADAPTER_INTERFACE) {
        return apply(view.adapters);
    }
    if (interface == DEVICE_INTERFACE) {
        return apply(view.devices);
    }
    if (interface == GATT_SERVICE_INTERFACE) {
        return apply(view.services);
    }
    if (interface == GATT_CHARACTERISTIC_INTERFACE) {
        return apply(view.characteristics);
    }
    return false;
}

// Drops the properties BlueZ invalidated (a PropertiesChanged' third
// argument) from the view's part for that interface of the object: an
// invalidated RSSI is a device no longer seen advertising. False when the
// view keeps nothing of that object. `interface` is BlueZ's interface name.
bool dropInvalidated(const std::string& interface, const std::string& path, const std::vector<std::string>& names,
                     BluezView& view);

// Whether `path` is `parent` or an object below it.
bool isUnder(const std::string& path, const std::string& parent);

// The address of the local adapter an RFCOMM link to the device (canonical
// address) leaves from: a powered adapter that has it paired (or bonded), else
// any powered adapter that knows it; empty when no powered adapter knows it.
// The link must leave from the adapter holding the pairing, or it goes
// unauthenticated and unencrypted, and the headset may refuse it.
std::string localAdapterFor(const BluezView& view, const std::string& address);

// A device name made safe for one line of the known-device report: control
// characters and colons become blanks, the ends are trimmed, and a name that
// would be taken for the controller or is left empty is replaced.
std::string reportName(const DeviceInfo& device);

// The report of the paired (or bonded) devices in the layout the discovery
// parses. Throws std::runtime_error when BlueZ is not there or has no adapter.
std::string knownDeviceReportText(const BluezView& view);

}  // namespace quenza::bluez
