#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/engine/streamers/subscribers_streamer.hpp"

namespace quenza {

using BatchRenderer = std::function<std::string(const PacketBatch&)>;
using BatchTextSink = std::function<void(const std::string&)>;

// Renders batches into text on threads of its own and hands the texts to
// `emit` one at a time, in the order the batches were pushed, so that the
// connection thread only queues them. Two threads render, since the text of
// an unpaced stream takes more than one core to write.
// At most `maxWaitingBatches` wait: a producer that finds them all taken
// waits for the first to go, which keeps memory bounded and loses no batch
// when rendering falls behind (only an unpaced stream gets there; at a
// headset's rate about three batches a second go).
// The destructor renders and emits what waits, then joins the threads.
class BatchEmitter {
public:
    static constexpr std::size_t renderThreads = 2;
    static constexpr std::size_t maxWaitingBatches = 4;

    BatchEmitter(BatchRenderer render, BatchTextSink emit);
    ~BatchEmitter();
    BatchEmitter(const BatchEmitter&) = delete;
    BatchEmitter& operator=(const BatchEmitter&) = delete;

    void push(PacketBatch batch);

private:
    void run();

    BatchRenderer render;
    BatchTextSink emit;
    std::mutex mutex;
    std::condition_variable changed;
    // Batches with their place in the order of pushes.
    std::deque<std::pair<std::uint64_t, PacketBatch>> waiting;
    std::uint64_t nextPushed = 0;
    std::uint64_t nextEmitted = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
};

}  // namespace quenza
