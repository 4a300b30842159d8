/*
 * Collects log lines in memory so that tests can compare them. install replaces the current logger
 * with a new sink; the named log methods apply the level filter and pass on to log, which stores
 * the line. One mutex guards the list, so threads may log while a test reads.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/logging/logger.hpp"
#include "device/logging/logger_strategy.hpp"

// A log sink for tests that keeps every line that passes the level filter.
namespace quenza::testing {

struct LoggedLine {
    LogLevel level;
    std::string message;
    bool operator==(const LoggedLine&) const = default;
};

class RecordingLogger final : public LoggerStrategy {
public:
    // Installs a new sink at `level` and returns it (the logger owns it).
    static RecordingLogger& install(LogLevel level = LogLevel::TRACE) {
        Logger::resetForTests();
        auto sink = std::make_unique<RecordingLogger>();
        sink->setLevel(level);
        // Taken before the move, since sink is empty afterwards. The reference lasts only as long
        // as the logger keeps this sink.
        RecordingLogger& installed = *sink;
        Logger::init(std::move(sink));
        return installed;
    }

    // Stores without a level check; the filter sits in the three methods below.
    void log(const LogLevel& level, const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, message});
    }
    void logInfo(const std::string& message) override {
        if (passesInfo()) {
            log(LogLevel::INFO, message);
        }
    }
    void logDebug(const std::string& message) override {
        if (passesDebug()) {
            log(LogLevel::DEBUG, message);
        }
    }
    void logTrace(const std::string& message) override {
        if (passesTrace()) {
            log(LogLevel::TRACE, message);
        }
    }

    std::vector<LoggedLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        // Goes through lines() for a locked copy. Holding the mutex here as well would lock it
        // twice, which std::mutex does not allow.
        for (const auto& line : lines()) {
            texts.push_back(line.message);
        }
        return texts;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LoggedLine> lines_;
};

}  // namespace quenza::testing
