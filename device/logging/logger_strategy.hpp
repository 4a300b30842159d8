#pragma once

#include <atomic>
#include <map>
#include <string>

#include "device/logging/log_level.hpp"

namespace quenza {

// One status line for the interface.
struct DeviceStatusUpdate {
    std::string content;
    std::string timestamp;
    std::string type;  // "info", "warning" or "error"
};

// Compact JSON {"content":..,"timestamp":..,"type":..}; throws on invalid UTF-8.
std::string toJson(const DeviceStatusUpdate& update);

// A log sink. Logging threads read the level; the shell's command thread
// changes it, so it is atomic. Sinks guard their own output.
class LoggerStrategy {
public:
    // "TRACE", "DEBUG", "INFO" and their levels; used in both directions.
    static const std::map<std::string, LogLevel>& logLevelMap();
    // The level's name, "INFO" when the map has none.
    static std::string levelName(LogLevel level);

    // Reads the saved level from the logger settings file (INFO by default).
    LoggerStrategy();
    virtual ~LoggerStrategy() = default;
    LoggerStrategy(const LoggerStrategy&) = delete;
    LoggerStrategy& operator=(const LoggerStrategy&) = delete;

    // Writes one line unconditionally; called only by the three filtered operations.
    virtual void log(const LogLevel& level, const std::string& message) = 0;
    virtual void logInfo(const std::string& message) = 0;
    virtual void logDebug(const std::string& message) = 0;
    virtual void logTrace(const std::string& message) = 0;

    LogLevel level() const { return static_cast<LogLevel>(currentLevel.load(std::memory_order_relaxed)); }
    void setLevel(LogLevel level) { currentLevel.store(static_cast<std::int32_t>(level), std::memory_order_relaxed); }

    // Status lines for the interface: never written to the log, handed to
    // emit_device_status_update on the calling thread.
    void logDevice(LogType type, const std::string& deviceId, const std::string& message);
    void logDeviceStatus(const std::string& deviceId, const DeviceStatusUpdate& update);

protected:
    bool passesInfo() const { return currentLevel.load(std::memory_order_relaxed) <= 2; }
    bool passesDebug() const { return currentLevel.load(std::memory_order_relaxed) <= 1; }
    bool passesTrace() const { return currentLevel.load(std::memory_order_relaxed) <= 0; }

private:
    std::atomic<std::int32_t> currentLevel{static_cast<std::int32_t>(LogLevel::INFO)};
};

// Level name read from the logger settings file, "INFO" when there is none.
std::string readSavedLevelName();

// One log line without its line end: time, application prefix, level, message.
std::string formatLogLine(LogLevel level, const std::string& message);

}  // namespace quenza
