#pragma once

#include <string>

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
