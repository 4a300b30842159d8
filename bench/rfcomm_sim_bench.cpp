// Prints the CPU time that one simulated KR28 streaming at its real rate
// costs per second through the RFCOMM path (simulated headset, client,
// listener framing and decoding), and the frames per second that path
// decodes when the headset sends as fast as it can.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "device/bluetooth/bluetooth_client.hpp"
#include "device/engine/mac_listener.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/bluetooth/platform/sim/sim_backend.hpp"
#include "device/bluetooth/rfcomm_bridge.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/connection/streamer.hpp"
#include "device/logging/logger.hpp"
#include "device/logging/logger_strategy.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_names.hpp"

namespace {

using namespace quenza;
using Clock = std::chrono::steady_clock;

// Discards every line, so that logging to a sink adds nothing to the measured CPU time.
class SilentLogger final : public LoggerStrategy {
public:
    void log(const LogLevel&, const std::string&) override {}
    void logInfo(const std::string&) override {}
    void logDebug(const std::string&) override {}
    void logTrace(const std::string&) override {}
};

class CountingStreamer final : public Streamer {
public:
    CountingStreamer() : Streamer("CountingStreamer", {}) {}
    void handlePacket(const std::shared_ptr<Packet>&) override { ++packets; }
    void flush() override {}
    std::atomic<std::uint64_t> packets{0};
};

// User plus system time of the whole process, over all its threads, so the simulated headset's
// work is counted along with the client's and the listener's. 1 s and 250000 µs make 1.25.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
    // CPU milliseconds spent per second of wall time; 1000 is one core kept busy.
    double cpuMsPerSecond = 0;
    double framesPerSecond = 0;
    double sentPerSecond = 0;
};

// Sets up one simulated headset, waits until it streams, measures over a fixed window and takes
// everything down again, so that main can call it twice in one process. The speed goes to the
// simulator as it is.
Run stream(double speed, int seconds) {
    const std::string address = "AA:BB:CC:DD:EE:01";
    sim::Config config;
    sim::DeviceConfig device;
    device.address = address;
    device.name = "KR28-bench";
    device.model = sim::Model::KR28;
    device.speed = speed;
    config.devices.push_back(device);
    sim::SimBackend backend = sim::makeSimBackend(config);
    setBluetoothBackendForTests(backend.backend);
    RfcommBridge::installClientForTests(std::make_shared<BluetoothClient>(backend.rfcomm, mainQueue()));

    Connection* connection = nullptr;
    {
        // The lock covers only the insertion. The pointer is used without it afterwards, so the
        // entry must stay in the registry until the listener's thread has ended.
        std::unique_lock lock(connectionsMutex);
        connection = &connections.try_emplace(address, "connecting", address, "KR28", ConnectionOptions{},
                                              std::thread{}, "")
                          .first->second;
    }
    auto counter = std::make_shared<CountingStreamer>();
    // Added before the thread starts, so the first packet is not missed.
    connection->addStreamer(counter);
    std::shared_ptr<Listener> listener = createListener(makeProtocol(PROTOCOL_KR28), ConnectionType::RFCOMM);
    connection->setListener(listener);
    std::thread thread([&] { listener->init(*connection, 0); });
    // A failed connection brings no packets, so that status ends the wait as well.
    while (counter->packets == 0 && connection->getStatus() != "failed") {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Past the set-up: measure the steady stream only.
    while (connection->getStatus() == "connecting") {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Packets and CPU time spent on set-up are already in these totals; subtracting them later
    // leaves the window alone.
    const std::uint64_t startPackets = counter->packets;
    const std::uint64_t startSent = backend.rfcomm->framesSent(address);
    const double startCpu = cpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    Run run;
    // 0.05 s of CPU over 5 s gives 10 ms per second, which main prints as 1 % of one core.
    run.cpuMsPerSecond = (cpuSeconds() - startCpu) * 1000.0 / wall;
    run.framesPerSecond = static_cast<double>(counter->packets - startPackets) / wall;
    run.sentPerSecond = static_cast<double>(backend.rfcomm->framesSent(address) - startSent) / wall;

    listener->closeAllTransportChannels();
    connection->requestStop();
    // The thread works on the registry's connection, so it has to be joined before the registry is
    // cleared.
    thread.join();
    {
        std::unique_lock lock(connectionsMutex);
        connections.clear();
    }
    RfcommBridge::installClientForTests(nullptr);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    char home[] = "/tmp/quenza-rfcomm-bench-XXXXXX";
    if (mkdtemp(home) == nullptr) {
        return 1;
    }
    // Points the home and data folders into the temporary one before the logger or any listener
    // starts, so files placed under them go away with it at the end.
    setenv("HOME", home, 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    setenv("XDG_STATE_HOME", (std::string(home) + "/state").c_str(), 1);
    // No manifest server: the firmware check fails at once on loopback.
    setenv("QUENZA_FIRMWARE_MANIFEST_BASE", "http://127.0.0.1:9", 1);
    Logger::init(std::make_unique<SilentLogger>());

    const Run real = stream(1.0, seconds);
    std::printf("KR28 at real rate (500 frames/s), %d s: %.1f ms CPU per second (%.1f %% of one core), "
                "%.0f frames/s decoded\n",
                seconds, real.cpuMsPerSecond, real.cpuMsPerSecond / 10.0, real.framesPerSecond);
    // Frames still on their way at the end of the window make the sent and decoded rates differ.
    const Run fast = stream(0.0, seconds);
    std::printf("KR28 unpaced (speed 0), %d s: %.0f frames/s decoded, %.0f frames/s sent, %.1f ms CPU per second\n",
                seconds, fast.framesPerSecond, fast.sentPerSecond, fast.cpuMsPerSecond);
    std::filesystem::remove_all(home);
    return 0;
}
