#include "device/logging/log.hpp"

#include "device/logging/logger.hpp"

namespace quenza::log {

void info(const std::string& message) {
    if (auto* sink = Logger::getInstance()) {
        sink->logInfo(message);
    }
}

void debug(const std::string& message) {
    if (auto* sink = Logger::getInstance()) {
        sink->logDebug(message);
    }
}

void trace(const std::string& message) {
    if (auto* sink = Logger::getInstance()) {
        sink->logTrace(message);
    }
}

void device(LogType type, const std::string& deviceId, const std::string& message) {
    if (auto* sink = Logger::getInstance()) {
        sink->logDevice(type, deviceId, message);
    }
}

}  // namespace quenza::log
