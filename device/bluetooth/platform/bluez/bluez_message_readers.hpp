#pragma once

#include <systemd/sd-bus.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "device/bluetooth/platform/bluez/bluez_bus.hpp"
#include "device/bluetooth/platform/bluez/bluez_objects.hpp"

// Readers of BlueZ's D-Bus messages into the view; they keep no state and
// run on whichever thread holds the message (the bus thread, in the backend).
namespace quenza::bluez {

using ManufacturerData = std::map<std::uint16_t, Bytes>;
using Value =
    std::variant<std::monostate, std::string, bool, std::int64_t, Bytes, std::vector<std::string>, ManufacturerData>;
using Properties = std::map<std::string, Value>;

// a{sv}
int readProperties(sd_bus_message* m, Properties& properties);
std::vector<std::string> namesOf(const Properties& properties);
// The view's part for one interface of an object; false when the view keeps nothing of it.
bool updateView(const std::string& interface, const std::string& path, const Properties& properties, BluezView& view,
                bool create);
// Everything under a removed adapter or device goes with it, whatever order the signals come in.
void removeBelow(const std::string& object, BluezView& view);
// a{sa{sv}} of one object: its adapter, device and GATT parts go into the view,
// and each of them into `added` when given.
int readInterfaces(sd_bus_message* m, const std::string& path, BluezView& view,
                   std::vector<BluezSignal>* added = nullptr);
// a{oa{sa{sv}}}, the answer of GetManagedObjects.
int readManagedObjects(sd_bus_message* m, BluezView& view);
// What an error answer of org.bluez says about BlueZ.
void noteFailure(const sd_bus_error* error, BluezView& view);

}  // namespace quenza::bluez
