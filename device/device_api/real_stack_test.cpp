// The library over Linux's own Bluetooth stack: the kernel's RFCOMM and SDP,
// bluetoothd, and emulated controllers, with the simulated headsets served
// as real peers by the harness (scripts/real_bluetooth.sh), which runs this
// program inside its machine. QUENZA_SIM_CONFIG names the served headsets
// under their real addresses; QUENZA_PEERS_CONTROL the peers' control socket.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/base/headset_commands.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/engine/listener.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/bluez_test_world.hpp"
#include "device/testing/real_bluetooth/controller_layout.hpp"
#include "device/testing/real_bluetooth/peers_control.hpp"
#include "device/testing/real_bluetooth/real_stack_checks.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_ble_headsets.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::anyLinkUp;
using testing::ApiSession;
using testing::packetsOfType;
using testing::peers_control::askPeers;
namespace peers_control = testing::peers_control;
using testing::SimulatedLibrary;
using testing::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr int RECORD_MS = 10000;

sim::Config servedHeadsets() { return sim::configFromEnvironment(); }

std::optional<sim::DeviceConfig> firstOf(sim::Model model) {
    for (const auto& device : servedHeadsets().devices) {
        if (device.model == model) {
            return device;
        }
    }
    return std::nullopt;
}

// The controller serving a headset ("hci3"), or with "le_adapter" its Low
// Energy side; from the harness's map, empty when there is none.
std::string controllerOf(const std::string& address, const char* side = "adapter") {
    const char* path = std::getenv("QUENZA_REAL_BLUETOOTH_MAP");
    if (path == nullptr) {
        return "";
    }
    std::ifstream file(path);
    for (const auto& headset : nlohmann::json::parse(file)) {
        if (headset["address"] == address && headset.contains(side)) {
            return headset[side];
        }
    }
    return "";
}

bool setPowered(const std::string& controller, bool powered) {
    const std::string command = "busctl --system set-property org.bluez /org/bluez/" + controller +
                                " org.bluez.Adapter1 Powered b " + (powered ? "true" : "false");
    return std::system(command.c_str()) == 0;
}

long long peerFrames(const std::string& address) {
    const std::string answer = askPeers(peers_control::FRAMES, address);
    return answer.empty() ? -1 : std::stoll(answer);
}

// Set before the library is made: its backend is then the machine's
// bluetoothd. Each test starts with every link of the one before it gone
// (the kernel keeps an idle link about 2 s): btvirt's controllers refuse or
// time out a new link from the host while an old one is still up, which a
// radio would not.
struct OverTheRealStack {
    OverTheRealStack() {
        setenv(testing::BLUEZ_WORLD_VARIABLE, testing::REAL_STACK_WORLD, 1);
        waitUntil([] { return !anyLinkUp(); }, std::chrono::seconds(15));
    }
};

// The library over the machine's bluetoothd, the RFCOMM client with its own
// waits; its log is printed when the test failed, as the machine keeps none.
struct RealStack : OverTheRealStack {
    RealStack() : library({}, LogLevel::INFO, RfcommTiming{}), log(testing::RecordingLogger::install(LogLevel::TRACE)) {}
    ~RealStack() {
        if (::testing::Test::HasFailure()) {
            for (const auto& message : log.messages()) {
                std::cout << "  log: " << message << "\n";
            }
            // What the headset's client told the interface, step by step.
            for (const auto& call : testing::RecordedCallbacks::instance().callsNamed("device_status_update")) {
                std::cout << "  status " << call.deviceId << ": " << call.text << "\n";
            }
        }
    }
    SimulatedLibrary library;
    testing::RecordingLogger& log;
};

struct ModelCase {
    const char* name;
    sim::Model model;
    const char* protocol;
    int framesPerSecond;
    // A column that counts frames: by `step`, wrapping at `modulo`.
    std::size_t counterColumn;
    long long step;
    long long modulo;
};

const ModelCase RFCOMM_MODELS[] = {
    {"KR28", sim::Model::KR28, "ProtocolKR28", 500, 3, 1, 256},
    {"Tolvar", sim::Model::Tolvar, "ProtocolTolvar", 125, 2, 8, 1LL << 32},
    {"Pexa", sim::Model::Pexa, "ProtocolPEXA", 125, 2, 8, 1LL << 32},
};

void PrintTo(const ModelCase& model, std::ostream* out) { *out << model.name; }

std::string rfcommOptions(const ModelCase& model) {
    return std::string(R"({"protocol":")") + model.protocol + R"(","enableInterpolation":false})";
}

TEST(RealStack, TheDeviceListShowsEveryServedHeadsetByItsName) {
    RealStack stack;
    const auto devices = nlohmann::json::parse(stack.library.session->devicesJson());
    for (const auto& served : servedHeadsets().devices) {
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [&](const nlohmann::json& device) { return device["id"] == served.address; });
        ASSERT_NE(found, devices.end()) << served.address << " in " << devices.dump();
        EXPECT_EQ((*found)["name"], served.name);
        EXPECT_TRUE((*found)["os_status"] == "Connected" || (*found)["os_status"] == "Not Connected");
    }
}

class RealRfcomm : public ::testing::TestWithParam<ModelCase> {};

TEST_P(RealRfcomm, AttachesOverKernelRfcommRecordsEveryFrameAndDetaches) {
    const ModelCase& model = GetParam();
    const auto headset = firstOf(model.model);
    if (!headset) {
        GTEST_SKIP() << "no " << model.name << " served";
    }
    RealStack stack;
    void* handle = stack.library.handle();
    const std::string& id = headset->address;
    const auto started = Clock::now();
    ASSERT_TRUE(stack.library.session->attach(id, rfcommOptions(model), std::chrono::seconds(40)));
    std::cout << model.name << " connected after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << " ms\n";
    ASSERT_TRUE(waitUntil([&] { return !ApiSession::packets(id).empty(); }, std::chrono::seconds(10)));

    const std::string folder = stack.library.home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, id.c_str(), folder.c_str(), "real stack"));
    const long long framesAtStart = peerFrames(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(RECORD_MS));
    ASSERT_TRUE(device_api_stop_recording(handle, id.c_str()));
    const long long framesAtStop = peerFrames(id);
    const auto detachStarted = Clock::now();
    ASSERT_TRUE(device_api_disconnect(handle, id.c_str()));
    std::cout << model.name << " detached in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - detachStarted).count()
              << " ms\n";
    EXPECT_EQ(stack.library.session->status(id), "disconnected");

    const auto files = testing::filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    const testing::CsvFile csv = testing::readCsv(files[0]);
    ASSERT_GE(framesAtStart, 0) << "the peers' control socket did not answer";
    std::cout << model.name << ": " << csv.rows.size() << " rows; the headset sent " << framesAtStop - framesAtStart
              << " frames meanwhile and " << peerFrames(id) << " in all; " << ApiSession::packets(id).size()
              << " packets reached the page\n";
    // Every frame from the first row to the last, in order, once.
    int gaps = 0;
    for (std::size_t i = 1; i < csv.rows.size(); ++i) {
        const long long previous = std::stoll(csv.rows[i - 1][model.counterColumn]);
        const long long current = std::stoll(csv.rows[i][model.counterColumn]);
        gaps += (previous + model.step) % model.modulo != current ? 1 : 0;
    }
    EXPECT_EQ(gaps, 0);
    // The stream kept its rate through the recording.
    EXPECT_GE(csv.rows.size(), static_cast<std::size_t>(model.framesPerSecond * RECORD_MS / 1000 * 9 / 10));
}

INSTANTIATE_TEST_SUITE_P(Models, RealRfcomm, ::testing::ValuesIn(RFCOMM_MODELS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealStack, AHeadsetAttachesAgainAfterItsDetach) {
    const auto headset = firstOf(sim::Model::KR28);
    if (!headset) {
        GTEST_SKIP() << "no KR28 served";
    }
    RealStack stack;
    const std::string& id = headset->address;
    for (int round = 0; round < 2; ++round) {
        testing::RecordedCallbacks::instance().clear();
        ASSERT_TRUE(stack.library.session->attach(id, rfcommOptions(RFCOMM_MODELS[0]), std::chrono::seconds(40)))
            << "round " << round;
        EXPECT_TRUE(waitUntil([&] { return ApiSession::packets(id).size() > 100; }, std::chrono::seconds(10)));
        ASSERT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
    }
}

// bluetoothd answers this LE Connect without ever showing the device
// connected: the attach must not take that for a lost link.
TEST(RealStack, AKr28InMetricModeDeliversFocusOverBluetoothLowEnergy) {
    const auto headset = firstOf(sim::Model::KR28);
    if (!headset) {
        GTEST_SKIP() << "no KR28 served";
    }
    RealStack stack;
    const std::string& id = headset->address;
    const auto started = Clock::now();
    ASSERT_TRUE(stack.library.session->attach(
        id, R"({"protocol":"ProtocolKR28","connectionType":"ble","sessionType":"metrics"})", std::chrono::seconds(60)));
    std::cout << "KR28 metric mode connected after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << " ms\n";
    // Focus records go out in batches once another packet follows them.
    EXPECT_TRUE(waitUntil([] { return packetsOfType("p2") >= 2; }, std::chrono::seconds(30)));
    EXPECT_GE(packetsOfType("sensorQuality"), 1u);
    ASSERT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
    EXPECT_EQ(stack.library.session->status(id), "disconnected");
}

// The headset's Low Energy side goes away mid-stream (its controller powered
// off): the attachment fails as for a lost link, and the library says so.
TEST(RealStack, AMetricModeLinkTheHeadsetDropsIsReportedAsLost) {
    const auto headset = firstOf(sim::Model::KR28);
    const std::string adapter = headset ? controllerOf(headset->address, "le_adapter") : "";
    if (adapter.empty()) {
        GTEST_SKIP() << "no KR28 served over Low Energy";
    }
    RealStack stack;
    const std::string& id = headset->address;
    ASSERT_TRUE(stack.library.session->attach(
        id, R"({"protocol":"ProtocolKR28","connectionType":"ble","sessionType":"metrics"})", std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([] { return packetsOfType("sensorQuality") >= 1; }, std::chrono::seconds(30)));
    const std::size_t noticesBefore = ApiSession::notifications().size();
    ASSERT_EQ(stack.library.session->status(id), "connected");
    ASSERT_TRUE(setPowered(adapter, false));
    const auto dropped = Clock::now();
    const bool failed =
        waitUntil([&] { return stack.library.session->status(id) == "failed"; }, std::chrono::seconds(20));
    std::cout << "lost LE link reported after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dropped).count() << " ms\n";
    EXPECT_TRUE(setPowered(adapter, true));
    ASSERT_TRUE(failed) << stack.library.session->status(id);
    EXPECT_GT(ApiSession::notifications().size(), noticesBefore);
    EXPECT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
}

// The headset goes away mid-recording: the library says so as it does for a
// lost link, and the file keeps every row that arrived, whole.
TEST(RealStack, ALinkTheHeadsetDropsWhileRecordingIsReportedAndTheFileKeepsItsRows) {
    const auto headset = firstOf(sim::Model::Tolvar);
    if (!headset) {
        GTEST_SKIP() << "no Tolvar served";
    }
    RealStack stack;
    void* handle = stack.library.handle();
    const std::string& id = headset->address;
    ASSERT_TRUE(stack.library.session->attach(id, rfcommOptions(RFCOMM_MODELS[1]), std::chrono::seconds(40)));
    const std::string folder = stack.library.home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, id.c_str(), folder.c_str(), "dropped"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(askPeers(peers_control::DROP, id), peers_control::OK);
    const auto dropped = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return stack.library.session->status(id) == "failed"; }, std::chrono::seconds(10)))
        << stack.library.session->status(id);
    std::cout << "lost link reported after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dropped).count() << " ms\n";
    EXPECT_FALSE(ApiSession::notifications().empty());
    const auto files = testing::filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    const testing::CsvFile csv = testing::readCsv(files[0]);
    EXPECT_TRUE(csv.endsWithNewline);
    EXPECT_GE(csv.rows.size(), 125u);
    for (const auto& row : csv.rows) {
        EXPECT_EQ(row.size(), csv.header.size());
    }
    EXPECT_TRUE(device_api_disconnect(handle, id.c_str()));
    // The headset attaches again once the link is back.
    EXPECT_TRUE(stack.library.session->attach(id, rfcommOptions(RFCOMM_MODELS[1]), std::chrono::seconds(40)));
    EXPECT_TRUE(device_api_disconnect(handle, id.c_str()));
}

// A Tolvar attached as a KR28: its one channel answers no KR28 command and
// the kernel refuses the connection to data channel 25, which it does not
// serve. The attach fails, and says so, within its time-out.
TEST(RealStack, AHeadsetAttachedUnderTheWrongModelIsRefusedAChannelAndFailsClearly) {
    const auto headset = firstOf(sim::Model::Tolvar);
    if (!headset) {
        GTEST_SKIP() << "no Tolvar served";
    }
    RealStack stack;
    const std::string& id = headset->address;
    const auto started = Clock::now();
    ASSERT_TRUE(device_api_connect(stack.library.handle(), id.c_str(), rfcommOptions(RFCOMM_MODELS[0]).c_str()));
    ASSERT_TRUE(waitUntil([&] { return stack.library.session->status(id) == "failed"; }, std::chrono::seconds(40)))
        << stack.library.session->status(id);
    std::cout << "wrong model failed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << " ms\n";
    // The notice follows the status.
    EXPECT_TRUE(waitUntil([] { return ApiSession::notificationCount(DETACH_AND_TRY_AGAIN_ERROR) >= 1; }));
    const auto messages = stack.log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
        return message.find("Connection refused") != std::string::npos;
    }));
    EXPECT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
}

// A headset switched off (its controller powered down) fails the attach
// within its time-out, and attaches once it is back.
TEST(RealStack, AnAbsentHeadsetFailsTheAttachWithinItsTimeOut) {
    const auto headset = firstOf(sim::Model::Pexa);
    if (!headset) {
        GTEST_SKIP() << "no Pexa served";
    }
    const std::string controller = controllerOf(headset->address);
    ASSERT_FALSE(controller.empty());
    RealStack stack;
    const std::string& id = headset->address;
    ASSERT_TRUE(setPowered(controller, false));
    const auto started = Clock::now();
    const bool settled =
        device_api_connect(stack.library.handle(), id.c_str(), rfcommOptions(RFCOMM_MODELS[2]).c_str()) &&
        waitUntil([&] {
            const std::string now = stack.library.session->status(id);
            return now == "connected" || now == "failed";
        }, std::chrono::seconds(40));
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    const std::string status = stack.library.session->status(id);
    device_api_disconnect(stack.library.handle(), id.c_str());
    ASSERT_TRUE(setPowered(controller, true));
    std::cout << "absent headset: " << status << " after " << tookMs << " ms\n";
    EXPECT_TRUE(settled);
    EXPECT_EQ(status, "failed");
    EXPECT_GE(ApiSession::notificationCount("Unexpected error, please detach and try again"), 1);
    // Back in range: a new link.
    EXPECT_TRUE(stack.library.session->attach(id, rfcommOptions(RFCOMM_MODELS[2]), std::chrono::seconds(40)));
    EXPECT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
}


// The status line that ends a set-up, whichever way it ends.
bool waitForSetUpEnd(const std::string& id) {
    return waitUntil(
        [&] {
            const auto lines = testing::statusLinesFor(id);
            return testing::countOf(lines, "connection failed") + testing::countOf(lines, "Device connected") > 0;
        },
        std::chrono::seconds(40));
}

// A KR28 that drops its link at the attach's first command (its side resets
// every channel; a controller powered off takes the host longer to notice
// than the rest of the set-up lasts): the set-up stops there, the attach
// ends "failed" with the link-lost notice and never says "Device connected";
// it attaches again afterwards.
TEST(RealStack, AKr28WhoseLinkDropsDuringTheSetUpFailsTheAttachAsALostLink) {
    const auto headset = firstOf(sim::Model::KR28);
    if (!headset) {
        GTEST_SKIP() << "no KR28 served";
    }
    RealStack stack;
    const std::string& id = headset->address;
    ASSERT_TRUE(device_api_connect(stack.library.handle(), id.c_str(), rfcommOptions(RFCOMM_MODELS[0]).c_str()));
    ASSERT_TRUE(waitUntil([&] {
        return testing::countOf(testing::statusLinesFor(id), "Checking connected-device count…") > 0;
    }, std::chrono::seconds(40)));
    ASSERT_EQ(askPeers(peers_control::DROP, id), peers_control::OK);
    const auto dropped = Clock::now();
    ASSERT_TRUE(waitForSetUpEnd(id));
    std::cout << "set-up ended " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dropped).count()
              << " ms after the headset dropped its link\n";
    const std::string status = stack.library.session->status(id);
    EXPECT_EQ(status, "failed");
    EXPECT_EQ(testing::countOf(testing::statusLinesFor(id), "Device connected"), 0);
    EXPECT_TRUE(waitUntil([] { return ApiSession::notificationCount(LINK_LOST_MESSAGE) > 0; }));
    EXPECT_EQ(ApiSession::notificationCount(LINK_LOST_MESSAGE), 1);
    EXPECT_EQ(ApiSession::notificationCount(DETACH_AND_TRY_AGAIN_ERROR), 0);
    EXPECT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
    EXPECT_TRUE(stack.library.session->attach(id, rfcommOptions(RFCOMM_MODELS[0]), std::chrono::seconds(40)));
    EXPECT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
}


bool anyLogHas(const testing::RecordingLogger& log, const std::string& text) {
    const auto messages = log.messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.find(text) != std::string::npos; });
}

// A KR28 that forgot its pairing with this computer (reset, or paired with
// another one) and is not in pairing mode: its serial port asks each link to
// authenticate, its stack has no key for the host, and it refuses the new
// pairing ("Pairing Not Allowed"). The kernel tells the host's connect only
// that the channel was refused, as for a channel the headset does not serve,
// so the attach fails as a refused connection and is never "connected".
// bluetoothd does not let the headset pair itself again while it holds the
// old key (Just Works re-pairing is refused), so the user pairs it again, as
// in the system's settings, and then it attaches.
TEST(RealStack, AKr28ThatForgotItsPairingFailsTheAttachUntilPairedAgain) {
    const auto headset = firstOf(sim::Model::KR28);
    const char* scripts = std::getenv("QUENZA_REAL_BLUETOOTH_SCRIPTS");
    if (!headset || scripts == nullptr) {
        GTEST_SKIP() << "no KR28 served in the machine";
    }
    const std::string& id = headset->address;
    ASSERT_EQ(askPeers(peers_control::FORGET, id), peers_control::OK);
    {
        RealStack stack;
        const auto started = Clock::now();
        ASSERT_TRUE(device_api_connect(stack.library.handle(), id.c_str(), rfcommOptions(RFCOMM_MODELS[0]).c_str()));
        ASSERT_TRUE(waitForSetUpEnd(id));
        std::cout << "forgotten pairing: the set-up ended after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << " ms\n";
        EXPECT_TRUE(waitUntil([] { return ApiSession::notificationCount(DETACH_AND_TRY_AGAIN_ERROR) >= 1; }));
        // Nothing but a new attach moves a failed one on.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(stack.library.session->status(id), "failed");
        EXPECT_EQ(testing::countOf(testing::statusLinesFor(id), "Device connected"), 0);
        EXPECT_TRUE(anyLogHas(stack.log, "RFCOMM connect failed: Connection refused"));
        for (const auto& notice : ApiSession::notifications()) {
            std::cout << "forgotten pairing: notice \"" << notice << "\"\n";
        }
        EXPECT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
    }
    ASSERT_EQ(askPeers(peers_control::PAIRABLE, id), peers_control::OK);
    waitUntil([] { return !anyLinkUp(); }, std::chrono::seconds(15));
    const std::string pairAgain =
        std::string("/usr/bin/python3 ") + scripts + "/pair_again.py " + testing::hostAdapter() + " " + id;
    ASSERT_EQ(std::system(pairAgain.c_str()), 0);
    RealStack stack;
    EXPECT_TRUE(stack.library.session->attach(id, rfcommOptions(RFCOMM_MODELS[0]), std::chrono::seconds(40)));
    EXPECT_TRUE(waitUntil([&] { return !ApiSession::packets(id).empty(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(device_api_disconnect(stack.library.handle(), id.c_str()));
}
}  // namespace
}  // namespace quenza
