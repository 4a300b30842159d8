// The listener's read side: the read loop, the bytes split into command replies and packets, packets to streamers.
#include <exception>
#include <thread>

#include "device/connection/connection.hpp"
#include "device/engine/event_bus.hpp"
#include "device/base/headset_commands.hpp"
#include "device/engine/listener.hpp"
#include "device/connection/streamer.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {
namespace {

// Copies the bytes and leaves `pending` as it was. `count` must not exceed pending.size(), since
// the end iterator is not checked; both callers compare the sizes first.
Bytes front(const std::deque<std::uint8_t>& pending, std::size_t count) {
    return Bytes(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
}

void dropFront(std::deque<std::uint8_t>& pending, std::size_t count) {
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
}

// Calls `call` on each streamer of the list as it is now; a streamer that
// throws is logged and the others still get their call.
template <typename Call>
void forEachStreamer(const Connection& connection, const char* what, Call call) {
    // The list is held for the whole walk, so a streamer removed from the connection meanwhile
    // still gets this call and outlives it.
    const auto streamers = connection.currentStreamers();
    for (const auto& streamer : *streamers) {
        try {
            call(*streamer);
        } catch (const std::exception& error) {
            log::info(std::string("Exception in streamer->") + what + ": " + error.what());
        } catch (...) {
            log::info(std::string("Unknown exception in streamer->") + what);
        }
    }
}

}  // namespace

void Listener::handleIncomingRawData(Connection& connection, const std::uint8_t* bytes, int length) {
    if (length <= 0 || bytes == nullptr) {
        return;
    }
    // Stamped on arrival, not when the read loop gets to the block, so time spent in the queue
    // does not shift it. Frames completed by this block carry its stamp.
    connection.pushRawData(TimestampedPacket{now(), Bytes(bytes, bytes + length)});
}

void Listener::readLoop(Connection& connection) {
    // Bytes of an unfinished frame or reply stay here from one block to the next, and are gone
    // when the loop ends.
    std::deque<std::uint8_t> pending;
    // The loop runs from here until after its last burst ended: a lost link's
    // wait for the queue (Connection::closeRawData) ends with it.
    struct Reading {
        Connection& connection;
        explicit Reading(Connection& reader) : connection(reader) {
            std::lock_guard lock(connection.rawDataMutex);
            connection.reading = true;
            connection.readingThread = std::this_thread::get_id();
        }
        ~Reading() {
            {
                std::lock_guard lock(connection.rawDataMutex);
                connection.reading = false;
                connection.rawDataBlockInHand = false;
            }
            // Notified outside the lock's scope, so a woken waiter does not have to wait for this
            // thread to let the mutex go.
            connection.rawDataHandled.notify_all();
        }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
    } reading{connection};
    // The burst that is open: ended (every streamer told) once the queue is
    // found empty, and on any way out of the loop, a stop or an exception.
    struct Burst {
        Connection& connection;
        bool open = false;
        void end() {
            if (open) {
                // Cleared before the streamers are told, so the destructor cannot end the same
                // burst a second time.
                open = false;
                endBurstOfStreamers(connection);
            }
        }
        ~Burst() { end(); }
    } burst{connection};
    // Declared last and so destroyed first: the mutex is free again when ~Burst tells the
    // streamers and when ~Reading locks it. Declared before `reading`, it would leave this thread
    // locking a mutex it still holds.
    std::unique_lock lock(connection.rawDataMutex);
    while (!connection.stopFlag) {
        if (burst.open && connection.rawDataQueue.empty()) {
            // The streamers are told without the queue's lock: a transport
            // delivering meanwhile is not held up, and a block it queues
            // begins the next burst.
            lock.unlock();
            burst.end();
            lock.lock();
            // The stop flag and the queue may both have changed while the lock was off, so the
            // loop tests them again before it waits.
            continue;
        }
        // An open burst has been ended by now, so whoever waits on rawDataHandled hears of the
        // empty queue after the streamers got the packets and their endBurst.
        if (connection.rawDataBlockInHand && connection.rawDataQueue.empty()) {
            connection.rawDataBlockInHand = false;
            connection.rawDataHandled.notify_all();
        }
        connection.rawDataCondition.wait(
            lock, [&] { return !connection.rawDataQueue.empty() || connection.stopFlag.load(); });
        // A stop wins over blocks still in the queue; they are left unread.
        if (connection.stopFlag) {
            break;
        }
        TimestampedPacket block = std::move(connection.rawDataQueue.front());
        connection.rawDataQueue.pop();
        // Set under the same lock as the pop, so nobody holding the mutex can see an empty queue
        // and no block in hand while this block is still unread.
        connection.rawDataBlockInHand = true;
        lock.unlock();
        // Set before the parsing, so that an exception thrown there still ends the burst on the
        // way out.
        burst.open = true;
        if (!block.bytes.empty()) {
            processReadBytes(block, pending, connection);
        }
        lock.lock();
    }
}

bool Listener::isCommandResponse(const std::deque<std::uint8_t>& pending) const {
    return protocol->isCommandResponse(pending);
}

void Listener::processReadBytes(const TimestampedPacket& block, std::deque<std::uint8_t>& pending,
                                Connection& connection) {
    // A 63-byte frame that arrives as 20, 20 and 23 bytes returns twice below, with 20 and then 40
    // bytes pending, and is framed on the third call.
    pending.insert(pending.end(), block.bytes.begin(), block.bytes.end());
    const bool metrics = connection.options.sessionType == SessionType::Metrics;
    const std::size_t headerLength = protocol->getCommandHeaderLength();
    const std::size_t frameSize = protocol->getNonDataPacketCount() + protocol->getDataPacketCount();
    Bytes frame;
    frame.reserve(frameSize);

    while (!pending.empty()) {
        if (metrics) {
            // Tried ahead of the reply check, so bytes that both tests would accept go to the
            // quality record. Without a packet the same bytes go on to the checks below.
            if (const FramedPacket quality = protocol->sensorQualityPacket(pending, block.receivedAt); quality.packet) {
                handleBurstPacketWithStreamers(quality.packet, connection);
                dropFront(pending, quality.size);
                continue;
            }
        }

        if (pending.size() >= headerLength && isCommandResponse(pending)) {
            log::trace("Found command response, buffer size: " + std::to_string(pending.size()));
            const Bytes header = front(pending, headerLength);
            log::trace("Command header received (" + std::to_string(header.size()) + " bytes)");
            const std::int32_t size = protocol->getCommandPacketSize(header);
            log::trace("getCommandPacketSize() returned: " + std::to_string(size));
            if (size > 0 && pending.size() >= static_cast<std::size_t>(size)) {
                log::trace("Processing command response of size " + std::to_string(size));
                const Bytes reply = front(pending, static_cast<std::size_t>(size));
                log::trace("Processing command response (" + std::to_string(reply.size()) + " bytes)");
                log::debug("COMMAND packet processed.");
                // A throwing subscriber must not get past this point: the reply still has to be
                // dropped below, and the exception would otherwise end the read loop.
                try {
                    // Tagged with its connection so only that connection's handler acts on it.
                    EventBus::getInstance().publish(COMMAND_RESPONSE_EVENT, reply, &connection);
                } catch (...) {
                    log::debug("Exception during COMMAND_RESPONSE event");
                }
                dropFront(pending, static_cast<std::size_t>(size));
                log::trace("After removing command response, buffer size: " + std::to_string(pending.size()));
                continue;
            }
            if (size == -1) {
                log::trace("Unrecognized command response; discarding first byte");
                dropFront(pending, 1);
                continue;
            }
            // There is no return here: an incomplete reply goes on to the frame checks, and while
            // fewer than frameSize bytes are pending those wait for the next block.
            log::trace("Command response size mismatch. Expected: " + std::to_string(size) +
                       ", Have: " + std::to_string(pending.size()));
        }

        if (pending.size() < frameSize) {
            log::trace("Buffer too small for data packet. Need " + std::to_string(frameSize) + ", have " +
                       std::to_string(pending.size()));
            return;
        }
        if (pending.front() != protocol->getDataSyncByte()) {
            log::trace("Buffer doesn't start with data sync byte, discarding 1 byte");
            dropFront(pending, 1);
            continue;
        }
        // One buffer for every frame of the block: no allocation per frame.
        frame.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frameSize));
        std::shared_ptr<Packet> packet;
        if (protocol->processPacket(frame, packet, connection, block.receivedAt)) {
            // Interpolated packets go out ahead of the packet whose frame produced them, and
            // taking them clears them, so the next frame does not send them again.
            for (const auto& filled : protocol->getAndClearInterpolatedPackets()) {
                handleBurstPacketWithStreamers(filled, connection);
            }
            handleBurstPacketWithStreamers(packet, connection);
            dropFront(pending, frameSize);
        } else {
            log::trace("Failed to process data packet; discarding sync byte");
            // One byte goes, not the whole frame: the sync byte may have been a chance value, and
            // the real frame may begin among the bytes behind it.
            dropFront(pending, 1);
        }
    }
}

void Listener::handlePacketWithStreamers(const std::shared_ptr<Packet>& packet, Connection& connection) {
    forEachStreamer(connection, "handlePacket", [&](Streamer& streamer) { streamer.handlePacket(packet); });
}

void Listener::handleBurstPacketWithStreamers(const std::shared_ptr<Packet>& packet, Connection& connection) {
    // The read loop uses this call for its packets and pairs it with endBurstOfStreamers; a
    // streamer may therefore keep packets back until the burst ends.
    forEachStreamer(connection, "handlePacket", [&](Streamer& streamer) { streamer.handleBurstPacket(packet); });
}

void Listener::endBurstOfStreamers(Connection& connection) {
    forEachStreamer(connection, "endBurst", [](Streamer& streamer) { streamer.endBurst(); });
}

}  // namespace quenza
