#pragma once

#include <array>
#include <cstdint>

namespace quenza::config {

inline constexpr int DEFAULT_ICON_SIZE = 32;

// The maker's mark on a white rounded square: 32 x 32 RGBA, rows from the top,
// computed at compile time into the program's constant data.
const std::array<std::uint8_t, DEFAULT_ICON_SIZE * DEFAULT_ICON_SIZE * 4>& defaultWindowIcon();

}  // namespace quenza::config
