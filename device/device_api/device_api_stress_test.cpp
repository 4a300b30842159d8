// Many attach/detach and recording cycles through the entry points leave no
// thread and no open file behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/device_api/device_api.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/recording_callbacks.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
using testing::openFileCount;
using testing::threadCount;
using testing::waitUntil;

struct Headset {
    const char* address;
    sim::Model model;
    const char* options;
};

const Headset HEADSETS[] = {
    {"AA:BB:CC:DD:EE:01", sim::Model::KR28, R"({"protocol":"ProtocolKR28","savePacketLossPerRecording":true})"},
    {"AA:BB:CC:DD:EE:02", sim::Model::Tolvar, R"({"protocol":"ProtocolTolvar","savePacketLossForAttachment":true})"},
    {"AA:BB:CC:DD:EE:03", sim::Model::Pexa, R"({"protocol":"ProtocolPEXA"})"},
};
constexpr const char* KR28_WITH_LSL = R"({"protocol":"ProtocolKR28","enableLsl":true,"lslStreamName":"stress"})";

constexpr int ATTACH_CYCLES = 100;
constexpr int RECORDING_CYCLES = 20;
constexpr int LSL_CYCLES = 10;

class DeviceApiStress : public ::testing::Test {
protected:
    void SetUp() override {
        // The pauses only give a real headset time; the simulated one needs none.
        Listener::Timing listenerTiming;
        listenerTiming.rawDataWaitMs = 10;
        listenerTiming.commandPauseMs = 0;
        listenerTiming.tolvarChannelSettleMs = 0;
        listenerTiming.pollingPauseMs = 10;
        library.session->object().timing = {0, 0, 0, listenerTiming};
    }

    static std::vector<sim::DeviceConfig> headsets() {
        std::vector<sim::DeviceConfig> devices;
        for (const Headset& headset : HEADSETS) {
            devices.push_back(testing::simDevice(headset.model, headset.address));
        }
        return devices;
    }

    void cycle(const char* address, const char* options) {
        ASSERT_TRUE(library.session->attach(address, options)) << address;
        ASSERT_TRUE(device_api_disconnect(library.handle(), address)) << address;
        ASSERT_EQ(library.session->status(address), "disconnected");
    }

    void record(const char* address, int session) {
        const std::string name = "stress " + std::to_string(session);
        const auto before = testing::filesIn(folder);
        ASSERT_TRUE(device_api_start_recording(library.handle(), address, folder.c_str(), name.c_str()));
        const auto after = testing::filesIn(folder);
        ASSERT_EQ(after.size(), before.size() + 1);
        std::string path;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), &path);
        ASSERT_TRUE(waitUntil([&] { return !testing::readCsv(path).rows.empty(); })) << path;
        ASSERT_TRUE(device_api_stop_recording(library.handle(), address));
    }

    // Threads and descriptors released a moment after the last detach (the
    // transport closes its channels shortly after) count as released.
    static bool settlesTo(std::size_t threads, std::size_t files) {
        return waitUntil([&] { return threadCount() <= threads && openFileCount() <= files; });
    }

    testing::SimulatedLibrary library{headsets()};
    const std::string folder = library.home.path() + "/Recordings";
};

TEST_F(DeviceApiStress, AttachAndRecordingCyclesLeaveNoThreadsOrOpenFiles) {
    // What stays once everything was used once: the transport's queues, the
    // HTTP client, the logger.
    for (const Headset& headset : HEADSETS) {
        cycle(headset.address, headset.options);
    }
    const std::size_t threads = threadCount();
    const std::size_t files = openFileCount();

    for (int i = 0; i < ATTACH_CYCLES && !HasFatalFailure(); ++i) {
        cycle(HEADSETS[i % 3].address, HEADSETS[i % 3].options);
    }
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ApiSession::notificationCount("Device was disconnected successfully"), ATTACH_CYCLES + 3);
    EXPECT_TRUE(settlesTo(threads, files)) << "after the attach cycles: threads " << threads << " -> "
                                           << threadCount() << ", open files " << files << " -> " << openFileCount();

    // One RFCOMM headset streams at a time: each attach closes every channel.
    const char* kr28 = HEADSETS[0].address;
    ASSERT_TRUE(library.session->attach(kr28, HEADSETS[0].options));
    for (int i = 1; i <= RECORDING_CYCLES && !HasFatalFailure(); ++i) {
        record(kr28, i);
    }
    ASSERT_TRUE(device_api_disconnect(library.handle(), kr28));
    EXPECT_EQ(ApiSession::notificationCount("Started recording"), RECORDING_CYCLES);
    EXPECT_EQ(ApiSession::notificationCount("Stopped recording"), RECORDING_CYCLES);
    const auto recordings = testing::filesIn(folder);
    EXPECT_EQ(recordings.size(), static_cast<std::size_t>(RECORDING_CYCLES));
    for (const auto& path : recordings) {
        const auto csv = testing::readCsv(path);
        EXPECT_FALSE(csv.header.empty() || csv.rows.empty()) << path;
        EXPECT_TRUE(csv.endsWithNewline) << path;
    }
    EXPECT_TRUE(settlesTo(threads, files)) << "after the recording cycles: threads " << threads << " -> "
                                           << threadCount() << ", open files " << files << " -> " << openFileCount();
}

// liblsl (1.17.7) itself keeps three descriptors for every outlet made and
// destroyed, even through its bare C interface, so with LSL on only the
// threads are counted.
TEST_F(DeviceApiStress, AttachCyclesWithLslLeaveNoThreads) {
    cycle(HEADSETS[0].address, KR28_WITH_LSL);
    const std::size_t threads = threadCount();
    for (int i = 0; i < LSL_CYCLES && !HasFatalFailure(); ++i) {
        cycle(HEADSETS[0].address, KR28_WITH_LSL);
    }
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= threads; }))
        << "threads " << threads << " -> " << threadCount();
}

}  // namespace
}  // namespace quenza
