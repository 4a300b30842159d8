/*
 * Tests the process-wide Logger with console sinks: line format, saved level, level changes and
 * which sink stays installed. The usual path is to reset the logger, prepare the settings file,
 * install a sink and then compare captured output, the sink's level and the file. That order
 * matters because a sink reads the settings once, in its constructor, and because a sink that is
 * already installed is not replaced.
 */
#include "device/logging/logger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "device/logging/console_logger.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::CapturedStream;
using testing::TempHome;

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::resetForTests();
        setAppInfo("unknown", "unknown", "unknown");
    }
    void TearDown() override { Logger::resetForTests(); }

    std::string settingsPath() const { return getStoragePath(); }
    void writeSettings(const std::string& content) { testing::writeFile(settingsPath(), content); }

    TempHome home;
};

TEST_F(LoggerTest, LineFormat) {
    Logger::init(std::make_unique<ConsoleLogger>());
    // Set after the sink is installed on purpose: formatLogLine asks for the prefix on each line,
    // so later texts still take effect.
    setAppInfo("1.1.3", "linux", "beta");
    CapturedStream out(1);
    Logger::getInstance()->logInfo("hello \"world\"");
    const std::string text = out.finish();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[Version: 1\.1\.3\] \[Platform: linux\] )"
                         R"(\[Release: beta\] \[INFO\] hello "world"\n)")))
        << text;
}

TEST_F(LoggerTest, SavedLevelAndFilter) {
    // Each row pairs a settings file with the level it gives. Unusable JSON or a logLevel that is
    // not a string also brings a complaint, while a missing entry or an unknown name such as
    // "debug" falls back to INFO silently. The letters in written name the lines that pass the
    // filter: "ID" at DEBUG means info and debug appear but trace does not.
    struct Case {
        const char* settings;  // null: no file
        LogLevel level;
        bool stderrComplaint;
        const char* written;  // which of info/debug/trace lines appear
    } const cases[] = {
        {nullptr, LogLevel::INFO, false, "I"},
        {R"({"config":{"logLevel":"DEBUG"}})", LogLevel::DEBUG, false, "ID"},
        {R"({"config":{"logLevel":"TRACE"},"other":1})", LogLevel::TRACE, false, "IDT"},
        {R"({"config":{"logLevel":"debug"}})", LogLevel::INFO, false, "I"},
        {R"({"config":{"logLevel":2}})", LogLevel::INFO, true, "I"},
        {R"({"config":{}})", LogLevel::INFO, false, "I"},
        {R"({"config":"DEBUG"})", LogLevel::INFO, false, "I"},
        {R"([1,2])", LogLevel::INFO, false, "I"},
        {"not json", LogLevel::INFO, true, "I"},
        {"{\"config\":{\"logLevel\":\"DEBUG\"}} // comment", LogLevel::INFO, true, "I"},
        {"", LogLevel::INFO, true, "I"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "(no file)");
        // Without this reset the sink of the previous row would stay, and its level would be
        // checked instead.
        Logger::resetForTests();
        std::filesystem::remove(settingsPath());
        if (c.settings != nullptr) {
            writeSettings(c.settings);
        }
        // Capturing has to surround the construction of the sink, since that is when the settings
        // are read and complaints are written.
        CapturedStream err(2);
        Logger::init(std::make_unique<ConsoleLogger>());
        const std::string complaints = err.finish();
        EXPECT_EQ(complaints.find("Failed to parse storage JSON: ") != std::string::npos, c.stderrComplaint)
            << complaints;
        LoggerStrategy* sink = Logger::getInstance();
        ASSERT_NE(sink, nullptr);
        EXPECT_EQ(sink->level(), c.level);

        CapturedStream out(1);
        sink->logInfo("info-line");
        sink->logDebug("debug-line");
        sink->logTrace("trace-line");
        const std::string lines = out.finish();
        const std::string expected = c.written;
        EXPECT_EQ(lines.find("[INFO] info-line") != std::string::npos, expected.find('I') != std::string::npos);
        EXPECT_EQ(lines.find("[DEBUG] debug-line") != std::string::npos, expected.find('D') != std::string::npos);
        EXPECT_EQ(lines.find("[TRACE] trace-line") != std::string::npos, expected.find('T') != std::string::npos);
    }
}

TEST_F(LoggerTest, LevelChangeRewritesAnExistingFile) {
    // A change touches only config.logLevel: other entries stay, though the file is written anew
    // with sorted keys and an indent of four. The document null is treated as an empty object. An
    // array, a config that is not an object or broken JSON leaves the file as it was, yet the
    // sink's level changes all the same.
    struct Case {
        const char* before;
        const char* name;
        const char* after;  // null: untouched
        LogLevel level;
    } const cases[] = {
        {R"({"b":{"z":1,"a":"é"},"config":{"x":true,"logLevel":"INFO"}})", "TRACE",
         "{\n    \"b\": {\n        \"a\": \"é\",\n        \"z\": 1\n    },\n    \"config\": {\n        \"logLevel\": "
         "\"TRACE\",\n        \"x\": true\n    }\n}",
         LogLevel::TRACE},
        {R"({"other":1})", "DEBUG",
         "{\n    \"config\": {\n        \"logLevel\": \"DEBUG\"\n    },\n    \"other\": 1\n}", LogLevel::DEBUG},
        {"null", "DEBUG", "{\n    \"config\": {\n        \"logLevel\": \"DEBUG\"\n    }\n}", LogLevel::DEBUG},
        {"[1]", "DEBUG", nullptr, LogLevel::DEBUG},
        {"", "TRACE", nullptr, LogLevel::TRACE},
        {R"({"config":5})", "TRACE", nullptr, LogLevel::TRACE},
        {"broken {", "DEBUG", nullptr, LogLevel::DEBUG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        Logger::resetForTests();
        // Written before init, so the sink starts from this file and the change then finds it in
        // place.
        writeSettings(c.before);
        Logger::init(std::make_unique<ConsoleLogger>());
        CapturedStream out(1);
        Logger::changeLogLevel(c.name);
        out.finish();
        EXPECT_EQ(Logger::getInstance()->level(), c.level);
        EXPECT_EQ(testing::readFile(settingsPath()), c.after ? c.after : c.before);
    }
}

// The sink starts at INFO without a settings file. The trace line written after the change shows
// that TRACE is in force at once, and the last check that a missing settings file is not created.
TEST_F(LoggerTest, LevelChangeIsLoggedAtTheOldLevelAndNeverCreatesTheFile) {
    Logger::init(std::make_unique<ConsoleLogger>());
    CapturedStream out(1);
    Logger::changeLogLevel("TRACE");
    Logger::getInstance()->logTrace("now visible");
    const std::string text = out.finish();
    EXPECT_NE(text.find("[INFO] Changing log level to: TRACE"), std::string::npos);
    EXPECT_NE(text.find("[TRACE] now visible"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(settingsPath()));
}

TEST_F(LoggerTest, UnknownLevelNameFallsBackToInfo) {
    // Starting from TRACE makes the fallback visible: both the level and the saved name must go to
    // INFO, and "verbose" must not reach the file.
    writeSettings(R"({"config":{"logLevel":"TRACE"}})");
    Logger::init(std::make_unique<ConsoleLogger>());
    CapturedStream out(1);
    Logger::changeLogLevel("verbose");
    const std::string text = out.finish();
    EXPECT_NE(text.find("Invalid log level: verbose. Defaulting to INFO\n"), std::string::npos);
    EXPECT_NE(text.find("Changing log level to: verbose"), std::string::npos);
    EXPECT_EQ(Logger::getInstance()->level(), LogLevel::INFO);
    EXPECT_EQ(testing::readFile(settingsPath()), "{\n    \"config\": {\n        \"logLevel\": \"INFO\"\n    }\n}");
}

// Raises a flag from its destructor, which lets a test see which of two sinks Logger has kept.
class MarkedSink : public ConsoleLogger {
public:
    explicit MarkedSink(bool* destroyed) : destroyed_(destroyed) {}
    ~MarkedSink() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

TEST_F(LoggerTest, FirstSinkStaysInstalled) {
    bool firstDestroyed = false;
    bool secondDestroyed = false;
    Logger::init(std::make_unique<MarkedSink>(&firstDestroyed));
    LoggerStrategy* first = Logger::getInstance();
    // init takes ownership of the refused sink too and has destroyed it by the time it returns, so
    // callers should get the sink from getInstance and not hold on to the one they passed.
    Logger::init(std::make_unique<MarkedSink>(&secondDestroyed));
    EXPECT_EQ(Logger::getInstance(), first);
    EXPECT_FALSE(firstDestroyed);
    EXPECT_TRUE(secondDestroyed);
}

TEST_F(LoggerTest, NoSinkWritesOnlyTheNotice) {
    CapturedStream err(2);
    CapturedStream out(1);
    EXPECT_EQ(Logger::getInstance(), nullptr);
    Logger::setLogLevel(LogLevel::TRACE);  // nothing to change, nothing saved
    EXPECT_EQ(out.finish(), "");
    // The exact comparison allows a single notice for the two calls above.
    EXPECT_EQ(err.finish(), "Logger not initialized. Call init() first.\n");
    EXPECT_FALSE(std::filesystem::exists(settingsPath()));
}

}  // namespace
}  // namespace quenza
