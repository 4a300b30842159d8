// The library over Linux's own Bluetooth stack: the kernel's RFCOMM and SDP,
// bluetoothd, and emulated controllers, with the simulated headsets served
// as real peers by the harness (scripts/real_bluetooth.sh), which runs this
// program inside its machine. QUENZA_SIM_CONFIG names the served headsets
// under their real addresses; QUENZA_PEERS_CONTROL the peers' control socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/bluez_test_world.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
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

// One request to the peers' control socket; its one-line answer.
std::string askPeers(const std::string& request) {
    const char* path = std::getenv("QUENZA_PEERS_CONTROL");
    if (path == nullptr) {
        return "";
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string(path).copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        if (fd >= 0) {
            close(fd);
        }
        return "";
    }
    const std::string line = request + "\n";
    [[maybe_unused]] const auto sent = write(fd, line.data(), line.size());
    char buffer[64] = {};
    const ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    std::string answer(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!answer.empty() && answer.back() == '\n') {
        answer.pop_back();
    }
    return answer;
}

long long peerFrames(const std::string& address) {
    const std::string answer = askPeers("frames " + address);
    return answer.empty() ? -1 : std::stoll(answer);
}

// Set before the library is made: its backend is then the machine's bluetoothd.
struct OverTheRealStack {
    OverTheRealStack() { setenv(testing::BLUEZ_WORLD_VARIABLE, testing::REAL_STACK_WORLD, 1); }
};

// The library over the machine's bluetoothd, the RFCOMM client with its own
// waits; its log is printed when the test failed, as the machine keeps none.
struct RealStack : OverTheRealStack {
    RealStack() : library({}, LogLevel::INFO, RfcommTiming{}), log(testing::RecordingLogger::install(LogLevel::INFO)) {}
    ~RealStack() {
        if (::testing::Test::HasFailure()) {
            for (const auto& message : log.messages()) {
                std::cout << "  log: " << message << "\n";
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
    // Whether the headset stops streaming when told, before its channels
    // close, so that every frame it sent can have arrived by the detach.
    bool stopsOnCommand;
};

const ModelCase RFCOMM_MODELS[] = {
    {"KR28", sim::Model::KR28, "ProtocolKR28", 500, 3, 1, 256, true},
    {"Tolvar", sim::Model::Tolvar, "ProtocolTolvar", 125, 2, 8, 1LL << 32, false},
    {"Pexa", sim::Model::Pexa, "ProtocolPEXA", 125, 2, 8, 1LL << 32, false},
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
    if (model.stopsOnCommand) {
        EXPECT_EQ(static_cast<long long>(ApiSession::packets(id).size()), peerFrames(id));
    }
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

}  // namespace
}  // namespace quenza
