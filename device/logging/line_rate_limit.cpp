/*
 * Passes info lines to the log until the interval's budget is spent, then only counts them. No
 * timer runs: a held count comes out with the next line that opens an interval, or in the
 * destructor.
 */
#include "device/logging/line_rate_limit.hpp"

#include "device/logging/log.hpp"

namespace quenza {

LineRateLimit::LineRateLimit(std::string what, std::uint32_t budget, Clock::duration interval,
                             std::function<Clock::time_point()> clock)
    : what(std::move(what)), budget(budget), interval(interval), clock(std::move(clock)) {}

LineRateLimit::~LineRateLimit() {
    std::lock_guard lock(mutex);
    logLeftOut();
}

void LineRateLimit::info(const std::string& line) {
    const auto now = clock();
    std::lock_guard lock(mutex);
    // `logged == 0` lets the very first line open an interval, whatever `intervalStart` holds.
    if (logged == 0 || now - intervalStart >= interval) {
        logLeftOut();
        intervalStart = now;
        logged = 0;
    }
    if (logged >= budget) {
        ++leftOut;
        return;
    }
    ++logged;
    log::info(line);
}

// Callers hold `mutex`.
void LineRateLimit::logLeftOut() {
    if (leftOut > 0) {
        log::info("Left out of the log: " + std::to_string(leftOut) + " more " + what);
        leftOut = 0;
    }
}

}  // namespace quenza
