#pragma once

#include <string>

#include "device/base/exports.hpp"

namespace quenza {

class LoggerApi {
public:
    virtual ~LoggerApi() = default;
    virtual bool set_log_level(const char* level) = 0;
    virtual std::string get_log_level() = 0;
};

// The process-wide logger facade. Creating it installs the sink (once per
// process) and sets the application texts of the log-line prefix.
class LoggerApiImpl : public LoggerApi {
public:
    LoggerApiImpl();
    LoggerApiImpl(std::string version, std::string platform, std::string releaseType);
    ~LoggerApiImpl() override;

    bool set_log_level(const char* level) override;
    std::string get_log_level() override;

private:
    static void initializeLogger();

    std::string version_;
    std::string platform_;
    std::string releaseType_;
};

}  // namespace quenza

QUENZA_EXPORT void* logger_api_new();
QUENZA_EXPORT void* logger_api_new_with_info(const char* version, const char* platform, const char* release_type);
QUENZA_EXPORT void logger_api_delete(void* handle);
QUENZA_EXPORT bool logger_api_set_log_level(void* handle, const char* level);
QUENZA_EXPORT bool logger_api_get_log_level(void* handle, char** level);
