#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device/connection/streamer.hpp"

namespace quenza {

inline constexpr const char* SUBSCRIBERS_STREAMER_NAME = "SubscribersStreamer";

class Connection;

using PacketBatch = std::vector<std::shared_ptr<Packet>>;
using BatchCallback = std::function<void(PacketBatch&)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Collects packets into batches for the interface: a batch goes out when a
// packet arrives and 500 are waiting or 300 ms have passed since the last
// send (there is no timer), and at flush.
// Threads: the connection thread and the Bluetooth Low Energy queue add
// packets, the recording-stop command flushes; `mutex` guards `batch` and
// `lastSendTime` only, so the callback runs outside it, possibly on two
// threads at once.
class SubscribersStreamer final : public Streamer {
public:
    static constexpr std::size_t maxBatchSize = 500;

    // `clock` stands in for the steady clock in tests.
    SubscribersStreamer(BatchCallback callback, Connection& connection, SteadyClock clock = {});

    // Calls `callback`, or logs that there is none.
    static BatchCallback createSendPacketsFunction(BatchCallback callback);

    void handlePacket(const std::shared_ptr<Packet>& packet) override;
    void flush() override;

private:
    void sendBatch(PacketBatch packets);

    SteadyClock clock;
    PacketBatch batch;
    std::chrono::steady_clock::time_point lastSendTime;
    std::mutex mutex;
    BatchCallback callback;
    Connection& connection;
};

}  // namespace quenza
