/*
 * Drives the rate limit with a hand-set clock and a recording logger, so that intervals pass
 * without waiting and the log can be compared line by line.
 */
#include "device/logging/line_rate_limit.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "device/protocols/testing/recording_logger.hpp"

namespace quenza {
namespace {

using testing::RecordingLogger;
using namespace std::chrono_literals;

TEST(LineRateLimit, KeepsABudgetOfLinesPerIntervalAndCountsTheRest) {
    struct Call {
        std::chrono::milliseconds at;
        std::string line;
    };
    struct Case {
        const char* what;
        std::vector<Call> calls;
        // What the log holds after the calls, and after the limit is gone.
        std::vector<std::string> logged;
        std::vector<std::string> afterwards;
    };
    // All cases use a budget of 2 and an interval of one second. In the flood, a and b pass and c,
    // d and e are counted; f at 1000 ms is a full interval after a, so the count of 3 comes out
    // first. In the third case b opens an interval at 1500 ms, so d at 2400 ms is still inside it
    // and e at 2500 ms is not.
    const std::vector<Case> cases{
        {"a few lines all pass", {{0ms, "a"}, {400ms, "b"}}, {"a", "b"}, {}},
        {"a flood keeps the budget; the count comes before the next interval's first line",
         {{0ms, "a"}, {1ms, "b"}, {2ms, "c"}, {3ms, "d"}, {999ms, "e"}, {1000ms, "f"}, {1001ms, "g"}},
         {"a", "b", "Left out of the log: 3 more lines", "f", "g"},
         {}},
        {"the interval starts with its first line, not on a fixed grid",
         {{0ms, "a"}, {1500ms, "b"}, {1600ms, "c"}, {2400ms, "d"}, {2500ms, "e"}},
         {"a", "b", "c", "Left out of the log: 1 more lines", "e"},
         {}},
        {"a count still held is logged when the limit goes",
         {{0ms, "a"}, {1ms, "b"}, {2ms, "c"}},
         {"a", "b"},
         {"Left out of the log: 1 more lines"}},
    };
    for (const auto& c : cases) {
        auto& logger = RecordingLogger::install(LogLevel::INFO);
        LineRateLimit::Clock::time_point now{std::chrono::hours(1)};
        const auto start = now;
        std::optional<LineRateLimit> limit;
        // The clock reads `now` by reference, so assigning to it moves the limit's time.
        limit.emplace("lines", 2, 1s, [&now] { return now; });
        for (const auto& call : c.calls) {
            now = start + call.at;
            limit->info(call.line);
        }
        EXPECT_EQ(logger.messages(), c.logged) << c.what;
        // Destroys the limit while the logger is still there to receive a held count.
        limit.reset();
        auto all = c.logged;
        all.insert(all.end(), c.afterwards.begin(), c.afterwards.end());
        EXPECT_EQ(logger.messages(), all) << c.what;
    }
}

}  // namespace
}  // namespace quenza
