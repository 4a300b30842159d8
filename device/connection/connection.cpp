/*
 * Keeps one headset's status, listener, streamers and queued raw bytes consistent between threads.
 * Streamer edits build a new list and swap the pointer, so a reader can walk the old one unlocked.
 * Raw blocks enter through pushRawData until closeRawData has given the reader time to drain them
 * and shuts the queue. The destructor calls requestStop before it joins, since the thread may be
 * waiting for bytes.
 */
#include "device/connection/connection.hpp"

#include <utility>

#include "device/connection/streamer.hpp"

namespace quenza {

Connection::Connection(std::string status, std::string deviceId, std::string deviceName, ConnectionOptions options,
                       std::thread thread, std::string firmwareVersion)
    : status(std::move(status)),
      deviceId(std::move(deviceId)),
      deviceName(std::move(deviceName)),
      firmwareVersion(std::move(firmwareVersion)),
      options(std::move(options)),
      connectionThread(std::move(thread)),
      streamers(std::make_shared<StreamerList>()) {}

// The source is left without a joinable thread, so its destructor returns at once, and with a null
// streamer list, which editStreamers would dereference. The set-up gate, `rawDataClosed` and
// `reading` are not carried over: they start afresh even when `stopFlag` is copied as true.
Connection::Connection(Connection&& other) noexcept
    : status(std::move(other.status)),
      deviceId(other.deviceId),
      deviceName(other.deviceName),
      firmwareVersion(std::move(other.firmwareVersion)),
      options(other.options),
      connectionThread(std::move(other.connectionThread)),
      stopFlag(other.stopFlag.load()),
      streamers(std::move(other.streamers)),
      rawDataQueue(std::move(other.rawDataQueue)),
      recordingStartTime(other.recordingStartTime.load()),
      recordingClosed(other.recordingClosed.load()) {}

Connection::~Connection() {
    if (!connectionThread.joinable()) {
        return;
    }
    requestStop();
    // A thread that joins itself gets an exception, which would terminate the process from a
    // destructor, so destruction on the connection thread detaches instead.
    if (connectionThread.get_id() == std::this_thread::get_id()) {
        connectionThread.detach();
    } else {
        connectionThread.join();
    }
}

std::string Connection::getStatus() const {
    std::lock_guard lock(stateMutex);
    return status;
}

void Connection::setStatus(std::string newStatus) {
    std::lock_guard lock(stateMutex);
    status = std::move(newStatus);
}

bool Connection::setStatusUnless(std::initializer_list<std::string_view> keep, std::string newStatus) {
    std::lock_guard lock(stateMutex);
    for (const std::string_view kept : keep) {
        if (status == kept) {
            return false;
        }
    }
    status = std::move(newStatus);
    return true;
}

std::shared_ptr<Listener> Connection::getListener() const {
    std::lock_guard lock(stateMutex);
    return listener;
}

void Connection::setListener(std::shared_ptr<Listener> newListener) {
    std::lock_guard lock(stateMutex);
    listener = std::move(newListener);
}

void Connection::addStreamer(std::shared_ptr<Streamer> streamer) {
    editStreamers([&](StreamerList& list) { list.push_back(std::move(streamer)); });
}

StreamerList Connection::streamersSnapshot() const {
    std::lock_guard lock(streamersMutex);
    return *streamers;
}

StreamerList Connection::removeStreamersNamed(const std::string& name, std::size_t* remaining) {
    StreamerList removed;
    editStreamers([&](StreamerList& list) {
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->name == name) {
                // `removed` keeps a reference, so dropping the old list inside editStreamers
                // cannot destroy a streamer under the lock. With names a, b, a, removing a returns
                // two and sets `remaining` to 1.
                removed.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        if (remaining != nullptr) {
            *remaining = list.size();
        }
    });
    return removed;
}

std::shared_ptr<const StreamerList> Connection::currentStreamers() const {
    std::lock_guard lock(streamersMutex);
    return streamers;
}

void Connection::pushRawData(TimestampedPacket packet) {
    {
        std::lock_guard lock(rawDataMutex);
        if (rawDataClosed) {
            return;
        }
        rawDataQueue.push(std::move(packet));
    }
    rawDataCondition.notify_one();
}

void Connection::closeRawData(std::chrono::milliseconds limit) {
    std::unique_lock lock(rawDataMutex);
    // The reader itself skips the wait, as it would be waiting for its own progress. Waiting
    // releases the mutex, so blocks can still be queued and taken meanwhile.
    if (reading && readingThread != std::this_thread::get_id()) {
        // Bounded: a streamer that never returns must not keep the loss untold.
        rawDataHandled.wait_for(lock, limit, [this] {
            return !reading || stopFlag || (rawDataQueue.empty() && !rawDataBlockInHand);
        });
    }
    // The mutex is held again here, so no block slips in between the last check and the closing.
    rawDataClosed = true;
    rawDataQueue = {};
}

void Connection::requestStop() {
    // This can block until a set-up write in progress returns.
    setUpGate.close();
    std::lock_guard lock(rawDataMutex);
    stopFlag = true;
    rawDataCondition.notify_all();
}

}  // namespace quenza
