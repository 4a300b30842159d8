/*
 * Renders pushed batches on worker threads and emits their texts in push order. push numbers each
 * batch, and run renders it without the lock, then waits until nextEmitted reaches that number.
 * One condition variable serves the waits for room, for work and for the turn, so each change
 * wakes all waiters.
 */
#include "device/engine/streamers/batch_emitter.hpp"

#include <exception>
#include <optional>

#include "device/logging/log.hpp"

namespace quenza {

namespace {

// Runs `step`; a failure is logged as a failed batch send, and the batch dropped.
template <typename Step>
bool logFailure(Step&& step) {
    // An exception that left a worker thread would end the process, so none may pass this point.
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        log::info(std::string("Exception in streamer::sendBatch: ") + error.what());
    } catch (...) {
        log::info("Unknown exception in streamer::sendBatch");
    }
    return false;
}

}  // namespace

BatchEmitter::BatchEmitter(BatchRenderer render, BatchTextSink emit)
    : render(std::move(render)), emit(std::move(emit)) {
    for (std::size_t i = 0; i < renderThreads; ++i) {
        workers.emplace_back([this] { run(); });
    }
}

BatchEmitter::~BatchEmitter() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    for (auto& worker : workers) {
        worker.join();
    }
}

void BatchEmitter::push(PacketBatch batch) {
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return waiting.size() < maxWaitingBatches; });
        waiting.emplace_back(nextPushed++, std::move(batch));
    }
    changed.notify_all();
}

void BatchEmitter::run() {
    for (;;) {
        std::uint64_t place = 0;
        PacketBatch batch;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return !waiting.empty() || stopping; });
            // Stopping counts only once the queue is empty, so waiting batches are still written.
            if (waiting.empty()) {
                return;
            }
            place = waiting.front().first;
            batch = std::move(waiting.front().second);
            waiting.pop_front();
        }
        changed.notify_all();

        std::optional<std::string> text;
        logFailure([&] { text = render(batch); });
        batch.clear();  // the packets go as soon as their text is written
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return nextEmitted == place; });
        }
        // Only the holder of the turn emits, so texts leave in push order.
        if (text) {
            logFailure([&] { emit(*text); });
        }
        {
            // The turn moves on even when rendering or emitting failed; otherwise every later
            // batch would wait forever.
            std::lock_guard lock(mutex);
            ++nextEmitted;
        }
        changed.notify_all();
    }
}

}  // namespace quenza
