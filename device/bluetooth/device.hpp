#pragma once

#include <string>

namespace quenza {

// One known headset of the device list.
struct Device {
    std::string id;                // Bluetooth address as the system lists it
    std::string name;
    std::string status;            // the connection's status, "disconnected" without one
    std::string protocol;          // stored protocol name, "ProtocolTolvar" without one
    std::string connection_state;  // always empty
    std::string os_status;         // "Connected", "Not Connected" or empty
    bool operator==(const Device&) const = default;
};

}  // namespace quenza
