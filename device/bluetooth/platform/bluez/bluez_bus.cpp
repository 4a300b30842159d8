#include "device/bluetooth/platform/bluez/bluez_bus.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <variant>

#include "device/logging/log.hpp"

namespace quenza::bluez {
namespace {

constexpr const char* SERVICE = "org.bluez";
constexpr const char* OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr auto FIRST_READING_WAIT = std::chrono::seconds(3);
constexpr std::uint64_t PROBE_TIMEOUT_USEC = 2'000'000;


using ManufacturerData = std::map<std::uint16_t, Bytes>;
using Value = std::variant<std::monostate, std::string, bool, std::int64_t, Bytes, std::vector<std::string>,
                           ManufacturerData>;
using Properties = std::map<std::string, Value>;

struct MessageOwner {
    sd_bus_message* message = nullptr;
    ~MessageOwner() { sd_bus_message_unref(message); }
};

struct ErrorOwner {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~ErrorOwner() { sd_bus_error_free(&error); }
};

// ay, inside a container already entered.
int readBytes(sd_bus_message* m, Bytes& bytes) {
    const void* data = nullptr;
    std::size_t size = 0;
    const int r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r >= 0) {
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
    while ((r = sd_bus_message_enter_container(m, 'e', textKeys ? "sv" : "qv")) > 0) {
        std::uint16_t company = 0;
        const char* contents = nullptr;
        if (textKeys) {
            const char* key = nullptr;
            if ((r = sd_bus_message_read(m, "s", &key)) < 0) {
                return r;
            }
            char* end = nullptr;
            company = static_cast<std::uint16_t>(std::strtoul(key, &end, 0));
        } else if ((r = sd_bus_message_read(m, "q", &company)) < 0) {
            return r;
        }
        if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) {
            return r;
        }
        if (contents != nullptr && std::strcmp(contents, "ay") == 0) {
            Bytes bytes;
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
    if (signature == "s" || signature == "o") {
        const char* text = nullptr;
        const int r = sd_bus_message_read_basic(m, signature[0], &text);
        value = std::string(text == nullptr ? "" : text);
        return r;
    }
    if (signature == "b") {
        int flag = 0;
        const int r = sd_bus_message_read_basic(m, 'b', &flag);
        value = flag != 0;
        return r;
    }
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
    const bool manufacturerText = name == "ManufacturerData" && signature == "a{sv}";
    if (!manufacturerText && std::find(std::begin(KEPT), std::end(KEPT), signature) == std::end(KEPT)) {
        return sd_bus_message_skip(m, "v");
    }
    if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0 || (r = readContents(m, signature, value)) < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// a{sv}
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

template <typename T>
void take(const Properties& properties, const char* name, std::optional<T>& field) {
    const auto found = properties.find(name);
    if (found != properties.end() && std::holds_alternative<std::int64_t>(found->second)) {
        field = static_cast<T>(std::get<std::int64_t>(found->second));
    }
}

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

std::vector<std::string> namesOf(const Properties& properties) {
    std::vector<std::string> names;
    for (const auto& [name, value] : properties) {
        names.push_back(name);
    }
    return names;
}

// The view's part for one interface of an object; false when the view keeps nothing of it.
bool updateView(const std::string& interface, const std::string& path, const Properties& properties,
                BluezView& view, bool create) {
    return withTableOf(interface, view, [&](auto& table) {
        auto found = table.find(path);
        if (found == table.end()) {
            if (!create) {
                return false;
            }
            found = table.try_emplace(path).first;
        }
        update(properties, found->second);
        return true;
    });
}

// Everything under a removed adapter or device goes with it, whatever order the signals come in.
void removeBelow(const std::string& object, BluezView& view) {
    const auto below = [&](const auto& entry) { return isUnder(entry.first, object); };
    std::erase_if(view.devices, below);
    std::erase_if(view.services, below);
    std::erase_if(view.characteristics, below);
}

// a{sa{sv}} of one object: its adapter, device and GATT parts go into the view,
// and each of them into `added` when given.
int readInterfaces(sd_bus_message* m, const std::string& path, BluezView& view,
                   std::vector<BluezSignal>* added = nullptr) {
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* interface = nullptr;
        if ((r = sd_bus_message_read(m, "s", &interface)) < 0) {
            return r;
        }
        Properties properties;
        if ((r = readProperties(m, properties)) < 0) {
            return r;
        }
        if (updateView(interface, path, properties, view, true) && added != nullptr) {
            added->push_back({BluezSignal::Kind::Added, path, interface, namesOf(properties), std::nullopt});
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// a{oa{sa{sv}}}, the answer of GetManagedObjects.
int readManagedObjects(sd_bus_message* m, BluezView& view) {
    int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((r = sd_bus_message_read(m, "o", &path)) < 0 || (r = readInterfaces(m, path, view)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// What an error answer of org.bluez says about BlueZ.
void noteFailure(const sd_bus_error* error, BluezView& view) {
    view.serviceUp = false;
    view.adapters.clear();
    view.devices.clear();
    view.accessDenied = sd_bus_error_has_name(error, SD_BUS_ERROR_ACCESS_DENIED) != 0;
    view.problem = std::string("BlueZ (org.bluez) does not answer on the system bus: ") +
                   (error->message != nullptr ? error->message : error->name != nullptr ? error->name : "no reply");
}

std::uint64_t monotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

int logFailedCall(sd_bus_message* m, void* what, sd_bus_error*) {
    if (sd_bus_message_is_method_error(m, nullptr) != 0) {
        const sd_bus_error* error = sd_bus_message_get_error(m);
        log::infoWhenInstalled(std::string("BlueZ: ") + static_cast<const char*>(what) + " failed: " +
                  (error->message != nullptr ? error->message : error->name));
    }
    return 0;
}

}  // namespace

// The sd-bus callbacks; they run on the bus thread.
struct BusCallbacks {
    static int managedObjects(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        BluezView fresh;
        fresh.busOpen = true;
        if (sd_bus_message_is_method_error(m, nullptr) != 0) {
            noteFailure(sd_bus_message_get_error(m), fresh);
        } else if (const int r = readManagedObjects(m, fresh); r < 0) {
            fresh = BluezView{};
            fresh.busOpen = true;
            fresh.problem = std::string("BlueZ's objects could not be read: ") + std::strerror(-r);
        } else {
            fresh.serviceUp = true;
        }
        {
            std::lock_guard lock(self->mutex_);
            self->view_ = std::move(fresh);
            self->read_ = true;
            self->tell({BluezSignal::Kind::Reading, "/", "", {}, std::nullopt});
        }
        self->firstReading_.notify_all();
        return 0;
    }

    static int interfacesAdded(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        const char* path = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0) {
            return 0;
        }
        std::lock_guard lock(self->mutex_);
        if (self->view_.serviceUp) {
            std::vector<BluezSignal> added;
            readInterfaces(m, path, self->view_, &added);
            for (const auto& signal : added) {
                self->tell(signal);
            }
        }
        return 0;
    }

    static int interfacesRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        const char* path = nullptr;
        char** interfaces = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0 || sd_bus_message_read_strv(m, &interfaces) < 0) {
            return 0;
        }
        const std::string object = path;
        std::lock_guard lock(self->mutex_);
        for (char** interface = interfaces; interface != nullptr && *interface != nullptr; ++interface) {
            const std::string name = *interface;
            std::free(*interface);
            if (name == ADAPTER_INTERFACE) {
                self->view_.adapters.erase(object);
            } else if (name != DEVICE_INTERFACE && name != GATT_SERVICE_INTERFACE && name != GATT_CHARACTERISTIC_INTERFACE) {
                continue;
            }
            removeBelow(object, self->view_);
            self->tell({BluezSignal::Kind::Removed, object, name, {}, std::nullopt});
        }
        std::free(interfaces);
        return 0;
    }

    static int propertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        const char* interface = nullptr;
        const char* path = sd_bus_message_get_path(m);
        Properties changed;
        if (path == nullptr || sd_bus_message_read(m, "s", &interface) < 0 || readProperties(m, changed) < 0) {
            return 0;
        }
        std::vector<std::string> invalidated;
        char** names = nullptr;
        if (sd_bus_message_read_strv(m, &names) >= 0 && names != nullptr) {
            for (char** name = names; *name != nullptr; ++name) {
                invalidated.emplace_back(*name);
                std::free(*name);
            }
            std::free(names);
        }
        BluezSignal signal{BluezSignal::Kind::Changed, path, interface, namesOf(changed), std::nullopt};
        if (signal.interface == GATT_CHARACTERISTIC_INTERFACE) {
            // Notified values are handed on, never kept: each one counts, not only the last.
            if (const auto found = changed.find("Value");
                found != changed.end() && std::holds_alternative<Bytes>(found->second)) {
                signal.value = std::get<Bytes>(found->second);
            }
        }
        std::lock_guard lock(self->mutex_);
        const bool kept = updateView(signal.interface, path, changed, self->view_, false);
        const bool dropped = !invalidated.empty() && dropInvalidated(signal.interface, path, invalidated, self->view_);
        if (kept || dropped || signal.value) {
            self->tell(signal);
        }
        return 0;
    }

    static int nameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || std::strcmp(name, SERVICE) != 0) {
            return 0;
        }
        if (after != nullptr && *after != '\0') {
            self->requestObjects();
            return 0;
        }
        std::lock_guard lock(self->mutex_);
        self->view_ = BluezView{};
        self->view_.busOpen = true;
        self->view_.problem = "BlueZ (org.bluez) has left the system bus";
        self->tell({BluezSignal::Kind::Lost, "/", "", {}, std::nullopt});
        return 0;
    }
};

BluezBus::BluezBus(Observer observer) : observer_(std::move(observer)) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

BluezBus::~BluezBus() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void BluezBus::tell(const BluezSignal& signal) {
    if (observer_) {
        observer_(signal, view_);
    }
}

namespace {

int answered(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto& reply = *static_cast<BluezBus::Reply*>(userdata);
    std::string error;
    if (sd_bus_message_is_method_error(m, nullptr) != 0) {
        const sd_bus_error* failure = sd_bus_message_get_error(m);
        error = failure->message != nullptr && *failure->message != '\0' ? failure->message
                : failure->name != nullptr                              ? failure->name
                                                                        : "no answer";
    }
    if (reply) {
        reply(error);
    }
    return 0;
}

void forgetReply(void* userdata) { delete static_cast<BluezBus::Reply*>(userdata); }

}  // namespace

void BluezBus::call(const std::string& path, const char* interface, const char* method, Arguments arguments,
                    Reply reply) {
    post([path, interface, method, arguments = std::move(arguments), reply = std::move(reply)](sd_bus* bus) {
        MessageOwner call;
        int r = sd_bus_message_new_method_call(bus, &call.message, SERVICE, path.c_str(), interface, method);
        if (r >= 0 && arguments) {
            r = arguments(call.message);
        }
        auto pending = std::make_unique<Reply>(reply);
        sd_bus_slot* slot = nullptr;
        if (r >= 0) {
            r = sd_bus_call_async(bus, &slot, call.message, answered, pending.get(), 0);
        }
        if (r < 0) {
            if (reply) {
                reply(std::string("the call could not be sent: ") + std::strerror(-r));
            }
            return;
        }
        // The bus keeps the slot until the answer came or the bus went, then frees the reply.
        sd_bus_slot_set_destroy_callback(slot, forgetReply);
        pending.release();
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
    });
}

void BluezBus::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

BluezView BluezBus::view() {
    std::unique_lock lock(mutex_);
    if (!firstReading_.wait_for(lock, FIRST_READING_WAIT, [this] { return read_; })) {
        BluezView none;
        none.problem = "BlueZ did not answer on the system bus in time";
        return none;
    }
    return view_;
}

void BluezBus::post(Work work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake();
}

void BluezBus::powerOn(const std::string& adapterPath) {
    post([adapterPath](sd_bus* bus) {
        sd_bus_call_method_async(bus, nullptr, SERVICE, adapterPath.c_str(), PROPERTIES, "Set", logFailedCall,
                                 const_cast<char*>("powering the adapter on"), "ssv", ADAPTER_INTERFACE, "Powered", "b", 1);
    });
}

void BluezBus::startDiscovery(const std::string& adapterPath) {
    post([adapterPath](sd_bus* bus) {
        sd_bus_call_method_async(bus, nullptr, SERVICE, adapterPath.c_str(), ADAPTER_INTERFACE, "StartDiscovery",
                                 logFailedCall, const_cast<char*>("starting discovery"), "");
    });
}

void BluezBus::stopDiscovery(const std::string& adapterPath) {
    post([adapterPath](sd_bus* bus) {
        sd_bus_call_method_async(bus, nullptr, SERVICE, adapterPath.c_str(), ADAPTER_INTERFACE, "StopDiscovery",
                                 logFailedCall, const_cast<char*>("stopping discovery"), "");
    });
}

void BluezBus::requestObjects() {
    const int r = sd_bus_call_method_async(bus_, nullptr, SERVICE, "/", OBJECT_MANAGER, "GetManagedObjects",
                                           BusCallbacks::managedObjects, this, "");
    if (r < 0) {
        std::lock_guard lock(mutex_);
        view_.serviceUp = false;
        view_.problem = std::string("BlueZ's objects could not be asked for: ") + std::strerror(-r);
        read_ = true;
        firstReading_.notify_all();
    }
}

void BluezBus::run() {
    int r = sd_bus_open_system(&bus_);
    if (r >= 0) {
        // The matches go in before the first reading, so no change between the
        // two is missed.
        r = sd_bus_match_signal(bus_, nullptr, SERVICE, nullptr, OBJECT_MANAGER, "InterfacesAdded",
                                BusCallbacks::interfacesAdded, this);
    }
    if (r >= 0) {
        r = sd_bus_match_signal(bus_, nullptr, SERVICE, nullptr, OBJECT_MANAGER, "InterfacesRemoved",
                                BusCallbacks::interfacesRemoved, this);
    }
    if (r >= 0) {
        r = sd_bus_match_signal(bus_, nullptr, SERVICE, nullptr, PROPERTIES, "PropertiesChanged",
                                BusCallbacks::propertiesChanged, this);
    }
    if (r >= 0) {
        r = sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameOwnerChanged", BusCallbacks::nameOwnerChanged, this);
    }
    if (r < 0) {
        std::lock_guard lock(mutex_);
        view_ = BluezView{};
        view_.problem = std::string("The system bus cannot be reached: ") + std::strerror(-r);
        read_ = true;
        firstReading_.notify_all();
    } else {
        requestObjects();
    }
    while (true) {
        std::vector<Work> work;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            stopping = stopping_;
            work.swap(work_);
        }
        if (bus_ != nullptr && r >= 0) {
            for (auto& item : work) {
                item(bus_);
            }
            // What was asked for before the stop (a detach's Disconnect among
            // them) goes out with the flush at the close; no answer is awaited.
            if (stopping) {
                break;
            }
            while ((r = sd_bus_process(bus_, nullptr)) > 0) {
            }
            if (r < 0) {
                std::lock_guard lock(mutex_);
                view_ = BluezView{};
                view_.problem = std::string("The system bus connection was lost: ") + std::strerror(-r);
                read_ = true;
                firstReading_.notify_all();
                tell({BluezSignal::Kind::Lost, "/", "", {}, std::nullopt});
            }
        }
        if (stopping) {
            break;
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (bus_ != nullptr && r >= 0) {
            fds[1].fd = sd_bus_get_fd(bus_);
            fds[1].events = static_cast<short>(sd_bus_get_events(bus_));
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
                const std::uint64_t now = monotonicUsec();
                timeout = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
            }
        }
        poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(wakeFd_, &count, sizeof count);
        }
    }
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
}

bool bluezHasAdapter(std::string& reason) {
    sd_bus* raw = nullptr;
    int r = sd_bus_open_system(&raw);
    std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> bus(raw, sd_bus_flush_close_unref);
    if (r < 0) {
        reason = std::string("the system bus cannot be reached (") + std::strerror(-r) + ")";
        return false;
    }
    MessageOwner call;
    MessageOwner reply;
    ErrorOwner error;
    r = sd_bus_message_new_method_call(bus.get(), &call.message, SERVICE, "/", OBJECT_MANAGER, "GetManagedObjects");
    if (r >= 0) {
        r = sd_bus_call(bus.get(), call.message, PROBE_TIMEOUT_USEC, &error.error, &reply.message);
    }
    BluezView view;
    if (r < 0) {
        reason = "org.bluez does not answer on the system bus (" +
                 std::string(error.error.message != nullptr ? error.error.message : std::strerror(-r)) + ")";
        return false;
    }
    if ((r = readManagedObjects(reply.message, view)) < 0) {
        reason = std::string("org.bluez's objects could not be read (") + std::strerror(-r) + ")";
        return false;
    }
    if (view.adapters.empty()) {
        reason = "org.bluez answers but has no adapter";
        return false;
    }
    reason = "org.bluez answers with " + std::to_string(view.adapters.size()) +
             (view.adapters.size() == 1 ? " adapter" : " adapters");
    return true;
}

}  // namespace quenza::bluez
