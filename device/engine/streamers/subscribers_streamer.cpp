/*
 * Gathers packets under a lock and hands them to a callback in batches. A packet passes through
 * handlePacket, which stores it and decides whether the batch is due; flush sends whatever is left
 * without waiting. Both take the batch out while holding the lock and call sendBatch after
 * releasing it, so a slow callback does not block threads that add packets. sendBatch drops null
 * entries and keeps exceptions from reaching the caller.
 */
#include "device/engine/streamers/subscribers_streamer.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "device/connection/connection.hpp"
#include "device/engine/streamers/live_statuses.hpp"
#include "device/logging/log.hpp"

namespace quenza {

namespace {

// A batch goes out when more than this has passed since the last one: 300 ms
// or more.
constexpr std::chrono::nanoseconds SEND_INTERVAL_FLOOR{299'999'999};

}  // namespace

SubscribersStreamer::SubscribersStreamer(BatchCallback callback, Connection& connection, SteadyClock clock)
    : Streamer(SUBSCRIBERS_STREAMER_NAME, LIVE_STREAMER_STATUSES),
      clock(clock ? std::move(clock) : SteadyClock([] { return std::chrono::steady_clock::now(); })),
      callback(std::move(callback)),
      connection(connection) {
    // `this->` picks the member, because the parameter of the same name may be empty or moved
    // from. The first interval therefore runs from construction, not from the first packet.
    lastSendTime = this->clock();
}

BatchCallback SubscribersStreamer::createSendPacketsFunction(BatchCallback callback) {
    return [callback = std::move(callback)](PacketBatch& packets) {
        if (!callback) {
            log::info("No callback defined for streamer in sendPacketsToSubscribers function");
            return;
        }
        callback(packets);
    };
}

void SubscribersStreamer::handlePacket(const std::shared_ptr<Packet>& packet) {
    // A packet arriving in a status that is not accepted is dropped, not kept for later.
    if (!accepts(connection.getStatus())) {
        return;
    }
    PacketBatch ready;
    {
        std::lock_guard lock(mutex);
        batch.push_back(packet);
        // One reading serves both the comparison and the new lastSendTime, so no time is lost
        // between two batches.
        const auto readAt = clock();
        if (batch.size() >= maxBatchSize) {
            log::trace("Forcing packet batch send due to size limit (" + std::to_string(batch.size()) + " packets)");
        } else if (readAt - lastSendTime <= SEND_INTERVAL_FLOOR) {
            return;
        }
        ready = std::exchange(batch, {});
        lastSendTime = readAt;
    }
    sendBatch(std::move(ready));
}

void SubscribersStreamer::flush() {
    PacketBatch ready;
    {
        std::lock_guard lock(mutex);
        // With a status that is not accepted the waiting packets stay in `batch`.
        if (!accepts(connection.getStatus()) || batch.empty()) {
            return;
        }
        log::info("Sending remaining " + std::to_string(batch.size()) + " packets during flush");
        ready = std::exchange(batch, {});
    }
    sendBatch(std::move(ready));
}

void SubscribersStreamer::sendBatch(PacketBatch packets) {
    try {
        // The status is checked again because it can change after the lock is released. The
        // packets have already left `batch`, so returning here discards them.
        if (!accepts(connection.getStatus()) || packets.empty()) {
            return;
        }
        log::trace("SubscribersStreamer sending batch of " + std::to_string(packets.size()) + " packets");
        const auto before = packets.size();
        // Nulls are removed only now, so they count towards maxBatchSize while waiting.
        std::erase(packets, nullptr);
        if (const auto removed = before - packets.size(); removed > 0) {
            log::info("WARNING: Batch contained " + std::to_string(removed) + " null packets (removed before send)");
        }
        if (packets.empty()) {
            log::info("No valid packets to send after filtering");
            return;
        }
        callback(packets);
    } catch (const std::exception& error) {
        log::info(std::string("Exception in streamer::sendBatch: ") + error.what());
    } catch (...) {
        log::info("Unknown exception in streamer::sendBatch");
    }
}

}  // namespace quenza
