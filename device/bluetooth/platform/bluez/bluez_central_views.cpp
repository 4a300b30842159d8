/*
 * Translates the cached BlueZ view into the terms of a BLE central: a radio state, attribute
 * lists, property bits and advertisements. The two list functions pick entries by their parent's
 * path and pass them through inHandleOrder, which takes its sort key from gattHandleOf.
 * chosenAdapter and stateOf both look at the first entry of the adapter table, so the path and the
 * state they report belong to the same adapter; a change to one has to be made in the other.
 */
#include "device/bluetooth/platform/bluez/bluez_central_views.hpp"

#include <algorithm>
#include <iterator>

namespace quenza::bluez {
namespace {

// BlueZ's characteristic flags and the property bits they stand for.
struct FlagBit {
    const char* flag;
    std::uint8_t bit;
};
constexpr FlagBit FLAG_BITS[] = {{"broadcast", 0x01},
                                 {"read", BLE_PROPERTY_READ},
                                 {"write-without-response", BLE_PROPERTY_WRITE_WITHOUT_RESPONSE},
                                 {"write", BLE_PROPERTY_WRITE},
                                 {"notify", BLE_PROPERTY_NOTIFY},
                                 {"indicate", BLE_PROPERTY_INDICATE},
                                 {"authenticated-signed-writes", 0x40},
                                 {"extended-properties", 0x80}};

// gattHandleOf gives INT_MAX when neither the record nor the path yields a handle, so such entries
// go last, and the stable sort keeps their relative order.
template <typename Info>
std::vector<std::pair<std::string, Info>> inHandleOrder(std::vector<std::pair<std::string, Info>> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return gattHandleOf(a.first, a.second.handle) < gattHandleOf(b.first, b.second.handle);
    });
    return entries;
}

}  // namespace

// The adapter's object path of a device's ("/org/bluez/hci0/dev_..." -> "/org/bluez/hci0").
std::string adapterOf(const std::string& devicePath) {
    const auto slash = devicePath.rfind('/');
    // A path whose only slash is the leading one also gives an empty string, as one without a
    // slash does.
    return slash == std::string::npos ? std::string{} : devicePath.substr(0, slash);
}

std::uint8_t propertiesOf(const std::vector<std::string>& flags) {
    std::uint8_t properties = 0;
    for (const auto& [flag, bit] : FLAG_BITS) {
        // Whole strings are compared, so "write-without-response" does not set the "write" bit as
        // well. Unlisted flags add nothing: "broadcast" with "extended-properties" gives 0x01 |
        // 0x80 = 0x81.
        if (std::find(flags.begin(), flags.end(), flag) != flags.end()) {
            properties = static_cast<std::uint8_t>(properties | bit);
        }
    }
    return properties;
}

std::vector<std::pair<std::string, GattServiceInfo>> servicesOf(const BluezView& view, const std::string& device) {
    std::vector<std::pair<std::string, GattServiceInfo>> found;
    // Without this return, an empty device would equal the empty device field of services whose
    // owner is not known yet, and they would all be listed.
    if (device.empty()) {
        return found;
    }
    for (const auto& [path, service] : view.services) {
        // The recorded owner decides when there is one; nesting of the paths counts only while
        // that field is empty.
        if (service.device == device || (service.device.empty() && isUnder(path, device))) {
            found.emplace_back(path, service);
        }
    }
    return inHandleOrder(std::move(found));
}

std::vector<std::pair<std::string, GattCharacteristicInfo>> characteristicsOf(const BluezView& view,
                                                                              const std::string& service) {
    std::vector<std::pair<std::string, GattCharacteristicInfo>> found;
    if (service.empty()) {
        return found;
    }
    for (const auto& [path, characteristic] : view.characteristics) {
        // The same rule as in servicesOf, one level down: a characteristic that names another
        // service is left out even if its path lies under this one.
        if (characteristic.service == service || (characteristic.service.empty() && isUnder(path, service))) {
            found.emplace_back(path, characteristic);
        }
    }
    return inHandleOrder(std::move(found));
}

// The central works on the first adapter BlueZ lists.
std::string chosenAdapter(const BluezView& view) { return view.adapters.empty() ? "" : view.adapters.begin()->first; }

BleCentralState stateOf(const BluezView& view) {
    // The adapter table says something about the hardware only while the service answers, so this
    // test comes first. accessDenied merely separates a refused bus call from an absent BlueZ.
    if (!view.serviceUp) {
        return view.accessDenied ? BleCentralState::Unauthorized : BleCentralState::Unsupported;
    }
    if (view.adapters.empty()) {
        return BleCentralState::Unsupported;
    }
    return view.adapters.begin()->second.powered ? BleCentralState::PoweredOn : BleCentralState::PoweredOff;
}

BleAdvertisement advertisementOf(const DeviceInfo& device) {
    BleAdvertisement advertisement;
    if (!device.name.empty()) {
        advertisement.localName = device.name;
    }
    if (!device.alias.empty()) {
        advertisement.peripheralName = device.alias;
    }
    if (!device.manufacturerData.empty()) {
        // The client reads one block, the company identifier first, little-endian.
        const auto& [company, data] = *device.manufacturerData.begin();
        Bytes block{static_cast<std::uint8_t>(company & 0xFF), static_cast<std::uint8_t>(company >> 8)};
        block.insert(block.end(), data.begin(), data.end());
        advertisement.manufacturerData = std::move(block);
    }
    advertisement.rssi = device.rssi.value_or(0);
    return advertisement;
}

bool touchesAdvertisement(const BluezSignal& signal) {
    static const char* const ADVERTISED[] = {"Name", "Alias", "ManufacturerData", "RSSI"};
    // A newly added object counts whichever interface it has; a change counts only if at least one
    // of the listed properties is among its names.
    if (signal.kind == BluezSignal::Kind::Added) {
        return true;
    }
    return signal.kind == BluezSignal::Kind::Changed &&
           std::any_of(signal.properties.begin(), signal.properties.end(), [](const std::string& name) {
               return std::find(std::begin(ADVERTISED), std::end(ADVERTISED), name) != std::end(ADVERTISED);
           });
}

}  // namespace quenza::bluez
