// A detach while a KR28 attach is still setting up, through the real engine
// over the simulated headset, with the RFCOMM client's own waits (a command
// that gets no reply waits about 1 s).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <shared_mutex>
#include <thread>

#include "device/engine/connection_registry.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/base/headset_commands.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* DETACHED_HEADSET = "AA:BB:CC:DD:EE:28";
constexpr const char* DETACHED_KR28_OPTIONS = R"({"protocol":"ProtocolKR28"})";

bool hasConnection(const std::string& id) {
    std::shared_lock lock(connectionsMutex);
    return connections.count(id) != 0;
}

// A firmware manifest server that accepts the request and never answers it.
testing::CannedResponse silentManifest(const std::string&) { return {200, "{}", "", 600000}; }

struct DetachCase {
    int delayMs;
    bool silentManifestServer;
};

// Delays after the attach: inside the set-up's own channel close, the
// command-channel open, the wait for raw data, the headset checks and the
// firmware check, and the start commands; against a silent manifest server
// the later ones fall inside the firmware description's fetch.
class DetachDuringSetUp : public ::testing::TestWithParam<DetachCase> {};

TEST_P(DetachDuringSetUp, StopsTheSetUpAtOnceAndEndsTheSession) {
    const int delayMs = GetParam().delayMs;
    sim::DeviceConfig device = testing::simDevice(sim::Model::KR28, DETACHED_HEADSET);
    testing::SimulatedLibrary library({device}, LogLevel::INFO, RfcommTiming{},
                                      GetParam().silentManifestServer ? silentManifest : nullptr);
    void* handle = library.handle();

    ASSERT_TRUE(device_api_connect(handle, DETACHED_HEADSET, DETACHED_KR28_OPTIONS));
    std::this_thread::sleep_for(milliseconds(delayMs));
    const auto detachBegan = steady_clock::now();
    const bool detached = device_api_disconnect(handle, DETACHED_HEADSET);
    const auto tookMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - detachBegan).count();
    std::cout << "detach " << delayMs << " ms after the attach took " << tookMs << " ms" << std::endl;

    EXPECT_TRUE(detached);
    EXPECT_LT(tookMs, 1500);
    EXPECT_FALSE(hasConnection(DETACHED_HEADSET));
    EXPECT_EQ(library.session->status(DETACHED_HEADSET), "disconnected");

    // After the detach began the headset hears only the detach's own
    // leave-raw-mode command, and hears it whenever its command channel was
    // opened (the set-up's channel close must not swallow it).
    int leaveRawMode = 0;
    int setUpCommands = 0;
    for (const auto& write : library.bluetooth->sim.rfcomm->writesTo(DETACHED_HEADSET)) {
        if (write.at < detachBegan) {
            ++setUpCommands;
            continue;
        }
        EXPECT_EQ(write.bytes, DISABLE_RAW_MODE_COMMAND_RFCOMM)
            << "a set-up command reached the headset "
            << std::chrono::duration_cast<milliseconds>(write.at - detachBegan).count() << " ms after the detach began";
        leaveRawMode += write.bytes == DISABLE_RAW_MODE_COMMAND_RFCOMM ? 1 : 0;
    }
    std::cout << "the set-up had sent " << setUpCommands << " commands before the detach" << std::endl;
    const auto attempts = library.bluetooth->sim.rfcomm->openAttemptsByChannel();
    const bool commandChannelOpened = attempts.count(device.commandChannel) != 0;
    EXPECT_EQ(leaveRawMode, commandChannelOpened ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Delays, DetachDuringSetUp,
                         ::testing::Values(DetachCase{50, false}, DetachCase{100, false}, DetachCase{400, false},
                                           DetachCase{900, false}, DetachCase{1300, false}, DetachCase{2000, false},
                                           DetachCase{1300, true}, DetachCase{2000, true}, DetachCase{3000, true},
                                           DetachCase{4500, true}),
                         [](const ::testing::TestParamInfo<DetachCase>& info) {
                             return "After" + std::to_string(info.param.delayMs) + "ms" +
                                    (info.param.silentManifestServer ? "WithASilentManifestServer" : "");
                         });

}  // namespace
}  // namespace quenza
