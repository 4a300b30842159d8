/*
 * Checks the reply readers with tables of inputs placed around their length and value limits. The
 * readers that write to the log run in a fixture with a console logger, so their lines can be read
 * back from the captured output. The version comparison is run in both directions for each pair.
 */
#include "device/protocols/reply_readers.hpp"

#include <gtest/gtest.h>

#include "device/logging/console_logger.hpp"
#include "device/logging/logger.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

// An index outside the reply leaves it all zeros instead of writing past the end.
Bytes withByteAt(std::size_t size, std::size_t index, std::uint8_t value) {
    Bytes reply(size, 0);
    if (index < size) {
        reply[index] = value;
    }
    return reply;
}

TEST(ReplyReaders, BatteryCountAndEnabledFlag) {
    // Sizes 9, 10 and 11 straddle the two length limits: nine bytes give nothing, ten give the
    // battery level, eleven also the count. The 0xFF row expects 255, which shows that the byte is
    // read unsigned and cannot be mistaken for -1. The flag needs exactly 1, so 42 and 255 leave
    // it false.
    struct Case {
        Bytes reply;
        int battery;
        int count;
        bool enabled;
    } const cases[] = {
        {{}, -1, -1, false},
        {Bytes(9, 1), -1, -1, false},
        {withByteAt(10, 9, 0xFF), 255, -1, false},
        {withByteAt(10, 9, 1), 1, -1, true},
        {withByteAt(11, 10, 2), 0, 2, false},
        {Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 42, 1}, 42, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extractCurrentBatteryLevel(c.reply), c.battery) << c.reply.size();
        EXPECT_EQ(extractCurrentDeviceCount(c.reply), c.count) << c.reply.size();
        EXPECT_EQ(commandIsEnabled(c.reply), c.enabled) << c.reply.size();
    }
}

TEST(ReplyReaders, Thresholds) {
    EXPECT_FALSE(deviceHasMinimumBatteryLevel(-1));
    EXPECT_FALSE(deviceHasMinimumBatteryLevel(19));
    EXPECT_TRUE(deviceHasMinimumBatteryLevel(20));
    // Covers the -1 of a short reply, both sides of the limit between 1 and 2, and 255, the
    // largest value one byte can give.
    const std::pair<int, bool> counts[] = {{-1, false}, {0, true}, {1, true}, {2, false}, {255, false}};
    for (const auto& [count, expected] : counts) {
        EXPECT_EQ(deviceHasMaxDeviceCount(count), expected) << count;
    }
}

TEST(ReplyReaders, CommandWithPayload) {
    EXPECT_EQ(buildCommandWithPayload({1, 2}, {3}), (Bytes{1, 2, 3}));
    EXPECT_EQ(buildCommandWithPayload({}, {}), Bytes{});
}

class LoggedReaders : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops a logger left by an earlier test before this one installs its own.
        Logger::resetForTests();
        setenv("LOG_MODE", "console", 1);
        Logger::init(std::make_unique<ConsoleLogger>());
    }
    void TearDown() override { Logger::resetForTests(); }
    testing::TempHome home;
};

TEST_F(LoggedReaders, VersionText) {
    // Eight printable bytes still yield no text, because the version begins at index 8. In the
    // last row 0x1F, 0x7F and 0xC3 are dropped, while blank and tilde, the two ends of the
    // printable range, are kept.
    struct Case {
        Bytes reply;
        const char* version;
        bool complains;
    } const cases[] = {
        {Bytes(8, '1'), "", true},
        {Bytes{}, "", true},
        {Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x31, 0x2E, 0x00, 0x32}, "1.2", false},
        {Bytes{9, 9, 9, 9, 9, 9, 9, 9, '2', 0x1F, '.', 0x7F, '0', 0xC3, '.', '9', '~', ' '}, "2.0.9~ ", false},
    };
    for (const auto& c : cases) {
        // A fresh capture for each row keeps one row's complaint from counting for the next.
        testing::CapturedStream out(1);
        EXPECT_EQ(extractVersionStringFromResponse(c.reply), c.version);
        EXPECT_EQ(out.finish().find("Response too short to contain version string") != std::string::npos,
                  c.complains);
    }
}

TEST_F(LoggedReaders, HexLine) {
    testing::CapturedStream out(1);
    logHexResponse({0x00, 0xAB, 0x0F});
    logHexResponse({});
    const std::string text = out.finish();
    // Each byte is followed by a blank, the last one too, so an empty reply leaves just the blank
    // after the colon.
    EXPECT_NE(text.find("[INFO] Response (hex): 00 ab 0f \n"), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO] Response (hex): \n"), std::string::npos) << text;
}

TEST(VersionComparison, FieldByField) {
    // Rows such as "a.1", "2x.1" and "99999999999" pin the field reading: no digits gives 0,
    // digits stop at the first other character, and a number out of range gives 0.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } const cases[] = {
        {"2.0.10", "2.0.9", 1}, {"1.0", "1", 0},     {"", "0.0", 0},       {"", "", 0},
        {"1.2", "1.2.0", 0},    {"1.10", "1.9", 1},  {"1.9", "1.10", -1},  {"a.1", "0.1", 0},
        {"1.", "1", 0},         {"1..2", "1.0.2", 0}, {" 3", "3", 0},      {"+3", "3", 0},
        {"-1", "0", -1},        {"2x.1", "2.1", 0},  {"99999999999", "0", 0}, {"1.0.0.1", "1", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersionStrings(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        // Swapping the arguments must flip the sign, and equal pairs must stay 0.
        EXPECT_EQ(compareVersionStrings(c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

}  // namespace
}  // namespace quenza
