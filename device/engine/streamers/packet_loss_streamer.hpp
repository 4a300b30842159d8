#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/engine/streamer.hpp"

namespace quenza {

class Connection;

// Counts the KR28 packets received against their cumulative counters: per
// attachment ("lslCumulativeCounter", reported when the streamer is destroyed)
// and per recording ("csvCumulativeCounter", reported and cleared at flush).
// Counting starts at the first packet accepted, so frames decoded before the
// connection was "connected" (or before the recording) are not taken for lost.
// Threads: the connection thread and the Bluetooth Low Energy queue add
// packets, the recording-stop and detach commands flush and destroy; `mutex`
// makes each update and each summary with its reset one step.
class PacketLossStreamer final : public Streamer {
public:
    explicit PacketLossStreamer(Connection& connection);
    ~PacketLossStreamer() override;

    void handlePacket(const std::shared_ptr<Packet>& packet) override;
    void flush() override;

private:
    // One counter's run: the first and last value seen and how many arrived.
    struct Sequence {
        std::atomic<std::uint32_t> first{0};
        std::atomic<std::uint32_t> last{0};
        std::atomic<std::uint32_t> received{0};
        void count(std::uint32_t value);
        void clear();
    };

    void logSummary(const Sequence& sequence, const std::string& label, const std::string& intro) const;

    Sequence lsl;
    Sequence csv;
    Connection& connection;
    std::mutex mutex;
    const bool trackAttachment;
    const bool trackRecording;
};

}  // namespace quenza
