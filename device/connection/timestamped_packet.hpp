#pragma once

#include "device/base/bytes.hpp"
#include "device/base/time_texts.hpp"

namespace quenza {

// One byte block as the transport delivered it; `bytes` is never empty.
struct TimestampedPacket {
    TimePoint receivedAt = 0;
    Bytes bytes;
};

}  // namespace quenza
