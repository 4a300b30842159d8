/*
 * Offers the logger as C functions around a single facade object. Creating the facade chooses and
 * installs the log sink, and the level calls go through a check that the handle is the live
 * facade. The sink belongs to Logger and outlives the facade, so deleting the facade does not stop
 * logging. Exceptions are caught in the entry points, since they must not reach a C caller.
 */
#include "device/logging/logger_api.hpp"
#include "device/logging/logger_api_impl.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "device/base/file_locations.hpp"
#include "device/logging/console_logger.hpp"
#include "device/logging/file_logger.hpp"
#include "device/logging/logger.hpp"

namespace quenza {
namespace {

constexpr const char* kLogFileName = "veltrana_app_api.log";

// The one facade; the handle handed out is this pointer. The lock lets the
// entry points refuse a handle that is no longer the live facade.
std::mutex facadeMutex;
// Guarded by `facadeMutex`; null before the first creation and after deletion.
LoggerApiImpl* g_logger_api = nullptr;

void logInfoIfInstalled(const std::string& message) {
    // Uses installed() rather than getInstance(), which would print a notice when there is no
    // sink.
    if (auto* sink = Logger::installed()) {
        sink->logInfo(message);
    }
}

}  // namespace

LoggerApiImpl::LoggerApiImpl() {
    initializeLogger();
    logInfoIfInstalled("LoggerApiImpl initialized.");
}

LoggerApiImpl::LoggerApiImpl(std::string version, std::string platform, std::string releaseType)
    : version_(std::move(version)), platform_(std::move(platform)), releaseType_(std::move(releaseType)) {
    // Set before the sink is made, so the prefix is in place for the first lines logged.
    setAppInfo(version_, platform_, releaseType_);
    initializeLogger();
    logInfoIfInstalled("LoggerApiImpl initialized.");
}

LoggerApiImpl::~LoggerApiImpl() { logInfoIfInstalled("LoggerApiImpl destroyed"); }

// `level` must not be null, as it is turned into a std::string; the C entry point checks that. An
// unknown name also gives true, with INFO in effect.
bool LoggerApiImpl::set_log_level(const char* level) {
    Logger::changeLogLevel(level);
    return true;
}

std::string LoggerApiImpl::get_log_level() {
    const LoggerStrategy* sink = Logger::installed();
    return LoggerStrategy::levelName(sink == nullptr ? LogLevel::INFO : sink->level());
}

// Also runs when a facade is made again after deletion. The earlier sink is then still installed,
// and init drops the one offered here.
void LoggerApiImpl::initializeLogger() {
    const char* mode = std::getenv("LOG_MODE");
    // The null test comes first because strcmp may not be given a null pointer. Only the exact
    // text "console" counts.
    const bool console = (mode != nullptr && std::strcmp(mode, "console") == 0) || std::getenv("HOME") == nullptr;
    if (console) {
        Logger::init(std::make_unique<ConsoleLogger>());
        return;
    }
    try {
        const std::string folder = locations::logFolder();
        std::filesystem::create_directories(folder);
        // The name is joined on directly, so the folder's text has to end with a separator. A log
        // file that cannot be opened throws here and leads to the console as well.
        Logger::init(std::make_unique<FileLogger>(folder + kLogFileName));
    } catch (const std::exception& error) {
        // Without a writable log folder the log still reaches the console, and
        // status lines still reach the interface.
        std::cerr << "Log folder not usable, logging to the console instead: " << error.what() << std::endl;
        Logger::init(std::make_unique<ConsoleLogger>());
    }
}

}  // namespace quenza

using quenza::LoggerApiImpl;

namespace {

// `make` runs under the lock, so two threads making the first call get the same facade. If it
// throws, the pointer stays null and a later call tries again.
template <typename Make>
void* createFacade(Make make) {
    try {
        std::lock_guard lock(quenza::facadeMutex);
        if (quenza::g_logger_api == nullptr) {
            quenza::g_logger_api = make();
        }
        return quenza::g_logger_api;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown error creating the logger" << std::endl;
    }
    return nullptr;
}

// Runs `call` on the live facade when `handle` is it, holding the lock so the
// facade cannot be deleted meanwhile; a deleted or foreign handle is refused
// without being dereferenced.
template <typename Call>
bool withLiveFacade(void* handle, Call call) {
    // Needed before the comparison: with no live facade `g_logger_api` is null too, so a null
    // handle would match it and be dereferenced.
    if (handle == nullptr) {
        return false;
    }
    std::lock_guard lock(quenza::facadeMutex);
    if (handle != quenza::g_logger_api) {
        std::cerr << "Logger handle is not the live logger; ignoring the call" << std::endl;
        return false;
    }
    return call(*quenza::g_logger_api);
}

std::string textOrUnknown(const char* text) { return text == nullptr ? "unknown" : text; }

}  // namespace

void* logger_api_new() {
    return createFacade([] { return new LoggerApiImpl(); });
}

void* logger_api_new_with_info(const char* version, const char* platform, const char* release_type) {
    // Capturing by reference is enough, because the lambda runs before this call returns and the
    // texts are copied into strings.
    return createFacade([&] {
        return new LoggerApiImpl(textOrUnknown(version), textOrUnknown(platform), textOrUnknown(release_type));
    });
}

void logger_api_delete(void* /*handle*/) {
    try {
        LoggerApiImpl* facade = nullptr;
        {
            std::lock_guard lock(quenza::facadeMutex);
            facade = quenza::g_logger_api;
            // Cleared under the lock, so later calls with the old handle are refused and a call
            // already running finishes first. The deletion itself follows outside the lock; a
            // second delete finds null and does nothing.
            quenza::g_logger_api = nullptr;
        }
        delete facade;
    } catch (...) {
    }
}

bool logger_api_set_log_level(void* handle, const char* level) {
    try {
        if (level == nullptr) {
            return false;
        }
        return withLiveFacade(handle, [&](LoggerApiImpl& facade) { return facade.set_log_level(level); });
    } catch (...) {
        return false;
    }
}

bool logger_api_get_log_level(void* handle, char** level) {
    try {
        if (level == nullptr) {
            return false;
        }
        return withLiveFacade(handle, [&](LoggerApiImpl& facade) {
            const std::string name = facade.get_log_level();
            // malloc, not new, because the caller releases it with free(). The extra byte is for
            // the terminating NUL: "INFO" takes 5.
            char* buffer = static_cast<char*>(std::malloc(name.size() + 1));
            if (buffer == nullptr) {
                return false;
            }
            // `*level` is set only once the copy is complete, so a failed allocation leaves it
            // untouched.
            std::memcpy(buffer, name.c_str(), name.size() + 1);
            *level = buffer;
            return true;
        });
    } catch (...) {
        return false;
    }
}
