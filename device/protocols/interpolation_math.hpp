#pragma once

#include <cmath>
#include <cstdint>

#include "device/base/time_texts.hpp"

// The arithmetic every packet kind uses to fill lost frames, step by step as
// the recordings depend on it (float32 difference, double product and sum).
namespace quenza::interpolation {

// k = 1 .. m of m lost packets.
inline double weight(std::uint64_t k, std::uint64_t m) { return static_cast<double>(k) / static_cast<double>(m + 1); }

// Truncation toward zero into 32 bits; a value that does not fit gives the
// lowest value, as the x86 conversion instruction does.
inline std::int32_t truncToInt32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

inline TimePoint time(TimePoint t0, TimePoint t1, double w) {
    const auto difference = static_cast<std::int64_t>(static_cast<std::uint64_t>(t1) - static_cast<std::uint64_t>(t0));
    const double offset = std::trunc(static_cast<double>(difference) / 1'000'000.0 * w * 1'000'000.0);
    return t0 + static_cast<std::int64_t>(offset);
}

inline float real(float from, float to, double w) {
    const float difference = to - from;
    return static_cast<float>(static_cast<double>(from) + static_cast<double>(difference) * w);
}

// The difference wraps in 32 bits like the headset's own integers.
inline std::int32_t integer(std::int32_t from, std::int32_t to, double w) {
    const auto difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
    return truncToInt32(static_cast<double>(from) + static_cast<double>(difference) * w);
}

}  // namespace quenza::interpolation
