#include "device/logging/log.hpp"

#include <mutex>
#include <vector>

#include "device/logging/logger.hpp"

namespace quenza::log {
namespace {

// Start-up lines only; a bound keeps a logger that never comes from costing
// more than a few lines.
constexpr std::size_t MAX_KEPT_LINES = 64;

// Lock order: keptMutex, then the logger's own.
std::mutex keptMutex;
std::vector<std::string> keptLines;

}  // namespace

void infoWhenInstalled(const std::string& message) {
    {
        std::lock_guard lock(keptMutex);
        if (Logger::installed() == nullptr) {
            if (keptLines.size() < MAX_KEPT_LINES) {
                keptLines.push_back(message);
            }
            return;
        }
    }
    info(message);
}

void logKeptLines() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(keptMutex);
        lines.swap(keptLines);
    }
    for (const auto& line : lines) {
        info(line);
    }
}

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
