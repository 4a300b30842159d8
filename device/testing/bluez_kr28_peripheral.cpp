/*
 * Puts a simulated KR28 on D-Bus as a GATT application and an advertisement, so that BlueZ offers
 * it to a central like a real headset. The constructor builds the service and characteristic
 * tables, then starts the bus, where serve exports them and registers both objects. A central's
 * write arrives in writeValue, passes through written into the simulated headset, and the
 * headset's answers return by way of timers_ and a post to the bus thread, where send emits them
 * as a change of Value. The tables must keep their size once served, because sd-bus holds raw
 * pointers to their elements.
 */
#include "device/testing/bluez_kr28_peripheral.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "device/base/headset_commands.hpp"

namespace quenza::testing {
namespace {

constexpr const char* GATT_SERVICE = "org.bluez.GattService1";
constexpr const char* GATT_CHARACTERISTIC = "org.bluez.GattCharacteristic1";
constexpr const char* ADVERTISEMENT = "org.bluez.LEAdvertisement1";
constexpr auto REGISTRATION_DEADLINE = std::chrono::seconds(20);
// The company bytes 9A 09, low byte first, written as a text. It has to agree with the start of
// sim::kr28ManufacturerData, because the text form of the advertisement uses this constant instead
// of those bytes.
constexpr const char* KR28_COMPANY = "0x099A";

// Colons are not allowed in a D-Bus object path, so "AA:BB:CC:00:11:22" becomes "AABBCC001122"
// before it goes into root_.
std::string hexOf(const std::string& address) {
    std::string hex;
    for (const char c : address) {
        if (c != ':') {
            hex.push_back(c);
        }
    }
    return hex;
}

// Takes a single property bit and gives BlueZ's name for it. Whatever is not listed comes out as
// "indicate", so callers must pass one of the five known bits.
std::string flagOf(std::uint8_t bit) {
    switch (bit) {
        case BLE_PROPERTY_READ:
            return "read";
        case BLE_PROPERTY_WRITE_WITHOUT_RESPONSE:
            return "write-without-response";
        case BLE_PROPERTY_WRITE:
            return "write";
        case BLE_PROPERTY_NOTIFY:
            return "notify";
        default:
            return "indicate";
    }
}

std::string lower(std::string text) {
    for (char& c : text) {
        // tolower is undefined for negative values, which a plain char can hold; hence the cast to
        // unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

using Characteristic = BluezKr28Peripheral::Characteristic;
using Service = BluezKr28Peripheral::Service;

}  // namespace

// The objects' D-Bus faces; they run on the bus thread.
struct PeripheralObjects {
    // Serves both UUID and Service: any property other than UUID is answered with the owning
    // service's object path. A further property bound to this handler would need its own branch.
    static int text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                    sd_bus_error*) {
        const auto& c = *static_cast<const Characteristic*>(userdata);
        if (std::strcmp(property, "UUID") == 0) {
            return sd_bus_message_append(reply, "s", c.uuid.c_str());
        }
        return sd_bus_message_append(reply, "o", c.service.c_str());
    }
    // r carries the first failure through the loop and out, and sd-bus turns a negative result
    // into an error reply. No flags gives an empty array.
    static int flags(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
        const auto& c = *static_cast<const Characteristic*>(userdata);
        int r = sd_bus_message_open_container(reply, 'a', "s");
        for (std::size_t i = 0; r >= 0 && i < c.flags.size(); ++i) {
            r = sd_bus_message_append(reply, "s", c.flags[i].c_str());
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    // Value is empty until send stores the first notification; a central's write does not change
    // it.
    static int value(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
        const auto& c = *static_cast<const Characteristic*>(userdata);
        return sd_bus_message_append_array(reply, 'y', c.value.data(), c.value.size());
    }
    static int notifying(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<const Characteristic*>(userdata)->notifying ? 1 : 0);
    }
    static int characteristicHandle(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                    void* userdata, sd_bus_error*) {
        return sd_bus_message_append(reply, "q", static_cast<const Characteristic*>(userdata)->handle);
    }

    // The read options are not looked at, so the whole value is returned whatever offset was asked
    // for. The reply is unreferenced on success and failure alike: sending takes its own
    // reference, and unref accepts the null left when creation failed.
    static int readValue(sd_bus_message* m, void* userdata, sd_bus_error*) {
        const auto& c = *static_cast<const Characteristic*>(userdata);
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) {
            r = sd_bus_message_append_array(reply, 'y', c.value.data(), c.value.size());
        }
        if (r >= 0) {
            r = sd_bus_send(nullptr, reply, nullptr);
        }
        sd_bus_message_unref(reply);
        return r;
    }

    static int writeValue(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto& c = *static_cast<Characteristic*>(userdata);
        // data will point into the message, so it is valid only as long as m; the bytes are copied
        // into a Bytes before they are passed on.
        const void* data = nullptr;
        std::size_t size = 0;
        int r = sd_bus_message_read_array(m, 'y', &data, &size);
        if (r < 0) {
            return r;
        }
        std::string type;
        if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
            return r;
        }
        // Entering returns a positive number for each option and 0 after the last, which ends the
        // loop.
        while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* name = nullptr;
            if ((r = sd_bus_message_read(m, "s", &name)) < 0) {
                return r;
            }
            // Other options are skipped explicitly, because leaving the dictionary entry fails
            // while part of it is unread.
            if (std::strcmp(name, "type") == 0) {
                const char* given = nullptr;
                if ((r = sd_bus_message_read(m, "v", "s", &given)) < 0) {
                    return r;
                }
                type = given;
            } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
                return r;
            }
            if ((r = sd_bus_message_exit_container(m)) < 0) {
                return r;
            }
        }
        const auto* first = static_cast<const std::uint8_t*>(data);
        // Handed on before the permission check, so writes() also records a write that is then
        // refused with NotPermitted.
        c.owner->written(c, Bytes(first, first + size), type);
        const bool writable = std::find(c.flags.begin(), c.flags.end(), "write") != c.flags.end() ||
                              std::find(c.flags.begin(), c.flags.end(), "write-without-response") != c.flags.end();
        if (!writable) {
            // sd_bus_error_set returns a negative value, which makes sd-bus send this error as the
            // reply.
            return sd_bus_error_set(error, "org.bluez.Error.NotPermitted", "Write not permitted");
        }
        return sd_bus_reply_method_return(m, "");
    }

    static int setNotifying(sd_bus_message* m, Characteristic& c, bool on) {
        // The flag changes before the signal is emitted, because sd-bus reads the new value back
        // through the notifying handler. From then on send either delivers to this characteristic
        // or passes over it.
        c.notifying = on;
        sd_bus_emit_properties_changed(sd_bus_message_get_bus(m), c.path.c_str(), GATT_CHARACTERISTIC, "Notifying",
                                       nullptr);
        return sd_bus_reply_method_return(m, "");
    }
    static int startNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
        return setNotifying(m, *static_cast<Characteristic*>(userdata), true);
    }
    static int stopNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
        return setNotifying(m, *static_cast<Characteristic*>(userdata), false);
    }
    // For calls that need an acknowledgement but change no state here: Confirm and Release.
    static int nothing(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

    // Any property that is neither UUID nor Primary is answered as Handle.
    static int serviceProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                               void* userdata, sd_bus_error*) {
        const auto& s = *static_cast<const Service*>(userdata);
        if (std::strcmp(property, "UUID") == 0) {
            return sd_bus_message_append(reply, "s", s.uuid.c_str());
        }
        if (std::strcmp(property, "Primary") == 0) {
            return sd_bus_message_append(reply, "b", 1);
        }
        return sd_bus_message_append(reply, "q", s.handle);
    }

    static int advertisementProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                     void* userdata, sd_bus_error*) {
        // Here userdata is the peripheral itself, not a table entry as in the other handlers,
        // because the advertisement has no table.
        const auto& config = static_cast<const BluezKr28Peripheral*>(userdata)->config_;
        if (std::strcmp(property, "Type") == 0) {
            return sd_bus_message_append(reply, "s", "peripheral");
        }
        if (std::strcmp(property, "LocalName") == 0) {
            return sd_bus_message_append(reply, "s", config.name.c_str());
        }
        if (std::strcmp(property, "Discoverable") == 0) {
            return sd_bus_message_append(reply, "b", 1);
        }
        // The company bytes lead the simulator's data; BlueZ carries them as the
        // key, which BlueZoo types as a text (a{sv}, where bluetoothd has a{qv}).
        const bool numbered = static_cast<const BluezKr28Peripheral*>(userdata)->companyAsNumber_;
        const Bytes data = sim::kr28ManufacturerData(config);
        // The value is an array of one dictionary entry whose variant holds the bytes. These
        // signatures must match the property's signature in the vtable in use; companyAsNumber_
        // selects both, so they change together.
        int r = sd_bus_message_open_container(reply, 'a', numbered ? "{qv}" : "{sv}");
        if (r >= 0) {
            r = sd_bus_message_open_container(reply, 'e', numbered ? "qv" : "sv");
        }
        if (r >= 0) {
            // The bytes 9A 09 give 0x9A | (0x09 << 8) = 0x099A.
            r = numbered ? sd_bus_message_append(reply, "q", static_cast<std::uint16_t>(data[0] | (data[1] << 8)))
                         : sd_bus_message_append(reply, "s", KR28_COMPANY);
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(reply, 'v', "ay");
        }
        if (r >= 0) {
            // The first two bytes already travel as the key, and BlueZ puts the company in front
            // of the data itself; sending them here too would advertise them twice. The data must
            // therefore be at least two bytes long.
            r = sd_bus_message_append_array(reply, 'y', data.data() + 2, data.size() - 2);
        }
        // Closes the variant, the dictionary entry and the array, innermost first.
        for (int i = 0; r >= 0 && i < 3; ++i) {
            r = sd_bus_message_close_container(reply);
        }
        return r;
    }
};

namespace {

// sd-bus keeps a pointer to a vtable for as long as its object is served, so these tables are
// static. The offset 0 in each property hands the handler the registered userdata unchanged.
const sd_bus_vtable SERVICE_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", PeripheralObjects::serviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", PeripheralObjects::serviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Handle", "q", PeripheralObjects::serviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// Value and Notifying are marked EMITS_CHANGE because sd_bus_emit_properties_changed refuses
// properties without such a mark; the others are fixed once served. UNPRIVILEGED lets ordinary
// callers use the methods, which sd-bus otherwise limits to privileged ones.
const sd_bus_vtable CHARACTERISTIC_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ReadValue", "a{sv}", "ay", PeripheralObjects::readValue, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("WriteValue", "aya{sv}", "", PeripheralObjects::writeValue, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartNotify", "", "", PeripheralObjects::startNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopNotify", "", "", PeripheralObjects::stopNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Confirm", "", "", PeripheralObjects::nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("UUID", "s", PeripheralObjects::text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", PeripheralObjects::text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", PeripheralObjects::flags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Value", "ay", PeripheralObjects::value, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Notifying", "b", PeripheralObjects::notifying, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Handle", "q", PeripheralObjects::characteristicHandle, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// The form with a text key. Apart from the ManufacturerData signature it must stay equal to the
// numbered table below, since the same handlers serve both.
const sd_bus_vtable ADVERTISEMENT_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Release", "", "", PeripheralObjects::nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Type", "s", PeripheralObjects::advertisementProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("LocalName", "s", PeripheralObjects::advertisementProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ManufacturerData", "a{sv}", PeripheralObjects::advertisementProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Discoverable", "b", PeripheralObjects::advertisementProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// The same for bluetoothd, which reads the company as a number.
const sd_bus_vtable NUMBERED_ADVERTISEMENT_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Release", "", "", PeripheralObjects::nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Type", "s", PeripheralObjects::advertisementProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("LocalName", "s", PeripheralObjects::advertisementProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ManufacturerData", "a{qv}", PeripheralObjects::advertisementProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Discoverable", "b", PeripheralObjects::advertisementProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

}  // namespace

// Builds the tables, creates the headset, starts the bus and then blocks until both registrations
// are answered, so a constructed peripheral is already known to BlueZ.
BluezKr28Peripheral::BluezKr28Peripheral(const sim::DeviceConfig& headset, int adapterId, Handles handles)
    : config_(headset), companyAsNumber_(handles == Handles::ChosenByBluez),
      root_("/quenza/kr28_" + hexOf(headset.address)),
      adapter_("/org/bluez/hci" + std::to_string(adapterId)) {
    // The simulator's services with the handles BlueZ would number them by;
    // the paths sort the other way round, so only the handles give the order.
    // A characteristic's handle is its value's: its declaration takes the one
    // before, and a notifying one's configuration descriptor the one after,
    // as bluetoothd lays them out.
    // Above the services bluetoothd itself serves from handle 1.
    std::uint16_t handle = 0x0040;
    int index = 0;
    const auto services = sim::kr28BleServices();
    for (const auto& service : services) {
        // Counts down from 'z': the first service ends in "z", the second in "y". This covers 26
        // entries, as the character before 'a' is not allowed in an object path.
        const auto letter = [](int at) { return std::string(1, static_cast<char>('z' - at)); };
        const std::string path = root_ + "/app/service_" + letter(index++);
        services_.push_back({path, lower(service.uuid), handle++});
        int character = 0;
        for (const auto& characteristic : service.characteristics) {
            Characteristic c;
            // The D-Bus handlers receive just the characteristic, and reach written through this
            // pointer.
            c.owner = this;
            c.path = path + "/char_" + letter(character++);
            c.uuid = lower(characteristic.uuid);
            c.service = path;
            // Skips the declaration's handle. With the service at 0x0040, the first declaration
            // takes 0x0041 and its value 0x0042; if it notifies, the descriptor takes 0x0043 and
            // the next value lands on 0x0045.
            handle = static_cast<std::uint16_t>(handle + 1);
            c.handle = handle++;
            for (const std::uint8_t bit : {BLE_PROPERTY_READ, BLE_PROPERTY_WRITE_WITHOUT_RESPONSE, BLE_PROPERTY_WRITE,
                                           BLE_PROPERTY_NOTIFY, BLE_PROPERTY_INDICATE}) {
                if ((characteristic.properties & bit) != 0) {
                    c.flags.push_back(flagOf(bit));
                }
            }
            if ((characteristic.properties & (BLE_PROPERTY_NOTIFY | BLE_PROPERTY_INDICATE)) != 0) {
                ++handle;
            }
            characteristics_.push_back(std::move(c));
        }
        // Moves to the next multiple of 16, so services start on separate blocks in ascending
        // order: 0x0046 becomes 0x0050. An exact multiple moves on as well, 0x0050 to 0x0060.
        handle = static_cast<std::uint16_t>((handle + 0x10) & ~0x0F);
    }
    // Handle 0 asks bluetoothd to allocate one, so the numbers worked out above are dropped for
    // it.
    if (handles == Handles::ChosenByBluez) {
        for (auto& service : services_) {
            service.handle = 0;
        }
        for (auto& characteristic : characteristics_) {
            characteristic.handle = 0;
        }
    }
    // An outgoing value first waits its delay on timers_ and is then posted to the bus thread,
    // since a characteristic's value and notifying flag may be touched only there. The headset is
    // created before the bus starts because a central's write uses kr28_.
    kr28_ = sim::Kr28BleHeadset::create(config_, timers_, [this](const std::string& uuid, Bytes value, int delayMs) {
        timers_.after(std::chrono::milliseconds(delayMs), [this, uuid, value = std::move(value)]() mutable {
            bus_->post([this, uuid, value = std::move(value)](sd_bus* bus) mutable { send(bus, uuid, std::move(value)); });
        });
    });
    bus_ = std::make_unique<bluez::BluezBus>();
    bus_->post([this](sd_bus* bus) { serve(bus); });
    std::unique_lock lock(mutex_);
    // Two answers are due, one for the application and one for the advertisement, in either order
    // and within one shared deadline. A refusal counts as an answer too, so it is reported below
    // with its reason instead of running into the timeout.
    if (!answers_.wait_for(lock, REGISTRATION_DEADLINE, [this] { return answered_ == 2; })) {
        throw std::runtime_error("BlueZoo did not answer the KR28 peripheral's registrations on " + adapter_);
    }
    if (!failures_.empty()) {
        throw std::runtime_error("the KR28 peripheral on " + adapter_ + " was refused: " + failures_.front());
    }
}

BluezKr28Peripheral::~BluezKr28Peripheral() {
    // The timers stop before the bus goes, because a delayed notification posts to bus_.
    timers_.shutdown();
    kr28_.reset();
    // Closing the connection withdraws the application and the advertisement at BlueZoo.
    bus_.reset();
}

// Runs on the bus thread. The objects are exported before they are registered, because BlueZ reads
// them back while it handles RegisterApplication. The answers come through callbacks: waiting for
// them here would block the thread that has to serve those reads.
void BluezKr28Peripheral::serve(sd_bus* bus) {
    // Floating slots: they go with the connection.
    sd_bus_add_object_manager(bus, nullptr, (root_ + "/app").c_str());
    // The addresses of the vector's elements become userdata, so nothing may be added to or
    // removed from services_ or characteristics_ after this point.
    for (auto& service : services_) {
        sd_bus_add_object_vtable(bus, nullptr, service.path.c_str(), GATT_SERVICE, SERVICE_VTABLE, &service);
    }
    for (auto& characteristic : characteristics_) {
        sd_bus_add_object_vtable(bus, nullptr, characteristic.path.c_str(), GATT_CHARACTERISTIC,
                                 CHARACTERISTIC_VTABLE, &characteristic);
    }
    // Lies beside "/app", not below it, so the object manager does not list the advertisement as
    // part of the GATT application.
    const std::string advertisement = root_ + "/advertisement";
    sd_bus_add_object_vtable(bus, nullptr, advertisement.c_str(), ADVERTISEMENT,
                             companyAsNumber_ ? NUMBERED_ADVERTISEMENT_VTABLE : ADVERTISEMENT_VTABLE, this);
    const auto noOptions = [](const std::string& path) {
        // The 0 is the length of the options array, so no entries follow it. The path is captured
        // by value, which keeps the lambda independent of serve's locals.
        return [path](sd_bus_message* m) { return sd_bus_message_append(m, "oa{sv}", path.c_str(), 0); };
    };
    bus_->call(adapter_, "org.bluez.GattManager1", "RegisterApplication", noOptions(root_ + "/app"),
               [this](const std::string& error) { answered("the GATT application", error); });
    bus_->call(adapter_, "org.bluez.LEAdvertisingManager1", "RegisterAdvertisement", noOptions(advertisement),
               [this](const std::string& error) { answered("the advertisement", error); });
}

// An empty error means success. The count rises in both cases, as the constructor waits for two
// answers, not two successes.
void BluezKr28Peripheral::answered(const std::string& what, const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        ++answered_;
        if (!error.empty()) {
            failures_.push_back(what + ": " + error);
        }
    }
    answers_.notify_all();
}

// Stores and signals the value on the first characteristic that has this UUID and is subscribed.
// Without a subscriber the value is dropped and not stored, so a later read still gives the
// previous one. The table's UUIDs are already in lower case, so just the argument is converted.
void BluezKr28Peripheral::send(sd_bus* bus, const std::string& uuid, Bytes value) {
    for (auto& characteristic : characteristics_) {
        if (characteristic.uuid == lower(uuid) && characteristic.notifying) {
            characteristic.value = std::move(value);
            // Emitted at once: the signal carries this value, whatever follows.
            sd_bus_emit_properties_changed(bus, characteristic.path.c_str(), GATT_CHARACTERISTIC, "Value", nullptr);
            return;
        }
    }
}

// Every write is logged, but just those to the command characteristic reach the headset. The lock
// is released before commandWritten, so the headset's code never runs while mutex_ is held.
void BluezKr28Peripheral::written(const Characteristic& characteristic, Bytes value, std::string type) {
    {
        std::lock_guard lock(mutex_);
        writes_.push_back({characteristic.uuid, value, type});
    }
    if (lower(characteristic.uuid) == lower(KR28_BLE_WRITE_CHAR_UUID)) {
        kr28_->commandWritten(value);
    }
}

// Returns a copy made under the lock, because the bus thread may append further writes while the
// caller inspects the result.
std::vector<BluezKr28Peripheral::Write> BluezKr28Peripheral::writes() {
    std::lock_guard lock(mutex_);
    return writes_;
}

// Returns before the signal is sent, as the work is posted to the bus thread. It does not pass
// through timers_, so it can overtake a headset answer that is still waiting out its delay.
void BluezKr28Peripheral::notify(const std::string& uuid, Bytes value) {
    bus_->post([this, uuid, value = std::move(value)](sd_bus* bus) mutable { send(bus, uuid, std::move(value)); });
}

}  // namespace quenza::testing
