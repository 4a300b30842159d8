#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenza {

// Every KR28 command reply begins with these bytes, over RFCOMM and Bluetooth
// Low Energy alike; so do the contact levels of a metrics session.
inline constexpr std::array<std::uint8_t, 3> KR28_REPLY_PREFIX{0x09, 0x9A, 0x03};
// The byte after the prefix that marks the contact levels.
inline constexpr std::uint8_t KR28_SENSOR_QUALITY_CODE = 0xE1;
// The contact levels: prefix, code, left, right.
inline constexpr std::size_t KR28_SENSOR_QUALITY_FRAME_SIZE = 6;

// Whether the `size` bytes at `bytes` begin with the reply prefix.
inline bool beginsWithKR28ReplyPrefix(const std::uint8_t* bytes, std::size_t size) {
    return size >= KR28_REPLY_PREFIX.size() && bytes[0] == KR28_REPLY_PREFIX[0] && bytes[1] == KR28_REPLY_PREFIX[1] &&
           bytes[2] == KR28_REPLY_PREFIX[2];
}

}  // namespace quenza
