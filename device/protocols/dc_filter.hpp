#pragma once

#include <array>

#include "device/protocols/channel_names.hpp"

namespace quenza {

// RC / (RC + dt) of a first-order high-pass with its corner at 0.5 Hz at 500
// samples per second; stored, not recomputed, so every build filters alike.
inline constexpr double DC_FILTER_ALPHA = 0.9937560466090253;

struct HighPassFilterState {
    double previousInput = 0.0;
    double previousOutput = 0.0;
    double alpha = DC_FILTER_ALPHA;

    // One step; the value is widened to double and the output narrowed back.
    float filter(float value) {
        const double input = value;
        const double output = alpha * (previousOutput + input - previousInput);
        previousInput = input;
        previousOutput = output;
        return static_cast<float>(output);
    }
};

// The filter states of one headset: each KR28 protocol object owns one, so
// headsets never share or reset each other's filter. Used on the connection
// thread only.
struct DcFilter {
    std::array<HighPassFilterState, MAX_EEG_CHANNELS> channelFilters{};
    HighPassFilterState refFilter{};
    HighPassFilterState drlFilter{};
};

}  // namespace quenza
