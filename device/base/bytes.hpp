#pragma once

#include <cstdint>
#include <vector>

namespace quenza {

using Bytes = std::vector<std::uint8_t>;

}  // namespace quenza
