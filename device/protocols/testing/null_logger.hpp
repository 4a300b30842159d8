#pragma once

#include <string>

#include "device/logging/logger_strategy.hpp"

namespace quenza::testing {

// A sink that takes every line and writes none, for fuzzing and benchmarks:
// callers still build their lines, and nothing warns about a missing sink.
class NullLogger final : public LoggerStrategy {
public:
    void log(const LogLevel&, const std::string&) override {}
    void logInfo(const std::string&) override {}
    void logDebug(const std::string&) override {}
    void logTrace(const std::string&) override {}
};

}  // namespace quenza::testing
