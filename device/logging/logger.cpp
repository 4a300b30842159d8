/*
 * Keeps the process-wide log sink, changes its level and holds the texts of the log-line prefix.
 * Sink access goes through one lock that is released before the sink is used, so logging never
 * runs under it. A level change takes effect in the sink first and is then written to the settings
 * file if that can be done.
 */
#include "device/logging/logger.hpp"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "device/base/atomic_file.hpp"
#include "device/base/file_locations.hpp"
#include "device/logging/log.hpp"

namespace quenza {

std::mutex Logger::mutex;
std::unique_ptr<LoggerStrategy> Logger::instance;

namespace {

// The prefix texts may be set again when the logger facade is re-created while
// other threads log, so they are read and written under a lock.
std::mutex appInfoMutex;
std::string appVersion = "unknown";
std::string appPlatform = "unknown";
std::string appReleaseType = "unknown";

}  // namespace

void Logger::init(std::unique_ptr<LoggerStrategy> sink) {
    bool installedNow = false;
    try {
        std::lock_guard lock(mutex);
        if (!instance) {
            instance = std::move(sink);
            installedNow = true;
        }
    } catch (const std::exception& error) {
        std::cerr << "Exception in Logger::init: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown exception in Logger::init" << std::endl;
    }
    // Must run after `mutex` is released: logging the kept lines fetches the sink, which takes
    // `mutex` again, and infoWhenInstalled takes its own lock before this one, so the opposite
    // order could deadlock.
    if (installedNow) {
        log::logKeptLines();
    }
    // A refused sink is destroyed here, after the lock is released.
}

// The pointer is used after the lock is gone. That holds because an installed sink is not
// replaced; only resetForTests removes it.
LoggerStrategy* Logger::getInstance() {
    try {
        std::lock_guard lock(mutex);
        if (!instance) {
            std::cerr << "Logger not initialized. Call init() first." << std::endl;
            return nullptr;
        }
        return instance.get();
    } catch (const std::exception& error) {
        std::cerr << "Exception in Logger::getInstance: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown exception in Logger::getInstance" << std::endl;
    }
    return nullptr;
}

LoggerStrategy* Logger::installed() {
    std::lock_guard lock(mutex);
    return instance.get();
}

void Logger::resetForTests() {
    // Takes the sink out of the lock's scope, so its destructor runs with `mutex` free.
    std::unique_ptr<LoggerStrategy> old;
    {
        std::lock_guard lock(mutex);
        old = std::move(instance);
    }
}

LogLevel Logger::stringToLogLevel(const std::string& name) {
    const auto& map = LoggerStrategy::logLevelMap();
    const auto found = map.find(name);
    if (found == map.end()) {
        std::cout << "Invalid log level: " << name << ". Defaulting to INFO" << std::endl;
        return LogLevel::INFO;
    }
    return found->second;
}

void Logger::changeLogLevel(const std::string& name) {
    const LogLevel level = stringToLogLevel(name);
    // Announced before the level changes. For an unknown name such as "FOO" the line shows "FOO",
    // while the level set and stored is INFO.
    if (auto* sink = installed()) {
        sink->logInfo("Changing log level to: " + name);
    }
    setLogLevel(level);
}

void Logger::setLogLevel(LogLevel level) {
    LoggerStrategy* sink = installed();
    // Without a sink the settings file is left alone too.
    if (sink == nullptr) {
        return;
    }
    sink->setLevel(level);
    const std::string name = LoggerStrategy::levelName(level);

    // The file is only rewritten when it exists; any failure keeps it as it was.
    try {
        const std::string path = getStoragePath();
        if (path.empty()) {
            return;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return;
        }
        std::stringstream text;
        text << in.rdbuf();
        in.close();
        // Malformed text, an empty file included, throws here and ends in the catch below with the
        // file unchanged.
        nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, true, false);
        // A file holding just `null` is treated as an empty object; an array or a plain value is
        // left as it is.
        if (document.is_null()) {
            document = nlohmann::json::object();
        }
        if (!document.is_object()) {
            return;
        }
        if (!document.contains("config")) {
            document["config"] = nlohmann::json::object();
        }
        // Only this key changes, and other settings are carried over. If "config" is a string or a
        // number, the access throws and nothing is written.
        document["config"]["logLevel"] = name;
        // The text is complete before writing starts, so a failing dump, such as on invalid UTF-8,
        // cannot touch the file.
        writeFileAtomically(path, document.dump(4, ' ', false, nlohmann::json::error_handler_t::strict));
    } catch (...) {
        // Silent by design: the new level stays in effect for this run.
    }
}

std::string getStoragePath() { return locations::loggerSettingsPath(); }

std::string getAppInfoPrefix() {
    std::lock_guard lock(appInfoMutex);
    return "[Version: " + appVersion + "] [Platform: " + appPlatform + "] [Release: " + appReleaseType + "]";
}

void setAppInfo(const std::string& version, const std::string& platform, const std::string& releaseType) {
    std::lock_guard lock(appInfoMutex);
    appVersion = version;
    appPlatform = platform;
    appReleaseType = releaseType;
}

}  // namespace quenza
