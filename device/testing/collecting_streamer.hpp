#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "device/connection/streamer.hpp"

namespace quenza::testing {

// A streamer that keeps every packet it is handed, in order.
// Threads: the connection thread hands packets; the test reads.
class CollectingStreamer final : public Streamer {
public:
    CollectingStreamer() : Streamer("CollectingStreamer", {}) {}
    void handlePacket(const std::shared_ptr<Packet>& packet) override {
        std::lock_guard lock(mutex_);
        packets_.push_back(packet);
    }
    void flush() override {}
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return packets_.size();
    }
    std::vector<std::shared_ptr<Packet>> snapshot() const {
        std::lock_guard lock(mutex_);
        return packets_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Packet>> packets_;
};

}  // namespace quenza::testing
