// KR28 decoding and rendering throughput on one core, next to a floor that
// only reads the same floats and formats them with std::to_chars.
#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device/connection/connection.hpp"
#include "device/logging/logger.hpp"
#include "device/protocols/protocol_kr28.hpp"
#include "device/protocols/testing/frame_builder.hpp"
#include "device/protocols/testing/null_logger.hpp"

namespace {

using namespace quenza;
using Clock = std::chrono::steady_clock;

// A multiple of 256, so the one-byte counter runs on without a gap when the frames are reused:
// frame 4095 has counter 255, and frame 0 follows with 0.
constexpr std::size_t DISTINCT_FRAMES = 4096;
constexpr std::size_t FRAMES_PER_RUN = 3'000'000;
constexpr TimePoint FIRST_ARRIVAL = 1'700'000'000'000'000;

// Built ahead with a fixed seed, so that neither random numbers nor frame building are timed and
// each run decodes the same bytes.
std::vector<Bytes> makeFrames() {
    std::mt19937 random(28);
    std::normal_distribution<float> eeg(0.0f, 20000.0f);
    std::uniform_real_distribution<float> reference(1000.0f, 3000.0f);
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < DISTINCT_FRAMES; ++i) {
        auto builder = testing::FrameBuilder::kr28()
                           .counter(static_cast<std::uint8_t>(i))
                           .ref(reference(random))
                           .drl(reference(random))
                           .featureStatus(1);
        // The builder numbers channels from 1, hence the bounds 1 to 12.
        for (std::size_t n = 1; n <= 12; ++n) {
            builder.channel(n, eeg(random));
        }
        frames.push_back(builder.build());
    }
    return frames;
}

// Each step includes the one before it, so the cost of a row or of the keyed data is the
// difference between two results.
enum class Work { Decode, DecodeRow, DecodeRowKeyed };

// Decodes the frames in turn with a fresh protocol and connection, so no state carries over
// between runs. The sizes of the results go into sink, which gives the work a visible use.
double framesPerSecond(const std::vector<Bytes>& frames, Work work, std::size_t& sink) {
    ProtocolKR28 protocol;
    ConnectionOptions options;  // interpolation on, as by default
    Connection connection("recording", "bench", "KR28", options, std::thread(), "");
    const auto start = Clock::now();
    for (std::size_t i = 0; i < FRAMES_PER_RUN; ++i) {
        std::shared_ptr<Packet> packet;
        // Arrivals are computed 2000 us apart, matching 500 frames a second, and not read from a
        // clock, whose cost would be measured too.
        const TimePoint arrival = FIRST_ARRIVAL + static_cast<TimePoint>(i) * 2000;
        if (!protocol.processPacket(frames[i % DISTINCT_FRAMES], packet, connection, arrival)) {
            std::fprintf(stderr, "frame %zu refused\n", i);
            // A refused frame ends the run with 0, which best can return only if no attempt did
            // better.
            return 0.0;
        }
        // Emptied after each frame, so interpolated packets cannot pile up over the three million
        // frames.
        sink += protocol.getAndClearInterpolatedPackets().size();
        if (work != Work::Decode) {
            sink += packet->toCSV(connection).size();
        }
        if (work == Work::DecodeRowKeyed) {
            sink += packet->toPacketData().size();
        }
    }
    const std::chrono::duration<double> seconds = Clock::now() - start;
    return static_cast<double>(FRAMES_PER_RUN) / seconds.count();
}

// Does the least a renderer could: load each float and turn it into text, with no checks, packet
// or row. The other rates are read against this one.
double floorFramesPerSecond(const std::vector<Bytes>& frames, std::size_t& sink) {
    const auto start = Clock::now();
    char text[32];
    for (std::size_t i = 0; i < FRAMES_PER_RUN; ++i) {
        const Bytes& frame = frames[i % DISTINCT_FRAMES];
        // Offsets 4 to 56 in steps of 4 are the 14 floats of a frame, beginning with Ref.
        for (std::size_t offset = 4; offset < 60; offset += 4) {
            std::uint32_t bits;
            std::memcpy(&bits, frame.data() + offset, sizeof bits);
            // Six significant digits, so 1234.567 becomes 1234.57. The longest results, such as
            // -1.23457e+38, take 12 characters and fit the buffer easily.
            const auto result =
                std::to_chars(text, text + sizeof text, std::bit_cast<float>(bits), std::chars_format::general, 6);
            sink += static_cast<std::size_t>(result.ptr - text);
        }
    }
    const std::chrono::duration<double> seconds = Clock::now() - start;
    return static_cast<double>(FRAMES_PER_RUN) / seconds.count();
}

// Other work on the machine only ever slows a run down, so the best of a few
// runs stands for what one core does.
template <typename Run>
double best(Run run) {
    double fastest = 0.0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        fastest = std::max(fastest, run());
    }
    return fastest;
}

}  // namespace

int main() {
    // Comes before any protocol is used; the null logger keeps log output out of the timings.
    Logger::init(std::make_unique<testing::NullLogger>());
    const std::vector<Bytes> frames = makeFrames();
    std::size_t sink = 0;

    const double floor = best([&] { return floorFramesPerSecond(frames, sink); });
    const double decode = best([&] { return framesPerSecond(frames, Work::Decode, sink); });
    const double decodeRow = best([&] { return framesPerSecond(frames, Work::DecodeRow, sink); });
    const double decodeRowKeyed = best([&] { return framesPerSecond(frames, Work::DecodeRowKeyed, sink); });

    std::printf("KR28 frames per second, one core, best of 3 runs of %zu frames\n", FRAMES_PER_RUN);
    std::printf("  floor (read 14 floats, std::to_chars): %12.0f\n", floor);
    std::printf("  decode:                                %12.0f\n", decode);
    std::printf("  decode + recording row:                %12.0f\n", decodeRow);
    std::printf("  decode + recording row + keyed data:   %12.0f\n", decodeRowKeyed);
    // How many times longer a decoded and rendered frame takes than the floor: 4 million against 2
    // million frames a second gives 2.00.
    std::printf("  floor / (decode + row):                %12.2f\n", floor / decodeRow);
    // Printing the sum makes every counted size matter, so the compiler cannot drop the work that
    // produced it.
    std::printf("(checksum %zu)\n", sink);
    return 0;
}
