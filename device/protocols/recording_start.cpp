/*
 * Ties packets to the running recording. The first packet that arrives while recording fixes the
 * start on the connection, and elapsed times count from there. The verdict on membership is stored
 * on the packet, so later status changes do not alter it.
 */
#include "device/protocols/recording_start.hpp"

#include "device/connection/connection.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/packet.hpp"
#include "device/protocols/protocol_kr28_p2_data_packet.hpp"

namespace quenza {

void applyRecordingStart(Packet& packet, Connection& connection, const std::string& status) {
    std::int64_t expected = 0;
    // The exchange succeeds only while the start is still 0, so one packet wins even when threads
    // race. A timestamp of 1234567 stores 1234000, and that packet's own elapsed time is then 567,
    // not 0.
    if (status == STATUS_RECORDING &&
        connection.recordingStartTime.compare_exchange_strong(expected, packet.timestamp / 1000 * 1000)) {
        log::info("Recording start time set from first processed packet");
    }
    packet.elapsed = elapsedSinceRecordingStart(packet.timestamp, connection, status);
    packet.decodedWhileRecording = status == STATUS_RECORDING;
}

bool belongsToRecording(Packet& packet, const Connection& connection, const std::string& status) {
    if (!packet.recordingMembership) {
        const bool inTime =
            status == STATUS_RECORDING
                ? packet.decodedWhileRecording != false
                : status == STATUS_STOPPED && packet.decodedWhileRecording == true && !connection.recordingClosed;
        // A metrics session's file has the focus columns only.
        const bool inFile = connection.options.sessionType != SessionType::Metrics ||
                            dynamic_cast<const ProtocolKR28P2DataPacket*>(&packet) != nullptr;
        packet.recordingMembership = inTime && inFile;
    }
    return *packet.recordingMembership;
}

Duration elapsedSinceRecordingStart(TimePoint timestamp, const Connection& connection, const std::string& status) {
    const std::int64_t start = status == STATUS_RECORDING ? connection.recordingStartTime.load() : 0;
    if (start == 0) {
        return 0;
    }
    // Subtracting as unsigned wraps where a signed overflow would be undefined behaviour.
    return static_cast<Duration>(static_cast<std::uint64_t>(timestamp) - static_cast<std::uint64_t>(start));
}

}  // namespace quenza
