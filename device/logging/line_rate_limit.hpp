#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace quenza {

// Info lines that noise can raise for every byte it brings: at most `budget`
// of them go to the log per interval (the interval starts with its first
// line); the rest are counted, and their number is logged before the first
// line of the next interval, or when the limit is destroyed. A few lines now
// and then all reach the log.
// Threads: any; `mutex` guards the state.
class LineRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    // `what` names the lines in the count, e.g. "frame check failures".
    explicit LineRateLimit(std::string what, std::uint32_t budget = 10,
                           Clock::duration interval = std::chrono::seconds(1),
                           std::function<Clock::time_point()> clock = Clock::now);
    ~LineRateLimit();
    LineRateLimit(const LineRateLimit&) = delete;
    LineRateLimit& operator=(const LineRateLimit&) = delete;

    void info(const std::string& line);

private:
    void logLeftOut();

    const std::string what;
    const std::uint32_t budget;
    const Clock::duration interval;
    const std::function<Clock::time_point()> clock;
    std::mutex mutex;
    Clock::time_point intervalStart{};
    // Lines logged in the interval that runs; 0 before the first line.
    std::uint32_t logged = 0;
    std::uint64_t leftOut = 0;
};

}  // namespace quenza
