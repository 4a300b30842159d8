/*
 * Runs a dbus-daemon and BlueZoo as child processes and drives them over one sd-bus connection
 * held in `bus_`. The constructor brings up the bus, points DBUS_SYSTEM_BUS_ADDRESS at it,
 * connects, and then starts BlueZoo and waits for its manager object. The other methods are
 * blocking calls on adapter and device objects, whose paths come from an adapter id and a
 * Bluetooth address. Pairing builds on discovery, and connecting on trust set from the headset's
 * side. Most failures surface as std::runtime_error through `check`. The destructor closes the
 * connection, ends the processes and restores the environment.
 */
#include "device/testing/bluez_world.hpp"

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quenza::testing {
namespace {

using Clock = std::chrono::steady_clock;
// One budget for the whole start: the wait for the bus and the wait for BlueZoo share a single
// deadline.
constexpr auto START_DEADLINE = std::chrono::seconds(20);
constexpr auto PAIR_DEADLINE = std::chrono::seconds(20);
constexpr auto POLL_PAUSE = std::chrono::milliseconds(20);
// Ten seconds in microseconds, the unit sd_bus_call takes; used for the Pair call.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 10'000'000;

// Allows every connection to own any name and talk to anyone: the bus exists
// only for this test.
constexpr const char* BUS_CONFIG = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@PATH@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    @RULES@
  </policy>
</busconfig>
)";

// Prefers the message the bus sent. Without one, `r` is a negative errno value, so its sign is
// turned for strerror.
std::string busError(const std::string& what, const sd_bus_error& error, int r) {
    return what + ": " + (error.message != nullptr ? error.message : std::strerror(-r));
}

// Turns a failed sd-bus result into an exception. It frees `error` on both ways out, which also
// resets it, so a caller can use one sd_bus_error for several calls in a row. As `error` is taken
// by reference, the call written in the first argument has already filled it when the body runs.
void check(int r, sd_bus_error& error, const std::string& what) {
    if (r < 0) {
        // The text has to be copied out first, because freeing the error releases its message.
        const std::string text = busError(what, error, r);
        sd_bus_error_free(&error);
        throw std::runtime_error(text);
    }
    sd_bus_error_free(&error);
}

// Python run before BlueZoo's main: holds the host device's ServicesResolved
// back while its Connect is under way and shows it @DELAY@ s after the
// answer (sdbus sends the answer as soon as the method returns, before any
// task started meanwhile runs).
constexpr const char* RESOLVED_AFTER_CONNECT = R"(
import asyncio
import sdbus.dbus_proxy_async_property as properties
import bluezoo.device
plain_set = properties.DbusLocalPropertyAsync.set_async
async def held_set(self, value):
    owner = self.local_object_ref()
    if self.dbus_property.property_name == 'ServicesResolved' and value and getattr(owner, 'quenza_holding', False):
        owner.quenza_held = self
        return
    await plain_set(self, value)
properties.DbusLocalPropertyAsync.set_async = held_set
plain_connect = bluezoo.device.Device.connect
async def connect_then_resolve(self, uuid=None):
    self.quenza_holding, self.quenza_held = True, None
    try:
        await plain_connect(self, uuid)
    finally:
        self.quenza_holding = False
    held = self.quenza_held
    if held is not None:
        async def resolve():
            await asyncio.sleep(@DELAY@)
            # Also after a disconnect: the change may be on its way when the link goes.
            bluezoo.device.logger.info(f'Services of {self.address} resolved after the Connect answer')
            await plain_set(held, True)
        asyncio.get_running_loop().create_task(resolve())
bluezoo.device.Device.connect = connect_then_resolve
)";

// Python run before BlueZoo's main: the adapters answer ConnectDevice for a
// device they know with org.bluez.Error.AlreadyExists, as bluetoothd 5.66 does.
constexpr const char* CONNECT_DEVICE_REFUSES_KNOWN = R"(
import sdbus
import bluezoo.adapter
import bluezoo.bluezoo
from bluezoo.exceptions import DBusBluezAlreadyExistsError
class RefusingAdapter(bluezoo.adapter.Adapter):
    @sdbus.dbus_method_async_override()
    async def ConnectDevice(self, properties):
        address = properties['Address'][1]
        bluezoo.adapter.logger.info(f'ConnectDevice asked for {address}')
        if any(device.address == address for device in self.devices.values()):
            raise DBusBluezAlreadyExistsError('Already Exists')
        raise NotImplementedError
bluezoo.bluezoo.Adapter = RefusingAdapter
)";

// Puts together the text for `python3 -c`: the chosen patches first, then the lines that import
// and run BlueZoo's main. The patches replace attributes of BlueZoo's and sdbus's modules, so they
// must have run before main starts. With neither option set, only the plain start remains.
std::string bluezooProgram(const BluezooBehaviour& behaviour) {
    std::string program;
    if (behaviour.servicesResolvedAfterConnectMs) {
        std::string patch = RESOLVED_AFTER_CONNECT;
        // Milliseconds become the seconds asyncio.sleep expects: 250 gives "0.250000", and 0 gives
        // "0.000000", which still resolves in a task of its own after the answer.
        const std::string seconds = std::to_string(*behaviour.servicesResolvedAfterConnectMs / 1000.0);
        for (auto at = patch.find("@DELAY@"); at != std::string::npos; at = patch.find("@DELAY@")) {
            // 7 is the length of the placeholder. The number put in holds no placeholder, so the
            // search comes to an end.
            patch.replace(at, 7, seconds);
        }
        program += patch;
    }
    if (behaviour.connectDeviceRefusesKnownDevices) {
        program += CONNECT_DEVICE_REFUSES_KNOWN;
    }
    return program + "\nimport sys\nfrom bluezoo.bluezoo import main\nsys.exit(main())\n";
}

std::string adapterPath(int id) { return "/org/bluez/hci" + std::to_string(id); }

// The object path of a remote device as adapter `host` sees it. Colons are not allowed in D-Bus
// paths and become underscores: host 0 and 00:11:22:33:44:55 give
// /org/bluez/hci0/dev_00_11_22_33_44_55. The same device has a different path under each adapter
// that knows it.
std::string devicePath(int host, const std::string& address) {
    std::string path = adapterPath(host) + "/dev_" + address;
    for (char& c : path) {
        c = c == ':' ? '_' : c;
    }
    return path;
}

}  // namespace

BluezWorld::BluezWorld(bool startBluezoo, const std::string& extraRules, int scanIntervalSeconds,
                       const BluezooBehaviour& behaviour) {
    // Short and under /tmp: a UNIX socket path has at most 107 characters.
    char folder[] = "/tmp/quenza-bluez-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and is copied to `folder_` only afterwards.
    if (mkdtemp(folder) == nullptr) {
        throw std::runtime_error("cannot make a folder for the bus");
    }
    folder_ = folder;
    const std::string socket = folder_ + "/system_bus";
    std::string config = BUS_CONFIG;
    // 6 and 7 are the lengths of the two placeholders. In a bus policy the later matching rule
    // wins, so a deny in `extraRules` overrides the allow rules above it.
    config.replace(config.find("@PATH@"), 6, socket);
    config.replace(config.find("@RULES@"), 7, extraRules);
    std::ofstream(folder_ + "/bus.conf") << config;
    // With --nofork the daemon stays the process that ChildProcess started, so `running()` and the
    // ending of the group apply to the daemon itself.
    daemon_.emplace(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile"},
        folder_ + "/dbus-daemon.log");
    if (!daemon_->started()) {
        throw std::runtime_error("cannot start dbus-daemon");
    }
    busAddress_ = "unix:path=" + socket;
    // The old value is copied before setenv replaces it. `hadAddress_` keeps an unset variable
    // apart from one set to an empty string, so the destructor can restore either.
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    hadAddress_ = saved != nullptr;
    savedAddress_ = saved != nullptr ? saved : "";
    // Must come before the loop below, since sd_bus_open_system reads this variable to find the
    // bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress_.c_str(), 1);

    const auto deadline = Clock::now() + START_DEADLINE;
    // The daemon starts listening some time after it is spawned, so opening is tried again every
    // 20 ms until it works, the daemon has exited or the deadline has passed.
    while (sd_bus_open_system(&bus_) < 0) {
        bus_ = nullptr;
        if (Clock::now() > deadline || !daemon_->running()) {
            throw std::runtime_error("the private dbus-daemon did not start; see " + folder_ + "/dbus-daemon.log");
        }
        std::this_thread::sleep_for(POLL_PAUSE);
    }
    // In this mode the connection is open but BlueZoo does not serve org.bluez.
    if (!startBluezoo) {
        return;
    }
    bluezoo_.emplace(std::vector<std::string>{"python3", "-c", bluezooProgram(behaviour), "--auto-enable",
                                              "--scan-interval", std::to_string(scanIntervalSeconds)},
                     folder_ + "/bluezoo.log");
    if (!bluezoo_->started()) {
        throw std::runtime_error("cannot start python3");
    }
    // BlueZoo takes the name before it exports its manager: ready once the
    // manager object answers, not when the name is owned.
    while (true) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* description = nullptr;
        const int r = sd_bus_call_method(bus_, "org.bluez", "/org/bluezoo", "org.freedesktop.DBus.Introspectable",
                                         "Introspect", &error, &reply, "");
        if (r >= 0) {
            sd_bus_message_read(reply, "s", &description);
        }
        // `description` points into the reply, so it has to be examined before the reply is
        // released. A failed call leaves it null, which counts as not ready yet.
        const bool ready = description != nullptr && std::strstr(description, "org.bluezoo.Manager1") != nullptr;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (ready) {
            break;
        }
        // An exited BlueZoo ends the wait at once instead of using up the deadline.
        if (Clock::now() > deadline || !bluezoo_->running()) {
            throw std::runtime_error("BlueZoo did not serve its manager on org.bluez; see " + folder_ + "/bluezoo.log");
        }
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

// The connection is flushed and closed while the daemon still runs, and BlueZoo ends before the
// bus it is connected to. The folder goes last, because the daemon's socket and both logs lie in
// it.
BluezWorld::~BluezWorld() {
    sd_bus_flush_close_unref(bus_);
    bluezoo_.reset();
    daemon_.reset();
    if (hadAddress_) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress_.c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// The bus and this object's connection stay up. The destructor's own reset then finds nothing left
// to end.
void BluezWorld::stopBluezoo() { bluezoo_.reset(); }

// The id travels as a D-Bus byte, so it must lie between 0 and 255. The alias is a property of the
// new adapter's object, hence it is set only after AddAdapter has answered.
void BluezWorld::addAdapter(int id, const std::string& address, const std::string& alias) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    check(sd_bus_call_method(bus_, "org.bluez", "/org/bluezoo", "org.bluezoo.Manager1", "AddAdapter", &error, nullptr,
                             "ys", static_cast<std::uint8_t>(id), address.c_str()),
          error, "AddAdapter");
    if (!alias.empty()) {
        setAlias(id, alias);
    }
}

void BluezWorld::removeAdapter(int id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    check(sd_bus_call_method(bus_, "org.bluez", "/org/bluezoo", "org.bluezoo.Manager1", "RemoveAdapter", &error,
                             nullptr, "y", static_cast<std::uint8_t>(id)),
          error, "RemoveAdapter");
}

void BluezWorld::setPowered(int id, bool powered) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // sd-bus reads a `b` argument as an int, not as a C++ bool.
    check(sd_bus_set_property(bus_, "org.bluez", adapterPath(id).c_str(), "org.bluez.Adapter1", "Powered", &error, "b",
                              powered ? 1 : 0),
          error, "Powered");
}

void BluezWorld::setAlias(int id, const std::string& alias) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    check(sd_bus_set_property(bus_, "org.bluez", adapterPath(id).c_str(), "org.bluez.Adapter1", "Alias", &error, "s",
                              alias.c_str()),
          error, "Alias");
}

// Throws when the property cannot be read, so `address` is used only after a success. sd-bus
// allocates the string and leaves it to the caller to free.
std::string BluezWorld::adapterAddress(int id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* address = nullptr;
    check(sd_bus_get_property_string(bus_, "org.bluez", adapterPath(id).c_str(), "org.bluez.Adapter1", "Address",
                                     &error, &address),
          error, "Address");
    std::string text = address;
    std::free(address);
    return text;
}

// Uses a readable Address property as the sign that the device object exists. A failed read means
// "not yet" and is repeated every 20 ms; after 20 seconds it throws. The deadline is checked after
// a read, so at least one attempt is made.
void BluezWorld::waitForDevice(const std::string& path) {
    const auto deadline = Clock::now() + PAIR_DEADLINE;
    while (true) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char* address = nullptr;
        const int r = sd_bus_get_property_string(bus_, "org.bluez", path.c_str(), "org.bluez.Device1", "Address",
                                                 &error, &address);
        std::free(address);
        sd_bus_error_free(&error);
        if (r >= 0) {
            return;
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error("BlueZoo did not show " + path + " in time");
        }
        // No event loop serves this connection, so incoming messages are worked off here between
        // the attempts.
        sd_bus_process(bus_, nullptr);
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

// Makes the headset discoverable, lets the host search until the device object appears, then stops
// the search and hides the headset again. Discoverable is set before the search starts, so the
// headset can already be in the first report instead of one a scan interval later.
void BluezWorld::discover(int host, int headset) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const std::string headsetAddress = adapterAddress(headset);
    const std::string path = devicePath(host, headsetAddress);
    check(sd_bus_set_property(bus_, "org.bluez", adapterPath(headset).c_str(), "org.bluez.Adapter1", "Discoverable",
                              &error, "b", 1),
          error, "Discoverable");
    check(sd_bus_call_method(bus_, "org.bluez", adapterPath(host).c_str(), "org.bluez.Adapter1", "StartDiscovery",
                             &error, nullptr, ""),
          error, "StartDiscovery");
    waitForDevice(path);
    check(sd_bus_call_method(bus_, "org.bluez", adapterPath(host).c_str(), "org.bluez.Adapter1", "StopDiscovery",
                             &error, nullptr, ""),
          error, "StopDiscovery");
    check(sd_bus_set_property(bus_, "org.bluez", adapterPath(headset).c_str(), "org.bluez.Adapter1", "Discoverable",
                              &error, "b", 0),
          error, "Discoverable");
}

// Registers the agent if needed, discovers the headset, pairs, and connects on request. Each step
// waits for its answer before the next begins, and the first failure throws.
void BluezWorld::pair(int host, int headset, bool connect) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (!agent_) {
        // BlueZoo pairs without asking anyone when the agent has no input or output.
        check(sd_bus_call_method(bus_, "org.bluez", "/org/bluez", "org.bluez.AgentManager1", "RegisterAgent", &error,
                                 nullptr, "os", "/quenza/test/agent", "NoInputNoOutput"),
              error, "RegisterAgent");
        // Set only after a successful registration, so one agent serves all later pairings and a
        // failed attempt is repeated by the next call.
        agent_ = true;
    }
    discover(host, headset);
    const std::string path = devicePath(host, adapterAddress(headset));
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_call(bus_, &call, "org.bluez", path.c_str(), "org.bluez.Device1", "Pair");
    // The message is built by hand because sd_bus_call takes a timeout. `r` is kept and checked
    // only after both messages are released, since `check` may throw.
    const int r = sd_bus_call(bus_, call, CALL_TIMEOUT_USEC, &error, &reply);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    check(r, error, "Pair");
    if (!connect) {
        return;
    }
    // Trust has to be in place before Connect, or the headset's side would still want the
    // connection authorised.
    trustHost(host, headset);
    check(sd_bus_call_method(bus_, "org.bluez", path.c_str(), "org.bluez.Device1", "Connect", &error, nullptr, ""),
          error, "Connect");
}

// Works on the reverse view: the host as a device under the headset's adapter. For host 0 at
// 00:11:22:33:44:55 and headset 1 that is /org/bluez/hci1/dev_00_11_22_33_44_55. The object must
// exist before its property can be set, hence the wait.
void BluezWorld::trustHost(int host, int headset) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const std::string hostOnHeadset = devicePath(headset, adapterAddress(host));
    waitForDevice(hostOnHeadset);
    check(sd_bus_set_property(bus_, "org.bluez", hostOnHeadset.c_str(), "org.bluez.Device1", "Trusted", &error, "b", 1),
          error, "Trusted");
}

// The adapter takes the device's object path, not its address, and the path must be the one under
// that same adapter.
void BluezWorld::removeDevice(int host, const std::string& address) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    check(sd_bus_call_method(bus_, "org.bluez", adapterPath(host).c_str(), "org.bluez.Adapter1", "RemoveDevice", &error,
                             nullptr, "o", devicePath(host, address).c_str()),
          error, "RemoveDevice");
}

}  // namespace quenza::testing

namespace quenza::testing {

// Sent over this object's own connection, so a backend with its own connection sees a change it
// did not ask for.
void BluezWorld::disconnect(int host, const std::string& address) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    check(sd_bus_call_method(bus_, "org.bluez", devicePath(host, address).c_str(), "org.bluez.Device1", "Disconnect",
                             &error, nullptr, ""),
          error, "Disconnect");
}

// Unlike the methods that use `check`, this one does not throw on a failed read: an unknown device
// or a stopped BlueZoo counts as not connected.
bool BluezWorld::connected(int host, const std::string& address) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // An int, because sd-bus stores a D-Bus boolean as an int; a bool would be too small for the
    // write.
    int flag = 0;
    const int r = sd_bus_get_property_trivial(bus_, "org.bluez", devicePath(host, address).c_str(), "org.bluez.Device1",
                                              "Connected", &error, 'b', &flag);
    sd_bus_error_free(&error);
    return r >= 0 && flag != 0;
}

}  // namespace quenza::testing
