// The registry of BLE clients.
#include "device/bluetooth/ble_bridge.hpp"

#include <gtest/gtest.h>

#include "device/base/headset_commands.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/sim_ble_headsets.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::simDevice;

constexpr const char* BRIDGED_KR28_A = "AA:BB:CC:DD:EE:01";
constexpr const char* BRIDGED_KR28_B = "AA:BB:CC:DD:EE:02";

// Takes the notifications of tests that look at the registry and not at the values received.
void ignore(const std::uint8_t*, int) {}

// Two simulated KR28 headsets behind the process-wide registry. The registry outlives each test,
// so the fixture has to leave it without clients.
class BleBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any open, because a client takes the registry's timing when it is made.
        BleBridge::setClientTimingForTests(testing::fastBleClientTiming());
        sim::Config config;
        config.devices = {simDevice(sim::Model::KR28, BRIDGED_KR28_A), simDevice(sim::Model::KR28, BRIDGED_KR28_B)};
        bluetooth = std::make_unique<testing::SimBluetooth>(config);
    }
    void TearDown() override {
        // Closes while the simulated Bluetooth still exists. An address that has no client counts
        // as closed, so both calls suit tests that opened one headset or none.
        BleBridge::closeBLEConnection(BRIDGED_KR28_A);
        BleBridge::closeBLEConnection(BRIDGED_KR28_B);
    }
    bool open(const std::string& address) {
        return BleBridge::openBLEConnection(address, KR28_BLE_SERVICE_UUID, KR28_BLE_WRITE_CHAR_UUID,
                                            KR28_BLE_NOTIFY_CHAR_UUID, owner, ignore);
    }

    // Shared by all opens of one test, so a close by owner can be tried with this owner and with a
    // fresh one.
    const BleOwner owner = newBleOwner();
    testing::TempHome home;
    testing::RecordingLogger& log = testing::RecordingLogger::install(LogLevel::INFO);
    std::unique_ptr<testing::SimBluetooth> bluetooth;
};

// Without a client there is nothing to close, which counts as success, while operations that need
// a client return false. The characteristics are an empty JSON array, so a caller can parse the
// answer either way.
TEST_F(BleBridgeTest, AnAddressWithoutAClientAnswersWithoutLogging) {
    EXPECT_TRUE(BleBridge::closeBLEConnection(BRIDGED_KR28_A));
    EXPECT_EQ(BleBridge::getDiscoveredCharacteristics(BRIDGED_KR28_A), "[]");
    EXPECT_FALSE(BleBridge::writeCommand(BRIDGED_KR28_A, GET_CLOCK_COMMAND_BLE));
    EXPECT_FALSE(BleBridge::subscribeToCharacteristic(BRIDGED_KR28_A, KR28_BLE_NOTIFY_CHAR_UUID));
    EXPECT_FALSE(BleBridge::writeToCharacteristic(BRIDGED_KR28_A, KR28_BLE_WRITE_CHAR_UUID, {1}));
    EXPECT_FALSE(BleBridge::waitForDiscovery(BRIDGED_KR28_A, 10));
    EXPECT_EQ(BleBridge::clientForDevice(BRIDGED_KR28_A), nullptr);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(BleBridgeTest, OneClientPerAddressReusedUntilItsClose) {
    ASSERT_TRUE(open(BRIDGED_KR28_A));
    ASSERT_TRUE(open(BRIDGED_KR28_B));
    const auto a = BleBridge::clientForDevice(BRIDGED_KR28_A);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, BleBridge::clientForDevice(BRIDGED_KR28_B));
    // Letter case counts in the registry.
    EXPECT_EQ(BleBridge::clientForDevice("aa:bb:cc:dd:ee:01"), nullptr);
    // The second open finds the entry and goes to the same client; a is still held, so equal
    // pointers mean the same object.
    ASSERT_TRUE(open(BRIDGED_KR28_A));
    EXPECT_EQ(BleBridge::clientForDevice(BRIDGED_KR28_A), a);

    EXPECT_TRUE(BleBridge::closeBLEConnection(BRIDGED_KR28_A));
    EXPECT_EQ(BleBridge::clientForDevice(BRIDGED_KR28_A), nullptr);
    // Closing one address leaves the other's entry and link usable, as the write below shows.
    ASSERT_NE(BleBridge::clientForDevice(BRIDGED_KR28_B), nullptr);
    EXPECT_TRUE(BleBridge::writeCommand(BRIDGED_KR28_B, GET_CLOCK_COMMAND_BLE));
}

TEST_F(BleBridgeTest, ClosingAClientNoLongerRegisteredLeavesItsSuccessorInPlace) {
    ASSERT_TRUE(open(BRIDGED_KR28_A));
    // Held past its close on purpose: while the old client is alive its successor cannot get the
    // same memory address, so comparing the pointers tells them apart.
    const auto old = BleBridge::clientForDevice(BRIDGED_KR28_A);
    ASSERT_TRUE(BleBridge::closeBLEConnection(BRIDGED_KR28_A));
    ASSERT_TRUE(open(BRIDGED_KR28_A));
    const auto successor = BleBridge::clientForDevice(BRIDGED_KR28_A);
    ASSERT_NE(successor, old);
    // Closing a client twice still succeeds. The entry is removed only if it holds this very
    // pointer, and it now holds the successor.
    EXPECT_TRUE(BleBridge::closeClient(BRIDGED_KR28_A, old));
    EXPECT_EQ(BleBridge::clientForDevice(BRIDGED_KR28_A), successor);
    EXPECT_TRUE(BleBridge::closeBLEConnectionIfOwner(BRIDGED_KR28_A, newBleOwner()));  // another owner: nothing closes
    EXPECT_EQ(BleBridge::clientForDevice(BRIDGED_KR28_A), successor);
    EXPECT_TRUE(BleBridge::writeCommand(BRIDGED_KR28_A, GET_CLOCK_COMMAND_BLE));
    // The successor was opened with the fixture's owner, so this time the close goes through and
    // the entry goes with it.
    EXPECT_TRUE(BleBridge::closeBLEConnectionIfOwner(BRIDGED_KR28_A, owner));
    EXPECT_EQ(BleBridge::clientForDevice(BRIDGED_KR28_A), nullptr);
}

}  // namespace
}  // namespace quenza
