/*
 * Decodes and renders the frames of the offset-frame models, taking offsets, channel count and
 * extra fields from the model so that one body of code serves them. readFrame copies raw values
 * out of a frame; toCSV, toLSL and toPacketData then write them in three forms, and interpolate
 * fills a gap from this packet and the next one's keyed data. The order of values is repeated in
 * separate functions: header, row and fall-back row must agree, and so must the stream fields and
 * the sample.
 */
#include "device/protocols/offset_frame_packet.hpp"

#include <exception>

#include "device/logging/log.hpp"
#include "device/protocols/frame_bytes.hpp"
#include "device/protocols/interpolation_math.hpp"
#include "device/protocols/packet_text.hpp"

namespace quenza {

namespace {

// The names of one motion value: its recording-file column, its keyed-data key, and the label and
// unit of its stream channel.
struct MotionName {
    const char* column;
    const char* key;
    const char* label;
    const char* unit;
};

// m/s² and °/s in UTF-8.
constexpr const char* ACCEL_UNIT = "m/s\xC2\xB2";
// A hex escape takes in every hex digit that follows it; the slash ends this one, so the literal
// needs no split.
constexpr const char* GYRO_UNIT = "\xC2\xB0/s";

// Index i must mean the same value here and in MOTION_FIELDS, since toPacketData and interpolate
// pair the two arrays by index. Reordering only one would put accelX under another value's key.
constexpr std::array<MotionName, 6> MOTION_NAMES{{
    {"AccelerometerX", "accelerometerX", "accelX", ACCEL_UNIT},
    {"AccelerometerY", "accelerometerY", "accelY", ACCEL_UNIT},
    {"AccelerometerZ", "accelerometerZ", "accelZ", ACCEL_UNIT},
    {"GyroscopeX", "gyroscopeX", "gyroX", GYRO_UNIT},
    {"GyroscopeY", "gyroscopeY", "gyroY", GYRO_UNIT},
    {"GyroscopeZ", "gyroscopeZ", "gyroZ", GYRO_UNIT},
}};

}  // namespace

const std::array<OffsetFramePacket::MotionField, 6> OffsetFramePacket::MOTION_FIELDS{
    &OffsetFramePacket::accelX, &OffsetFramePacket::accelY, &OffsetFramePacket::accelZ,
    &OffsetFramePacket::gyroX,  &OffsetFramePacket::gyroY,  &OffsetFramePacket::gyroZ,
};

// The columns number 13 plus the channels and extras, so 6 channels and 3 extras give 22. buildRow
// must write its values in this order.
std::string offsetFrameHeader(const OffsetFrameModel& model) {
    std::string header = "BluetoothTimestamp,EpochTimestamp,TimestampOffset,EventMarker,Ref,DRL";
    for (std::size_t n = 1; n <= model.eegChannelCount; ++n) {
        header += "," + channelColumn(n);
    }
    for (const MotionName& motion : MOTION_NAMES) {
        header += std::string(",") + motion.column;
    }
    for (const ExtraFloatField& extra : model.extras) {
        header += std::string(",") + extra.column;
    }
    return header + ",Checksum";
}

// Describes the values that toLSL appends after the EEG channels, in the same order. The
// protocol's channel count includes the size of this list, so a field added here without a value
// in toLSL would make the announced count and the sample differ.
std::vector<LSLMetadataField> offsetFrameStreamFields(const OffsetFrameModel& model) {
    std::vector<LSLMetadataField> fields{
        {"eventMarker", "unitless", "Event"},
        {"ref", "bit", "EEG"},
        {"drl", "bit", "EEG"},
    };
    for (const MotionName& motion : MOTION_NAMES) {
        fields.push_back({motion.label, motion.unit, "IMU"});
    }
    for (const ExtraFloatField& extra : model.extras) {
        fields.push_back(extra.stream);
    }
    fields.push_back({"timestampOffset", "unitless", "Time"});
    return fields;
}

std::string offsetFrameFallbackColumns(const OffsetFrameModel& model) {
    // TimestampOffset, EventMarker and Ref are written "0", DRL and the
    // channels "0.0", the motion columns "0", the extra floats "0.0", Checksum "0".
    std::string zeros = ",0,0,0";
    // Runs once more than there are channels because DRL takes the first 0.0: 6 channels give 7 of
    // them.
    for (std::size_t j = 0; j <= model.eegChannelCount; ++j) {
        zeros += ",0.0";
    }
    zeros += ",0,0,0,0,0,0";
    for (std::size_t i = 0; i < model.extras.size(); ++i) {
        zeros += ",0.0";
    }
    return zeros + ",0";
}

// The values go into fixed arrays without a bounds check, so a model may have at most
// MAX_EEG_CHANNELS channels and MAX_EXTRAS extras.
void OffsetFramePacket::readFrame(const std::uint8_t* frame) {
    // The channels are packed four-byte floats, so the twelfth starts at byte 2 + 4 * 11 = 46.
    for (std::size_t j = 0; j < model.eegChannelCount; ++j) {
        channels[j] = frame::readF32(frame + 2 + 4 * j);
    }
    ref = frame::readF32(frame + model.refOffset);
    drl = frame::readF32(frame + model.drlOffset);
    timestampOffset = frame::readU32(frame + model.timestampOffsetOffset);
    for (std::size_t i = 0; i < MOTION_FIELDS.size(); ++i) {
        this->*MOTION_FIELDS[i] = frame::readI32(frame + model.motionOffset + 4 * i);
    }
    // extras[i] belongs to model.extras[i] wherever it lies in the frame; the shared index is what
    // ties a value to its column, key and stream.
    for (std::size_t i = 0; i < model.extras.size(); ++i) {
        extras[i] = frame::readF32(frame + model.extras[i].frameOffset);
    }
    eventMarker = frame[model.eventMarkerOffset];
    checksum = frame[model.checksumOffset()];
}

// The timestamp offset is written unsigned here, while the sample and the keyed data carry it as
// signed 32 bits: 3000000000 in the row is -1294967296 there.
std::string OffsetFramePacket::buildRow() const {
    CsvRow row;
    row.time(timestamp).duration(elapsed).unsignedNumber(timestampOffset).number(eventMarker).real(ref).real(drl);
    for (std::size_t j = 0; j < model.eegChannelCount; ++j) {
        row.real(channels[j]);
    }
    for (const MotionField field : MOTION_FIELDS) {
        row.number(this->*field);
    }
    for (std::size_t i = 0; i < model.extras.size(); ++i) {
        row.real(extras[i]);
    }
    return row.number(checksum).take();
}

std::string OffsetFramePacket::toCSV(const Connection&) const {
    try {
        return buildRow();
    } catch (...) {
        // The fall-back has as many columns as the header, so a row that fails to render does not
        // shift the file's columns.
        return fallbackRow(offsetFrameFallbackColumns(model));
    }
}

// Non-finite floats go out as 0. An exception gives an empty sample, so a caller can get fewer
// values than the channel count.
std::vector<float> OffsetFramePacket::toLSL() const {
    try {
        std::vector<float> sample;
        // The 10 is the event marker, ref, DRL, six motion values and the timestamp offset.
        sample.reserve(model.eegChannelCount + 10 + model.extras.size());
        for (std::size_t j = 0; j < model.eegChannelCount; ++j) {
            sample.push_back(finiteOrZero(channels[j]));
        }
        sample.push_back(static_cast<float>(eventMarker));
        sample.push_back(finiteOrZero(ref));
        sample.push_back(finiteOrZero(drl));
        for (const MotionField field : MOTION_FIELDS) {
            sample.push_back(static_cast<float>(this->*field));
        }
        for (std::size_t i = 0; i < model.extras.size(); ++i) {
            sample.push_back(finiteOrZero(extras[i]));
        }
        sample.push_back(static_cast<float>(static_cast<std::int32_t>(timestampOffset)));
        return sample;
    } catch (...) {
        return {};
    }
}

// interpolate reads the next packet through these keys, so renaming one, or changing how
// non-finite floats are zeroed, changes interpolated values too.
PacketData OffsetFramePacket::toPacketData() const {
    PacketData data;
    data.emplace("bluetoothTimestamp", timestampToIsoLocalMs(timestamp));
    data.emplace("epochTimestamp", durationToHHMMSSmmm(elapsed));
    data.emplace("timestampOffset", static_cast<std::int32_t>(timestampOffset));
    data.emplace("eventMarker", static_cast<std::int32_t>(eventMarker));
    data.emplace("ref", finiteOrZero(ref));
    data.emplace("drl", finiteOrZero(drl));
    for (std::size_t j = 0; j < model.eegChannelCount; ++j) {
        data.emplace(channelKey(j + 1), finiteOrZero(channels[j]));
    }
    for (std::size_t i = 0; i < MOTION_FIELDS.size(); ++i) {
        data.emplace(MOTION_NAMES[i].key, this->*MOTION_FIELDS[i]);
    }
    for (std::size_t i = 0; i < model.extras.size(); ++i) {
        data.emplace(model.extras[i].key, finiteOrZero(extras[i]));
    }
    data.emplace("checksum", static_cast<std::int32_t>(checksum));
    return data;
}

std::string OffsetFramePacket::getCSVHeaders(const Connection&) const { return offsetFrameHeader(model); }

// Fills the gap between this packet at t0 and the next at t1, in time order. The next one is known
// only as a Packet, so its values come through its keyed data. The new packets keep their default
// elapsed time.
std::vector<std::shared_ptr<Packet>> OffsetFramePacket::interpolate(const Packet& next, TimePoint t0,
                                                                    TimePoint t1) const {
    const PacketData target = next.toPacketData();
    if (t1 <= t0) {
        log::debug("Invalid time difference for interpolation");
        return {};
    }
    const std::int64_t from = timestampOffset;
    const std::int64_t to = readInt(target, "timestampOffset");
    const std::int64_t span = to - from;
    // Less than one frame's units covers a repeated offset and one that went backwards. It also
    // means that a step count of 0 below can come only from the 8-bit wrap.
    if (span < static_cast<std::int64_t>(OFFSET_UNITS_PER_FRAME)) {
        return {};
    }
    // The step count is held in 8 bits, as the headset firmware does.
    const auto steps = static_cast<std::uint8_t>(span / OFFSET_UNITS_PER_FRAME);
    // One step means neighbouring frames with nothing lost. A gap of 257 steps also wraps to 1 and
    // is left unfilled.
    if (steps == 1) {
        return {};
    }
    // Three steps leave two lost packets. 256 steps wrap to 0, and 0 - 1 held in 8 bits gives 255.
    const auto lost = static_cast<std::uint8_t>(steps - 1);
    log::debug("Interpolating " + std::to_string(lost) + " packets between offsets " + std::to_string(from) +
               " and " + std::to_string(to));

    const float targetRef = readFloat(target, "ref");
    const float targetDrl = readFloat(target, "drl");
    std::array<float, MAX_EEG_CHANNELS> targetChannels{};
    for (std::size_t j = 0; j < model.eegChannelCount; ++j) {
        targetChannels[j] = readFloat(target, channelKey(j + 1));
    }
    std::array<float, MAX_EXTRAS> targetExtras{};
    for (std::size_t i = 0; i < model.extras.size(); ++i) {
        targetExtras[i] = readFloat(target, model.extras[i].key);
    }
    std::array<std::int32_t, 6> targetMotion{};
    for (std::size_t i = 0; i < MOTION_NAMES.size(); ++i) {
        targetMotion[i] = readInt(target, MOTION_NAMES[i].key);
    }

    std::vector<std::shared_ptr<Packet>> packets;
    packets.reserve(lost);
    // k is wider than lost: an 8-bit counter could never pass 255, and the loop would not end when
    // lost is 255.
    for (std::uint32_t k = 1; k <= lost; ++k) {
        // With two packets lost the weights are 1/3 and 2/3, so offsets 1000 and 1024 give 1008
        // and 1016 between them.
        const double w = interpolation::weight(k, lost);
        auto packet = model.makePacket();
        packet->interpolated = true;
        packet->timestamp = interpolation::time(t0, t1, w);
        packet->timestampOffset =
            timestampOffset + static_cast<std::uint32_t>(std::trunc(w * static_cast<double>(span)));
        // The marker and the checksum are copied, not blended; the checksum stays that of the
        // earlier frame and is not computed from the new values.
        packet->eventMarker = eventMarker;
        packet->checksum = checksum;
        packet->ref = interpolation::real(ref, targetRef, w);
        packet->drl = interpolation::real(drl, targetDrl, w);
        for (std::size_t j = 0; j < model.eegChannelCount; ++j) {
            packet->channels[j] = interpolation::real(channels[j], targetChannels[j], w);
        }
        for (std::size_t i = 0; i < model.extras.size(); ++i) {
            packet->extras[i] = interpolation::real(extras[i], targetExtras[i], w);
        }
        for (std::size_t i = 0; i < MOTION_FIELDS.size(); ++i) {
            (*packet).*MOTION_FIELDS[i] = interpolation::integer(this->*MOTION_FIELDS[i], targetMotion[i], w);
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

}  // namespace quenza
