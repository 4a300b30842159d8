#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/base/bytes.hpp"

// The simulated headsets' own frame encoders: field values in, wire bytes out.
// Written from the frame layouts, independently of the decoders, so a test
// that decodes these frames checks both sides.
namespace quenza::sim {

// A few sinusoids (theta, alpha, beta) and Gaussian noise, in microvolts,
// different per channel: within about 40 microvolts of zero, so the KR28's
// signal-quality check calls every channel good. Poor contact adds a 1 Hz
// movement artefact of 200 microvolts, so every one-second window spans 400;
// no contact is a flat line.
class EegSignal {
public:
    EegSignal(std::uint32_t seed, double sampleRate, Contact contact = Contact::Good);
    float microvolts(std::size_t channel, std::uint64_t sample);

private:
    double sampleRate_;
    Contact contact_;
    std::mt19937 random_;
    std::normal_distribution<float> noise_{0.0f, 3.0f};
};

struct Kr28Fields {
    std::uint8_t counter = 0;
    float ref = 0.0f;
    float drl = 0.0f;
    std::array<float, 12> channels{};  // raw converter counts
    std::uint8_t featureStatus = 0;
};

// Fields of a Tolvar or Pexa frame; the microphone and heart fields exist in
// Tolvar frames only.
struct SerialFields {
    std::vector<float> channels;  // 6 (Tolvar) or 12 (Pexa), microvolts
    float ref = 0.0f;
    float drl = 0.0f;
    float contactMic1 = 0.0f;
    float contactMic2 = 0.0f;
    std::uint32_t timestampOffset = 0;
    std::array<std::int32_t, 3> accel{};
    std::array<std::int32_t, 3> gyro{};
    float rrInterval = 0.0f;
    std::uint8_t eventMarker = 0;
};

// Where each field sits in a Tolvar or Pexa frame.
struct SerialLayout {
    std::size_t frameLength;
    std::size_t eegChannels;
    std::size_t ref, drl, timestampOffset, accel, gyro, eventMarker;
    std::optional<std::size_t> contactMic1, contactMic2, rrInterval;
};

const SerialLayout& serialLayout(Model model);

// Frame length and frames per second of a model.
std::size_t frameLength(Model model);
double frameRate(Model model);
// EEG microvolts per KR28 converter count.
inline constexpr float KR28_MICROVOLTS_PER_COUNT = 0.023842f;
// Where the KR28's converters rail: Ref and DRL at 4095, the EEG channels at 2^23 - 1.
inline constexpr float KR28_REF_RAIL = 4095.0f;
inline constexpr float KR28_CHANNEL_RAIL = 8388607.0f;
// Accelerometer and gyroscope of a Tolvar or Pexa at rest, in the units the
// library declares for them (m/s² and °/s, whole numbers): gravity on Z.
inline constexpr std::int32_t STANDARD_GRAVITY_WHOLE = 10;  // 9.81 m/s², rounded

Bytes encodeKr28Frame(const Kr28Fields& fields);
Bytes encodeSerialFrame(Model model, const SerialFields& fields);

// Generates one model's frames in order, each from fresh field values.
class FrameGenerator {
public:
    FrameGenerator(Model model, std::uint32_t seed, Contact contact = Contact::Good);
    Bytes next();
    std::uint64_t framesMade() const { return frames_; }

private:
    Model model_;
    Contact contact_;
    EegSignal signal_;
    std::mt19937 random_;
    std::uint64_t frames_ = 0;
};

}  // namespace quenza::sim
