#pragma once

#include <string>
#include <vector>

#include "device/connection/connection.hpp"

namespace quenza {

// The statuses in which the live streamers (stream output, interface
// batches, packet loss) take packets.
inline const std::vector<std::string> LIVE_STREAMER_STATUSES{
    std::string(STATUS_CONNECTED), std::string(STATUS_RECORDING), std::string(STATUS_STOPPED)};

}  // namespace quenza
