#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/connection/command_gate.hpp"
#include "device/connection/connection_options.hpp"
#include "device/connection/timestamped_packet.hpp"

namespace quenza {

class Listener;
class Streamer;

// Connection status texts; every test of the status compares the whole text.
inline constexpr std::string_view STATUS_CONNECTING = "connecting";
inline constexpr std::string_view STATUS_CONNECTED = "connected";
inline constexpr std::string_view STATUS_RECORDING = "recording";
inline constexpr std::string_view STATUS_STOPPED = "stopped";
inline constexpr std::string_view STATUS_DISCONNECTED = "disconnected";
inline constexpr std::string_view STATUS_FAILED = "failed";

using StreamerList = std::vector<std::shared_ptr<Streamer>>;

// The shared state of one attached headset.
// Threads: device API operations (attach, detach, recording), the connection
// thread, the transport callbacks and the characteristic entry points.
// `stateMutex` guards status and listener, `streamersMutex` the streamer
// list, `rawDataMutex` the byte queue; all three are innermost locks. The
// set-up gate's lock is held while the set-up writes a command (which takes
// the transport's lock), so it is never taken under `rawDataMutex`.
// deviceId, deviceName and options are set at construction and read freely.
class Connection {
public:
    Connection(std::string status, std::string deviceId, std::string deviceName, ConnectionOptions options,
               std::thread thread, std::string firmwareVersion);
    // Fresh locks and no listener in the new record; used once, when the record
    // goes into the registry, before any thread touches it.
    Connection(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection& operator=(Connection&&) = delete;
    // A thread still running is stopped and joined, so that process exit never
    // meets a joinable thread.
    ~Connection();

    std::string getStatus() const;
    void setStatus(std::string newStatus);
    // Sets the status unless it is one of `keep`, in one step under
    // `stateMutex`; true when it was set.
    bool setStatusUnless(std::initializer_list<std::string_view> keep, std::string newStatus);
    std::shared_ptr<Listener> getListener() const;
    void setListener(std::shared_ptr<Listener> newListener);

    void addStreamer(std::shared_ptr<Streamer> streamer);
    // A copy to walk without holding the lock.
    StreamerList streamersSnapshot() const;
    // The list as it is now, shared: it never changes once published, so the
    // read loop walks it for every packet without copying it.
    std::shared_ptr<const StreamerList> currentStreamers() const;
    // Runs `edit` on a copy of the list under `streamersMutex` and publishes
    // the copy; readers holding the old list keep it unchanged.
    // Takes the streamers of that name out of the list and returns them, so
    // the caller releases them with no lock held; `remaining` gets the count
    // left in the list.
    StreamerList removeStreamersNamed(const std::string& name, std::size_t* remaining = nullptr);
    template <typename Edit>
    void editStreamers(Edit&& edit) {
        std::lock_guard lock(streamersMutex);
        auto next = std::make_shared<StreamerList>(*streamers);
        edit(*next);
        streamers = std::move(next);
    }

    // Queues one block and wakes the reader; nothing once the queue is closed.
    void pushRawData(TimestampedPacket packet);
    // The link is gone: the read loop, when one runs (and is not the caller),
    // first hands every block queued before to the streamers and ends its
    // burst, waiting at most `limit`; then the queue closes and what is left
    // in it goes. From then on no block reaches the streamers, so nothing
    // arrives after the loss is told.
    void closeRawData(std::chrono::milliseconds limit);
    // Sets the stop flag and wakes every waiter under `rawDataMutex`, so a
    // reader between its test of the flag and its wait cannot miss it.
    // Closes the set-up gate first, outside `rawDataMutex`.
    void requestStop();
    // A detach has begun: the set-up sends and opens nothing more. The read
    // loop goes on until requestStop.
    void beginDetach() { setUpGate.close(); }
    bool setUpCancelled() const { return setUpGate.isClosed() || stopFlag; }

    void resetRecordingStartTime() { recordingStartTime = 0; }

    std::string status;
    const std::string deviceId;
    const std::string deviceName;
    std::string firmwareVersion;
    const ConnectionOptions options;
    std::thread connectionThread;
    std::atomic<bool> stopFlag{false};
    // The set-up's commands pass through it until a detach or a stop closes it.
    CommandGate setUpGate;
    // Replaced by editStreamers, never changed in place.
    std::shared_ptr<const StreamerList> streamers;
    std::shared_ptr<Listener> listener;
    std::queue<TimestampedPacket> rawDataQueue;
    std::mutex rawDataMutex;
    std::condition_variable rawDataCondition;
    // Under `rawDataMutex`, the read loop's side of the queue: it runs (on
    // `readingThread`), it has a block or a burst in hand (it notifies
    // `rawDataHandled` when it puts them down); the queue was closed.
    bool reading = false;
    bool rawDataBlockInHand = false;
    bool rawDataClosed = false;
    std::thread::id readingThread;
    std::condition_variable rawDataHandled;
    // Microseconds since the epoch, 0 = not set. Reset before the status
    // becomes "recording" and set by the decoder only after it read
    // "recording", so the status lock orders the two. Atomic because a frame
    // decoded with a "recording" read just before a stop may still touch it
    // while the next start resets it.
    std::atomic<std::int64_t> recordingStartTime{0};
    // Set by the stop once the packets decoded while recording have had their
    // time to arrive: from then on a late one is no row of the recording (nor
    // counted in its loss summary). Cleared before the next "recording".
    std::atomic<bool> recordingClosed{false};
    mutable std::mutex stateMutex;
    mutable std::mutex streamersMutex;
};

}  // namespace quenza
