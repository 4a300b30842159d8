#pragma once

#include <string>

#include "device/logging/log_level.hpp"

// Short forms for library code: each fetches the installed sink and skips the
// line when there is none.
namespace quenza::log {

void info(const std::string& message);
void debug(const std::string& message);
void trace(const std::string& message);

// A status line for the interface about one device.
void device(LogType type, const std::string& deviceId, const std::string& message);

}  // namespace quenza::log
