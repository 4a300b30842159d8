// KR28 metric mode over Linux's own Bluetooth stack (bluetoothd, the kernel,
// emulated controllers), run by scripts/real_bluetooth.sh inside its machine
// beside real_stack_test.cpp: first attaches, which must find the headset by
// its advertisement within the open's wait, and a dual-mode headset paired
// over BR/EDR attached over LE.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "device/base/file_locations.hpp"
#include "device/bluetooth/ble_address_cache.hpp"
#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/bluez_test_world.hpp"
#include "device/testing/real_bluetooth/controller_layout.hpp"
#include "device/testing/real_bluetooth/real_stack_checks.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_ble_headsets.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::anyLinkUp;
using testing::countOf;
using testing::linksListed;
using testing::packetsOfType;
using testing::statusLinesFor;
using testing::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr const char* METRICS = R"({"protocol":"ProtocolKR28","connectionType":"ble","sessionType":"metrics"})";
constexpr const char* RAW = R"({"protocol":"ProtocolKR28","enableInterpolation":false})";
constexpr const char* SCANNING = "BLE: scanning for KR28 peripheral (will attempt MAC match via adv data)…";
constexpr const char* CACHED = "device identifier cached — next connection will be direct ✓";
// The open's own wait for the notify subscription, and a margin for the set-up after it.
constexpr auto OPEN_WAIT = std::chrono::seconds(10);
constexpr auto SET_UP_AFTER_OPEN = std::chrono::seconds(10);

// A KR28 the harness serves, with whether one controller serves both its sides.
struct ServedKr28 {
    sim::DeviceConfig device;
    bool dualMode = false;
};

std::vector<ServedKr28> servedKr28s() {
    nlohmann::json map = nlohmann::json::array();
    if (const char* path = std::getenv("QUENZA_REAL_BLUETOOTH_MAP")) {
        std::ifstream file(path);
        map = nlohmann::json::parse(file, nullptr, false);
    }
    std::vector<ServedKr28> found;
    for (const auto& device : sim::configFromEnvironment().devices) {
        if (device.model != sim::Model::KR28) {
            continue;
        }
        ServedKr28 served{device, false};
        for (const auto& headset : map) {
            if (headset.value("address", "") == device.address) {
                served.dualMode = headset.value("le_adapter", "") == headset.value("adapter", "");
            }
        }
        found.push_back(served);
    }
    return found;
}

std::optional<sim::DeviceConfig> kr28(bool dualMode) {
    for (const auto& served : servedKr28s()) {
        if (served.dualMode == dualMode) {
            return served.device;
        }
    }
    return std::nullopt;
}

// The library over the machine's bluetoothd, with no device identifier
// remembered (a private HOME and an empty cache), the links of what ran
// before it gone; its log and the status lines are printed when it failed.
struct FirstAttach {
    FirstAttach()
        : overTheRealStack((setenv(testing::BLUEZ_WORLD_VARIABLE, testing::REAL_STACK_WORLD, 1),
                            waitUntil([] { return !anyLinkUp(); }, std::chrono::seconds(15)))),
          library({}, LogLevel::INFO, RfcommTiming{}),
          log(testing::RecordingLogger::install(LogLevel::TRACE)) {
        BleAddressCache::instance().resetForTests();
        testing::RecordedCallbacks::instance().clear();
    }
    ~FirstAttach() {
        if (::testing::Test::HasFailure()) {
            for (const auto& message : log.messages()) {
                std::cout << "  log: " << message << "\n";
            }
            // Timed from the last attach's start, to tell a late link from a late resolution.
            for (const auto& call : testing::RecordedCallbacks::instance().callsNamed("device_status_update")) {
                std::cout << "  status " << call.deviceId << " +"
                          << std::chrono::duration_cast<std::chrono::milliseconds>(call.at - started).count()
                          << " ms: " << call.text << "\n";
            }
            if (!attached.empty()) {
                std::cout << "  BlueZ shows:\n" << testing::blueZShows(attached);
            }
        }
    }

    // Attaches in metric mode; the milliseconds until "connected", or -1 when it failed or took too long.
    long long attach(const std::string& id) {
        started = Clock::now();
        attached = id;
        if (!device_api_connect(library.handle(), id.c_str(), METRICS)) {
            return -1;
        }
        waitUntil([&] { return library.session->status(id) != "connecting"; }, OPEN_WAIT + SET_UP_AFTER_OPEN);
        if (library.session->status(id) != "connected") {
            return -1;
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    }

    bool overTheRealStack;
    testing::SimulatedLibrary library;
    testing::RecordingLogger& log;
    Clock::time_point started = Clock::now();
    std::string attached;
};

// The scan must hear the headset within the open's wait every time, not
// only when its first advertisement happens to reach bluetoothd.
TEST(RealStackBle, AFirstMetricAttachFindsTheHeadsetByItsAdvertisementEveryTime) {
    const auto headset = kr28(false);
    if (!headset) {
        GTEST_SKIP() << "no KR28 served with a Low Energy controller of its own";
    }
    constexpr int ATTACHES = 5;
    for (int i = 0; i < ATTACHES; ++i) {
        SCOPED_TRACE("attach " + std::to_string(i + 1));
        FirstAttach stack;
        const std::string& id = headset->address;
        ASSERT_FALSE(std::filesystem::exists(locations::bleAddressCachePath()));
        const long long ms = stack.attach(id);
        std::cout << "first metric attach " << i + 1 << ": " << (ms < 0 ? "failed" : std::to_string(ms) + " ms")
                  << "\n";
        ASSERT_GE(ms, 0) << stack.library.session->status(id);
        const auto lines = statusLinesFor(id);
        EXPECT_EQ(countOf(lines, SCANNING), 1);
        EXPECT_GE(countOf(lines, CACHED), 1);
        EXPECT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
    }
}

// Whether the host adapter has a link of this kind ("LE" or "ACL") up to the headset.
bool hostLinkUp(const std::string& kind, const std::string& address) {
    const auto links = linksListed("-i " + testing::hostAdapter());
    return std::any_of(links.begin(), links.end(), [&](const std::string& link) {
        return link.find(" " + kind + " ") != std::string::npos && link.find(address) != std::string::npos;
    });
}

// A dual-mode headset (one controller, one address, the serial port and the
// GATT service) paired over BR/EDR. bluetoothd connects it over BR/EDR for
// Device1.Connect when it saw that side last (here after the raw session),
// refuses ConnectDevice, and its own LE link to it may never start GATT; the
// LE link comes from the kernel. Metric mode with no identifier cached, raw
// mode, then metric mode with the identifier: each attaches and delivers,
// and each detach lets its link go.
TEST(RealStackDualMode, AHeadsetPairedOverBrEdrAttachesOverLeAndInRawMode) {
    const auto headset = kr28(true);
    if (!headset) {
        GTEST_SKIP() << "no dual-mode KR28 served";
    }
    const std::string& id = headset->address;
    FirstAttach stack;
    for (const char* round : {"first metric attach", "raw attach", "metric attach by the cached identifier"}) {
        SCOPED_TRACE(round);
        const bool raw = std::strcmp(round, "raw attach") == 0;
        ASSERT_TRUE(waitUntil([] { return !anyLinkUp(); }, std::chrono::seconds(15)));
        testing::RecordedCallbacks::instance().clear();
        const auto started = stack.started = Clock::now();
        stack.attached = id;
        if (raw) {
            ASSERT_TRUE(stack.library.session->attach(id, RAW, std::chrono::seconds(40)));
        } else {
            ASSERT_GE(stack.attach(id), 0) << stack.library.session->status(id);
        }
        std::cout << "dual-mode " << round << ": connected after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << " ms\n";
        if (raw) {
            EXPECT_TRUE(waitUntil([&] { return testing::ApiSession::packets(id).size() > 100; },
                                  std::chrono::seconds(10)));
        } else {
            EXPECT_TRUE(hostLinkUp("LE", id));
            // Focus records go out in batches once another packet follows them.
            EXPECT_TRUE(waitUntil([] { return packetsOfType("p2") >= 2; }, std::chrono::seconds(30)));
        }
        ASSERT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
        EXPECT_EQ(stack.library.session->status(id), "disconnected");
        EXPECT_TRUE(waitUntil([&] { return !hostLinkUp("LE", id); }, std::chrono::seconds(10)));
    }
}

}  // namespace
}  // namespace quenza
