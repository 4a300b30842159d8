/*
 * Decodes D-Bus messages from BlueZ into the view. Control goes down with the nesting of the
 * message: readManagedObjects walks the objects, readInterfaces their interfaces and
 * readProperties the properties, whose values become Value variants; updateView then copies the
 * ones it knows into the record for that path. All readers advance the one read position of the
 * message, so each container entered has to be read to its end and left before the next step. A
 * negative sd-bus result is returned at once, and what was stored before it stays in the view.
 */
#include "device/bluetooth/platform/bluez/bluez_message_readers.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace quenza::bluez {
namespace {

// ay, inside a container already entered.
int readBytes(sd_bus_message* m, Bytes& bytes) {
    const void* data = nullptr;
    std::size_t size = 0;
    const int r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r >= 0) {
        // The pointer leads into the message's own memory, so the bytes are copied to outlive it.
        const auto* first = static_cast<const std::uint8_t*>(data);
        bytes.assign(first, first + size);
    }
    return r;
}

// a{qv} with byte arrays as values: manufacturer data by company identifier.
// BlueZoo types it a{sv}, the identifier as a number text; both are read.
int readManufacturerData(sd_bus_message* m, ManufacturerData& data, bool textKeys) {
    int r = sd_bus_message_enter_container(m, 'a', textKeys ? "{sv}" : "{qv}");
    if (r < 0) {
        return r;
    }
    // Entering returns a positive number for an entry, 0 at the end of the array and a negative
    // error otherwise. After the loop r is therefore 0 or an error, and only 0 may go on to leave
    // the array.
    while ((r = sd_bus_message_enter_container(m, 'e', textKeys ? "sv" : "qv")) > 0) {
        std::uint16_t company = 0;
        const char* contents = nullptr;
        if (textKeys) {
            const char* key = nullptr;
            if ((r = sd_bus_message_read(m, "s", &key)) < 0) {
                return r;
            }
            char* end = nullptr;
            // Base 0 takes the number format from the text: "16" and "0x0010" both give 16.
            company = static_cast<std::uint16_t>(std::strtoul(key, &end, 0));
        } else if ((r = sd_bus_message_read(m, "q", &company)) < 0) {
            return r;
        }
        // The type is looked at before entering because a value that is not a byte array still has
        // to be consumed; the entry cannot be left with unread contents.
        if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) {
            return r;
        }
        if (contents != nullptr && std::strcmp(contents, "ay") == 0) {
            Bytes bytes;
            // The chain stops at the first failing step and leaves that step's error in r.
            if ((r = sd_bus_message_enter_container(m, 'v', "ay")) < 0 || (r = readBytes(m, bytes)) < 0 ||
                (r = sd_bus_message_exit_container(m)) < 0) {
                return r;
            }
            data[company] = std::move(bytes);
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// The variant's contents, once entered.
int readContents(sd_bus_message* m, const std::string& signature, Value& value) {
    // Strings and object paths share one alternative of Value; the signature's only letter doubles
    // as the type code for the read.
    if (signature == "s" || signature == "o") {
        const char* text = nullptr;
        const int r = sd_bus_message_read_basic(m, signature[0], &text);
        value = std::string(text == nullptr ? "" : text);
        return r;
    }
    if (signature == "b") {
        // sd-bus writes a D-Bus boolean through an int pointer, so a bool here would be overrun.
        int flag = 0;
        const int r = sd_bus_message_read_basic(m, 'b', &flag);
        value = flag != 0;
        return r;
    }
    // Signed and unsigned 16-bit numbers are both widened to int64, which leaves the optional
    // overload of take a single alternative to check. A negative number such as -60 keeps its
    // sign.
    if (signature == "n") {
        std::int16_t number = 0;
        const int r = sd_bus_message_read_basic(m, 'n', &number);
        value = static_cast<std::int64_t>(number);
        return r;
    }
    if (signature == "q") {
        std::uint16_t number = 0;
        const int r = sd_bus_message_read_basic(m, 'q', &number);
        value = static_cast<std::int64_t>(number);
        return r;
    }
    if (signature == "ay") {
        Bytes bytes;
        const int r = readBytes(m, bytes);
        value = std::move(bytes);
        return r;
    }
    if (signature == "as") {
        // The call allocates the array and each string in it, and the caller owns them: each text
        // is freed once copied, then the array. If texts stays null, the loop is skipped and free
        // does nothing.
        char** texts = nullptr;
        const int r = sd_bus_message_read_strv(m, &texts);
        std::vector<std::string> list;
        for (char** text = texts; text != nullptr && *text != nullptr; ++text) {
            list.emplace_back(*text);
            std::free(*text);
        }
        std::free(texts);
        value = std::move(list);
        return r;
    }
    // readValue lets only the two manufacturer data signatures get this far, so no further check
    // is made. A new entry in its KEPT list needs its own branch above, or it would be read as a
    // dictionary here.
    ManufacturerData data;
    const int r = readManufacturerData(m, data, signature == "a{sv}");
    value = std::move(data);
    return r;
}

// One variant value of the named property; only the types the backend reads are kept.
int readValue(sd_bus_message* m, const std::string& name, Value& value) {
    static const char* const KEPT[] = {"s", "o", "b", "n", "q", "ay", "as", "a{qv}"};
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) {
        return r;
    }
    const std::string signature = contents == nullptr ? "" : contents;
    // The text-keyed form is accepted for this one property; another property of type a{sv} is
    // skipped, since its keys need not be numbers.
    const bool manufacturerText = name == "ManufacturerData" && signature == "a{sv}";
    if (!manufacturerText && std::find(std::begin(KEPT), std::end(KEPT), signature) == std::end(KEPT)) {
        // The value stays monostate, so readProperties still records the name, while the take
        // functions find no matching type and leave their field alone.
        return sd_bus_message_skip(m, "v");
    }
    if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0 || (r = readContents(m, signature, value)) < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// A property that is absent or of another type leaves the field as it was. This lets a message
// carrying only some properties be merged into an existing record.
void take(const Properties& properties, const char* name, std::string& field) {
    const auto found = properties.find(name);
    if (found != properties.end() && std::holds_alternative<std::string>(found->second)) {
        field = std::get<std::string>(found->second);
    }
}

void take(const Properties& properties, const char* name, bool& field) {
    const auto found = properties.find(name);
    if (found != properties.end() && std::holds_alternative<bool>(found->second)) {
        field = std::get<bool>(found->second);
    }
}

// For optional numbers: the stored int64 is converted to the field's own type, and an optional
// without a matching property is not reset.
template <typename T>
void take(const Properties& properties, const char* name, std::optional<T>& field) {
    const auto found = properties.find(name);
    if (found != properties.end() && std::holds_alternative<std::int64_t>(found->second)) {
        field = static_cast<T>(std::get<std::int64_t>(found->second));
    }
}

// T comes from the field, so the field's type has to be exactly one of Value's alternatives; a
// list of strings, for example, matches only a property read as "as".
template <typename T>
void takeAny(const Properties& properties, const char* name, T& field) {
    const auto found = properties.find(name);
    if (found != properties.end() && std::holds_alternative<T>(found->second)) {
        field = std::get<T>(found->second);
    }
}

void update(const Properties& properties, AdapterInfo& adapter) {
    take(properties, "Address", adapter.address);
    take(properties, "Powered", adapter.powered);
}

// The drop overload for devices handles the same names. A property added here needs an entry there
// too, or its old value would remain after BlueZ invalidates it.
void update(const Properties& properties, DeviceInfo& device) {
    take(properties, "Address", device.address);
    take(properties, "AddressType", device.addressType);
    take(properties, "Alias", device.alias);
    take(properties, "Name", device.name);
    take(properties, "Paired", device.paired);
    take(properties, "Bonded", device.bonded);
    take(properties, "Connected", device.connected);
    take(properties, "RSSI", device.rssi);
    takeAny(properties, "ManufacturerData", device.manufacturerData);
    take(properties, "ServicesResolved", device.servicesResolved);
    takeAny(properties, "UUIDs", device.uuids);
}

void update(const Properties& properties, GattServiceInfo& service) {
    take(properties, "UUID", service.uuid);
    take(properties, "Device", service.device);
    take(properties, "Handle", service.handle);
}

void update(const Properties& properties, GattCharacteristicInfo& characteristic) {
    take(properties, "UUID", characteristic.uuid);
    take(properties, "Service", characteristic.service);
    takeAny(properties, "Flags", characteristic.flags);
    take(properties, "Handle", characteristic.handle);
}

}  // namespace

// Adds to the map without clearing it; a name that occurs again replaces the earlier value.
int readProperties(sd_bus_message* m, Properties& properties) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) {
            return r;
        }
        Value value;
        if ((r = readValue(m, name, value)) < 0) {
            return r;
        }
        properties[name] = std::move(value);
        if ((r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// Includes properties whose value was skipped, in the map's alphabetical order.
std::vector<std::string> namesOf(const Properties& properties) {
    std::vector<std::string> names;
    for (const auto& [name, value] : properties) {
        names.push_back(name);
    }
    return names;
}

bool updateView(const std::string& interface, const std::string& path, const Properties& properties, BluezView& view,
                bool create) {
    return withTableOf(interface, view, [&](auto& table) {
        auto found = table.find(path);
        if (found == table.end()) {
            // Without create, an unknown path is refused, so a partial change cannot produce a
            // half-filled record. With it, a default record is made first and then filled like an
            // existing one.
            if (!create) {
                return false;
            }
            found = table.try_emplace(path).first;
        }
        update(properties, found->second);
        return true;
    });
}

void removeBelow(const std::string& object, BluezView& view) {
    // isUnder also accepts the object itself, so a removed device's own record goes along with its
    // services and characteristics. Removing ".../dev_1" leaves ".../dev_10" in place.
    const auto below = [&](const auto& entry) { return isUnder(entry.first, object); };
    std::erase_if(view.devices, below);
    std::erase_if(view.services, below);
    std::erase_if(view.characteristics, below);
}

int readInterfaces(sd_bus_message* m, const std::string& path, BluezView& view, std::vector<BluezSignal>* added) {
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* interface = nullptr;
        if ((r = sd_bus_message_read(m, "s", &interface)) < 0) {
            return r;
        }
        // The properties are read before it is known whether the view keeps this interface,
        // because the read position has to get past them either way.
        Properties properties;
        if ((r = readProperties(m, properties)) < 0) {
            return r;
        }
        // updateView has to stay on the left of the &&: the view is to be filled even when the
        // caller wants no signals.
        if (updateView(interface, path, properties, view, true) && added != nullptr) {
            added->push_back({BluezSignal::Kind::Added, path, interface, namesOf(properties), std::nullopt});
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

int readManagedObjects(sd_bus_message* m, BluezView& view) {
    int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        // No list is passed for added signals, so objects from this answer enter the view without
        // being announced. The view is merged into, not emptied first.
        if ((r = sd_bus_message_read(m, "o", &path)) < 0 || (r = readInterfaces(m, path, view)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

void noteFailure(const sd_bus_error* error, BluezView& view) {
    view.serviceUp = false;
    view.adapters.clear();
    view.devices.clear();
    // stateOf reads this flag to tell Unauthorized from Unsupported once serviceUp is false.
    view.accessDenied = sd_bus_error_has_name(error, SD_BUS_ERROR_ACCESS_DENIED) != 0;
    // The text prefers the error's message, then its name, then "no reply"; knownDeviceReportText
    // throws it as its error.
    view.problem = std::string("BlueZ (org.bluez) does not answer on the system bus: ") +
                   (error->message != nullptr ? error->message
                    : error->name != nullptr  ? error->name
                                              : "no reply");
}

}  // namespace quenza::bluez
