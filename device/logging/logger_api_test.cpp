/*
 * Drives the logger through its C interface and checks what comes out: returned levels, the log
 * file under a temporary home, captured console output and the calls recorded for the interface.
 * Creating a handle installs a sink, and the log:: functions then write through that sink without
 * the handle. The sink with its level, the application texts and the recorded calls outlive a
 * single test, so the fixture resets them before each one. LOG_MODE and HOME have to be set before
 * the handle is created, because the sink is chosen at that point.
 */
#include "device/logging/logger_api.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "device/base/file_locations.hpp"
#include "device/logging/log.hpp"
#include "device/logging/logger.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::CapturedStream;
using testing::readFile;
using testing::RecordedCallbacks;
using testing::TempHome;

class LoggerApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger_api_delete(nullptr);
        Logger::resetForTests();
        setAppInfo("unknown", "unknown", "unknown");
        RecordedCallbacks::instance().clear();
    }
    void TearDown() override {
        logger_api_delete(nullptr);
        Logger::resetForTests();
    }

    std::string logFile() const { return locations::logFolder() + "veltrana_app_api.log"; }

    // Turns a refused query into "(failed)", so that tests can compare it like a level name. The
    // returned text belongs to the caller, who copies it and releases it with free.
    static std::string level(void* handle) {
        char* text = nullptr;
        if (!logger_api_get_log_level(handle, &text)) {
            return "(failed)";
        }
        std::string result = text;
        std::free(text);
        return result;
    }

    // Constructed before SetUp and destroyed after TearDown, so the sink is reset while the
    // temporary home still exists.
    TempHome home;
};

TEST_F(LoggerApiTest, NullTextsReadUnknownAndLaterInfoIsIgnored) {
    setenv("LOG_MODE", "console", 1);
    // Capturing starts before the handle is created because creation itself writes the
    // "initialized" line checked below.
    CapturedStream out(1);
    void* handle = logger_api_new_with_info(nullptr, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    // A second creation while a handle lives returns the same handle, and its texts are dropped:
    // the probe line must still carry "unknown" rather than 9.9.
    EXPECT_EQ(logger_api_new_with_info("9.9", "x", "y"), handle);
    log::info("probe");
    const std::string text = out.finish();
    EXPECT_NE(text.find("[Version: unknown] [Platform: unknown] [Release: unknown] [INFO] LoggerApiImpl initialized."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Version: unknown] [Platform: unknown] [Release: unknown] [INFO] probe"), std::string::npos);
    EXPECT_EQ(text.find("[Version: 9.9]"), std::string::npos);
}

TEST_F(LoggerApiTest, LevelQueriesAndChanges) {
    void* handle = logger_api_new_with_info("1.1.3", "linux", "dev");
    ASSERT_NE(handle, nullptr);
    // The steps build on each other. "trace" follows DEBUG and must read INFO, which shows that an
    // unknown name resets the level instead of keeping the current one, and that the call still
    // returns true. Names are case-sensitive, so "TRACE" right after it is accepted.
    struct Step {
        const char* set;  // null: only query
        bool result;
        const char* level;
    } const steps[] = {
        {nullptr, true, "INFO"}, {"DEBUG", true, "DEBUG"}, {"trace", true, "INFO"},
        {"TRACE", true, "TRACE"}, {"", true, "INFO"},      {"\xff\xfe", true, "INFO"},
    };
    CapturedStream out(1);
    for (const auto& step : steps) {
        if (step.set != nullptr) {
            EXPECT_EQ(logger_api_set_log_level(handle, step.set), step.result) << step.set;
        }
        EXPECT_EQ(level(handle), step.level) << (step.set ? step.set : "(query)");
    }
    out.finish();
    const std::string text = readFile(logFile());
    EXPECT_NE(text.find("[Version: 1.1.3] [Platform: linux] [Release: dev] [INFO] Changing log level to: DEBUG"),
              std::string::npos);
}

TEST_F(LoggerApiTest, NullArgumentsAreRefused) {
    void* handle = logger_api_new();
    ASSERT_NE(handle, nullptr);
    char* text = nullptr;
    EXPECT_FALSE(logger_api_set_log_level(nullptr, "DEBUG"));
    EXPECT_FALSE(logger_api_set_log_level(handle, nullptr));
    EXPECT_FALSE(logger_api_get_log_level(nullptr, &text));
    EXPECT_FALSE(logger_api_get_log_level(handle, nullptr));
    // A refused query leaves the caller's pointer as it was, so there is nothing to free.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(level(handle), "INFO");
}

// Only the exact text "console" selects the console; other case or an added blank still gives the
// file. With LOG_MODE unset, the file is used as long as HOME is set.
TEST_F(LoggerApiTest, SinkChoice) {
    struct Case {
        const char* logMode;  // null: unset
        bool unsetHome;
        bool expectFile;
    } const cases[] = {
        {nullptr, false, true},  {"console", false, false}, {"Console", false, true},
        {" console", false, true}, {"console ", false, true}, {nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.logMode ? c.logMode : "(unset)") + (c.unsetHome ? " no HOME" : ""));
        // The first sink of a process stays installed, so each row has to drop it, or every later
        // row would test the sink of the first.
        logger_api_delete(nullptr);
        Logger::resetForTests();
        // The path is taken while HOME is still set; the last row unsets it before creating the
        // logger.
        const std::string file = logFile();
        std::filesystem::remove(file);
        if (c.logMode) {
            setenv("LOG_MODE", c.logMode, 1);
        } else {
            unsetenv("LOG_MODE");
        }
        if (c.unsetHome) {
            unsetenv("HOME");
        }
        CapturedStream out(1);
        ASSERT_NE(logger_api_new(), nullptr);
        const std::string console = out.finish();
        // HOME comes back before the checks, and the captured text is already complete by then.
        setenv("HOME", home.path().c_str(), 1);
        EXPECT_EQ(std::filesystem::exists(file), c.expectFile);
        // The "initialized" line must be in exactly one place: missing from the console when a
        // file is expected, present there otherwise.
        EXPECT_EQ(console.find("LoggerApiImpl initialized.") == std::string::npos, c.expectFile);
        if (c.expectFile) {
            EXPECT_NE(readFile(file).find("LoggerApiImpl initialized."), std::string::npos);
        }
    }
}

TEST_F(LoggerApiTest, RecreationKeepsTheFirstSinkAndLevel) {
    void* first = logger_api_new_with_info("1.1.3", "p", "r");
    ASSERT_TRUE(logger_api_set_log_level(first, "DEBUG"));
    logger_api_delete(first);
    void* second = logger_api_new();
    ASSERT_NE(second, nullptr);
    // DEBUG survives the deletion because the level is kept in the sink, not in the handle, and
    // the sink stays installed.
    EXPECT_EQ(level(second), "DEBUG");
    log::debug("still the first sink");
    // The refused second file sink wrote its own start and end lines.
    const std::string text = readFile(logFile());
    EXPECT_NE(text.find("LoggerApiImpl destroyed"), std::string::npos);
    EXPECT_NE(text.find("[DEBUG] still the first sink"), std::string::npos);
    auto count = [&text](const std::string& needle) {
        int n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    // Two starts are the first sink's and the refused one's. The single end is the refused one's,
    // since the first sink is still open.
    EXPECT_EQ(count("=== Logging started ==="), 2);
    EXPECT_EQ(count("=== Logging ended ==="), 1);
}

TEST_F(LoggerApiTest, DeletedHandleIsNeverUsed) {
    void* handle = logger_api_new();
    logger_api_delete(handle);
    logger_api_delete(handle);  // twice is harmless
    EXPECT_FALSE(logger_api_set_log_level(handle, "DEBUG"));
    EXPECT_EQ(level(handle), "(failed)");
    int unrelated = 0;
    // An address that was never a handle must be refused as well, not used as a logger object.
    EXPECT_FALSE(logger_api_set_log_level(&unrelated, "DEBUG"));
    log::info("logging after deletion still works");
    EXPECT_NE(readFile(logFile()).find("logging after deletion still works"), std::string::npos);
}

TEST_F(LoggerApiTest, UnwritableLogFolderFallsBackToTheConsole) {
    // A plain file where the log folder should be.
    testing::writeFile(home.path() + "/.local/state/Veltrana", "not a folder");
    CapturedStream out(1);
    // Standard error is captured only to keep it out of the test output; its text is not checked,
    // so the test does not settle whether a complaint appears there.
    CapturedStream err(2);
    void* handle = logger_api_new();
    log::info("to the console");
    log::device(LogType::Error, "AA:BB", "still reaches the interface");
    const std::string console = out.finish();
    err.finish();
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(console.find("[INFO] to the console"), std::string::npos);
    // The status update takes the callback path, so it arrives exactly once whichever sink was
    // chosen.
    const auto status = RecordedCallbacks::instance().callsNamed("device_status_update");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].deviceId, "AA:BB");
}

TEST_F(LoggerApiTest, StatusLinesBecomeCompactJson) {
    setenv("LOG_MODE", "console", 1);
    CapturedStream before(2);
    log::device(LogType::Warning, "id", "before any sink");
    before.finish();
    // Without an installed sink logDeviceStatus returns before it emits, so the update is lost
    // rather than queued.
    EXPECT_TRUE(RecordedCallbacks::instance().calls().empty());

    logger_api_new();
    // The value 7 reaches the default branch of logDevice and is sent as "info".
    struct Case {
        LogType type;
        std::string message;
        const char* typeText;
    } const cases[] = {
        {LogType::Warning, "Battery \"low\"\n\\ é", "warning"},
        {LogType::Error, "", "error"},
        {LogType::Info, "ok", "info"},
        {static_cast<LogType>(7), "odd type", "info"},
    };
    CapturedStream out(1);
    for (const auto& c : cases) {
        RecordedCallbacks::instance().clear();
        log::device(c.type, "00:11:22:33:44:55", c.message);
        const auto calls = RecordedCallbacks::instance().callsNamed("device_status_update");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].deviceId, "00:11:22:33:44:55");
        const std::string& json = calls[0].text;
        // The keys come in alphabetical order with no blanks between them. Since "." does not
        // match a line break, the first row also proves that the newline in its message was
        // escaped.
        const std::regex shape(R"re(\{"content":.*,"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}","type":"(\w+)"\})re");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(json, match, shape)) << json;
        EXPECT_EQ(match[1].str(), c.typeText);
        EXPECT_EQ(nlohmann::json::parse(json)["content"], c.message);
    }
    const auto first = std::string("{\"content\":\"Battery \\\"low\\\"\\n\\\\ é\"");
    RecordedCallbacks::instance().clear();
    log::device(LogType::Warning, "x", cases[0].message);
    EXPECT_EQ(RecordedCallbacks::instance().calls()[0].text.rfind(first, 0), 0u);

    // Invalid UTF-8 cannot travel as JSON: nothing is emitted and the log says so.
    RecordedCallbacks::instance().clear();
    // The byte C3 opens a two-byte UTF-8 sequence that never gets its second byte, so toJson
    // throws and logDeviceStatus logs the drop instead.
    log::device(LogType::Info, "x", "bad \xc3");
    EXPECT_TRUE(RecordedCallbacks::instance().calls().empty());
    EXPECT_NE(out.finish().find("Status update for the interface dropped"), std::string::npos);
}

}  // namespace
}  // namespace quenza
