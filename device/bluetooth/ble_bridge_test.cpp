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

constexpr const char* A = "AA:BB:CC:DD:EE:01";
constexpr const char* B = "AA:BB:CC:DD:EE:02";

void ignore(const std::uint8_t*, int) {}

class BleBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        BleBridge::setClientTimingForTests(testing::fastBleClientTiming());
        sim::Config config;
        config.devices = {simDevice(sim::Model::KR28, A), simDevice(sim::Model::KR28, B)};
        bluetooth = std::make_unique<testing::SimBluetooth>(config);
    }
    void TearDown() override {
        BleBridge::closeBLEConnection(A);
        BleBridge::closeBLEConnection(B);
    }
    bool open(const std::string& address) {
        return BleBridge::openBLEConnection(address, KR28_BLE_SERVICE_UUID, KR28_BLE_WRITE_CHAR_UUID,
                                            KR28_BLE_NOTIFY_CHAR_UUID, owner, ignore);
    }

    const BleOwner owner = newBleOwner();
    testing::TempHome home;
    testing::RecordingLogger& log = testing::RecordingLogger::install(LogLevel::INFO);
    std::unique_ptr<testing::SimBluetooth> bluetooth;
};

TEST_F(BleBridgeTest, AnAddressWithoutAClientAnswersWithoutLogging) {
    EXPECT_TRUE(BleBridge::closeBLEConnection(A));
    EXPECT_EQ(BleBridge::getDiscoveredCharacteristics(A), "[]");
    EXPECT_FALSE(BleBridge::writeCommand(A, GET_CLOCK_COMMAND_BLE));
    EXPECT_FALSE(BleBridge::subscribeToCharacteristic(A, KR28_BLE_NOTIFY_CHAR_UUID));
    EXPECT_FALSE(BleBridge::writeToCharacteristic(A, KR28_BLE_WRITE_CHAR_UUID, {1}));
    EXPECT_FALSE(BleBridge::waitForDiscovery(A, 10));
    EXPECT_EQ(BleBridge::clientForDevice(A), nullptr);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(BleBridgeTest, OneClientPerAddressReusedUntilItsClose) {
    ASSERT_TRUE(open(A));
    ASSERT_TRUE(open(B));
    const auto a = BleBridge::clientForDevice(A);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, BleBridge::clientForDevice(B));
    // Letter case counts in the registry.
    EXPECT_EQ(BleBridge::clientForDevice("aa:bb:cc:dd:ee:01"), nullptr);
    ASSERT_TRUE(open(A));
    EXPECT_EQ(BleBridge::clientForDevice(A), a);

    EXPECT_TRUE(BleBridge::closeBLEConnection(A));
    EXPECT_EQ(BleBridge::clientForDevice(A), nullptr);
    ASSERT_NE(BleBridge::clientForDevice(B), nullptr);
    EXPECT_TRUE(BleBridge::writeCommand(B, GET_CLOCK_COMMAND_BLE));
}

TEST_F(BleBridgeTest, ClosingAClientNoLongerRegisteredLeavesItsSuccessorInPlace) {
    ASSERT_TRUE(open(A));
    const auto old = BleBridge::clientForDevice(A);
    ASSERT_TRUE(BleBridge::closeBLEConnection(A));
    ASSERT_TRUE(open(A));
    const auto successor = BleBridge::clientForDevice(A);
    ASSERT_NE(successor, old);
    EXPECT_TRUE(BleBridge::closeClient(A, old));
    EXPECT_EQ(BleBridge::clientForDevice(A), successor);
    EXPECT_TRUE(BleBridge::closeBLEConnectionIfOwner(A, newBleOwner()));  // another owner: nothing closes
    EXPECT_EQ(BleBridge::clientForDevice(A), successor);
    EXPECT_TRUE(BleBridge::writeCommand(A, GET_CLOCK_COMMAND_BLE));
    EXPECT_TRUE(BleBridge::closeBLEConnectionIfOwner(A, owner));
    EXPECT_EQ(BleBridge::clientForDevice(A), nullptr);
}

}  // namespace
}  // namespace quenza
