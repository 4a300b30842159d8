// The BlueZ backend's D-Bus side against BlueZoo on a private bus.
#include "device/bluetooth/platform/bluez/bluez_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "device/engine/device_manager.hpp"
#include "device/bluetooth/platform/ble_central.hpp"
#include "device/bluetooth/platform/bluez/rfcomm_sockets.hpp"
#include "device/testing/bluez_world.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/socket_headsets.hpp"
#include "device/testing/temp_home.hpp"
#include "device/testing/wait_until.hpp"

namespace quenza::bluez {
namespace {

using namespace std::chrono_literals;
using testing::BluezWorld;
using testing::waitUntil;

// The host's own adapter; the three addresses below belong to adapters that play the headsets.
constexpr const char* HOST = "00:11:22:33:44:55";
constexpr const char* KR28 = "20:CD:39:00:00:01";
constexpr const char* TOLVAR = "20:CD:39:00:00:02";
constexpr const char* HOSTILE = "20:CD:39:00:00:03";

// Reads the list by way of the report text and the device manager's parser, so these tests cover
// the format both sides must agree on.
std::vector<Device> listed(BluetoothBackend& backend) {
    std::vector<Device> devices;
    MacDeviceManager::parseDevices(backend.knownDevices->fetch(), devices);
    return devices;
}

// The result points into the given vector and is null when the address is absent. Keep the vector
// alive while using it; a pointer into a temporary list may only be compared with null.
const Device* find(const std::vector<Device>& devices, const std::string& id) {
    for (const auto& device : devices) {
        if (device.id == id) {
            return &device;
        }
    }
    return nullptr;
}

TEST(BluezBackendTest, PairedHeadsetsAreListedByNameAddressAndConnection) {
    BluezWorld world;
    world.addAdapter(0, HOST);
    world.addAdapter(1, KR28, "KR28 Left");
    world.addAdapter(2, TOLVAR, "Tolvar 7");
    // A name that imitates the report's own layout. Printed as it stands, it would add an entry
    // "Fake" carrying the KR28's address.
    world.addAdapter(3, HOSTILE, std::string("Evil\n          Fake:\n              Address: ") + KR28);
    world.pair(0, 1, true);
    world.pair(0, 2, false);
    world.pair(0, 3, false);
    BluetoothBackend backend = makeBluezBackend();
    std::vector<Device> devices;
    // Pairings reach the backend's view through bus signals, so the list is polled. Four entries
    // are expected: three headsets and the host. A forged entry would make five and the wait would
    // fail.
    ASSERT_TRUE(waitUntil([&] {
        devices = listed(backend);
        const Device* kr28 = find(devices, KR28);
        // BlueZoo pairs both ways: the host adapter is a paired device of each headset's.
        return devices.size() == 4 && find(devices, HOST) != nullptr && kr28 != nullptr &&
               kr28->os_status == "Connected";
    })) << backend.knownDevices->fetch();
    EXPECT_EQ(find(devices, KR28)->name, "KR28 Left");
    EXPECT_EQ(find(devices, TOLVAR)->name, "Tolvar 7");
    EXPECT_EQ(find(devices, TOLVAR)->os_status, "Not Connected");
    ASSERT_NE(find(devices, HOSTILE), nullptr);
    // The fifth character was a line break in the name given above; a space here shows that it was
    // replaced and the name stayed on one line.
    EXPECT_EQ(find(devices, HOSTILE)->name.substr(0, 5), "Evil ");
    EXPECT_EQ(find(devices, HOSTILE)->os_status, "Not Connected");
    // The lookup takes lower case and answers in the canonical form; an address that is not known
    // gives an empty text.
    EXPECT_EQ(backend.rfcomm->findDevice("20:cd:39:00:00:02"), TOLVAR);
    EXPECT_EQ(backend.rfcomm->findDevice("20:CD:39:00:00:09"), "");
}

// What the RFCOMM platform answered, by address and by channel handle.
class Answers final : public RfcommDelegate {
public:
    void sdpQueryComplete(const std::string& address, std::uint32_t status) override { keep(sdp, address, status); }
    void rfcommChannelOpenComplete(RfcommChannelHandle channel, std::uint32_t status) override {
        keep(opened, channel, status);
    }
    void rfcommChannelData(RfcommChannelHandle, const std::uint8_t*, std::size_t) override {}
    void rfcommChannelClosed(RfcommChannelHandle, std::uint32_t) override {}
    template <typename Key>
    std::optional<std::uint32_t> of(const std::map<Key, std::uint32_t>& table, const Key& key) {
        // The lock lets the test thread poll while a callback stores an answer from another
        // thread. No value means not answered yet, which differs from any status, success
        // included.
        std::lock_guard lock(mutex);
        const auto found = table.find(key);
        return found == table.end() ? std::nullopt : std::optional(found->second);
    }
    std::mutex mutex;
    std::map<std::string, std::uint32_t> sdp;
    std::map<RfcommChannelHandle, std::uint32_t> opened;

private:
    template <typename Key>
    void keep(std::map<Key, std::uint32_t>& table, const Key& key, std::uint32_t status) {
        std::lock_guard lock(mutex);
        table[key] = status;
    }
};

// Two adapters know the headset but one holds the pairing. Picking simply the first adapter that
// lists the device would fail this test.
TEST(BluezBackendTest, SdpAndChannelsLeaveFromTheAdapterThatHoldsThePairing) {
    constexpr const char* OTHER = "00:11:22:33:44:66";
    BluezWorld world;
    world.addAdapter(0, OTHER);  // listed first, knows the headset, never paired with it
    world.addAdapter(1, HOST);
    world.addAdapter(2, KR28, "KR28 Left");
    world.discover(0, 2);
    world.pair(1, 2, false);
    sim::Config config;
    config.devices = {testing::simDevice(sim::Model::KR28, KR28)};
    testing::SocketHeadsets headsets(config, world.folder());
    const std::string stem = world.folder() + "/" + socketFileStem(KR28);
    std::ofstream(stem + ".host") << HOST << '\n';
    // The variable is read while the backend is made, when the sockets are chosen, so it needs to
    // be set just around that call.
    setenv(TEST_SOCKET_FOLDER_VARIABLE, world.folder().c_str(), 1);
    BluetoothBackend backend = makeBluezBackend();
    unsetenv(TEST_SOCKET_FOLDER_VARIABLE);
    // Wait until the pairing is in the view, because the local adapter for a connection is looked
    // up there.
    ASSERT_TRUE(waitUntil([&] { return !backend.rfcomm->findDevice(KR28).empty(); }));

    auto answers = std::make_shared<Answers>();
    // The returned status covers just the start of the query; its outcome arrives later through
    // the delegate, hence the wait that follows.
    ASSERT_EQ(backend.rfcomm->performSdpQuery(KR28, answers), RFCOMM_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return answers->of(answers->sdp, std::string(KR28)).has_value(); }));
    EXPECT_EQ(answers->of(answers->sdp, std::string(KR28)), RFCOMM_SUCCESS);
    RfcommChannelHandle channel = NO_RFCOMM_CHANNEL;
    ASSERT_EQ(backend.rfcomm->openChannelAsync(KR28, 1, answers, channel), RFCOMM_SUCCESS);
    // The handle filled in by the call above is the key under which the delegate's answer is
    // stored.
    ASSERT_TRUE(waitUntil([&] { return answers->of(answers->opened, channel).has_value(); }));
    EXPECT_EQ(answers->of(answers->opened, channel), RFCOMM_SUCCESS);
    backend.rfcomm->closeChannel(channel);

    // The headset's side keeps a record of who reached it. Both lines must name HOST, not OTHER;
    // the final 1 is the channel number asked for above.
    std::ifstream from(stem + ".from");
    std::stringstream seen;
    seen << from.rdbuf();
    EXPECT_EQ(seen.str(), std::string("sdp ") + HOST + "\nconnect " + HOST + " 1\n");
}

TEST(BluezBackendTest, DevicesAppearAndDisappearAsBluezReportsThem) {
    BluezWorld world;
    world.addAdapter(0, HOST);
    world.addAdapter(1, KR28, "KR28 Left");
    world.addAdapter(2, TOLVAR, "Tolvar 7");
    world.pair(0, 1, false);
    BluetoothBackend backend = makeBluezBackend();
    ASSERT_TRUE(waitUntil([&] { return find(listed(backend), KR28) != nullptr; }));
    // The Tolvar's adapter exists already but is not paired with the host, so it must not be
    // listed.
    EXPECT_EQ(find(listed(backend), TOLVAR), nullptr);
    // Pairing after the backend was made checks that changes are followed, not just the state
    // found at the start.
    world.pair(0, 2, true);
    ASSERT_TRUE(waitUntil([&] {
        const auto devices = listed(backend);
        return find(devices, TOLVAR) != nullptr && find(devices, TOLVAR)->os_status == "Connected";
    })) << backend.knownDevices->fetch();
    world.removeDevice(0, KR28);
    ASSERT_TRUE(waitUntil([&] {
        const auto devices = listed(backend);
        // Requiring the Tolvar as well keeps a list that is empty for another reason from passing
        // as a removal.
        return find(devices, KR28) == nullptr && find(devices, TOLVAR) != nullptr;
    })) << backend.knownDevices->fetch();
    EXPECT_EQ(backend.rfcomm->findDevice(KR28), "");
}

TEST(BluezBackendTest, NoAdapterOrNoBluetoothdIsAnErrorAndNoPermission) {
    {
        BluezWorld world;  // BlueZoo with no adapter
        BluetoothBackend backend = makeBluezBackend();
        // Having no adapter is reported as an error, so that a caller can tell it from an adapter
        // without paired devices.
        EXPECT_THROW(backend.knownDevices->fetch(), std::runtime_error);
        EXPECT_EQ(backend.authorization->authorization(), 0);
        EXPECT_EQ(backend.authorization->centralState(), static_cast<int>(BleCentralState::Unsupported));
        world.addAdapter(0, HOST);
        // The same backend follows an adapter that comes and goes: 3 is granted, 0 is not
        // determined again.
        EXPECT_TRUE(waitUntil([&] { return backend.authorization->authorization() == 3; }));
        world.removeAdapter(0);
        EXPECT_TRUE(waitUntil([&] { return backend.authorization->authorization() == 0; }));
    }
    BluezWorld bare(false);  // the bus, nobody owning org.bluez
    BluetoothBackend backend = makeBluezBackend();
    // Caught by hand because the text matters too: it has to name the service that is absent.
    try {
        backend.knownDevices->fetch();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("org.bluez"), std::string::npos) << error.what();
    }
    EXPECT_EQ(backend.authorization->authorization(), 0);
    std::string reason;
    // This check supplies the reason that the backend choice prints when it falls back to the
    // simulator.
    EXPECT_FALSE(bluezHasAdapter(reason));
    EXPECT_NE(reason.find("org.bluez does not answer"), std::string::npos) << reason;
}

// Why BlueZ cannot be used is said on standard error when the backend is made
// and whenever it changes; the device list's readings in between say nothing.
TEST(BluezBackendTest, WhyBluezCannotBeUsedIsSaidOnceAndAgainWhenItChanges) {
    {
        BluezWorld world;  // BlueZoo with no adapter
        // Capturing has to begin before the backend is made, since the first line is written
        // during that call.
        testing::CapturedStream err(2);
        BluetoothBackend backend = makeBluezBackend();
        for (int reading = 0; reading < 3; ++reading) {
            EXPECT_THROW(backend.knownDevices->fetch(), std::runtime_error);
        }
        world.addAdapter(0, HOST);
        // Waiting here keeps the two changes apart; removing the adapter at once could let the
        // view go from none to none without the state between.
        ASSERT_TRUE(waitUntil([&] { return backend.authorization->authorization() == 3; }));
        world.removeAdapter(0);
        ASSERT_TRUE(waitUntil([&] { return backend.authorization->authorization() == 0; }));
        EXPECT_THROW(backend.knownDevices->fetch(), std::runtime_error);
        // Three states give three lines, although the list was read four times. The whole text is
        // compared, so one repeated line would fail.
        EXPECT_EQ(err.finish(),
                  "BlueZ cannot be used: org.bluez answers but has no adapter\n"
                  "BlueZ can be used: org.bluez answers with 1 adapter\n"
                  "BlueZ cannot be used: org.bluez answers but has no adapter\n");
    }
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied because setenv may invalidate the pointer that getenv returned. The null check on it
    // is still needed later, to tell an unset variable from an empty one.
    const std::string before = saved == nullptr ? "" : saved;
    // A socket path that does not exist makes opening the bus itself fail. No signal can come
    // then, so the line has to come from the report made right after the bus is created.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    testing::CapturedStream err(2);
    {
        BluetoothBackend backend = makeBluezBackend();
        for (int reading = 0; reading < 3; ++reading) {
            EXPECT_THROW(backend.knownDevices->fetch(), std::runtime_error);
        }
    }
    EXPECT_EQ(err.finish(), "BlueZ cannot be used: The system bus cannot be reached: No such file or directory\n");
    // Put back before the next world is built, so that the unreachable address does not outlive
    // its part of the test.
    if (saved == nullptr) {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    } else {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", before.c_str(), 1);
    }
    // Usable from the start: the backend's own line says so, nothing more.
    BluezWorld world;
    world.addAdapter(0, HOST);
    testing::CapturedStream quiet(2);
    BluetoothBackend backend = makeBluezBackend();
    EXPECT_EQ(backend.authorization->authorization(), 3);
    EXPECT_EQ(quiet.finish(), "");
}

TEST(BluezBackendTest, ABusPolicyThatRefusesUsBluezIsADeniedPermission) {
    // The policy blocks the object listing alone while org.bluez still runs with an adapter, so
    // the result must come from the refusal and not from a missing service.
    BluezWorld world(true, R"(<deny send_destination="org.bluez" send_interface="org.freedesktop.DBus.ObjectManager"/>)");
    world.addAdapter(0, HOST);
    BluetoothBackend backend = makeBluezBackend();
    EXPECT_EQ(backend.authorization->authorization(), 2);
    // Unauthorized and not Unsupported: the service counts as not up in both cases, and the
    // recorded refusal decides between them.
    EXPECT_EQ(backend.authorization->centralState(), static_cast<int>(BleCentralState::Unauthorized));
    EXPECT_THROW(backend.knownDevices->fetch(), std::runtime_error);
}

TEST(BluezBackendTest, AdapterOffThenAskingThePermissionPowersItOn) {
    BluezWorld world;
    world.addAdapter(0, HOST);
    BluetoothBackend backend = makeBluezBackend();
    auto& permission = *backend.authorization;
    EXPECT_EQ(permission.authorization(), 3);
    // Establishes that the adapter is on before it is switched off. Reading the state is not
    // passive, as it requests power whenever all adapters are off.
    ASSERT_TRUE(waitUntil([&] { return permission.centralState() == static_cast<int>(BleCentralState::PoweredOn); }));
    world.setPowered(0, false);
    // The state is read off BlueZ's signal; the first reading that sees it off
    // asks BlueZ to power the adapter back on.
    ASSERT_TRUE(waitUntil([&] { return permission.centralState() == static_cast<int>(BleCentralState::PoweredOff); }));
    EXPECT_EQ(permission.authorization(), 3);  // off is not a refusal
    // Nothing in the test powers the adapter again, so reaching this state shows that the request
    // made by the reading above took effect.
    EXPECT_TRUE(waitUntil([&] { return permission.centralState() == static_cast<int>(BleCentralState::PoweredOn); }));
    EXPECT_NE(backend.knownDevices->fetch().find("State: On"), std::string::npos);
}

TEST(BluezBackendTest, BluezIsChosenByDefaultWhereItHasAnAdapter) {
    testing::TempHome home;
    BluezWorld world;
    world.addAdapter(0, HOST);
    // With the variable unset, the choice rests on whether BlueZ has an adapter. It is made at the
    // first bluetoothBackend() call, so the world has to be complete by then.
    unsetenv("QUENZA_BLUETOOTH");
    testing::CapturedStream out(1);
    BluetoothBackend& backend = bluetoothBackend();
    EXPECT_EQ(backend.name, "bluez");
    EXPECT_NE(out.finish().find("Bluetooth backend: bluez (org.bluez answers with 1 adapter)"), std::string::npos);
}

TEST(BluezBackendTest, TheSimulatorIsChosenByDefaultWhereBluezHasNoAdapter) {
    testing::TempHome home;
    // BlueZoo runs but gets no adapter, so org.bluez answers and the choice still has to go to the
    // simulator.
    BluezWorld world;
    unsetenv("QUENZA_BLUETOOTH");
    testing::CapturedStream out(1);
    BluetoothBackend& backend = bluetoothBackend();
    EXPECT_EQ(backend.name, "sim");
    // Comparing all of standard output checks that the fallback gives its reason and is announced
    // once.
    EXPECT_EQ(out.finish(),
              "Bluetooth backend: sim (org.bluez answers but has no adapter): the headsets listed are simulated, not "
              "real\n");
}

}  // namespace
}  // namespace quenza::bluez
