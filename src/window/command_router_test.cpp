/*
 * Sends messages through a real CommandRouter with a two-thread worker pool and compares the exact
 * answer texts. The fixture registers small handlers, one for each way a call can end: a result, a
 * failure, an exception, no answer and several answers. The tests then vary the command, the
 * caller and the message text, so each refusal in dispatch is reached on its own. The last test
 * covers Channel, which needs no router.
 */
#include "src/window/command_router.hpp"

#include <gtest/gtest.h>

#include "src/window/testing/fake_window.hpp"

namespace quenza::window {
namespace {

using testing::call;
using testing::FakeWindow;

class CommandRouterTest : public ::testing::Test {
protected:
    CommandRouterTest()
        : permissions_(PermissionAuthority::resolve({config::mainWindowPermissions()}, shellPermissionCatalogue())),
          router_(permissions_, workers_) {
        // Echoes what the handler was given, so a test can see the arguments after dispatch has
        // normalised them.
        router_.registerCommand("echo", CommandHandler([](const nlohmann::json& args, WindowHandle& window) {
            return CommandResult::success({{"args", args}, {"window", window.label()}});
        }));
        router_.registerCommand("fail", CommandHandler([](const nlohmann::json&, WindowHandle&) {
            return CommandResult::failure("it failed");
        }));
        router_.registerCommand("throws", CommandHandler([](const nlohmann::json&, WindowHandle&) -> CommandResult {
            throw std::runtime_error("thrown text");
        }));
        // Drops its responder unused; the rejection then comes from the last copy of the call
        // going away.
        router_.registerCommand("silent", AsyncCommandHandler([](const Invocation&) {}));
        router_.registerCommand("twice", AsyncCommandHandler([](const Invocation& call) {
            call.respond.resolve(1);
            call.respond.resolve(2);
            call.respond.reject("late");
        }));
        // The one plug-in key served here; other granted keys pass the permission check and then
        // end as not found.
        router_.registerPlugin("plugin:window|title", CommandHandler([](const nlohmann::json&, WindowHandle& window) {
            return CommandResult::success(window.title());
        }));
    }

    PermissionAuthority permissions_;
    WorkerPool workers_{2};
    // Declared after the authority and the pool because it keeps references to both, and members
    // are built in declaration order.
    CommandRouter router_;
    Caller main_{std::make_shared<FakeWindow>("main"), true};
};

TEST_F(CommandRouterTest, RunsOwnCommandsOffTheCallingThread) {
    const auto answer = call(router_, main_, "echo", {{"deviceId", "AA:BB"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(nlohmann::json::parse(answer.text),
              (nlohmann::json{{"args", {{"deviceId", "AA:BB"}}}, {"window", "main"}}));
    EXPECT_NE(answer.thread, std::this_thread::get_id());

    // Missing and null arguments both reach the handler as an empty object, so handlers need not
    // tell them apart.
    for (const char* message : {R"({"cmd":"echo"})", R"({"cmd":"echo","args":null})"}) {
        const auto noArgs = call(router_, main_, message);
        EXPECT_EQ(nlohmann::json::parse(noArgs.text).at("args"), nlohmann::json::object()) << message;
    }
}

// The plug-in rows show the order of the checks: a granted key without a handler is not found,
// while a key without a grant is refused before the lookup, whether or not it exists.
TEST_F(CommandRouterTest, AnswersFailuresAsPlainTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"fail", "it failed"},
        {"throws", "thrown text"},
        {"silent", "Command silent gave no answer"},
        {"get_devices", "Command get_devices not found"},
        {"plugin:app|shell_version", "Command plugin:app|shell_version not found"},  // granted, not served here
        {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
        {"plugin:nosuch|x", "Command plugin:nosuch|x not allowed by ACL"},
    };
    for (const auto& [cmd, text] : cases) {
        const auto answer = call(router_, main_, cmd, nlohmann::json::object());
        EXPECT_FALSE(answer.ok) << cmd;
        EXPECT_EQ(answer.text, text);
    }
    const auto twice = call(router_, main_, "twice", nlohmann::json::object());
    EXPECT_TRUE(twice.ok);
    // The text is the JSON of the first resolve; the second resolve and the late rejection change
    // nothing.
    EXPECT_EQ(twice.text, "1");
}

TEST_F(CommandRouterTest, OwnCommandsOnlyForOurPageInTheMainWindow) {
    // Each caller breaks one half of the rule: the first is a foreign page in the main window, the
    // second our own page in another window.
    const Caller foreignPage{main_.window, false};
    const Caller secondWindow{std::make_shared<FakeWindow>("second"), true};
    for (const Caller* caller : {&foreignPage, &secondWindow}) {
        const auto own = call(router_, *caller, "echo", nlohmann::json::object());
        EXPECT_FALSE(own.ok);
        EXPECT_EQ(own.text, "Command echo not allowed from this page");
        const auto plugin = call(router_, *caller, "plugin:window|title", nlohmann::json::object());
        EXPECT_EQ(plugin.text, "Command plugin:window|title not allowed by ACL");
    }
    const auto granted = call(router_, main_, "plugin:window|title", nlohmann::json::object());
    EXPECT_TRUE(granted.ok);
    // A text result arrives as JSON, so the quotes are part of the answer.
    EXPECT_EQ(granted.text, "\"Quenza\"");
}

TEST_F(CommandRouterTest, RefusesMalformedMessages) {
    // Well-formed JSON whose filler alone fills the limit, so the few bytes around it push the
    // message over and size is the only reason to refuse it.
    std::string huge = R"({"cmd":"echo","args":{"x":")";
    huge.append(MAX_MESSAGE_BYTES, 'a');
    huge += "\"}}";
    // The brackets are balanced, so only depth can refuse the text. A depth of 1000000 gives about
    // 2 MB, well below the size limit, and so reaches the parser.
    const auto nested = [](int depth) {
        return R"({"cmd":"echo","args":{"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    const std::pair<std::string, std::string> cases[] = {
        {nested(1000000), "Invalid IPC message: nested deeper than 256 levels"},
        {nested(300), "Invalid IPC message: nested deeper than 256 levels"},
        {"not json", "Invalid IPC message: not a JSON object"},
        {"", "Invalid IPC message: not a JSON object"},
        {"[1,2]", "Invalid IPC message: not a JSON object"},
        {"{\"cmd\":\"echo\",\"args\":{\"x\":\"\xFF\"}}", "Invalid IPC message: not a JSON object"},
        {"{}", "Invalid IPC message: \"cmd\" must be a non-empty text"},
        {R"({"cmd":5})", "Invalid IPC message: \"cmd\" must be a non-empty text"},
        {R"({"cmd":""})", "Invalid IPC message: \"cmd\" must be a non-empty text"},
        {R"({"cmd":"echo","args":[1]})", "Invalid IPC message: \"args\" must be an object"},
        {R"({"cmd":"echo","args":"text"})", "Invalid IPC message: \"args\" must be an object"},
        {huge, "Invalid IPC message: larger than 67108864 bytes"},
    };
    for (const auto& [message, text] : cases) {
        const auto answer = call(router_, main_, message);
        EXPECT_FALSE(answer.ok);
        // Only the start of the message is printed, as one case is over 64 MiB long.
        EXPECT_EQ(answer.text, text) << message.substr(0, 60);
    }
    // The two enclosing objects and 250 arrays stay within the limit of 256; the 300 arrays above
    // do not.
    EXPECT_TRUE(call(router_, main_, nested(250)).ok) << "deep enough for any real command";
}

TEST(Channel, ParsesOnlyChannelArguments) {
    const auto window = std::make_shared<FakeWindow>("main");
    const auto channel = Channel::fromArgument("__CHANNEL__:42", window);
    ASSERT_TRUE(channel);
    channel->send({{"event", "Progress"}});
    ASSERT_EQ(window->delivered().size(), 1u);
    EXPECT_EQ(window->delivered()[0], (nlohmann::json{{"callback", 42}, {"payload", {{"event", "Progress"}}}}));
    // In turn: no digits, a trailing letter, a negative id, a number instead of a text, and digits
    // without the prefix.
    for (const nlohmann::json& bad : {nlohmann::json("__CHANNEL__:"), nlohmann::json("__CHANNEL__:4x"),
                                      nlohmann::json("__CHANNEL__:-1"), nlohmann::json(42), nlohmann::json("42")}) {
        EXPECT_FALSE(Channel::fromArgument(bad, window)) << bad;
    }
}

}  // namespace
}  // namespace quenza::window
