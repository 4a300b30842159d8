#pragma once

#include <string>

#include "device/logging/log_level.hpp"

// Short forms for library code: each fetches the installed sink and skips the
// line when there is none.
namespace quenza::log {

void info(const std::string& message);
void debug(const std::string& message);
void trace(const std::string& message);

// An info line that waits for the logger when none is installed yet (the
// shell makes the device API before the logger); the lines kept are logged,
// in order, when the logger is installed. Nothing goes to standard error.
void infoWhenInstalled(const std::string& message);
// Logs the lines kept by infoWhenInstalled; the logger calls it once installed.
void logKeptLines();

// A status line for the interface about one device.
void device(LogType type, const std::string& deviceId, const std::string& message);

}  // namespace quenza::log
