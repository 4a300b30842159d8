/*
 * Supplies what log sinks have in common: the starting level, the text of a log line and the
 * delivery of status updates to the interface. Constructing a sink reads the saved level name from
 * the JSON settings file and maps it to a level, with INFO for whatever cannot be used. Status
 * updates bypass the log: logDevice fills in time and type, and logDeviceStatus turns the result
 * into JSON and emits it, writing to the log only when that conversion fails.
 */
#include "device/logging/logger_strategy.hpp"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "device/base/shell_callbacks.hpp"
#include "device/base/time_texts.hpp"
#include "device/logging/logger.hpp"

namespace quenza {

const std::map<std::string, LogLevel>& LoggerStrategy::logLevelMap() {
    // Never destroyed: connections that the exit handler stops still use it
    // after the static objects made later than that handler are gone.
    static const auto& map = *new const std::map<std::string, LogLevel>{
        {"TRACE", LogLevel::TRACE}, {"DEBUG", LogLevel::DEBUG}, {"INFO", LogLevel::INFO}};
    return map;
}

std::string LoggerStrategy::levelName(LogLevel level) {
    for (const auto& [name, value] : logLevelMap()) {
        if (value == level) {
            return name;
        }
    }
    return "INFO";
}

// Returns the saved text without checking that it names a level; the constructor does that.
// Complaints go to standard error because the sink that would log them is still being constructed.
std::string readSavedLevelName() {
    std::string name = "INFO";
    try {
        const std::string path = getStoragePath();
        if (path.empty()) {
            return name;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return name;
        }
        std::stringstream text;
        text << in.rdbuf();
        nlohmann::json document;
        try {
            // The last argument refuses comments, so a valid object followed by "// comment"
            // counts as a parse failure.
            document = nlohmann::json::parse(text.str(), nullptr, true, false);
        } catch (const nlohmann::json::exception& error) {
            std::cerr << "Failed to parse storage JSON: " << error.what() << std::endl;
            return name;
        }
        // Tests from the outside in: on a non-const document, [] with a missing key would insert
        // that key, so each contains comes first.
        if (!document.is_object() || !document.contains("config") || !document["config"].is_object() ||
            !document["config"].contains("logLevel")) {
            return name;
        }
        try {
            // A value that is not a string, such as 2, throws before the assignment, so name keeps
            // "INFO".
            name = document["config"]["logLevel"].get<std::string>();
        } catch (const nlohmann::json::exception& error) {
            std::cerr << "Failed to parse storage JSON: " << error.what() << std::endl;
        }
    } catch (...) {
        // Any other trouble reading the file leaves the default level.
    }
    return name;
}

LoggerStrategy::LoggerStrategy() {
    const auto& map = logLevelMap();
    // The lookup is exact: "debug" is not found and gives INFO.
    const auto found = map.find(readSavedLevelName());
    setLevel(found == map.end() ? LogLevel::INFO : found->second);
}

std::string formatLogLine(LogLevel level, const std::string& message) {
    std::string line = nowAsIsoString();
    line += ' ';
    line += getAppInfoPrefix();
    line += " [";
    line += LoggerStrategy::levelName(level);
    line += "] ";
    line += message;
    return line;
}

std::string toJson(const DeviceStatusUpdate& update) {
    const nlohmann::json document{
        {"content", update.content}, {"timestamp", update.timestamp}, {"type", update.type}};
    // An indent of -1 keeps everything on one line, and false leaves characters such as é
    // unescaped. The strict handler throws on invalid UTF-8 rather than replacing it.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

void LoggerStrategy::logDevice(LogType type, const std::string& deviceId, const std::string& message) {
    DeviceStatusUpdate update;
    update.content = message;
    update.timestamp = nowAsIsoString();
    switch (type) {
        case LogType::Error: update.type = "error"; break;
        case LogType::Warning: update.type = "warning"; break;
        default: update.type = "info"; break;
    }
    logDeviceStatus(deviceId, update);
}

void LoggerStrategy::logDeviceStatus(const std::string& deviceId, const DeviceStatusUpdate& update) {
    if (Logger::installed() == nullptr) {
        return;
    }
    std::string json;
    try {
        json = toJson(update);
    } catch (const std::exception& error) {
        // Invalid UTF-8 cannot travel as JSON; the caller goes on.
        logInfo(std::string("Status update for the interface dropped: ") + error.what());
        return;
    }
    // Both pointers are valid only during this call, so a receiver that keeps the texts has to
    // copy them.
    emit_device_status_update(deviceId.c_str(), json.c_str());
}

}  // namespace quenza
