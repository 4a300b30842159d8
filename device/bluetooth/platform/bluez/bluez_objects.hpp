#pragma once

#include <map>
#include <string>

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
};

// BlueZ as last seen on the system bus.
struct BluezView {
    bool busOpen = false;       // the system bus could be reached at all
    bool serviceUp = false;     // org.bluez answered GetManagedObjects
    bool accessDenied = false;  // the bus policy refused us org.bluez
    std::string problem;        // why BlueZ cannot be used, when it cannot
    std::map<std::string, AdapterInfo> adapters;  // by object path
    std::map<std::string, DeviceInfo> devices;    // by object path
};

// A device name made safe for one line of the known-device report: control
// characters and colons become blanks, the ends are trimmed, and a name that
// would be taken for the controller or is left empty is replaced.
std::string reportName(const DeviceInfo& device);

// The report of the paired (or bonded) devices in the layout the discovery
// parses. Throws std::runtime_error when BlueZ is not there or has no adapter.
std::string knownDeviceReportText(const BluezView& view);

}  // namespace quenza::bluez
