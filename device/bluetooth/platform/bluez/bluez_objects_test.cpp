#include "device/bluetooth/platform/bluez/bluez_objects.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "device/engine/device_manager.hpp"

namespace quenza::bluez {
namespace {

BluezView viewWith(std::map<std::string, DeviceInfo> devices) {
    BluezView view;
    view.busOpen = true;
    view.serviceUp = true;
    view.adapters["/org/bluez/hci0"] = AdapterInfo{"00:11:22:33:44:55", true};
    view.devices = std::move(devices);
    return view;
}

std::vector<Device> parsed(const BluezView& view) {
    std::vector<Device> devices;
    MacDeviceManager::parseDevices(knownDeviceReportText(view), devices);
    return devices;
}

TEST(BluezReportTest, HostileNamesNeitherHideAnEntryNorMoveAnAddress) {
    struct Case {
        std::string name;
        std::string listedAs;
    };
    const std::vector<Case> cases = {
        {"KR28 Left", "KR28 Left"},
        {"Evil\n          Fake:\n              Address: 20:CD:39:00:00:01", "Evil           Fake                Address  20 CD 39 00 00 01"},
        {"Has: colon", "Has  colon"},
        {"Tab\there\r\x1b[2J", "Tab here  [2J"},
        {"   ", "A0-00-00-00-00-02"},
        {"Bluetooth Controller", "Bluetooth Controller (device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto devices = parsed(viewWith({
            {"/org/bluez/hci0/dev_20_CD_39_00_00_01", {"20:CD:39:00:00:01", "Honest", "", true, true, true}},
            {"/org/bluez/hci0/dev_A0_00_00_00_00_02", {"A0:00:00:00:00:02", c.name, "", true, false, false}},
        }));
        ASSERT_EQ(devices.size(), 2U);
        EXPECT_EQ(devices[0].id, "20:CD:39:00:00:01");
        EXPECT_EQ(devices[0].name, "Honest");
        EXPECT_EQ(devices[0].os_status, "Connected");
        EXPECT_EQ(devices[1].id, "A0:00:00:00:00:02");
        EXPECT_EQ(devices[1].name, c.listedAs);
        EXPECT_EQ(devices[1].os_status, "Not Connected");
    }
}

TEST(BluezReportTest, OnlyPairedDevicesWithAnAddressAreListedOnce) {
    const auto devices = parsed(viewWith({
        {"/org/bluez/hci0/dev_A0_00_00_00_00_01", {"A0:00:00:00:00:01", "", "Name only", false, true, false}},
        {"/org/bluez/hci0/dev_A0_00_00_00_00_02", {"A0:00:00:00:00:02", "Seen, not paired", "", false, false, true}},
        {"/org/bluez/hci0/dev_bad", {"not an address", "Broken", "", true, true, false}},
        {"/org/bluez/hci1/dev_A0_00_00_00_00_01", {"a0:00:00:00:00:01", "", "Name only", true, true, true}},
    }));
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].id, "A0:00:00:00:00:01");
    EXPECT_EQ(devices[0].name, "Name only");
    EXPECT_EQ(devices[0].os_status, "Connected");  // connected through the second adapter
}

TEST(BluezReportTest, NoServiceOrNoAdapterIsAnErrorNeverAnEmptyReport) {
    BluezView down;
    down.problem = "BlueZ (org.bluez) does not answer on the system bus: no owner";
    EXPECT_THROW(knownDeviceReportText(down), std::runtime_error);
    BluezView noAdapter = viewWith({});
    noAdapter.adapters.clear();
    try {
        knownDeviceReportText(noAdapter);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "BlueZ has no Bluetooth adapter");
    }
}

}  // namespace
}  // namespace quenza::bluez
