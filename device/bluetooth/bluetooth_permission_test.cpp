/*
 * Checks the permission entry points against a simulated authorization provider, which counts the
 * centrals and scans asked of it. Statuses are set directly or parsed from a configuration, then
 * read back through the exported functions.
 */
#include "device/bluetooth/bluetooth_permission.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

TEST(BluetoothPermissionTest, StatusTextsFollowTheAuthorisation) {
    struct Case {
        int value;
        const char* text;
        bool granted;
    };
    testing::SimBluetooth bluetooth(sim::Config{});
    // 4 and -1 lie just outside the table of texts on either side and must not be used as an
    // index.
    for (const Case c : {Case{0, "not_determined", false}, Case{1, "restricted", false}, Case{2, "denied", false},
                         Case{3, "granted", true}, Case{4, "unknown", false}, Case{-1, "unknown", false}}) {
        bluetooth.sim.authorization->setAuthorization(c.value);
        EXPECT_STREQ(getBluetoothAuthorizationStatus(), c.text) << c.value;
        EXPECT_EQ(isBluetoothPermissionGranted(), c.granted) << c.value;
    }
}

TEST(BluetoothPermissionTest, TheSimulatorGrantsUnlessItsConfigurationSaysOtherwise) {
    EXPECT_EQ(sim::makeSimBackend(sim::parseConfig(R"({"devices": []})")).authorization->authorization(), 3);
    testing::SimBluetooth denied(sim::parseConfig(R"({"authorization": "denied", "devices": []})"));
    EXPECT_STREQ(getBluetoothAuthorizationStatus(), "denied");
    EXPECT_FALSE(isBluetoothPermissionGranted());
}

TEST(BluetoothPermissionTest, RequestMakesOneCentralAndScansForASecondOnceItIsOn) {
    testing::SimBluetooth bluetooth(sim::Config{});
    auto& authorization = *bluetooth.sim.authorization;
    requestBluetoothPermission();
    // Relies on no earlier request in this process: the once flag outlives a simulator, so a later
    // one would see no central created.
    EXPECT_EQ(authorization.centralsCreated, 1);
    EXPECT_EQ(authorization.scansStarted, 0);  // the new central is still finding its state
    requestBluetoothPermission();
    EXPECT_EQ(authorization.centralsCreated, 1);
    EXPECT_EQ(authorization.scansStarted, 1);
    EXPECT_TRUE(authorization.scanning);
    // The scan lasts 1 s; the 5 s limit leaves room for a slow machine.
    ASSERT_TRUE(testing::waitUntil([&] { return !authorization.scanning; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quenza
