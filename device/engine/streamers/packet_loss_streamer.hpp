#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/connection/streamer.hpp"

namespace quenza {

class Connection;

inline constexpr const char* PACKET_LOSS_STREAMER_NAME = "PacketLossStreamer";

// Counts the KR28 packets received against their cumulative counters: per
// attachment ("lslCumulativeCounter", reported when the streamer is destroyed)
// and per recording ("csvCumulativeCounter", reported and cleared at flush).
// Counting starts at the first packet accepted, so frames decoded before the
// connection was "connected" (or before the recording) are not taken for lost;
// KR28 contact-level packets carry no counters of their own and are skipped.
// Threads: the connection thread and the Bluetooth Low Energy queue add
// packets, the recording-stop and detach commands flush and destroy; `mutex`
// makes each update and each summary with its reset one step (the summary's
// notification is sent after it is released).
class PacketLossStreamer final : public Streamer {
public:
    explicit PacketLossStreamer(Connection& connection);
    ~PacketLossStreamer() override;

    void handlePacket(const std::shared_ptr<Packet>& packet) override;
    void flush() override;

private:
    // Logs the intro and the counts; the summary text, or "" when nothing arrived.
    static std::string summaryText(std::uint32_t first, std::uint32_t last, std::uint32_t received,
                                   const std::string& label, const std::string& intro);
    static void publishSummary(const std::string& text, const std::string& label);

    std::atomic<std::uint32_t> lastLslCounter{0};
    std::atomic<std::uint32_t> lslReceived{0};
    std::atomic<std::uint32_t> lastCsvCounter{0};
    std::atomic<std::uint32_t> csvReceived{0};
    // The counter values of the first packets counted.
    std::atomic<std::uint32_t> firstLslCounter{0};
    std::atomic<std::uint32_t> firstCsvCounter{0};
    Connection& connection;
    std::mutex mutex;
    const bool trackAttachment;
    const bool trackRecording;
};

}  // namespace quenza
