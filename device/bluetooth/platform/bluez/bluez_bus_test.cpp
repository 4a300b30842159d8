// The bus's view against a small org.bluez of the test's own on a private
// bus, for what BlueZoo never sends: properties BlueZ invalidates.
#include "device/bluetooth/platform/bluez/bluez_bus.hpp"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/testing/bluez_world.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza::bluez {
namespace {

// The four property getters below share one pattern: each appends a single value whose type string
// matches the property's signature in its vtable, and returns sd-bus's result, where a negative
// number reports failure to the caller.
constexpr const char* ADAPTER_PATH = "/org/bluez/hci0";
constexpr const char* DEVICE_PATH = "/org/bluez/hci0/dev_20_CD_39_00_00_01";

int adapterAddress(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "00:11:22:33:44:55");
}
int powered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // For "b" sd-bus reads an int from the variable arguments, so the 1 is passed as an int.
    return sd_bus_message_append(reply, "b", 1);
}
int deviceAddress(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "20:CD:39:00:00:01");
}
int rssi(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "n", static_cast<std::int16_t>(-60));
}

// Counted on TinyBluez's thread and read on the test's, hence atomic. It outlives each test, so a
// test that counts must set it to 0 first.
std::atomic<int> disconnectsAsked{0};
int disconnect(sd_bus_message* m, void*, sd_bus_error*) {
    ++disconnectsAsked;
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable ADAPTER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", adapterAddress, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Powered", "b", powered, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};
// The flag on RSSI makes its change signal carry the name alone, in the invalidated list, without
// the new value. Address is constant and never signalled as changed.
const sd_bus_vtable DEVICE_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", deviceAddress, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("RSSI", "n", rssi, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_METHOD("Disconnect", "", "", disconnect, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// One adapter and one device it sees advertising, served as org.bluez from a
// thread of its own until the object goes.
class TinyBluez {
public:
    // The name is requested last, so whoever sees org.bluez appear can already find the adapter
    // and the device registered. The thread starts after all setup, and from then until the join
    // only that thread uses the connection.
    explicit TinyBluez(const std::string& address) {
        EXPECT_GE(sd_bus_new(&bus_), 0);
        EXPECT_GE(sd_bus_set_address(bus_, address.c_str()), 0);
        EXPECT_GE(sd_bus_set_bus_client(bus_, 1), 0);
        EXPECT_GE(sd_bus_start(bus_), 0);
        // An object manager at the root is what lets GetManagedObjects list both objects below it.
        EXPECT_GE(sd_bus_add_object_manager(bus_, nullptr, "/"), 0);
        EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, ADAPTER_PATH, ADAPTER_INTERFACE, ADAPTER_VTABLE, nullptr), 0);
        EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, DEVICE_PATH, DEVICE_INTERFACE, DEVICE_VTABLE, nullptr), 0);
        EXPECT_GE(sd_bus_request_name(bus_, "org.bluez", 0), 0);
        thread_ = std::thread([this] {
            while (!stopping_) {
                // The exchange clears the request as it reads it, so one call of invalidateRssi
                // gives one signal. The emit happens here because the connection belongs to this
                // thread.
                if (invalidate_.exchange(false)) {
                    // The device stopped advertising: BlueZ invalidates its RSSI.
                    sd_bus_emit_properties_changed(bus_, DEVICE_PATH, DEVICE_INTERFACE, "RSSI", nullptr);
                }
                // A positive result means something was handled and more may be queued, so
                // everything pending is drained before the wait.
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                // In microseconds: 20 ms. Setting either flag does not wake this wait, so the
                // timeout bounds how late a stop or an invalidation is noticed.
                sd_bus_wait(bus_, 20'000);
            }
        });
    }
    // The join must come before the close, as the loop uses the connection until it sees the flag.
    ~TinyBluez() {
        stopping_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    void invalidateRssi() { invalidate_ = true; }

private:
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> invalidate_{false};
    std::thread thread_;
};

TEST(BluezBusTest, AnInvalidatedRssiLeavesTheView) {
    testing::BluezWorld world(false);
    TinyBluez bluez(world.busAddress());
    BluezBus bus;
    const auto rssiOf = [&]() -> std::optional<int> {
        const BluezView view = bus.view();
        const auto found = view.devices.find(DEVICE_PATH);
        // A missing device gives 12345 rather than an empty value. Otherwise a device that dropped
        // out of the view would pass for one whose RSSI was invalidated.
        return found == view.devices.end() ? std::optional<int>(12345) : found->second.rssi;
    };
    ASSERT_TRUE(testing::waitUntil([&] { return rssiOf() == -60; })) << bus.view().problem;
    bluez.invalidateRssi();
    EXPECT_TRUE(testing::waitUntil([&] { return !rssiOf().has_value(); }, std::chrono::seconds(5)));
    EXPECT_EQ(bus.view().devices.at(DEVICE_PATH).address, "20:CD:39:00:00:01");  // the device itself stays
}

// A detach asks for the disconnect and lets its bus go at once: the call
// still goes out, though the bus thread was busy when it was asked for.
TEST(BluezBusTest, ACallAskedForJustBeforeTheBusGoesIsStillSent) {
    testing::BluezWorld world(false);
    TinyBluez bluez(world.busAddress());
    disconnectsAsked = 0;
    {
        BluezBus bus;
        ASSERT_TRUE(testing::waitUntil([&] { return bus.view().devices.count(DEVICE_PATH) != 0; })) << bus.view().problem;
        std::atomic<bool> busy{false};
        bus.post([&busy](sd_bus*) {
            busy = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        // Waiting for the flag ensures the bus thread is already inside the sleeping work when the
        // call below is made.
        ASSERT_TRUE(testing::waitUntil([&] { return busy.load(); }));
        // Asked for while the bus thread sleeps its 300 ms, so the call is still waiting its turn
        // when the scope ends and the bus's destructor runs.
        bus.call(DEVICE_PATH, DEVICE_INTERFACE, "Disconnect", nullptr, {});
    }
    EXPECT_TRUE(testing::waitUntil([] { return disconnectsAsked == 1; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quenza::bluez
