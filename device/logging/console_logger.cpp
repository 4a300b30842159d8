/*
 * Writes formatted lines to standard output; the level checks sit in logInfo, logDebug and
 * logTrace, while log writes whatever it is given.
 */
#include "device/logging/console_logger.hpp"

#include <iostream>

namespace quenza {

void ConsoleLogger::log(const LogLevel& level, const std::string& message) {
    std::string line = formatLogLine(level, message);
    // The newline joins the text first, so both go out in one insertion.
    line += '\n';
    std::cout << line << std::flush;
}

void ConsoleLogger::logInfo(const std::string& message) {
    if (passesInfo()) {
        log(LogLevel::INFO, message);
    }
}

void ConsoleLogger::logDebug(const std::string& message) {
    if (passesDebug()) {
        log(LogLevel::DEBUG, message);
    }
}

void ConsoleLogger::logTrace(const std::string& message) {
    if (passesTrace()) {
        log(LogLevel::TRACE, message);
    }
}

}  // namespace quenza
