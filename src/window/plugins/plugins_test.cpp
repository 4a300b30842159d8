/*
 * Drives the path, fs and event plug-ins through a CommandRouter, so that argument checks,
 * permission checks and answer texts are tested together. The fixture registers the plug-ins under
 * the main window's permissions and adds a fake window to the event hub; run sends a command as
 * that window and returns the answer. Files land in a temporary home folder, and events are read
 * back from what the fake window received. The opener test skips the router and asks the scope
 * check directly.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/window/plugins/event_plugin.hpp"
#include "src/window/plugins/fs_plugin.hpp"
#include "src/window/plugins/opener_scope.hpp"
#include "src/window/plugins/path_plugin.hpp"
#include "src/window/testing/fake_window.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::window::plugins {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::FakeWindow;

// The router with the path, fs and event plug-ins, under a private HOME.
class PluginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The refusal test puts a link straight into this folder, which fails unless the folder
        // exists.
        fs::create_directories(appData_);
        registerPathPlugin(router_);
        fsPlugin_.registerWith(router_);
        registerEventPlugin(router_, hub_);
        hub_.addWindow(main_.window);
    }

    testing::Answer run(const std::string& cmd, const nlohmann::json& args) { return call(router_, main_, cmd, args); }

    // Members are built in the order declared: the router and the fs plug-in take their arguments
    // from permissions_ and workers_, so those two must stay above them.
    PermissionAuthority permissions_ =
        PermissionAuthority::resolve({config::mainWindowPermissions()}, shellPermissionCatalogue());
    WorkerPool workers_{2};
    CommandRouter router_{permissions_, workers_};
    FsPlugin fsPlugin_{FsScope(permissions_.scope("fs"))};
    EventHub hub_;
    // The flag stands for a window showing the program's own page, which the shell fills from
    // showsOwnPage().
    Caller main_{std::make_shared<FakeWindow>("main"), true};
    quenza::testing::TempHome temporaryHome_{"plugins", quenza::testing::TempHome::Runtime::Own};
    // Both folders are read from temporaryHome_, so they must stay below it.
    std::string home_ = temporaryHome_.path();
    std::string appData_ = temporaryHome_.appData();
};

struct PathCase {
    const char* cmd;
    nlohmann::json args;
    nlohmann::json expected;
};

TEST_F(PluginsTest, PathCommands) {
    // The second row joins to "/a/./b/../c": the empty part is skipped, and "b" and ".." cancel
    // out to leave "/a/c".
    const PathCase cases[] = {
        {"join", {{"paths", {"/home/u/Desktop", "Quenza", "Recordings"}}}, "/home/u/Desktop/Quenza/Recordings"},
        {"join", {{"paths", {"/a/", "./b/", "../c", ""}}}, "/a/c"},
        {"join", {{"paths", {"a", "/b"}}}, "a/b"},
        {"normalize", {{"path", "/a//b/./c/.."}}, "/a/b"},
        {"basename", {{"path", "/a/b/storage.json"}, {"ext", ".json"}}, "storage"},
        {"dirname", {{"path", "/a/b/storage.json"}}, "/a/b"},
        {"extname", {{"path", "/a/b/storage.json"}}, "json"},
        {"is_absolute", {{"path", "a/b"}}, false},
    };
    for (const PathCase& c : cases) {
        const auto answer = run(std::string("plugin:path|") + c.cmd, c.args);
        // Stops here on a refusal, because the answer then holds an error message that the JSON
        // parser would throw on.
        ASSERT_TRUE(answer.ok) << c.cmd << ": " << answer.text;
        EXPECT_EQ(nlohmann::json::parse(answer.text), c.expected) << c.cmd << " " << c.args;
    }
    // Successful answers are JSON and get parsed; the refusals below are plain text and are
    // compared as they stand.
    EXPECT_EQ(nlohmann::json::parse(run("plugin:path|resolve_directory", {{"directory", 14}}).text), appData_);
    EXPECT_EQ(nlohmann::json::parse(run("plugin:path|resolve_directory", {{"directory", 18}}).text), home_ + "/Desktop");
    EXPECT_EQ(run("plugin:path|resolve_directory", {{"directory", 99}}).text, "unknown base directory: 99");
    EXPECT_EQ(run("plugin:path|resolve_directory", {{"directory", "14"}}).text, "unknown base directory: \"14\"");
    // This builds the array ["a", 1]: nlohmann makes an object only when every element is itself a
    // pair starting with a text. The number in it spoils the whole list.
    EXPECT_EQ(run("plugin:path|join", {{"paths", {"a", 1}}}).text, "invalid argument \"paths\": expected a list of texts");
}

// The steps build on one another: later commands read, rename or remove what earlier ones wrote,
// so the ASSERT lines stop the test where going on would mean little.
TEST_F(PluginsTest, FileCommandsWithinTheScope) {
    const nlohmann::json appData = {{"baseDir", 14}};
    ASSERT_TRUE(run("plugin:fs|write_text_file", {{"path", "storage.json"}, {"data", "{\"é\":1}"}, {"options", appData}}).ok);
    const auto read = run("plugin:fs|read_text_file", {{"path", "storage.json"}, {"options", appData}});
    ASSERT_TRUE(read.ok) << read.text;
    // The file's text comes back as a list of byte values, so "é" arrives as two numbers and the
    // text is put together again here.
    std::string text;
    for (const int byte : nlohmann::json::parse(read.text)) text.push_back(static_cast<char>(byte));
    EXPECT_EQ(text, "{\"é\":1}");
    EXPECT_EQ(run("plugin:fs|exists", {{"path", appData_ + "/storage.json"}}).text, "true");
    EXPECT_EQ(run("plugin:fs|exists", {{"path", "nothing.json"}, {"options", appData}}).text, "false");

    const nlohmann::json recursive = {{"baseDir", 18}, {"recursive", true}};
    ASSERT_TRUE(run("plugin:fs|mkdir", {{"path", "Quenza/Recordings"}, {"options", recursive}}).ok);
    EXPECT_TRUE(fs::is_directory(home_ + "/Desktop/Quenza/Recordings"));
    // With recursive set, an existing folder counts as success; without it, as in the next line,
    // the existing "Quenza" makes mkdir fail.
    EXPECT_TRUE(run("plugin:fs|mkdir", {{"path", "Quenza/Recordings"}, {"options", recursive}}).ok) << "exists already";
    EXPECT_FALSE(run("plugin:fs|mkdir", {{"path", "Quenza"}, {"options", {{"baseDir", 18}}}}).ok);

    // Takes in both ends of the byte range, 0 and 255, which must come back unchanged.
    ASSERT_TRUE(run("plugin:fs|write_file", {{"path", appData_ + "/b.bin"}, {"data", {0, 255, 10}}}).ok);
    EXPECT_EQ(run("plugin:fs|read_file", {{"path", appData_ + "/b.bin"}}).text, "[0,255,10]");
    ASSERT_TRUE(run("plugin:fs|rename", {{"oldPath", appData_ + "/b.bin"}, {"newPath", appData_ + "/c.bin"}}).ok);
    EXPECT_EQ(run("plugin:fs|read_dir", {{"path", "."}, {"options", appData}}).ok, true);
    ASSERT_TRUE(run("plugin:fs|remove", {{"path", appData_ + "/c.bin"}}).ok);
    EXPECT_FALSE(fs::exists(appData_ + "/c.bin"));
}

TEST_F(PluginsTest, FileCommandsRefuseWhatTheyMayNotTouch) {
    fs::create_directories(home_ + "/.config/other");
    std::ofstream(home_ + "/.config/other/secret") << "s";
    // The link lies inside the app data folder but leads out of it, so judging link/secret by its
    // text alone would miss where it ends.
    fs::create_symlink(home_ + "/.config/other", appData_ + "/link");
    const std::string outside = home_ + "/.config/other/secret";
    // Each request is paired with its exact refusal. Scope refusals quote the path joined to its
    // base folder but not resolved, so ".." and the link's name stay visible. The rename row shows
    // that the new path is checked too, and stat and read are stopped by the permission check.
    const std::pair<std::pair<const char*, nlohmann::json>, std::string> cases[] = {
        {{"plugin:fs|read_text_file", {{"path", outside}}}, "forbidden path: " + outside},
        {{"plugin:fs|read_text_file", {{"path", "link/secret"}, {"options", {{"baseDir", 14}}}}},
         "forbidden path: " + appData_ + "/link/secret"},
        {{"plugin:fs|write_text_file", {{"path", "../../../.config/x"}, {"data", ""}, {"options", {{"baseDir", 14}}}}},
         "forbidden path: " + appData_ + "/../../../.config/x"},
        {{"plugin:fs|read_text_file", {{"path", "storage.json"}}}, "forbidden path: storage.json"},
        {{"plugin:fs|rename", {{"oldPath", appData_ + "/a"}, {"newPath", outside}}}, "forbidden path: " + outside},
        {{"plugin:fs|stat", {{"path", appData_}}}, "Command plugin:fs|stat not allowed by ACL"},
        {{"plugin:fs|read", {{"path", appData_}}}, "Command plugin:fs|read not allowed by ACL"},
        {{"plugin:fs|read_text_file", nlohmann::json::object()}, "invalid argument \"path\": expected a text"},
        {{"plugin:fs|read_text_file", {{"path", 3}}}, "invalid argument \"path\": expected a text"},
        {{"plugin:fs|read_text_file", {{"path", "x"}, {"options", {{"baseDir", 2}}}}}, "unknown base directory: 2"},
        {{"plugin:fs|write_file", {{"path", appData_ + "/x"}, {"data", {256}}}},
         "invalid argument \"data\": a byte outside 0..255"},
        {{"plugin:fs|mkdir", {{"path", appData_ + "/x"}, {"options", {{"recursive", "yes"}}}}},
         "invalid option \"recursive\": expected true or false"},
    };
    for (const auto& [request, text] : cases) {
        const auto answer = run(request.first, request.second);
        EXPECT_FALSE(answer.ok) << request.first << " " << request.second;
        EXPECT_EQ(answer.text, text);
    }
    // The write through ".." was aimed at this file; its error text alone would not show that
    // nothing was written.
    EXPECT_FALSE(fs::exists(home_ + "/.config/x"));
    // A missing file within the scope passes the path check and fails only on opening, so its
    // message differs from a refusal.
    EXPECT_TRUE(run("plugin:fs|read_text_file", {{"path", "missing.json"}, {"options", {{"baseDir", 14}}}}).text.starts_with(
        "failed to open"));
}

TEST_F(PluginsTest, EventListenAndUnlisten) {
    const auto listened = run("plugin:event|listen", {{"event", "notifications"}, {"target", {{"kind", "Any"}}}, {"handler", 5}});
    ASSERT_TRUE(listened.ok) << listened.text;
    const auto eventId = nlohmann::json::parse(listened.text);
    ASSERT_TRUE(eventId.is_number_unsigned());
    hub_.emit("notifications", {{"message", "hi"}});
    ASSERT_TRUE(run("plugin:event|unlisten", {{"event", "notifications"}, {"eventId", eventId}}).ok);
    // Sent after unlisten, so the single delivery expected below proves both that listening worked
    // and that it ended.
    hub_.emit("notifications", {{"message", "gone"}});
    // The cast holds because main_ was built with a FakeWindow.
    const auto delivered = static_cast<FakeWindow&>(*main_.window).delivered();
    ASSERT_EQ(delivered.size(), 1u);
    // The delivery carries the handler number given to listen, and its payload repeats the id that
    // listen answered with.
    EXPECT_EQ(delivered[0]["callback"], 5);
    EXPECT_EQ(delivered[0]["payload"]["id"], eventId);
    EXPECT_EQ(run("plugin:event|listen", {{"event", "x"}, {"handler", "5"}}).text,
              "invalid argument \"handler\": expected a callback number");
    EXPECT_EQ(run("plugin:event|listen", {{"event", ""}, {"handler", 1}}).text, "invalid argument \"event\": empty");
}

TEST_F(PluginsTest, OpenerScopeAllowsTheDefaultUrlSchemesOnly) {
    const GroupScope scope = permissions_.scope("opener");
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/docs", true},
        {"http://127.0.0.1:8080/", true},
        {"mailto:support@example.org", true},
        {"tel:+4912345", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {"HTTPS://example.org", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(openerAllows(scope, url), allowed) << url;
    }
}

}  // namespace
}  // namespace quenza::window::plugins
