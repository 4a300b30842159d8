#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "device/logging/logger_strategy.hpp"

namespace quenza {

// Holder of the one process-wide log sink. The sink is installed once and
// lives until exit; `mutex` guards only installing and fetching it.
class Logger {
public:
    // Installs the sink when none is; otherwise the offered one is destroyed.
    static void init(std::unique_ptr<LoggerStrategy> sink);
    // The installed sink, or null (with a notice on standard error).
    static LoggerStrategy* getInstance();
    // The installed sink or null, silently.
    static LoggerStrategy* installed();

    static void changeLogLevel(const std::string& name);
    static LogLevel stringToLogLevel(const std::string& name);
    static void setLogLevel(LogLevel level);

    // Removes the installed sink; test programs only.
    static void resetForTests();

private:
    static std::mutex mutex;
    static std::unique_ptr<LoggerStrategy> instance;
};

// Path of the logger settings file; empty when there is no home folder.
std::string getStoragePath();

// "[Version: v] [Platform: p] [Release: r]".
std::string getAppInfoPrefix();
// Sets the three texts of the prefix ("unknown" until called).
void setAppInfo(const std::string& version, const std::string& platform, const std::string& releaseType);

}  // namespace quenza
