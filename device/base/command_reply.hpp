#pragma once

#include <utility>

#include "device/base/bytes.hpp"

namespace quenza {

// The answer to one headset command: the bytes mean something only when the
// flag is true (false: time-out, write failure or no connection).
using CommandReply = std::pair<bool, Bytes>;

}  // namespace quenza
