/*
 * Drives the registered commands through a headless application and a scripted fake library, then
 * compares the answers with the library calls the fake recorded. A test sets fakeScript() to
 * choose what the library answers, sends a command through the harness, and reads callsOf() to see
 * which texts arrived. The later tests leave the command route and exercise the settings opener,
 * the start-up texts and the application set-up directly. Many tests are tables of cases, so a new
 * input usually means one more row.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "device/base/shell_callbacks.hpp"
#include "src/app/application.hpp"
#include "src/app/window_and_updates.hpp"
#include "src/app/events.hpp"
#include "src/app/testing/fake_library.hpp"
#include "src/app/testing/headless_app.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::app {
namespace {

using testing::callsOf;
using testing::fakeScript;

// Throws when the answer is a plain rejection text, so a test that expects a value also fails if
// the command was refused with such a text.
nlohmann::json parsed(const window::testing::Answer& answer) { return nlohmann::json::parse(answer.text); }

// The member order matters: the temporary home exists before the state and harness are built, and
// the harness, which is given the state, is destroyed before it.
class CommandsTest : public ::testing::Test {
protected:
    // The library is set before setUpApplication runs, because set-up already calls it to create
    // the logger.
    CommandsTest() {
        state_.library = &testing::fakeLibrary();
        setUpApplication(state_, harness_.app);
    }
    quenza::testing::TempHome home_{"app-commands", quenza::testing::TempHome::Runtime::Own};
    AppState state_;
    testing::Harness harness_{state_};
};

// Covers missing keys, wrong types and out-of-range bytes. The rejection has to name the argument
// and the command, and the library must see nothing of the call.
TEST_F(CommandsTest, ArgumentsThatCannotBeHadRejectTheCallBeforeTheBodyRuns) {
    struct Case {
        const char* command;
        nlohmann::json args;
        // The argument the rejection must blame.
        const char* key;
    };
    // A braced number such as {256} becomes a one-element JSON array. 256 and -1 lie just outside
    // a byte, 1.5 is no integer, "1" is text inside an array, and "[1]" is text instead of an
    // array. An id of 7 is refused even though run_device_command accepts a missing one.
    const Case cases[] = {
        {"connect_device", {{"options", nlohmann::json::object()}}, "deviceId"},
        {"connect_device", {{"deviceId", 5}, {"options", nlohmann::json::object()}}, "deviceId"},
        {"connect_device", {{"deviceId", "AA"}, {"options", nlohmann::json::array()}}, "options"},
        {"connect_device", {{"deviceId", "AA"}, {"options", "{}"}}, "options"},
        {"connect_device", {{"deviceId", "AA"}, {"options", nullptr}}, "options"},
        {"disconnect_device", nlohmann::json::object(), "deviceId"},
        {"start_recording", {{"deviceId", "AA"}, {"sessionName", "s"}}, "path"},
        {"start_recording", {{"deviceId", "AA"}, {"path", "/tmp"}, {"sessionName", 1}}, "sessionName"},
        {"stop_recording", {{"deviceId", nullptr}}, "deviceId"},
        {"set_device_protocol", {{"deviceId", "AA"}}, "protocol"},
        {"set_module_directory", {{"directory", true}}, "directory"},
        {"run_device_command", {{"command", "c"}, {"args", {256}}}, "args"},
        {"run_device_command", {{"command", "c"}, {"args", {-1}}}, "args"},
        {"run_device_command", {{"command", "c"}, {"args", {1.5}}}, "args"},
        {"run_device_command", {{"command", "c"}, {"args", {"1"}}}, "args"},
        {"run_device_command", {{"command", "c"}, {"args", "[1]"}}, "args"},
        {"run_device_command", {{"deviceId", 7}, {"command", "c"}, {"args", {1}}}, "deviceId"},
        {"ble_write_characteristic", {{"deviceId", "AA"}, {"charUuid", "u"}, {"bytes", {300}}}, "bytes"},
        {"ble_subscribe_characteristic", {{"deviceId", "AA"}}, "charUuid"},
        {"get_ble_characteristics", nlohmann::json::object(), "deviceId"},
        {"set_log_level", {{"level", nullptr}}, "level"},
        {"get_config", nlohmann::json::object(), "key"},
        {"set_config", {{"key", "k"}}, "value"},
        {"remove_config", {{"key", 1}}, "key"},
    };
    for (const Case& c : cases) {
        const auto answer = harness_.call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
        // Compares the beginning alone, so the detail that follows the command name is left open.
        EXPECT_TRUE(answer.text.starts_with(std::string("invalid args `") + c.key + "` for command `" + c.command + "`"))
            << answer.text;
    }
    // Checked once after the whole table: a single row that got through to one of these functions
    // would leave a call behind.
    for (const char* function : {"device_api_connect", "device_api_disconnect", "device_api_start_recording",
                                 "device_api_stop_recording", "device_api_set_protocol", "device_api_run_command",
                                 "device_api_set_module_directory", "device_api_ble_write_characteristic",
                                 "device_api_get_ble_characteristics", "logger_api_set_log_level"}) {
        EXPECT_TRUE(callsOf(function).empty()) << function;
    }
}

// A C string ends at its first NUL, so the library would see a shortened text. The commands refuse
// such texts and give the zero-based position of the byte.
TEST_F(CommandsTest, TextsWithANulByteFailNamingThePositionAndNeverReachTheLibrary) {
    // The explicit length keeps all five characters; without it the string would end at "AB". The
    // NUL sits at index 2, the position most rows expect.
    const std::string nul("AB\0CD", 5);
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* function;
        int position;
    };
    // Two rows carry two bad texts to fix the order of the checks. In the second start_recording
    // row the id has its NUL at 0 and the path at 2, and 0 is expected. In the subscribe row the
    // id has it at 2 and the characteristic at 0, and 2 is expected. Both times the id is checked
    // first.
    const Case cases[] = {
        {"disconnect_device", {{"deviceId", nul}}, "device_api_disconnect", 2},
        {"start_recording", {{"deviceId", "AA"}, {"path", "/x"}, {"sessionName", std::string("s\0", 2)}},
         "device_api_start_recording", 1},
        {"start_recording", {{"deviceId", std::string("\0", 1)}, {"path", nul}, {"sessionName", "s"}},
         "device_api_start_recording", 0},
        {"stop_recording", {{"deviceId", nul}}, "device_api_stop_recording", 2},
        {"set_device_protocol", {{"deviceId", "AA"}, {"protocol", nul}}, "device_api_set_protocol", 2},
        {"set_module_directory", {{"directory", nul}}, "device_api_set_module_directory", 2},
        {"run_device_command", {{"deviceId", nul}, {"command", "c"}, {"args", nlohmann::json::array()}},
         "device_api_run_command", 2},
        {"get_ble_characteristics", {{"deviceId", nul}}, "device_api_get_ble_characteristics", 2},
        {"ble_write_characteristic", {{"deviceId", "AA"}, {"charUuid", nul}, {"bytes", {1}}},
         "device_api_ble_write_characteristic", 2},
        {"ble_subscribe_characteristic", {{"deviceId", nul}, {"charUuid", std::string("\0", 1)}},
         "device_api_ble_subscribe_characteristic", 2},
        {"set_log_level", {{"level", nul}}, "logger_api_set_log_level", 2},
    };
    for (const Case& c : cases) {
        const auto answer = harness_.call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.text, "nul byte found in provided data at position: " + std::to_string(c.position))
            << c.command;
        EXPECT_TRUE(callsOf(c.function).empty()) << c.function;
    }
}

// Reading the arguments, recording the window and calling the library are separate steps. The
// first half fails at the third step, the second half at the first.
TEST_F(CommandsTest, ConnectRecordsTheWindowEvenWhenTheIdCannotBePassed) {
    harness_.listen(EVENT_DEVICE_STATUS);
    // Three characters long, so it is a different key from the two-character "AA" used in the
    // status update below.
    const std::string id("AA\0", 3);
    const auto answer = harness_.call("connect_device", {{"deviceId", id}, {"options", nlohmann::json::object()}});
    EXPECT_EQ(answer.text, "nul byte found in provided data at position: 2");
    emit_device_status_update("AA", R"({"content":"x"})");  // the library sees "AA" for that text
    EXPECT_TRUE(harness_.main->events(EVENT_DEVICE_STATUS).empty());

    // Here the id is fine but the options are text, so the call ends while its arguments are read,
    // before the window would be recorded.
    const auto refused = harness_.call("connect_device", {{"deviceId", "BB"}, {"options", "x"}});
    EXPECT_FALSE(refused.ok);
    emit_device_status_update("BB", R"({"content":"x"})");
    EXPECT_TRUE(harness_.main->events(EVENT_DEVICE_STATUS).empty()) << "a refused call records nothing";
}

// These commands hand the library's bool to the page as it is: false is an ordinary answer, not a
// rejection. The options object reaches the library as its compact JSON text.
TEST_F(CommandsTest, DeviceCommandsPassTheirTextsAndAnswerTheLibrarysBool) {
    const nlohmann::json options = {{"enableLsl", true}, {"lslStreamName", "s"}};
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* function;
        // The texts the library must receive, in parameter order; an empty optional would stand
        // for a null pointer.
        std::vector<std::optional<std::string>> texts;
    };
    const Case cases[] = {
        {"connect_device", {{"deviceId", "AA"}, {"options", options}}, "device_api_connect", {"AA", options.dump()}},
        {"connect_device", {{"deviceId", "AA"}, {"options", nlohmann::json::object()}}, "device_api_connect", {"AA", "{}"}},
        {"disconnect_device", {{"deviceId", "AA"}}, "device_api_disconnect", {"AA"}},
        {"start_recording", {{"deviceId", "AA"}, {"path", "/r"}, {"sessionName", "a b"}}, "device_api_start_recording",
         {"AA", "/r", "a b"}},
        {"stop_recording", {{"deviceId", "AA"}}, "device_api_stop_recording", {"AA"}},
        {"set_device_protocol", {{"deviceId", "AA"}, {"protocol", "ProtocolKR28"}}, "device_api_set_protocol",
         {"AA", "ProtocolKR28"}},
        {"ble_write_characteristic", {{"deviceId", "AA"}, {"charUuid", "u"}, {"bytes", {0, 9, 255}}},
         "device_api_ble_write_characteristic", {"AA", "u", "[0,9,255]"}},
        {"ble_write_characteristic", {{"deviceId", "AA"}, {"charUuid", "u"}, {"bytes", nlohmann::json::array()}},
         "device_api_ble_write_characteristic", {"AA", "u", "[]"}},
        {"ble_subscribe_characteristic", {{"deviceId", "AA"}, {"charUuid", "u"}},
         "device_api_ble_subscribe_characteristic", {"AA", "u"}},
    };
    // Running the table with both answers shows that the result comes from the library and is not
    // a fixed value.
    for (const bool libraryAnswer : {true, false}) {
        fakeScript().answer = libraryAnswer;
        for (const Case& c : cases) {
            // Calls add up over the rows and both rounds, and some functions appear in two rows.
            // Comparing with the count just before the call shows that this row made exactly one.
            const std::size_t before = callsOf(c.function).size();
            const auto answer = harness_.call(c.command, c.args);
            ASSERT_TRUE(answer.ok) << c.command << ": " << answer.text;
            EXPECT_EQ(parsed(answer), libraryAnswer) << c.command;
            const auto calls = callsOf(c.function);
            ASSERT_EQ(calls.size(), before + 1) << c.command;
            EXPECT_EQ(calls.back().texts, c.texts) << c.command;
        }
    }
}

// In contrast to the commands that pass the bool on, these turn a library failure into a rejection
// with a fixed text.
TEST_F(CommandsTest, CommandsWithFailureTextsWhenTheLibraryAnswersFalse) {
    fakeScript().answer = false;
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"set_module_directory", {{"directory", "/m"}}},
        {"run_device_command", {{"command", "c"}, {"args", nlohmann::json::array()}}},
        {"get_log_level", nlohmann::json::object()},
        {"set_log_level", {{"level", "DEBUG"}}},
    };
    // Matched to the cases by index, so both lists must keep the same length and order: index 1
    // pairs run_device_command with "Failed to run command".
    const char* texts[] = {"Failed to set module directory", "Failed to run command", "Failed to get log level",
                           "Failed to set log level"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto answer = harness_.call(cases[i].first, cases[i].second);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, texts[i]);
    }
    // With the library succeeding, the same setters answer null, and the level arrives unchanged.
    fakeScript().answer = true;
    EXPECT_EQ(parsed(harness_.call("set_module_directory", {{"directory", "/m"}})), nullptr);
    EXPECT_EQ(parsed(harness_.call("set_log_level", {{"level", "DEBUG"}})), nullptr);
    EXPECT_EQ(callsOf("logger_api_set_log_level").back().texts[0], "DEBUG");
}

// An id of null and an absent id both reach the library as no id, while the argument bytes are
// sent as JSON text, here [1,2].
TEST_F(CommandsTest, RunDeviceCommandPassesTheIdOrNoneAndAnswersTheLibrarysBytes) {
    const std::pair<nlohmann::json, std::optional<std::string>> ids[] = {
        {nullptr, std::nullopt}, {"AA", "AA"}};
    for (const auto& [id, passed] : ids) {
        const auto answer = harness_.call("run_device_command", {{"deviceId", id}, {"command", "battery"}, {"args", {1, 2}}});
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(parsed(answer), nlohmann::json::array());
        EXPECT_EQ(callsOf("device_api_run_command").back().texts,
                  (std::vector<std::optional<std::string>>{passed, "battery", "[1,2]"}));
    }
    harness_.call("run_device_command", {{"command", "battery"}, {"args", nlohmann::json::array()}});
    EXPECT_EQ(callsOf("device_api_run_command").back().texts[0], std::nullopt) << "a missing id is no id";

    // The library's result text is parsed back into numbers for the page. No result at all is a
    // failure, unlike the empty array seen above.
    fakeScript().commandResult = "[7,255]";
    EXPECT_EQ(parsed(harness_.call("run_device_command", {{"command", "c"}, {"args", nlohmann::json::array()}})), nlohmann::json({7, 255}));
    fakeScript().commandResult = std::nullopt;
    EXPECT_EQ(harness_.call("run_device_command", {{"command", "c"}, {"args", nlohmann::json::array()}}).text, "Failed to run command");
}

// Each device record is reduced to six known fields. One bad element empties the whole list, yet
// the command still succeeds, so the page gets an array in each of these cases.
TEST_F(CommandsTest, DeviceListKeepsTheSixFieldsAndFailsWholeOnABadElement) {
    // The keys are not in the order the page gets them, so the text comparison further down would
    // notice a record that was passed through untouched.
    const std::string good =
        R"({"connection_state":"","id":"AA","name":"KR28","os_status":"Connected","protocol":"ProtocolKR28","status":"disconnected"})";
    const nlohmann::json goodJson = nlohmann::json::parse(good);
    struct Case {
        std::optional<std::string> text;
        bool ok;
        nlohmann::json expected;
        // Whether a line on standard error is expected.
        bool errorLine;
    };
    // An extra field is dropped, and a record may also be an array of six values in the order id,
    // name, status, protocol, connection_state, os_status. A missing field, a repeated id, a
    // five-value array beside a good record and text that is not JSON each give an empty list and
    // an error line. A null text gives the empty list without one.
    const Case cases[] = {
        {"[" + good + "]", true, nlohmann::json::array({goodJson}), false},
        {R"([{"connection_state":"","id":"AA","name":"KR28","os_status":"Connected","protocol":"P","status":"s","extra":1}])",
         true,
         nlohmann::json::parse(R"([{"connection_state":"","id":"AA","name":"KR28","os_status":"Connected","protocol":"P","status":"s"}])"),
         false},
        {R"([["AA","n","s","p","c","o"]])", true,
         nlohmann::json::parse(R"([{"id":"AA","name":"n","status":"s","protocol":"p","connection_state":"c","os_status":"o"}])"),
         false},
        {R"([{"connection_state":"","id":"AA","name":"KR28","protocol":"P","status":"s"}])", true,
         nlohmann::json::array(), true},
        {R"([{"connection_state":"","id":"AA","id":"BB","name":"K","os_status":"o","protocol":"P","status":"s"}])", true,
         nlohmann::json::array(), true},
        {"[" + good + R"(,["AA","n","s","p","c"]])", true, nlohmann::json::array(), true},
        {"not json", true, nlohmann::json::array(), true},
        // The library's own failure is its to tell: an empty list, nothing printed.
        {"[]", false, nlohmann::json::array(), false},
        {std::nullopt, true, nlohmann::json::array(), false},
    };
    for (const Case& c : cases) {
        fakeScript().devices = c.text;
        fakeScript().devicesOk = c.ok;
        ::testing::internal::CaptureStderr();
        const auto answer = harness_.call("get_devices");
        const std::string errors = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answer.ok) << answer.text;
        // Parsing sorts the keys, so this comparison says nothing about their order; the text
        // comparison after the loop covers that.
        EXPECT_EQ(parsed(answer), c.expected) << c.text.value_or("<null>");
        EXPECT_EQ(!errors.empty(), c.errorLine) << errors;
        // Of the whole line just the prefix is fixed, since the rest depends on which error the
        // parser met.
        if (c.ok && c.text && c.errorLine) {
            EXPECT_TRUE(errors.starts_with("Error parsing devices JSON: ")) << errors;
        }
    }
    // The page reads each record with its keys in the record's order.
    fakeScript().devicesOk = true;
    fakeScript().devices = "[" + good + "]";
    EXPECT_EQ(harness_.call("get_devices").text,
              R"([{"id":"AA","name":"KR28","status":"disconnected","protocol":"ProtocolKR28","connection_state":"",)"
              R"("os_status":"Connected"}])");
    // Bytes that are not UTF-8 are replaced, not fatal.
    fakeScript().devicesOk = true;
    // The positional form with a lone 0xFF byte in the name. That byte must come back as U+FFFD,
    // whose UTF-8 bytes are EF BF BD, with the rest of the record intact.
    fakeScript().devices = std::string("[[\"AA\",\"K\xff\",\"s\",\"p\",\"c\",\"o\"]]");
    EXPECT_EQ(parsed(harness_.call("get_devices"))[0]["name"], "K\xEF\xBF\xBD");
}

// No text and unreadable text mean an empty list; a text that is readable but not a JSON array is
// a rejection.
TEST_F(CommandsTest, CharacteristicListAnswersTheLibrarysValuesOrAnEmptyList) {
    // The last row mixes an object with the number 3 to show that elements are not checked for
    // their shape.
    const std::pair<const char*, nlohmann::json> answers[] = {
        {nullptr, nlohmann::json::array()},
        {"[\"\xff\"]", nlohmann::json::array()},
        {R"([{"uuid":"2A19","properties":["read"]},3])", nlohmann::json::parse(R"([{"uuid":"2A19","properties":["read"]},3])")},
    };
    for (const auto& [text, expected] : answers) {
        fakeScript().characteristics = text;
        const auto answer = harness_.call("get_ble_characteristics", {{"deviceId", "AA"}});
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(parsed(answer), expected);
    }
    // {} is valid JSON but no array, and "[1," breaks off in the middle. The wording is left open
    // here, as long as there is some.
    for (const char* text : {"{}", "[1,"}) {
        fakeScript().characteristics = text;
        const auto answer = harness_.call("get_ble_characteristics", {{"deviceId", "AA"}});
        EXPECT_FALSE(answer.ok) << text;
        EXPECT_FALSE(answer.text.empty());
    }
}

// Unlike the device list, which replaces bad bytes, the log level is rejected with the index of
// the first bad byte.
TEST_F(CommandsTest, LogLevelIsAnsweredUnlessItIsNotUtf8) {
    fakeScript().logLevel = "DEBUG";
    EXPECT_EQ(parsed(harness_.call("get_log_level")), "DEBUG");
    // 0xFF can never occur in UTF-8, so "IN" followed by it is invalid at index 2. 0xE2 opens a
    // three-byte sequence of which two bytes are there, so that text is incomplete from index 1.
    const std::pair<const char*, const char*> faults[] = {
        {"IN\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"I\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
    };
    for (const auto& [level, text] : faults) {
        fakeScript().logLevel = std::string(level);
        EXPECT_EQ(harness_.call("get_log_level").text, text);
    }
    fakeScript().logLevel = std::nullopt;
    EXPECT_EQ(harness_.call("get_log_level").text, "Failed to get log level");
}

// The version is written out here, in the title, update and logger tests too, so raising the
// product's version means changing these expected texts as well.
TEST_F(CommandsTest, VersionReleaseAndPermissionCommands) {
    EXPECT_EQ(parsed(harness_.call("get_version")), "1.1.3");
    EXPECT_EQ(parsed(harness_.call("get_release_info")),
              nlohmann::json::parse(R"({"is_release_candidate":false,"release_type":"release","version":"1.1.3"})"));
    // The status words are passed through without being checked against a list.
    for (const char* status : {"not_determined", "restricted", "denied", "granted", "unknown"}) {
        fakeScript().permissionStatus = status;
        EXPECT_EQ(parsed(harness_.call("get_bluetooth_permission_status")), status);
    }
    // Null and a text that is not UTF-8 have different rejection texts, so the page can tell them
    // apart.
    fakeScript().permissionStatus = nullptr;
    EXPECT_EQ(harness_.call("get_bluetooth_permission_status").text, "Failed to get Bluetooth permission status");
    fakeScript().permissionStatus = "gr\xff";
    EXPECT_EQ(harness_.call("get_bluetooth_permission_status").text, "Failed to convert status to string");
    for (const bool granted : {true, false}) {
        fakeScript().answer = granted;
        EXPECT_EQ(parsed(harness_.call("is_bluetooth_permission_granted")), granted);
    }
    EXPECT_EQ(parsed(harness_.call("request_bluetooth_permission")), nullptr);
    EXPECT_EQ(callsOf("requestBluetoothPermission").size(), 1u);
}

// Wrong case, a space at either end, a shorter name and a longer one must all miss. The answer
// repeats the name exactly as it was sent, spaces included.
TEST_F(CommandsTest, NamesMatchExactly) {
    for (const char* name : {"Get_devices", "get_devices ", " get_devices", "get_device", "get_devicesx"}) {
        const auto answer = harness_.call(name);
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.text, std::string("Command ") + name + " not found");
    }
}

TEST_F(CommandsTest, WindowTitleGetsTheVersionOnce) {
    // The second call must find the version already there; appending it blindly would end in
    // "Quenza v1.1.3 v1.1.3".
    for (int i = 0; i < 2; ++i) EXPECT_EQ(parsed(harness_.call("set_window_title_with_version")), nullptr);
    EXPECT_EQ(harness_.main->title(), "Quenza v1.1.3");
    harness_.main->setTitle("");
    harness_.call("set_window_title_with_version");
    EXPECT_EQ(harness_.main->title(), "Quenza v1.1.3") << "an unknown title falls back to the product name";
}

// The page learns nothing of the result from the answer, so the test compares both output streams
// in full, line ends included.
TEST_F(CommandsTest, ManualUpdateCheckReportsEachOutcomeAndAlwaysAnswersNull) {
    struct Case {
        // An empty optional means the updater could not be set up at all. Otherwise the fields are
        // whether the check worked, the version found if there is one, and the error text.
        std::optional<UpdateCheckOutcome> outcome;
        const char* out;
        const char* err;
    };
    // The "Updater initialized" line is present in the first three rows, where the updater exists,
    // and absent in the last. A failed check puts its reason on standard error, while finding no
    // update is reported on standard output.
    const Case cases[] = {
        {UpdateCheckOutcome{true, "1.2.0", ""},
         "Manual update check triggered...\nUpdater initialized for manual check...\nUpdate found: 1.1.3 -> 1.2.0\n", ""},
        {UpdateCheckOutcome{true, std::nullopt, ""},
         "Manual update check triggered...\nUpdater initialized for manual check...\nNo updates available\n", ""},
        {UpdateCheckOutcome{false, std::nullopt, "Failed to fetch: refused"},
         "Manual update check triggered...\nUpdater initialized for manual check...\n",
         "Error checking for updates: Failed to fetch: refused\n"},
        {std::nullopt, "Manual update check triggered...\n", "Failed to initialize updater for manual check\n"},
    };
    for (const Case& c : cases) {
        harness_.app->updateOutcome = c.outcome;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const auto answer = harness_.call("check_for_updates");
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(answer.ok);
        // The raw text is compared, so a failed check must answer null just like a successful one.
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

// Opening must move on when a command cannot start or soon ends with an error, but must not block
// while a settings program stays open. Real processes are used, and the files they leave show
// which of them ran.
TEST_F(CommandsTest, BluetoothSettingsTryTheNextCommandWhenOneCannotStartOrFailsAtOnce) {
    const std::string ran = home_.path() + "/second-ran";
    const std::string runningPid = home_.path() + "/first-pid";
    // Nothing exists at this path, so the command cannot be started at all.
    const std::vector<std::string> missing = {"/nonexistent/opener"};
    const std::vector<std::string> second = {"touch", ran};
    // Keeps running like a settings window the user leaves open.
    const std::vector<std::string> staysOpen = {"sh", "-c", "echo $$ >" + runningPid + "; exec sleep 60"};
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> attempts;
        // Whether opening throws, and below it whether the second command must have left its file.
        bool fails;
        bool secondRuns;
    };
    // What decides about the error is whether the last command could be started. After a failing
    // first command, a missing second one throws, while a second one that starts and then fails
    // does not. A first command that exits with 0 or keeps running ends the search, so the second
    // is not tried.
    const Case cases[] = {
        {"first missing", {missing, second}, false, true},
        {"first failing", {{"false"}, second}, false, true},
        {"both missing", {missing, missing}, true, false},
        {"first runs", {staysOpen, second}, false, false},
        {"first exits with 0", {{"true"}, second}, false, false},
        {"first failing, second missing", {{"false"}, missing}, true, false},
        {"both failing", {{"false"}, {"false"}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files from an earlier row would make it look as if a command had run in this one.
        std::remove(ran.c_str());
        std::remove(runningPid.c_str());
        bool failed = false;
        try {
            openSettingsWith(c.attempts);
        } catch (const std::runtime_error& error) {
            failed = true;
            EXPECT_STREQ(error.what(), "Failed to open System Settings");
        }
        EXPECT_EQ(failed, c.fails);
        // Read straight after the call with no waiting, so the second command must have created
        // its file by the time the opener returns.
        EXPECT_EQ(std::ifstream(ran).good(), c.secondRuns);
        if (c.attempts.front() != staysOpen) continue;
        // Answered while the program still runs: nothing waited for it to end.
        pid_t pid = 0;
        // The shell writes its own process id and then replaces itself with sleep through exec,
        // which keeps that id. The number read here is therefore the running sleep.
        ASSERT_TRUE(std::ifstream(runningPid) >> pid);
        // Signal 0 delivers nothing and just tests that the process exists.
        EXPECT_EQ(kill(pid, 0), 0) << "the settings program was waited for";
        // Ends the sleep, which would otherwise outlive the test by up to a minute.
        kill(pid, SIGKILL);
    }
}

// An unset variable and one with bytes that are not UTF-8 both read as "unknown"; a variable set
// to nothing is a value and stays empty.
TEST(StartupTexts, UnsetOrNotUtf8IsUnknownAndEmptyStaysEmpty) {
    const std::pair<const char*, const char*> cases[] = {{nullptr, "unknown"}, {"\xff\xfe", "unknown"}, {"", ""},
                                                         {"macos", "macos"}};
    for (const auto& [value, expected] : cases) {
        if (value) {
            setenv("PLATFORM", value, 1);
        } else {
            unsetenv("PLATFORM");
        }
        EXPECT_EQ(startupText("PLATFORM"), expected);
    }
}

// Does without the fixture because the two variables must be set before setUpApplication reads
// them, and the fixture runs set-up in its constructor.
TEST(Setup, LoggerGetsTheVersionAndStartupTextsAndTheStoreIsWritten) {
    quenza::testing::TempHome home("app-setup", quenza::testing::TempHome::Runtime::Own);
    setenv("PLATFORM", "linux", 1);
    unsetenv("RELEASE_TYPE");
    AppState state;
    state.library = &testing::fakeLibrary();
    testing::Harness harness(state);
    setUpApplication(state, harness.app);
    // The three texts are the version, the platform and the release type; the last is "unknown"
    // because its variable was unset above.
    EXPECT_EQ(callsOf("logger_api_new_with_info").back().texts,
              (std::vector<std::optional<std::string>>{"1.1.3", "linux", "unknown"}));
    EXPECT_TRUE(callsOf("logger_api_new").empty());
    // Set-up itself writes the settings file: no command has run yet, and an empty object is
    // already on disk.
    std::ifstream file(home.appData() + "/user_config.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "{}");
}

// Whatever is wrong with the settings file, start-up must move it aside unchanged, write an empty
// store, say why on standard error and leave one warning for the page.
TEST(Setup, ADamagedSettingsFileIsKeptAsideAndStartUpGoesOnWithTheDefaults) {
    namespace fs = std::filesystem;
    quenza::testing::TempHome home("app-setup-damaged", quenza::testing::TempHome::Runtime::Own);
    fs::create_directories(home.appData());
    const std::string file = home.appData() + "/user_config.json";
    // Well-formed JSON with matching brackets, so nothing but its depth can be the reason to
    // refuse it. The expected text names the limit of 256 levels.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: a folder in its place
        const char* reason;
    };
    // The reasons separate content that could not be read, such as bytes that are not UTF-8 or a
    // folder, from content that was read but is not acceptable JSON. An empty file belongs to the
    // second group.
    const Case cases[] = {
        {"cut short", "{\"a\": ", "Failed to parse config JSON: "},
        {"trailing text", "{} x", "Failed to parse config JSON: "},
        {"empty", "", "Failed to parse config JSON: "},
        {"not UTF-8", "\"\xff\"", "Failed to read config file: "},
        {"a folder", std::nullopt, "Failed to read config file: Is a directory"},
        {"nested 100000 deep", deep, "Failed to parse config JSON: nested deeper than 256 levels"},
        {"second damage", "{", "Failed to parse config JSON: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left, above all its backup: a remaining ".damaged" file
        // would push this row's backup to ".damaged.1".
        for (const auto& entry : fs::directory_iterator(home.appData())) fs::remove_all(entry.path());
        // Puts an older backup in place first, so the new one has to take the next free name
        // instead of overwriting it.
        if (std::string(c.name) == "second damage") std::ofstream(file + ".damaged") << "an older backup";
        if (c.content) {
            std::ofstream(file, std::ios::binary) << *c.content;
        } else {
            // The folder gets something inside, so that the check below can tell a moved folder
            // from a newly made empty one.
            fs::create_directories(file + "/inside");
        }
        // A new state and harness for each row, since set-up is part of what is tested and must
        // start from nothing.
        AppState state;
        state.library = &testing::fakeLibrary();
        testing::Harness harness(state);
        bool checkStarted = false;
        ::testing::internal::CaptureStderr();
        // The callback stands in for the start of the update check. It must still be called after
        // a damaged file, which shows that set-up ran on to that point.
        setUpApplication(state, harness.app, [&] { checkStarted = true; });
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(state.device);
        EXPECT_TRUE(checkStarted);

        const std::string backup = file + (std::string(c.name) == "second damage" ? ".damaged.1" : ".damaged");
        if (c.content) {
            std::ifstream kept(backup, std::ios::binary);
            // Compared byte for byte, so the user can still recover the settings by hand from the
            // backup.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), *c.content) << "the backup is whole";
        } else {
            EXPECT_TRUE(fs::is_directory(backup + "/inside"));
        }
        // The store in the original place is new and empty, the same as after a first start.
        std::ifstream fresh(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fresh), {}), "{}");
        EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
        EXPECT_NE(printed.find("kept as " + backup), std::string::npos) << printed;

        // The page listens once it has loaded, after start-up: the warning waits for it.
        harness.listen(EVENT_NOTIFICATIONS);
        // Listening begins after set-up has ended, so the warning must have been kept until now,
        // and it must arrive once.
        const auto notices = harness.main->events(EVENT_NOTIFICATIONS);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0]["type"], "warning");
        // The message has to contain the backup's file name; its folder is not required.
        EXPECT_NE(notices[0]["message"].get<std::string>().find(fs::path(backup).filename().string()),
                  std::string::npos);
        // The recovered store must also accept a change, not merely exist.
        EXPECT_TRUE(harness.call("set_config", {{"key", "k"}, {"value", 1}}).ok);
    }
}

}  // namespace
}  // namespace quenza::app
