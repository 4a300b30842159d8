#pragma once

#include "device/logging/logger_strategy.hpp"

namespace quenza {

// Writes log lines to standard output; no lock of its own (lines of different
// threads may interleave, each is written whole and flushed).
class ConsoleLogger : public LoggerStrategy {
public:
    void log(const LogLevel& level, const std::string& message) override;
    void logInfo(const std::string& message) override;
    void logDebug(const std::string& message) override;
    void logTrace(const std::string& message) override;
};

}  // namespace quenza
