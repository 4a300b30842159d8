#include "device/protocols/recording_start.hpp"

#include "device/connection/connection.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/packet.hpp"

namespace quenza {

void applyRecordingStart(Packet& packet, Connection& connection, const std::string& status) {
    std::int64_t expected = 0;
    if (status == STATUS_RECORDING &&
        connection.recordingStartTime.compare_exchange_strong(expected, packet.timestamp / 1000 * 1000)) {
        log::info("Recording start time set from first processed packet");
    }
    packet.elapsed = elapsedSinceRecordingStart(packet.timestamp, connection, status);
    packet.decodedWhileRecording = status == STATUS_RECORDING;
}

Duration elapsedSinceRecordingStart(TimePoint timestamp, const Connection& connection, const std::string& status) {
    const std::int64_t start = status == STATUS_RECORDING ? connection.recordingStartTime.load() : 0;
    if (start == 0) {
        return 0;
    }
    return static_cast<Duration>(static_cast<std::uint64_t>(timestamp) - static_cast<std::uint64_t>(start));
}

}  // namespace quenza
