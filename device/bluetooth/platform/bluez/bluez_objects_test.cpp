/*
 * Checks what the backend makes of a BluezView: the known-device report, the choice of the local
 * adapter, the dropping of invalidated properties, the test for the serial port and the sort key
 * of GATT objects. The views are built in memory, so no system bus takes part. The report tests
 * send the text through the discovery's own parser, which holds writer and parser to the same
 * layout. Several tests run a table of cases and name the failing row in the message.
 */
#include "device/bluetooth/platform/bluez/bluez_objects.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "device/engine/device_manager.hpp"

namespace quenza::bluez {
namespace {

// The report throws without a reachable service and an adapter, so both are set here. Only hci0 is
// listed as an adapter, even when a test puts a device under hci1.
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

// The report is text laid out by lines and colons, so a name holding either could pose as another
// entry. The honest device beside the odd one shows that a neighbour keeps its own name, address
// and status.
TEST(BluezReportTest, HostileNamesNeitherHideAnEntryNorMoveAnAddress) {
    struct Case {
        std::string name;
        std::string listedAs;
    };
    // Each control character or colon becomes one blank, so "Has: colon" ends up with two blanks
    // in a row. A name of blanks alone is trimmed to nothing and gives way to the address, written
    // with hyphens because a colon would split the line again.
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
        // ASSERT rather than EXPECT, because the lines below index both entries.
        ASSERT_EQ(devices.size(), 2U);
        EXPECT_EQ(devices[0].id, "20:CD:39:00:00:01");
        EXPECT_EQ(devices[0].name, "Honest");
        EXPECT_EQ(devices[0].os_status, "Connected");
        EXPECT_EQ(devices[1].id, "A0:00:00:00:00:02");
        EXPECT_EQ(devices[1].name, c.listedAs);
        EXPECT_EQ(devices[1].os_status, "Not Connected");
    }
}

// The first entry is only bonded and has no alias, so it is listed, under its name. The second is
// connected but neither paired nor bonded, and the third has no valid address, so both are left
// out. The fourth is the first device again in lower case under another adapter, and the two merge
// into one.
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
    // viewWith() put an adapter in; the service stays up, so the missing adapter is the only cause
    // left for the error.
    noAdapter.adapters.clear();
    try {
        knownDeviceReportText(noAdapter);
        // Reached only when nothing was thrown, which would otherwise pass unnoticed because the
        // text is checked in the handler.
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "BlueZ has no Bluetooth adapter");
    }
}

TEST(BluezLocalAdapterTest, TheLinkLeavesFromAPoweredAdapterThatHoldsThePairing) {
    constexpr const char* HEADSET = "20:CD:39:00:00:01";
    constexpr const char* FIRST = "00:00:00:00:00:A0";
    constexpr const char* SECOND = "00:00:00:00:00:A1";
    struct Side {
        bool powered;
        bool knows;
        bool paired;
    };
    struct Case {
        const char* what;
        Side hci0;
        Side hci1;
        std::string chosen;
    };
    // Pairing outranks listing order, but power outranks pairing: with the paired hci1 off, the
    // unpaired hci0 that knows the headset is chosen. An adapter that is on but does not know the
    // headset is no fallback.
    const std::vector<Case> cases = {
        {"the paired adapter listed second", {true, true, false}, {true, true, true}, SECOND},
        {"the paired adapter listed first", {true, true, true}, {true, true, false}, FIRST},
        {"the paired adapter off: the other that knows it", {true, true, false}, {false, true, true}, FIRST},
        {"only one adapter knows it", {true, false, false}, {true, true, false}, SECOND},
        {"every adapter that knows it is off", {false, true, true}, {true, false, false}, ""},
        {"nobody knows it", {true, false, false}, {true, false, false}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BluezView view;
        view.adapters["/org/bluez/hci0"] = AdapterInfo{FIRST, c.hci0.powered};
        view.adapters["/org/bluez/hci1"] = AdapterInfo{SECOND, c.hci1.powered};
        for (const auto& [adapter, side] : {std::pair{"hci0", c.hci0}, std::pair{"hci1", c.hci1}}) {
            // A DeviceInfo does not name its adapter; only the object path ties the two together.
            // An adapter that does not know the headset therefore has no entry under its path, and
            // its paired flag is not used.
            if (side.knows) {
                DeviceInfo device;
                device.address = HEADSET;
                device.paired = side.paired;
                view.devices[std::string("/org/bluez/") + adapter + "/dev_20_CD_39_00_00_01"] = device;
            }
        }
        EXPECT_EQ(localAdapterFor(view, HEADSET), c.chosen);
    }
}

TEST(BluezViewUpdateTest, InvalidatedPropertiesLeaveTheView) {
    const std::string path = "/org/bluez/hci0/dev_20_CD_39_00_00_01";
    BluezView view = viewWith({{path, {"20:CD:39:00:00:01", "KR28", "KR28", true, true, true}}});
    view.devices[path].rssi = -60;
    view.devices[path].manufacturerData[0x099A] = Bytes{0x20, 0xCD};
    // A property name the view does not keep is passed over, and the answer is still true because
    // the object itself is known.
    EXPECT_TRUE(dropInvalidated("org.bluez.Device1", path, {"RSSI", "ManufacturerData", "Unknown"}, view));
    const DeviceInfo& device = view.devices[path];
    EXPECT_FALSE(device.rssi.has_value());  // no longer seen advertising
    EXPECT_TRUE(device.manufacturerData.empty());
    EXPECT_EQ(device.name, "KR28");  // what was not named stays
    EXPECT_TRUE(device.paired && device.connected);
    // A plain flag has no absent state, so invalidating it sets it back to false.
    EXPECT_TRUE(dropInvalidated("org.bluez.Device1", path, {"Connected"}, view));
    EXPECT_FALSE(view.devices[path].connected);
    EXPECT_TRUE(dropInvalidated("org.bluez.Adapter1", "/org/bluez/hci0", {"Powered"}, view));
    EXPECT_FALSE(view.adapters["/org/bluez/hci0"].powered);
    EXPECT_FALSE(dropInvalidated("org.bluez.Device1", "/org/bluez/hci0/dev_other", {"RSSI"}, view));
    EXPECT_FALSE(dropInvalidated("org.bluez.Battery1", path, {"Percentage"}, view));
    // The refused calls must not have added an empty entry for dev_other.
    EXPECT_EQ(view.devices.size(), 1U);
}

// A dual-mode headset paired over BR/EDR lists the serial port (BlueZ's
// letter case or another's); an LE-only one its GATT services alone.
TEST(BluezBearerTest, ADeviceListingTheSerialPortIsKnownOverBrEdr) {
    struct Case {
        std::vector<std::string> uuids;
        bool known;
    };
    // The whole UUID has to match, in either letter case. The second row holds one that begins
    // with 00001100, and the last row the short form 00001101 alone; neither counts.
    const Case cases[] = {
        {{}, false},
        {{"0000180a-0000-1000-8000-00805f9b34fb", "00001100-d102-11e1-9b23-00025b00a5a5"}, false},
        {{"0000180a-0000-1000-8000-00805f9b34fb", "00001101-0000-1000-8000-00805f9b34fb"}, true},
        {{"00001101-0000-1000-8000-00805F9B34FB"}, true},
        {{"00001101"}, false},
    };
    for (const Case& c : cases) {
        DeviceInfo device;
        device.uuids = c.uuids;
        EXPECT_EQ(knownOverBrEdr(device), c.known) << ::testing::PrintToString(c.uuids);
    }
}

TEST(BluezGattHandleTest, AnyPathGivesASortKeyWithoutThrowing) {
    struct Case {
        std::string path;
        std::optional<int> handle;
        int key;
    };
    // The letters "ce" of "service" and the last "c" of "desc" are hexadecimal digits too, but do
    // not belong to the key: service000a gives 0x0a, not 0xce000a, and a bare "service" gives
    // INT_MAX. 0x7ffffffe is one below INT_MAX, so it still sorts ahead of the paths without a
    // key, while 0x80000000 is one too large for an int.
    const std::vector<Case> cases = {
        {"/org/bluez/hci0/dev_X/service000a", std::nullopt, 0x0a},
        {"/org/bluez/hci0/dev_X/service000a/char000b", std::nullopt, 0x0b},
        {"/org/bluez/hci0/dev_X/service000a/char000b", 7, 7},  // BlueZ's own Handle wins
        {"/org/bluez/hci0/dev_X/service000a/char000b/desc000d", std::nullopt, 0x0d},
        {"/org/bluez/hci0/dev_X/service", std::nullopt, INT_MAX},
        {"/org/quenza/app/cafe", std::nullopt, 0xcafe},  // another naming: its last hexadecimal digits
        {"/org/bluez/hci0/dev_X/char7ffffffe", std::nullopt, 0x7ffffffe},
        {"/org/bluez/hci0/dev_X/char80000000", std::nullopt, INT_MAX},  // past an int
        {"/org/bluez/hci0/dev_X/service00zz", std::nullopt, INT_MAX},
        {"/org/bluez/hci0/dev_X/char" + std::string(40, 'f'), std::nullopt, INT_MAX},  // past any integer
        {"", std::nullopt, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // No row expects 0, so a call that throws fails the comparison below as well.
        int key = 0;
        EXPECT_NO_THROW(key = gattHandleOf(c.path, c.handle));
        EXPECT_EQ(key, c.key);
    }
}

}  // namespace
}  // namespace quenza::bluez
