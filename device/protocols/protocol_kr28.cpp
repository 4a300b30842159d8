/*
 * Turns 63-byte EEG frames into packets and recognises command replies and sensor-quality frames
 * among pending bytes. A frame is checked first, then decoded: its values feed the quality window,
 * may be filtered, and the packet is numbered and timed relative to the one before it. Frames must
 * therefore be passed in stream order, because lastPacket is the reference for counters, time and
 * interpolation. Packets made for a gap wait in interpolatedPackets until the caller collects
 * them. The recording counter has its own reference, lastCsvPacket, under a mutex because it can
 * be reset separately.
 */
#include "device/protocols/protocol_kr28.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "device/connection/connection.hpp"
#include "device/base/shell_callbacks.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/frame_bytes.hpp"
#include "device/protocols/kr28_replies.hpp"
#include "device/protocols/pending_bytes.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/recording_start.hpp"

namespace quenza {

namespace {

constexpr std::size_t FRAME_SIZE = 63;
constexpr std::uint8_t SYNC_BYTE = 0xAA;
constexpr std::uint8_t EEG_EVENT_ID = 0xEF;
constexpr std::uint8_t DATA_LENGTH = 60;
constexpr std::size_t REF_OFFSET = 4;
constexpr std::size_t DRL_OFFSET = 8;
constexpr std::size_t CHANNELS_OFFSET = 12;
constexpr std::size_t FEATURE_STATUS_OFFSET = 60;
// Also the number of bytes summed: the checksum fills bytes 61 and 62 and is not part of its own
// sum.
constexpr std::size_t CHECKSUM_OFFSET = 61;
constexpr TimePoint QUALITY_WINDOW = 1'000'000;
// One full turn of the 8-bit counter at 500 frames per second: a shorter
// silence cannot hide a wrap.
constexpr std::chrono::milliseconds COUNTER_TURN{512};

// Frames from one counter to the next, the counter being 8 bits wide.
std::uint32_t counterStep(std::uint8_t from, std::uint8_t to) { return static_cast<std::uint8_t>(to - from); }

struct KR28Reply {
    std::uint8_t code;
    const char* name;
};

constexpr std::array<KR28Reply, 7> REPLIES{{
    {0x14, "BATTERY_LEVEL"},
    {0x60, "ENABLE_EEG"},
    {0x32, "GET_CLOCK"},
    {0x31, "UPDATE_CLOCK"},
    {0x49, "GET_EEG_MODE"},
    {0x79, "GET_CURRENT_STATE"},
    {0x41, "ENABLE_RAW_MODE"},
}};

}  // namespace

ProtocolKR28::ProtocolKR28(Clock clock, GapClock gapClock)
    : clock_(std::move(clock)), gapClock_(std::move(gapClock)) {}

std::string ProtocolKR28::name() const { return PROTOCOL_KR28; }

std::vector<LSLMetadataField> ProtocolKR28::getLSLMetadata() const {
    return {
        {"ref", "bit", "AUX"},
        {"drl", "bit", "AUX"},
        {"lslCumulativeCounter", "unitless", "AUX"},
        {"csvCumulativeCounter", "unitless", "AUX"},
    };
}

bool ProtocolKR28::checkFrame(const Bytes& frame) const {
    const char* failure = nullptr;
    // The size test must come first, since the later ones index into the frame. The byte sum is
    // cut to 16 bits to match the width of the stored field.
    if (frame.size() != FRAME_SIZE) {
        failure = "KR28: Invalid packet size";
    } else if (frame[0] != SYNC_BYTE) {
        failure = "KR28: Invalid sync byte";
    } else if (frame[1] != EEG_EVENT_ID) {
        failure = "KR28: Invalid event id";
    } else if (frame[2] != DATA_LENGTH) {
        failure = "KR28: Invalid data length";
    } else if (static_cast<std::uint16_t>(frame::byteSum(frame.data(), CHECKSUM_OFFSET)) !=
               frame::readU16(frame.data() + CHECKSUM_OFFSET)) {
        failure = "KR28: Checksum mismatch";
    }
    if (failure != nullptr) {
        log::trace(failure);
        return false;
    }
    return true;
}

bool ProtocolKR28::processPacket(const Bytes& frame, std::shared_ptr<Packet>& out, Connection& connection,
                                 TimePoint arrivalTime) const {
    if (!checkFrame(frame)) {
        return false;
    }
    try {
        // Assigned only once decode has returned, so a false result leaves the caller's pointer as
        // it was.
        out = decode(frame, connection, arrivalTime);
        return true;
    } catch (const std::exception&) {
        log::info("Exception parsing packet");
        return false;
    }
}

std::shared_ptr<ProtocolKR28DataPacket> ProtocolKR28::decode(const Bytes& frame, Connection& connection,
                                                             TimePoint arrivalTime) const {
    auto packet = std::make_shared<ProtocolKR28DataPacket>();
    packet->timestamp = arrivalTime;
    packet->eventId = frame[1];
    packet->counter = frame[3];
    packet->ref = frame::readF32(frame.data() + REF_OFFSET);
    packet->drl = frame::readF32(frame.data() + DRL_OFFSET);
    for (std::size_t j = 0; j < KR28_EEG_CHANNELS; ++j) {
        packet->channels[j] = frame::readF32(frame.data() + CHANNELS_OFFSET + 4 * j);
    }

    // Clipping is counted on the values as received, so this must stay ahead of the scaling.
    qualityWindow.countClipping(*packet);
    for (float& channel : packet->channels) {
        channel *= CHANNEL_SCALE;
    }
    updateSignalQuality(*packet, connection);
    if (connection.options.enableDcOffset) {
        // After the quality statistics, which always see unfiltered values.
        packet->applyDCOffsetCorrection(dcFilter);
    }
    packet->featureStatus = frame[FEATURE_STATUS_OFFSET];
    packet->checksum = frame::readU16(frame.data() + CHECKSUM_OFFSET);

    // One status snapshot serves every decision about this frame.
    const std::string status = connection.getStatus();
    const auto decodedAt = gapClock_();
    // The step is taken modulo 256: from 250 to 3 is 9 frames, and a repeated counter gives 0.
    const std::uint32_t steps = lastPacket ? counterStep(lastPacket->counter, packet->counter) : 0;
    if (lastPacket) {
        reportLongGap(decodedAt - lastDecodedAt);
    }
    // Continues past the 8-bit range: after a total of 300 at counter 44, counter 46 gives 302.
    packet->lslCumulativeCounter = lastPacket ? lastPacket->lslCumulativeCounter + steps : 0;
    updateCsvCounter(packet, status);
    if (lastPacket) {
        followLastPacket(*packet, connection, status, steps);
    } else {
        // The first frame never sets the recording start, but a recording
        // started before its handover must still know it came earlier.
        packet->decodedWhileRecording = status == STATUS_RECORDING;
    }
    // Replaced last, because everything above still measures against the previous frame.
    lastPacket = packet;
    lastDecodedAt = decodedAt;
    return packet;
}

void ProtocolKR28::updateSignalQuality(const ProtocolKR28DataPacket& packet, const Connection& connection) const {
    const TimePoint current = clock_();
    // lastPacket is still the previous frame here, so null means this is the first one: it opens
    // the window and emits nothing.
    if (!lastPacket) {
        qualityWindow.reset();
        lastQualityUpdate = current;
        qualityWindow.addValues(packet);
        return;
    }
    qualityWindow.addValues(packet);
    // Only an arriving frame can close a window, so a silence makes it longer than one second. The
    // closing frame's values are already included in the result.
    if (current - lastQualityUpdate < QUALITY_WINDOW) {
        return;
    }
    lastQuality = qualityWindow.decide();
    const std::string json = toJson(lastQuality);
    // Both pointers are borrowed for the call; the JSON text is destroyed when this method
    // returns.
    emit_signal_quality_update(connection.deviceId.c_str(), json.c_str());
    qualityWindow.reset();
    lastQualityUpdate = current;
}

void ProtocolKR28::reportLongGap(std::chrono::steady_clock::duration gap) const {
    // RFCOMM delivers late frames rather than dropping them, so a silence
    // proves no loss: the counter step alone is counted, and a silence long
    // enough to hide whole wraps is only reported.
    if (gap < COUNTER_TURN) {
        return;
    }
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
    log::info("KR28: no frame for " + std::to_string(millis) +
              " ms; whole counter wraps may have been missed and are not counted");
}

void ProtocolKR28::updateCsvCounter(const std::shared_ptr<ProtocolKR28DataPacket>& packet,
                                    const std::string& status) const {
    // Held across both the read and the replacement, so that resetCsvCounter cannot clear the
    // reference in between.
    std::lock_guard lock(csvMutex_);
    // In these two states no count runs: the packet keeps its initial counter, and dropping the
    // reference makes the next count start afresh. In other states the first packet only becomes
    // the reference, and later ones add their step to the previous total.
    if (status == STATUS_CONNECTED || status == STATUS_STOPPED) {
        lastCsvPacket.reset();
        return;
    }
    if (lastCsvPacket) {
        packet->csvCumulativeCounter =
            lastCsvPacket->csvCumulativeCounter + counterStep(lastCsvPacket->counter, packet->counter);
    }
    lastCsvPacket = packet;
}

void ProtocolKR28::followLastPacket(ProtocolKR28DataPacket& packet, Connection& connection,
                                    const std::string& status, std::uint32_t stepsFromLast) const {
    // Every counter step is one sample period; arrival jitter never enters.
    const double step = static_cast<double>(packet.lslCumulativeCounter - lastPacket->lslCumulativeCounter);
    // At a rate of 500, three steps give 6 ms, which moves the timestamp by 6000 microseconds.
    // This replaces the arrival time set in decode; a fraction of a millisecond is cut off.
    const auto millis = static_cast<std::int64_t>(std::trunc(step * (1000.0 / getSamplingRate())));
    packet.timestamp = lastPacket->timestamp + millis * 1000;
    // Runs after the timestamp has its final, counter-based value.
    applyRecordingStart(packet, connection, status);

    // A step of 1 is the direct successor and 0 a repeated counter; from 2 on, at least one frame
    // is missing between the two.
    if (!connection.options.enableInterpolation || stepsFromLast < 2) {
        return;
    }
    auto made = lastPacket->interpolate(packet, lastPacket->timestamp, packet.timestamp);
    if (made.empty()) {
        return;
    }
    // The made packets are judged by the same status as the real one, so a frame and the gap
    // before it agree on whether they were decoded while recording.
    for (const auto& lost : made) {
        lost->elapsed = elapsedSinceRecordingStart(lost->timestamp, connection, status);
        lost->decodedWhileRecording = status == STATUS_RECORDING;
    }
    // Replaces the earlier content rather than adding to it, so collect the packets before
    // decoding another frame.
    interpolatedPackets = std::move(made);
}

std::vector<std::shared_ptr<Packet>> ProtocolKR28::getAndClearInterpolatedPackets() const {
    // The exchange leaves the member empty, so a made packet is handed out only once.
    return std::exchange(interpolatedPackets, {});
}

void ProtocolKR28::resetCsvCounter() const {
    {
        // The inner block releases the lock before the log call. With the reference gone, the next
        // packet starts a new count, while lslCumulativeCounter runs on.
        std::lock_guard lock(csvMutex_);
        lastCsvPacket.reset();
    }
    log::info("Resetting KR28 recording packet counter");
}

std::string ProtocolKR28::getCommandType(const Bytes& bytes) const {
    // Five bytes make index 3, where the reply code sits, readable. Code 0x32 gives "GET_CLOCK"; a
    // code not in the table falls through to the empty string.
    if (bytes.size() >= 5 && beginsWithKR28ReplyPrefix(bytes.data(), bytes.size())) {
        for (const KR28Reply& reply : REPLIES) {
            if (reply.code == bytes[3]) {
                if (reply.code == 0x14) {
                    log::info("Detected battery level response");
                }
                return reply.name;
            }
        }
    }
    log::info("Unknown command type");
    return {};
}

bool ProtocolKR28::isCommandResponse(const std::deque<std::uint8_t>& pending) const {
    return beginsWith(pending, KR28_REPLY_PREFIX);
}

FramedPacket ProtocolKR28::sensorQualityPacket(const std::deque<std::uint8_t>& pending, TimePoint receivedAt) const {
    // The size test guards the fixed indexes used below. An incomplete or different frame gives an
    // empty result, and the queue itself is not changed here.
    if (pending.size() < KR28_SENSOR_QUALITY_FRAME_SIZE || !beginsWith(pending, KR28_REPLY_PREFIX) ||
        pending[3] != KR28_SENSOR_QUALITY_CODE) {
        return {};
    }
    log::trace("SensorQuality: left=" + std::to_string(pending[4]) + " right=" + std::to_string(pending[5]));
    auto packet = std::make_shared<ProtocolKR28DataPacket>();
    packet->timestamp = receivedAt;
    packet->elapsed = 0;
    packet->interpolated = false;
    // The two quality bytes travel in the first two channels, and packetType tells them apart from
    // EEG values. lastPacket and the counters are not touched, so the EEG sequence continues as
    // before.
    packet->channels[0] = static_cast<float>(pending[4]);
    packet->channels[1] = static_cast<float>(pending[5]);
    packet->packetType = KR28_SENSOR_QUALITY_PACKET;
    return {packet, KR28_SENSOR_QUALITY_FRAME_SIZE};
}

}  // namespace quenza
