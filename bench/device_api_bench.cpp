// The whole library through its entry points over one simulated KR28, with
// Lab Streaming Layer, batching and recording on. Prints:
//   (a) at the real rate, the CPU time per second of streaming of the
//       library's threads, and of the whole process (simulator included);
//   (b) unpaced (speed 0), recorded rows per second from recording start to
//       stop, and the CPU time per row of the busiest library thread (which
//       bounds the rate whatever else the machine runs);
//   (c) the latency from byte arrival (the transport's delivery of a block)
//       to the LSL push of its frame, median and 99th percentile, measured
//       on liblsl's clock with an inlet in this process;
//   (d) as (a), with an LSL reader attached from another process (this
//       program again), so that liblsl's sending threads work as they do for
//       a real consumer; the reader's own CPU time is not counted.
//
//   device_api_bench [seconds per run, default 10] [runs to make, default abc; d on request]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/bluetooth/bluetooth_client.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/bluetooth/platform/sim/sim_backend.hpp"
#include "device/bluetooth/rfcomm_bridge.hpp"
#include "device/device_api/device_api.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/engine/lsl/lsl_library.hpp"
#include "device/engine/lsl/testing/lsl_reader.hpp"
#include "device/logging/logger_api.hpp"
#include "device/protocols/testing/frame_builder.hpp"
#include "device/testing/recording_callbacks.hpp"

namespace {

using namespace quenza;
using Clock = std::chrono::steady_clock;

constexpr const char* ADDRESS = "AA:BB:CC:DD:EE:01";
constexpr const char* STREAM_NAME = "QuenzaBench";
// The stream name has to equal STREAM_NAME, since both readers look the stream up by that name and
// would otherwise time out.
constexpr const char* OPTIONS =
    R"({"protocol":"ProtocolKR28","enableLsl":true,"lslStreamName":"QuenzaBench","enableInterpolation":false})";
// Bytes per frame, the step used to walk a delivered block. At 500 frames a second this makes
// 31,500 bytes a second.
constexpr std::size_t KR28_FRAME = 63;

// The kernel's thread id, not the pthread one, because the entries of /proc/self/task carry the
// same numbers and the two are compared.
long threadId() { return static_cast<long>(syscall(SYS_gettid)); }

// CPU time of one thread of this process, in seconds; -1 when it is gone.
double threadCpuSeconds(long tid) {
    // The kernel packs the complement of the id above three low bits that choose the clock. For
    // thread 1000: ~1000 is -1001, shifted by 3 it is -8008, and with 6 set in the low bits -8002.
    const clockid_t clock = (~static_cast<clockid_t>(tid) << 3) | 6;  // the kernel's per-thread scheduler clock
    timespec spent{};
    if (clock_gettime(clock, &spent) != 0) {
        return -1;
    }
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// Takes a snapshot of the threads alive now; callers subtract two of them. The time of a thread
// that ends between the two is missing here, but processCpuSeconds still has it.
std::map<long, double> cpuByThread() {
    std::map<long, double> spent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const long tid = std::stol(entry.path().filename().string());
        const double seconds = threadCpuSeconds(tid);
        // A thread can end between the directory listing and the read of its clock; it is then
        // left out.
        if (seconds >= 0) {
            spent[tid] = seconds;
        }
    }
    return spent;
}

// Adds user and system time of all threads, ended ones included. RUSAGE_SELF leaves out child
// processes, which keeps the LSL reader of run (d) out of the figure.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The RFCOMM platform of the simulator with each data delivery noted: the
// arrival time, on liblsl's clock, of every KR28 frame in the block, by the
// frame's Ref value (the replay numbers its frames there).
class ArrivalProbe final : public RfcommPlatform {
public:
    explicit ArrivalProbe(std::shared_ptr<RfcommPlatform> inner) : inner_(std::move(inner)) {}

    std::string findDevice(const std::string& address) override { return inner_->findDevice(address); }
    ServiceRecordLookup lookUpServiceRecord(const std::string& address, const std::uint8_t (&uuid)[16]) override {
        return inner_->lookUpServiceRecord(address, uuid);
    }
    // Calls that carry a delegate get it wrapped in a Relay, so that the answers come back through
    // the probe. Calls without one go straight to the inner platform.
    std::uint32_t performSdpQuery(const std::string& address, std::weak_ptr<RfcommDelegate> delegate) override {
        return inner_->performSdpQuery(address, relay(std::move(delegate)));
    }
    std::uint32_t openChannelAsync(const std::string& address, std::uint8_t channelId,
                                   std::weak_ptr<RfcommDelegate> delegate, RfcommChannelHandle& channel) override {
        return inner_->openChannelAsync(address, channelId, relay(std::move(delegate)), channel);
    }
    std::uint32_t writeSync(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) override {
        return inner_->writeSync(channel, bytes, length);
    }
    std::uint32_t closeChannel(RfcommChannelHandle channel) override { return inner_->closeChannel(channel); }

    // Only the latency run notes arrivals; the others measure without the cost.
    void noteArrivals() { noting_ = true; }

    // Returns a copy made under the lock, because the delivery thread may still be adding entries.
    std::map<int, double> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    // Stands between the platform and the library's delegate. It holds the target weakly, so it
    // does not prolong the target's life; once the target is gone its events are dropped, though
    // data is still noted.
    class Relay final : public RfcommDelegate {
    public:
        Relay(std::weak_ptr<RfcommDelegate> target, ArrivalProbe& probe) : target_(std::move(target)), probe_(probe) {}
        void sdpQueryComplete(const std::string& address, std::uint32_t status) override {
            if (auto target = target_.lock()) target->sdpQueryComplete(address, status);
        }
        void rfcommChannelOpenComplete(RfcommChannelHandle channel, std::uint32_t status) override {
            if (auto target = target_.lock()) target->rfcommChannelOpenComplete(channel, status);
        }
        void rfcommChannelData(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) override {
            // Noted before it is passed on, so the latency covers everything the library does with
            // the block. It also covers the map inserts in note, which come after the clock is
            // read.
            probe_.note(bytes, length);
            if (auto target = target_.lock()) target->rfcommChannelData(channel, bytes, length);
        }
        void rfcommChannelClosed(RfcommChannelHandle channel, std::uint32_t reason) override {
            if (auto target = target_.lock()) target->rfcommChannelClosed(channel, reason);
        }

    private:
        std::weak_ptr<RfcommDelegate> target_;
        ArrivalProbe& probe_;
    };

    std::weak_ptr<RfcommDelegate> relay(std::weak_ptr<RfcommDelegate> target) {
        auto made = std::make_shared<Relay>(std::move(target), *this);
        std::lock_guard lock(mutex_);
        // The caller gets only a weak pointer, so without this entry the relay would die on return
        // and no event would arrive. Relays are kept as long as the probe.
        relays_.push_back(made);
        return made;
    }

    void note(const std::uint8_t* bytes, std::size_t length) {
        if (!noting_) {
            return;
        }
        // One reading serves the whole block, since its frames arrived together. It is taken
        // before the lock, so a wait for the mutex does not shift the arrival time.
        const double at = LslLibrary::instance().local_clock();
        std::lock_guard lock(mutex_);
        // Walks whole frames from the start of the block, so it finds only those lying at
        // multiples of 63. In a block of 200 bytes it looks at 0, 63 and 126; the last 11 bytes
        // are passed over. A frame missed here simply has no arrival to match later.
        for (std::size_t i = 0; i + KR28_FRAME <= length; i += KR28_FRAME) {
            // The two marker bytes tell a frame from the zero bytes that lead the latency replay.
            if (bytes[i] == 0xAA && bytes[i + 1] == 0xEF) {
                float ref = 0;
                // Copied rather than cast, because the offset need not be aligned for a float. A
                // float holds whole numbers exactly up to 16,777,216, so the frame number comes
                // back unchanged.
                std::memcpy(&ref, bytes + i + 4, sizeof ref);
                // emplace keeps the first arrival when a number comes again.
                arrivals_.emplace(static_cast<int>(ref), at);
            }
        }
    }

    std::shared_ptr<RfcommPlatform> inner_;
    // Guards relays_ and arrivals_, which the delivery thread and the bench's own thread both
    // reach.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Relay>> relays_;
    std::map<int, double> arrivals_;
    // Atomic because the main thread sets it while note reads it on the delivery thread, before
    // taking the lock.
    std::atomic<bool> noting_{false};
};

// Everything one run needs, filled by attach. Nothing here releases the handle on destruction, so
// each rig has to end in detach.
struct Rig {
    sim::SimBackend backend;
    std::shared_ptr<ArrivalProbe> probe;
    void* handle = nullptr;
    long simulatorThread = 0;
};

// Gives "connected", an empty string when the call fails, or else the whole JSON. The search wants
// the exact text without spaces, and does not look at which device it belongs to; one attached
// device makes that enough.
std::string status(void* handle) {
    char* text = nullptr;
    int length = 0;
    if (!device_api_get_devices(handle, &text, &length)) {
        return "";
    }
    // The text is copied by its length first, since the buffer belongs to the caller and is freed
    // on the next line.
    const std::string json(text, static_cast<std::size_t>(length));
    std::free(text);
    return json.find("\"status\":\"connected\"") != std::string::npos ? "connected" : json;
}

// Attaches one simulated KR28 through the entry points.
std::unique_ptr<Rig> attach(double speed, const std::string& replay, bool noteArrivals = false) {
    auto rig = std::make_unique<Rig>();
    sim::Config config;
    sim::DeviceConfig device;
    device.address = ADDRESS;
    device.name = "KR28-bench";
    device.model = sim::Model::KR28;
    device.speed = speed;
    device.replay = replay;
    config.devices.push_back(device);
    rig->backend = sim::makeSimBackend(config);
    // The probe wraps the simulator's platform. Both the backend and the bridge client below are
    // given the probe instead of the bare simulator, and both are installed before the library
    // handle is made, so that connecting goes through it.
    rig->probe = std::make_shared<ArrivalProbe>(rig->backend.rfcomm);
    if (noteArrivals) {
        // Switched on before connecting, so that the first delivered block is noted too.
        rig->probe->noteArrivals();
    }
    BluetoothBackend backend = rig->backend.backend;
    backend.rfcomm = rig->probe;
    setBluetoothBackendForTests(backend);
    RfcommBridge::installClientForTests(std::make_shared<BluetoothClient>(rig->probe, mainQueue()));
    // The id must be read on the delivery queue itself, for the CPU figures to tell that thread
    // from the library's. sync returns only after the lambda has run, so the field is set before
    // anyone reads it.
    rig->backend.rfcomm->deliveryQueue().sync([&] { rig->simulatorThread = threadId(); });

    rig->handle = device_api_new();
    if (rig->handle == nullptr || !device_api_connect(rig->handle, ADDRESS, OPTIONS)) {
        std::fprintf(stderr, "attach failed\n");
        std::exit(1);
    }
    // A successful connect call only starts the connection, so the status is polled every 5 ms for
    // up to 30 seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (status(rig->handle) != "connected") {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "never connected\n");
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return rig;
}

// Takes the rig over, so callers must copy what they still need from it beforehand. The library is
// disconnected and deleted first; the simulator and the probe go last, when the parameter is
// destroyed.
void detach(std::unique_ptr<Rig> rig) {
    device_api_disconnect(rig->handle, ADDRESS);
    device_api_delete(rig->handle);
    RfcommBridge::installClientForTests(nullptr);
    testing::RecordedCallbacks::instance().clear();
}

// The recorded batches are only counted here; dropping them keeps memory flat.
void sleepDroppingBatches(std::chrono::duration<double> span) {
    // The loop looks at the clock only after each 20 ms sleep, so it can run over the span a
    // little. The callers therefore divide by the time they measured, not by the time they asked
    // for.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(span);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        testing::RecordedCallbacks::instance().clear();
    }
}

// Counts lines over all files of the folder, header lines included, so the folder must hold
// nothing but the one recording being measured.
std::size_t linesIn(const std::string& folder) {
    std::size_t lines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);) {
            ++lines;
        }
    }
    return lines;
}

constexpr const char* READER_ARGUMENT = "--read-lsl";

// The reader of (d), in the child process: an inlet on the bench's stream
// that pulls every sample until it is ended; `ready` is created once the
// inlet is open.
int readLsl(const std::string& ready) {
    const LslLibrary& library = LslLibrary::instance();
    if (!library.available()) {
        return 1;
    }
    testing::LslReader reader(library);
    lsl_streaminfo found = nullptr;
    // Waits up to 20 seconds for at least one stream of that name.
    if (reader.resolve_byprop(&found, 1, "name", STREAM_NAME, 1, 20.0) < 1) {
        return 1;
    }
    // Buffers up to 360 seconds, leaves the chunk size to the sender and has liblsl recover a lost
    // stream.
    lsl_inlet inlet = reader.create_inlet(found, 360, 0, 1);
    std::int32_t error = 0;
    reader.open_stream(inlet, 10.0, &error);
    if (error != 0) {
        return 1;
    }
    // The parent takes the file's existence as the sign that the inlet is open, so it may be
    // created only after open_stream has succeeded.
    std::ofstream(ready) << "open\n";
    std::vector<float> sample(16);
    // Runs until the SIGTERM from stopReader. The timeout of one second only bounds a single wait.
    for (;;) {
        reader.pull_sample_f(inlet, sample.data(), 16, 1.0, &error);
    }
}

// This program started as the reader; ended with stopReader.
pid_t startReader(const std::string& ready) {
    // The link gives the full path of the running program, whatever the command line or the
    // working directory was.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The array only points into self, the constant and ready, which all outlive the spawn call.
    // The null pointer ends the list.
    std::vector<char*> arguments{const_cast<char*>(self.c_str()), const_cast<char*>(READER_ARGUMENT),
                                 const_cast<char*>(ready.c_str()), nullptr};
    pid_t pid = 0;
    // The child inherits this environment, with the LSLAPICFG set in main, so it uses the same LSL
    // session and can find the bench's stream.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, arguments.data(), environ) != 0) {
        std::fprintf(stderr, "the reader did not start\n");
        std::exit(1);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(ready)) {
        // waitpid with WNOHANG returns the pid once the child has exited, so a reader that gives
        // up early is noticed within 20 ms instead of after 30 seconds.
        if (Clock::now() > deadline || waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "the reader never opened its inlet\n");
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid;
}

void stopReader(pid_t pid) {
    kill(pid, SIGTERM);
    // Collects the ended child, so that no zombie stays behind.
    waitpid(pid, nullptr, 0);
}

void realRateCpu(int seconds, const std::string& folder, bool withReader = false) {
    auto rig = attach(1.0, "");
    device_api_start_recording(rig->handle, ADDRESS, folder.c_str(), "cpu");
    const pid_t reader = withReader ? startReader(folder + "/reader-ready") : 0;
    sleepDroppingBatches(std::chrono::seconds(1));  // past the set-up

    // The calling thread only sleeps and drops batches, which is the bench's work, so its time
    // goes into neither the library nor the simulator sum.
    const long mainThread = threadId();
    const auto before = cpuByThread();
    const double processBefore = processCpuSeconds();
    const auto start = Clock::now();
    sleepDroppingBatches(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto after = cpuByThread();
    const double process = (processCpuSeconds() - processBefore) / wall;

    double library = 0;
    double simulator = 0;
    for (const auto& [tid, spent] : after) {
        const auto was = before.find(tid);
        // A thread missing from the first snapshot began during the span, so all of its time
        // counts.
        const double used = spent - (was == before.end() ? 0.0 : was->second);
        if (tid == rig->simulatorThread) {
            simulator += used;
        } else if (tid != mainThread) {
            library += used;
        }
    }
    library /= wall;
    simulator /= wall;
    if (withReader) {
        // The reader is stopped only after the second snapshot, so it was attached for the whole
        // span.
        stopReader(reader);
        std::filesystem::remove(folder + "/reader-ready");
    }
    device_api_stop_recording(rig->handle, ADDRESS);
    detach(std::move(rig));
    std::printf("(%s) KR28 at 500 frames/s, LSL%s + batches + recording, %d s:\n"
                "    library threads %.2f ms CPU per second (%.2f %% of one core; target under 1 %%)\n"
                "    simulator delivery thread %.2f ms/s (headset and the transport's receive callback)\n"
                "    whole process %.2f ms/s (%.2f %% of one core)\n",
                withReader ? "d" : "a", withReader ? " read by another process" : "", seconds, library * 1000,
                library * 100, simulator * 1000, process * 1000, process * 100);
}

void unpacedRows(int seconds, const std::string& folder) {
    auto rig = attach(0.0, "");
    // Lets the unpaced stream get going before the first snapshot and the start of the recording.
    sleepDroppingBatches(std::chrono::milliseconds(500));
    const long mainThread = threadId();
    const auto before = cpuByThread();
    const auto start = Clock::now();
    device_api_start_recording(rig->handle, ADDRESS, folder.c_str(), "rows");
    sleepDroppingBatches(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    device_api_stop_recording(rig->handle, ADDRESS);
    const auto after = cpuByThread();
    // Copied now because detach destroys the rig.
    const long simulatorThread = rig->simulatorThread;
    detach(std::move(rig));
    // Counted after the detach, when the recording is finished. The one subtracted is the header
    // line.
    const std::size_t rows = linesIn(folder) - 1;

    // Wall-clock rows per second depend on what else the machine runs; the
    // CPU time of the busiest library thread per row does not.
    double busiest = 0;
    double simulator = 0;
    for (const auto& [tid, spent] : after) {
        const auto was = before.find(tid);
        const double used = spent - (was == before.end() ? 0.0 : was->second);
        if (tid == simulatorThread) {
            simulator = used;
        } else if (tid != mainThread) {
            // The largest value and not the sum: the threads work side by side, so the busiest one
            // sets the limit.
            busiest = std::max(busiest, used);
        }
    }
    // With 2 s of CPU time for 1,000,000 rows this is 2 us per row, or 500,000 rows per second on
    // a core of its own.
    const double perRow = rows > 0 ? busiest / static_cast<double>(rows) : 0.0;
    std::printf("(b) KR28 unpaced (speed 0), LSL + batches + recording, %d s: %zu rows, %.0f rows per second "
                "(target over 500000)\n"
                "    busiest library thread %.2f us CPU per row (%.0f rows per second on a core of its own); "
                "simulator %.2f us per row\n",
                seconds, rows, static_cast<double>(rows) / wall, perRow * 1e6, perRow > 0 ? 1.0 / perRow : 0.0,
                rows > 0 ? simulator / static_cast<double>(rows) * 1e6 : 0.0);
}

// Numbers each frame in its Ref value, which the probe reads on arrival and the inlet finds in the
// pushed sample. Matching the two by that number gives one latency per frame.
void arrivalToPushLatency(int seconds, const std::string& home) {
    // At least two seconds' worth; a run of 10 seconds has 5000 frames.
    const int frames = 500 * std::max(seconds, 2);
    Bytes replay;
    for (int i = 0; i < frames; ++i) {
        // The counter wraps at 256, so only Ref identifies a frame over the whole run.
        const Bytes frame = testing::FrameBuilder::kr28()
                                .counter(static_cast<std::uint8_t>(i))
                                .ref(static_cast<float>(i))
                                .channel(1, static_cast<float>(i % 1000))
                                .build();
        replay.insert(replay.end(), frame.begin(), frame.end());
    }
    // The first second arrives before the inlet is open; the replay gives the rest.
    std::vector<std::uint8_t> lead(static_cast<std::size_t>(500 * 2) * KR28_FRAME, 0x00);
    replay.insert(replay.begin(), lead.begin(), lead.end());
    const std::string path = home + "/latency.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(replay.data()),
                                                static_cast<std::streamsize>(replay.size()));

    auto rig = attach(1.0, path, true);
    const LslLibrary& library = LslLibrary::instance();
    testing::LslReader reader(library);
    lsl_streaminfo found = nullptr;
    if (reader.resolve_byprop(&found, 1, "name", STREAM_NAME, 1, 10.0) < 1) {
        std::fprintf(stderr, "the outlet was not found\n");
        std::exit(1);
    }
    // Recovery is off here, so a lost stream ends the pull with an error instead of a wait for its
    // return.
    lsl_inlet inlet = reader.create_inlet(found, 360, 0, 0);
    std::int32_t error = 0;
    reader.open_stream(inlet, 10.0, &error);
    std::map<int, double> pushed;
    std::vector<float> sample(16);
    while (pushed.size() < static_cast<std::size_t>(frames)) {
        const double stamp = reader.pull_sample_f(inlet, sample.data(), 16, 3.0, &error);
        if (stamp == 0.0 || error != 0) {
            break;  // the replay is over
        }
        // Ref sits at index 12 of the sample. The stamp kept is the sample's own and not the time
        // of the pull, so a slow reader adds nothing to the latency.
        pushed.emplace(static_cast<int>(sample[12]), stamp);
        // Ends at the last frame. The size test alone may not, because frames pushed before the
        // inlet opened are missing from the map.
        if (static_cast<int>(sample[12]) == frames - 1) {
            break;
        }
    }
    reader.destroy_inlet(inlet);
    library.destroy_streaminfo(found);
    // Copied before the detach, which destroys the rig holding the probe.
    const auto arrivals = rig->probe->arrivals();
    detach(std::move(rig));

    std::vector<double> latencies;
    for (const auto& [ref, stamp] : pushed) {
        const auto arrived = arrivals.find(ref);
        if (arrived != arrivals.end()) {
            // Both times are on liblsl's clock in this one process, so they can be subtracted
            // without a correction; the factor turns seconds into microseconds.
            latencies.push_back((stamp - arrived->second) * 1e6);
        }
    }
    if (latencies.empty()) {
        std::printf("(c) no sample matched an arrival\n");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    // Takes the entry at the rank rounded down, without interpolating. For 5000 latencies the
    // median is index 2499 and the 99th percentile index 4949.
    const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
    std::printf("(c) byte arrival to LSL push, KR28 at 500 frames/s, %zu frames: median %.0f us, "
                "99th percentile %.0f us, max %.0f us\n",
                latencies.size(), at(0.5), at(0.99), latencies.back());
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before anything else, so the child keeps the environment it inherited and makes no
    // folder of its own.
    if (argc == 3 && std::strcmp(argv[1], READER_ARGUMENT) == 0) {
        return readLsl(argv[2]);
    }
    // atoi gives 0 for text that is no number, which is raised to 1 so that no run has an empty
    // span.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string runs = argc > 2 ? argv[2] : "abc";
    char home[] = "/tmp/quenza-device-api-bench-XXXXXX";
    if (mkdtemp(home) == nullptr) {
        return 1;
    }
    // Moves per-user files into the temporary folder. The XDG variables are removed because they
    // would take precedence over HOME, and all of this must come before the logger and the library
    // are first used.
    setenv("HOME", home, 1);
    setenv("TZ", "UTC", 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("LOG_MODE");
    // No manifest server: the firmware check fails at once on loopback.
    setenv("QUENZA_FIRMWARE_MANIFEST_BASE", "http://127.0.0.1:9", 1);
    std::random_device random;
    const std::string config = std::string(home) + "/lsl_api.cfg";
    // Keeps LSL discovery on this machine. The random number in the session id separates this run
    // from other LSL programs, so the lookup by name cannot find the stream of a second bench.
    std::ofstream(config) << "[ports]\nIPv6 = disable\n[multicast]\nResolveScope = machine\n"
                             "ListenAddress = 127.0.0.1\n[lab]\nKnownPeers = {127.0.0.1}\nSessionID = quenza-bench-"
                          << random() << "\n";
    // liblsl reads its configuration once, at first use, so the path must be set before any call
    // into it.
    setenv("LSLAPICFG", config.c_str(), 1);
    // The shell's logger: a file under the temporary HOME.
    void* logger = logger_api_new();

    const std::string base(home);
    // Each run records into a folder of its own, as linesIn counts every file it finds.
    std::filesystem::create_directories(base + "/a");
    std::filesystem::create_directories(base + "/b");
    if (runs.find('a') != std::string::npos) {
        realRateCpu(seconds, base + "/a");
    }
    if (runs.find('b') != std::string::npos) {
        // Five seconds at most, whatever was asked for, since the recording grows as fast as the
        // machine can write it.
        unpacedRows(std::min(seconds, 5), base + "/b");
    }
    if (runs.find('c') != std::string::npos) {
        arrivalToPushLatency(seconds, base);
    }
    if (runs.find('d') != std::string::npos) {
        std::filesystem::create_directories(base + "/d");
        realRateCpu(seconds, base + "/d", true);
    }

    // The logger goes before the folder that holds its file.
    logger_api_delete(logger);
    std::filesystem::remove_all(home);
    return 0;
}
