#pragma once

#include <string>

namespace quenza::bluez {

// BlueZ names a Bluetooth Low Energy peripheral by its address; the BLE
// client wants a UUID text. This one is name-based (version 8, SHA-256 over
// our fixed namespace and the upper-case address text), so the same address
// gives the same identifier in every process and on every machine, and the
// address cache stays valid across restarts. Empty for a text that is not an
// address.
std::string peripheralIdentifierForAddress(const std::string& address);

}  // namespace quenza::bluez
