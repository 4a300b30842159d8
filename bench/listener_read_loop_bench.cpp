// Prints how many KR28 frames per second the connection's read loop takes
// from queued byte blocks to the streamers, against decoding the same frames
// directly, and the difference per frame.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "device/connection/connection.hpp"
#include "device/engine/listener.hpp"
#include "device/connection/streamer.hpp"
#include "device/logging/console_logger.hpp"
#include "device/logging/logger.hpp"
#include "device/protocols/packet.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_names.hpp"

namespace {

using namespace quenza;

// Counts packets and drops them. Relaxed order is enough, because the main thread reads only the
// number and no other data depends on it.
class CountingStreamer final : public Streamer {
public:
    CountingStreamer() : Streamer("CountingStreamer", {}) {}
    void handlePacket(const std::shared_ptr<Packet>&) override { count.fetch_add(1, std::memory_order_relaxed); }
    void flush() override {}
    std::atomic<long> count{0};
};

// A transport that is always open, already streaming, and never answers.
class QuietTransport final : public Listener {
public:
    using Listener::Listener;
    // Stops the work while this class's overrides still exist; after this destructor a virtual
    // call would reach the base class.
    ~QuietTransport() override { stopBackgroundWork(); }
    bool isStreamingRawData() override { return true; }
    bool closeAllTransportChannels() override { return true; }
    bool openDataChannel(const std::string&, Connection&, DataCallback) override { return true; }
    CommandReply sendCommand(const Bytes&) override { return {false, {}}; }
    bool openCommandChannel(Connection&) override { return true; }
};

// Frames with a running counter and a valid checksum.
Bytes kr28Frames(int count) {
    // Each frame is 63 bytes: a three-byte start, the counter in byte 3, data in bytes 4 to 51,
    // zeros up to byte 60 and the checksum in the last two.
    Bytes stream;
    stream.reserve(static_cast<std::size_t>(count) * 63);
    for (int i = 0; i < count; ++i) {
        Bytes frame(63, 0);
        frame[0] = 0xAA;
        frame[1] = 0xEF;
        frame[2] = 60;
        frame[3] = static_cast<std::uint8_t>(i);
        for (std::size_t b = 4; b < 52; ++b) {
            // The mask keeps data bytes within 0 to 127: frame 10 has 70 + 260 = 330 in byte 20,
            // stored as 74.
            frame[b] = static_cast<std::uint8_t>((i * 7 + b * 13) & 0x7F);
        }
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b <= 60; ++b) {
            sum += frame[b];
        }
        // Low byte first: a sum of 1000 is stored as 0xE8, 0x03.
        frame[61] = static_cast<std::uint8_t>(sum);
        frame[62] = static_cast<std::uint8_t>(sum >> 8);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 500000;
    const std::size_t blockFrames = 8;  // a typical serial-port delivery
    // Environment changes come first, before any thread exists that could read the environment at
    // the same time.
    setenv("QUENZA_FIRMWARE_MANIFEST_BASE", "http://127.0.0.1:9", 1);
    setenv("TZ", "UTC", 1);
    Logger::init(std::make_unique<ConsoleLogger>());
    // Throws away whatever is printed to stdout during the run, which is why the results go to
    // stderr.
    std::freopen("/dev/null", "w", stdout);
    const Bytes stream = kr28Frames(frames);

    // Plain decoding of the same frames, for comparison.
    double decodeSeconds = 0;
    {
        Connection connection("connected", "bench", "KR28", {}, std::thread{}, "");
        const auto protocol = makeProtocol(PROTOCOL_KR28);
        const auto start = std::chrono::steady_clock::now();
        long decoded = 0;
        Bytes frame(63);
        for (int i = 0; i < frames; ++i) {
            std::copy(stream.begin() + i * 63, stream.begin() + (i + 1) * 63, frame.begin());
            std::shared_ptr<Packet> packet;
            decoded += protocol->processPacket(frame, packet, connection, now()) ? 1 : 0;
        }
        decodeSeconds = seconds(std::chrono::steady_clock::now() - start);
        // A refused frame would spoil the comparison, and the wait for the streamer's count below
        // could then never finish.
        if (decoded != frames) {
            std::fprintf(stderr, "decoded %ld of %d\n", decoded, frames);
            return 1;
        }
    }

    // The same frames through the read loop: queued blocks, framing, streamers.
    ConnectionOptions options;
    Connection connection("connecting", "bench", "KR28", options, std::thread{}, "");
    auto streamer = std::make_shared<CountingStreamer>();
    connection.addStreamer(streamer);
    auto listener = std::make_shared<QuietTransport>(makeProtocol(PROTOCOL_KR28));
    // Everything is queued before the read loop starts, so the producer's cost stays out of the
    // timing. A block is 8 * 63 = 504 bytes; ten frames would give one of 504 and a last one of
    // 126.
    for (std::size_t at = 0; at < stream.size(); at += blockFrames * 63) {
        const std::size_t end = std::min(stream.size(), at + blockFrames * 63);
        Listener::handleIncomingRawData(connection, stream.data() + at, static_cast<int>(end - at));
    }
    std::thread thread([&] { listener->init(connection, 0); });
    while (connection.getStatus() == "connecting") {
        std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    while (streamer->count.load() < frames) {
        std::this_thread::yield();
    }
    const double loopSeconds = seconds(std::chrono::steady_clock::now() - start);
    // The stop has to be requested before the join, as init holds the thread until it ends, and
    // the thread must be joined while the connection and listener it uses still exist.
    connection.requestStop();
    thread.join();

    // With 500000 frames, 0.5 s in the loop and 0.4 s of decoding give 200 ns per frame.
    std::fprintf(stderr,
                 "KR28 read loop: %.0f frames/s (%d frames in blocks of %zu); direct decoding: %.0f frames/s; "
                 "read-loop cost over decoding: %.0f ns per frame\n",
                 frames / loopSeconds, frames, blockFrames, frames / decodeSeconds,
                 (loopSeconds - decodeSeconds) / frames * 1e9);
    return 0;
}
