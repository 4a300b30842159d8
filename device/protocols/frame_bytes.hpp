#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Little-endian field readers and byte sums for the headset frames; callers
// check the frame length first.
namespace quenza::frame {

inline std::uint32_t readU32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline std::int32_t readI32(const std::uint8_t* bytes) { return static_cast<std::int32_t>(readU32(bytes)); }

// IEEE-754 single precision, bit for bit.
inline float readF32(const std::uint8_t* bytes) { return std::bit_cast<float>(readU32(bytes)); }

inline std::uint16_t readU16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Sum of `count` bytes from `bytes`, as wide as the caller needs.
inline std::uint32_t byteSum(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return sum;
}

}  // namespace quenza::frame
