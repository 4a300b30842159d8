#pragma once

#include <cstdint>

namespace quenza {

// Lower is more verbose; there is no warning or error level in the log.
enum class LogLevel : std::int32_t { TRACE = 0, DEBUG = 1, INFO = 2 };

// Kind of a status line for the interface.
enum class LogType { Info = 0, Warning = 1, Error = 2 };

}  // namespace quenza
