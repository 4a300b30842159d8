/*
 * Pins the text forms of durations and timestamps, both counted in microseconds, through tables of
 * inputs and expected texts. The duration cases need no time zone; the timestamp cases share a
 * fixture that sets the process's TZ before each test, since their expected texts depend on it.
 * The current time has no fixed text, so its test brackets it between two clock readings.
 */
#include "device/base/time_texts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace quenza {
namespace {

struct DurationCase {
    Duration micros;
    const char* text;
};

TEST(DurationText, RendersHoursMinutesSecondsMillis) {
    // Parts below a millisecond are cut off, not rounded, and hours run on past 24. INT64_MIN has
    // no positive counterpart in 64 bits, so its row catches a plain negation.
    const DurationCase cases[] = {
        {0, "00:00:00.000"},
        {999, "00:00:00.000"},
        {1'000, "00:00:00.001"},
        {59'999'999, "00:00:59.999"},
        {60'000'000, "00:01:00.000"},
        {3'723'004'000, "01:02:03.004"},
        {86'400'000'000, "24:00:00.000"},
        {360'000'000'000, "100:00:00.000"},
        {-1'500'000, "-00:00:01.500"},
        {-3'723'004'000, "-01:02:03.004"},
        {INT64_MIN, "-2562047788:00:54.775"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(durationToHHMMSSmmm(c.micros), c.text) << c.micros;
    }
}

class LocalTimeText : public ::testing::Test {
protected:
    // Runs before each test, so a zone set inside one test does not reach the next.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(LocalTimeText, MillisecondsArePaddedAndTruncated) {
    // One millisecond before the epoch belongs to second -1 with 999 ms left over, so the split
    // must round towards the past.
    struct Case {
        TimePoint micros;
        const char* text;
    } const cases[] = {
        {0, "1970-01-01T00:00:00.000"},
        {1'741'083'072'045'999, "2025-03-04T10:11:12.045"},
        {1'741'083'072'000'000, "2025-03-04T10:11:12.000"},
        {1'741'083'072'999'999, "2025-03-04T10:11:12.999"},
        {-1'000, "1969-12-31T23:59:59.999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timestampToIsoLocalMs(c.micros), c.text) << c.micros;
    }
}

TEST_F(LocalTimeText, FollowsTheLocalZone) {
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    EXPECT_EQ(timestampToIsoLocalMs(0), "1970-01-01T05:30:00.000");
}

TEST_F(LocalTimeText, NowIsCurrentAndWellFormed) {
    const TimePoint before = now();
    const std::string text = nowAsIsoString();
    const TimePoint after = now();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})"))) << text;
    EXPECT_LE(before, after);
    // The fields have fixed widths and run from year to millisecond, so comparing the texts
    // compares the times.
    EXPECT_GE(text, timestampToIsoLocalMs(before));
    EXPECT_LE(text, timestampToIsoLocalMs(after));
}

}  // namespace
}  // namespace quenza
