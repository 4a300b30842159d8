/*
 * Checks the clock conversions in both directions: time text to seconds, zone offset, payload
 * bytes and reply text. Tests that depend on the zone set it first through useZone, since the
 * setting belongs to the whole process and outlasts the test. Expected values are fixed numbers,
 * except where the payload holds the current time; there the test brackets it or recomputes it
 * from the bytes.
 */
#include "device/engine/clock_payload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "device/base/time_texts.hpp"

namespace quenza {
namespace {

void useZone(const char* zone) {
    // The final 1 overwrites an existing TZ; tzset then makes the C library take up the new value.
    setenv("TZ", zone, 1);
    tzset();
}

TEST(ClockPayload, ParsesLocalTimeTexts) {
    // Under UTC the local reading equals the epoch seconds, so the expected values need no offset.
    useZone("UTC");
    struct Case {
        const char* text;
        double seconds;
    } const cases[] = {
        {"2025-03-04T10:11:12", 1741083072.0},
        {"2025-03-04T10:11:12.5", 1741083072.5},
        {"2025-03-04T10:11:12.", 1741083072.0},
        {"2025-03-04T10:11:12.045", 1741083072.045},
        {"1970-01-01T00:00:00.000", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(parseTimestampToDouble(c.text), c.seconds) << c.text;
    }
    // Covers an empty text, plain words, fields out of range and a space in place of the "T".
    for (const char* bad : {"", "yesterday", "2025-13-45T99:99:99", "2025-03-04 10:11:12"}) {
        EXPECT_THROW(parseTimestampToDouble(bad), std::runtime_error) << bad;
    }
}

TEST(ClockPayload, StandardOffsetInBothSeasons) {
    // Central European time: UTC+1, +2 in summer.
    useZone("Europe/Berlin");
    const std::int16_t offset = localTimezoneOffsetMinutes();
    // Holds whatever the date of the run, because the summer hour is left out.
    EXPECT_EQ(offset, 60);
    useZone("Asia/Kolkata");
    // A zone with a half-hour offset shows that minutes are not rounded to hours.
    EXPECT_EQ(localTimezoneOffsetMinutes(), 330);
    useZone("America/New_York");
    EXPECT_EQ(localTimezoneOffsetMinutes(), -300);
    useZone("UTC");
    EXPECT_EQ(localTimezoneOffsetMinutes(), 0);
}

// 10:00 UTC in July is 12:00 in Berlin; read as UTC+1 that is 11:00 UTC, hence 3600 seconds more.
// In January the two agree.
TEST(ClockPayload, SecondsAheadByTheSummerShift) {
    useZone("Europe/Berlin");
    // parseTimestampToDouble reads a local text as standard time.
    const std::time_t january = 1736935200;  // 2025-01-15T10:00:00Z
    const std::time_t july = 1752573600;     // 2025-07-15T10:00:00Z
    // The formatter takes microseconds, so the seconds are scaled in 64 bits.
    const double januaryRead = parseTimestampToDouble(timestampToIsoLocalMs(std::int64_t{january} * 1'000'000));
    const double julyRead = parseTimestampToDouble(timestampToIsoLocalMs(std::int64_t{july} * 1'000'000));
    EXPECT_DOUBLE_EQ(januaryRead, static_cast<double>(january));
    EXPECT_DOUBLE_EQ(julyRead, static_cast<double>(july + 3600));
}

TEST(ClockPayload, BuildsSixLittleEndianBytes) {
    useZone("UTC");
    // The system clock itself: time() may read a coarser clock that lags it.
    const auto secondsNow = [] { return static_cast<double>(now() / 1'000'000); };
    // Readings on both sides of the call allow for the second changing in between.
    const double before = secondsNow();
    const Bytes payload = buildUpdateClockPayload(-300);
    const double after = secondsNow();
    ASSERT_EQ(payload.size(), 6u);
    // -300 is 0xFED4 in 16 bits, sent low byte first.
    EXPECT_EQ(payload[4], 0xD4);
    EXPECT_EQ(payload[5], 0xFE);
    // The top byte is made unsigned before the shift so that it cannot run into the sign bit of an
    // int.
    const double seconds = payload[0] | payload[1] << 8 | payload[2] << 16 | static_cast<std::uint32_t>(payload[3]) << 24;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

TEST(ClockPayload, RoundTripThroughTheReplyParser) {
    useZone("UTC");
    for (const std::int16_t offset : {0, 60, 330, -90, -30, 840, -720}) {
        const Bytes payload = buildUpdateClockPayload(offset);
        // Two filler bytes go in front, so a parser that ignored its start index would read a
        // wrong time.
        Bytes reply(2 + payload.size(), 0xAA);
        std::copy(payload.begin(), payload.end(), reply.begin() + 2);
        const std::string text = parseClockResponse(reply, 2);
        const std::time_t t = static_cast<std::time_t>(payload[0] | payload[1] << 8 | payload[2] << 16 |
                                                       static_cast<std::uint32_t>(payload[3]) << 24) +
                              60 * offset;
        std::tm broken{};
        gmtime_r(&t, &broken);
        char expected[32];
        std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &broken);
        // Only the date and time are compared here; the zone suffix is covered by ReplyTexts.
        EXPECT_EQ(text.substr(0, 19), expected) << offset;
    }
}

// The seconds cancel the negative offsets: 0x1518 is 5400 seconds, which less 90 minutes is
// midnight. The SIZE_MAX case would slip through a bounds check that added 6 to the start.
TEST(ClockPayload, ReplyTexts) {
    struct Case {
        Bytes reply;
        std::size_t start;
        const char* text;
    } const cases[] = {
        {{0, 0, 0, 0, 0x3C, 0}, 0, "1970-01-01 01:00:00 (UTC+1)"},
        {{0, 0, 0, 0, 0, 0}, 0, "1970-01-01 00:00:00 (UTC+0)"},
        {{9, 0, 0, 0, 0, 0x4A, 0x01}, 1, "1970-01-01 05:30:00 (UTC+5:30)"},
        {{0x18, 0x15, 0, 0, 0xA6, 0xFF}, 0, "1970-01-01 00:00:00 (UTC-1:30)"},
        {{0x08, 0x07, 0, 0, 0xE2, 0xFF}, 0, "1970-01-01 00:00:00 (UTC-0:30)"},
        {{1, 2, 3, 4, 5}, 0, "Invalid response: need 6 bytes starting at index 0, but only have 5 bytes total"},
        {{1, 2, 3, 4, 5, 6}, 1, "Invalid response: need 6 bytes starting at index 1, but only have 6 bytes total"},
        {{}, SIZE_MAX, "Invalid response: need 6 bytes starting at index 18446744073709551615, but only have 0 bytes total"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseClockResponse(c.reply, c.start), c.text);
    }
}

}  // namespace
}  // namespace quenza
