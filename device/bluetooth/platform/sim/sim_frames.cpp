/*
 * Builds the byte frames that the simulated headsets stream. FrameGenerator::next fills a field
 * struct from EegSignal and its own random jitter, then hands it to the encoder for its model,
 * which places the values little-endian and adds the checksum. Tolvar and Pexa share one encoder
 * driven by a table of offsets, while the KR28 has its own fixed layout. Sample numbers and random
 * draws advance with each call, so equal seeds give equal frames only when the calls come in the
 * same order.
 */
#include "device/bluetooth/platform/sim/sim_frames.hpp"

#include <bit>
#include <cmath>
#include <numbers>

namespace quenza::sim {
namespace {

// Lowest byte first: 0x12345678 is stored as 78 56 34 12. The frame must already have its full
// length, since nothing here grows it or checks the offset.
void putU32(Bytes& frame, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        frame[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
void putF32(Bytes& frame, std::size_t offset, float value) { putU32(frame, offset, std::bit_cast<std::uint32_t>(value)); }
void putI32(Bytes& frame, std::size_t offset, std::int32_t value) {
    putU32(frame, offset, static_cast<std::uint32_t>(value));
}

// Values follow the member order of SerialLayout, not the order on the wire. For Tolvar the 6
// channels fill bytes 2 to 25, so ref is at 26; the interval at 70 ends just before the marker at
// 74, and byte 75 is the checksum.
const SerialLayout TOLVAR_LAYOUT{76, 6, 26, 30, 42, 46, 58, 74, 34, 38, 70};
const SerialLayout PEXA_LAYOUT{88, 12, 50, 54, 58, 62, 74, 86, std::nullopt, std::nullopt, std::nullopt};

}  // namespace

EegSignal::EegSignal(std::uint32_t seed, double sampleRate, Contact contact)
    : sampleRate_(sampleRate), contact_(contact), random_(seed) {}

// The sinusoids depend only on channel and sample, but each call also draws noise, so asking twice
// for the same sample gives two different values.
float EegSignal::microvolts(std::size_t channel, std::uint64_t sample) {
    if (contact_ == Contact::None) {
        return 0.0f;
    }
    const double t = static_cast<double>(sample) / sampleRate_;
    // Each channel is shifted by 0.7 radians, and by two and three times that in the faster waves,
    // so the channels differ in shape and not just in time.
    const double phase = 0.7 * static_cast<double>(channel);
    constexpr double twoPi = 2.0 * std::numbers::pi;
    double value = 8.0 * std::sin(twoPi * 6.0 * t + phase) + 20.0 * std::sin(twoPi * 10.0 * t + 2.0 * phase) +
                   5.0 * std::sin(twoPi * 21.0 * t + 3.0 * phase);
    if (contact_ == Contact::Poor) {
        value += 200.0 * std::sin(twoPi * 1.0 * t + phase);
    }
    return static_cast<float>(value) + noise_(random_);
}

// A KR28 would get Tolvar's table here, so callers have to deal with that model first, as
// frameLength and next do.
const SerialLayout& serialLayout(Model model) { return model == Model::Pexa ? PEXA_LAYOUT : TOLVAR_LAYOUT; }

std::size_t frameLength(Model model) { return model == Model::KR28 ? 63 : serialLayout(model).frameLength; }

double frameRate(Model model) { return model == Model::KR28 ? 500.0 : 125.0; }

Bytes encodeKr28Frame(const Kr28Fields& fields) {
    // Four header bytes, two floats and twelve floats make 60, so the status sits at 60 and the
    // checksum at 61 and 62.
    Bytes frame(63, 0);
    frame[0] = 0xAA;
    frame[1] = 0xEF;  // EEG frame
    frame[2] = 60;
    frame[3] = fields.counter;
    putF32(frame, 4, fields.ref);
    putF32(frame, 8, fields.drl);
    for (std::size_t j = 0; j < 12; ++j) {
        putF32(frame, 12 + 4 * j, fields.channels[j]);
    }
    frame[60] = fields.featureStatus;
    // Covers all bytes before the checksum, the leading 0xAA included. The largest sum, 61 times
    // 255 or 15555, fits the two bytes, which go out low byte first.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i <= 60; ++i) {
        sum += frame[i];
    }
    frame[61] = static_cast<std::uint8_t>(sum & 0xFF);
    frame[62] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
    return frame;
}

Bytes encodeSerialFrame(Model model, const SerialFields& fields) {
    const SerialLayout& layout = serialLayout(model);
    Bytes frame(layout.frameLength, 0);
    frame[0] = 0xAA;
    // Counts neither the first byte nor itself: 74 for Tolvar, 86 for Pexa.
    frame[1] = static_cast<std::uint8_t>(layout.frameLength - 2);
    // Both limits matter: surplus values are ignored instead of overwriting ref, and missing ones
    // stay zero.
    for (std::size_t j = 0; j < layout.eegChannels && j < fields.channels.size(); ++j) {
        putF32(frame, 2 + 4 * j, fields.channels[j]);
    }
    putF32(frame, layout.ref, fields.ref);
    putF32(frame, layout.drl, fields.drl);
    putU32(frame, layout.timestampOffset, fields.timestampOffset);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        putI32(frame, layout.accel + 4 * axis, fields.accel[axis]);
        putI32(frame, layout.gyro + 4 * axis, fields.gyro[axis]);
    }
    if (layout.contactMic1) {
        putF32(frame, *layout.contactMic1, fields.contactMic1);
    }
    if (layout.contactMic2) {
        putF32(frame, *layout.contactMic2, fields.contactMic2);
    }
    if (layout.rrInterval) {
        putF32(frame, *layout.rrInterval, fields.rrInterval);
    }
    frame[layout.eventMarker] = fields.eventMarker;
    // Bytes 1 to the end sum to 0 modulo 256.
    std::uint8_t sum = 0;
    // Leaves out byte 0 and the checksum's own place. If the sum is 0x30, the last byte becomes
    // 0xD0.
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    frame.back() = static_cast<std::uint8_t>(-sum);
    return frame;
}

// The changed seed keeps the jitter from running through the same random sequence as the signal's
// noise.
FrameGenerator::FrameGenerator(Model model, std::uint32_t seed, Contact contact)
    : model_(model), contact_(contact), signal_(seed, frameRate(model), contact), random_(seed ^ 0x5EED5EEDu) {}

Bytes FrameGenerator::next() {
    const std::uint64_t sample = frames_++;
    std::uniform_real_distribution<float> jitter(-15.0f, 15.0f);
    if (model_ == Model::KR28) {
        Kr28Fields fields;
        // Runs from 0 to 255 and starts again at 0.
        fields.counter = static_cast<std::uint8_t>(sample & 0xFF);
        // Ref and DRL are raw values close to each other on a seated headset;
        // off the skin every converter rails.
        const bool railed = contact_ == Contact::None;
        fields.ref = railed ? KR28_REF_RAIL : 2048.0f + jitter(random_);
        fields.drl = railed ? KR28_REF_RAIL : 1900.0f + jitter(random_);
        for (std::size_t j = 0; j < 12; ++j) {
            // Converts microvolts to whole converter counts: 23.842 microvolts become 1000.
            fields.channels[j] = railed ? KR28_CHANNEL_RAIL
                                        : std::round(signal_.microvolts(j, sample) / KR28_MICROVOLTS_PER_COUNT);
        }
        return encodeKr28Frame(fields);
    }
    const SerialLayout& layout = serialLayout(model_);
    SerialFields fields;
    for (std::size_t j = 0; j < layout.eegChannels; ++j) {
        fields.channels.push_back(signal_.microvolts(j, sample));
    }
    fields.ref = 1.5f + jitter(random_) / 100.0f;
    fields.drl = 1.2f + jitter(random_) / 100.0f;
    fields.contactMic1 = jitter(random_);
    fields.contactMic2 = jitter(random_);
    // Multiplied in 64 bits and then cut to 32, so the value wraps to 0 after 2^29 frames.
    fields.timestampOffset = static_cast<std::uint32_t>(sample * 8);  // 8 units per frame
    // At rest: gravity on Z, a little tremor on the other axes and the gyroscope.
    const auto whole = [](float value) { return static_cast<std::int32_t>(std::lround(value)); };
    // Jitter lies within 15 of zero, so these axes round to -1, 0 or 1, and the gyroscope's to
    // between -3 and 3.
    fields.accel = {whole(jitter(random_) / 15.0f), whole(jitter(random_) / 15.0f), STANDARD_GRAVITY_WHOLE};
    fields.gyro = {whole(jitter(random_) / 5.0f), whole(jitter(random_) / 5.0f), whole(jitter(random_) / 5.0f)};
    fields.rrInterval = 820.0f + jitter(random_);
    return encodeSerialFrame(model_, fields);
}

}  // namespace quenza::sim
