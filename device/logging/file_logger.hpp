#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "device/logging/logger_strategy.hpp"

namespace quenza {

inline constexpr std::uint64_t kLogFileSizeLimit = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kLinesBetweenSizeChecks = 5000;

// Appends log lines to a base file and moves on to numbered siblings
// ("<stem>.<n>.log") once the file in use reaches the size limit. No log file
// is ever renamed, truncated or deleted. Any thread may log; `mutex` guards
// the file, the current path, the size checks and rotation.
class FileLogger : public LoggerStrategy {
public:
    // Opens (or rotates away from) the base file; throws when no file can be opened.
    // The size limit is a parameter for tests; the application uses the default.
    explicit FileLogger(const std::string& basePath, std::uint64_t sizeLimit = kLogFileSizeLimit);
    ~FileLogger() override;

    void log(const LogLevel& level, const std::string& message) override;
    void logInfo(const std::string& message) override;
    void logDebug(const std::string& message) override;
    void logTrace(const std::string& message) override;

    std::string currentFilePath() const;

    // Restarts the process-wide line count; test programs only.
    static void resetLineCounterForTests();

private:
    void logFiltered(bool passes, LogLevel level, const std::string& message);
    void checkRotation();
    void rotateLogFile();
    bool openAppend(const std::string& path);
    bool openNew(const std::string& path);
    void closeFile();
    bool writeRaw(const std::string& text);

    int fd_ = -1;
    std::string basePath_;
    std::string currentPath_;
    mutable std::mutex mutex_;
    std::uint64_t sizeLimit_;
};

}  // namespace quenza
