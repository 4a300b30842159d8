// The real window with the test page, under Xvfb: the page's own checks come
// back as a report from window_test_host, started twice in one private HOME.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device/testing/child_process.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::window {
namespace {

// Applies to each start of the host, so the two starts in the test may take twice this long.
constexpr auto HOST_TIME_LIMIT = std::chrono::seconds(90);

// Runs the host to its end (ended with whatever it started after the time
// limit), its standard output and error going to `output`; answers its exit
// status.
int runHost(const std::string& report, const std::string& screenshot, const std::string& output,
            const std::vector<std::string>& extra = {}) {
    // Failures get negative answers, which cannot be mistaken for an exit status of 0 to 255: -1
    // when the host is not set or did not start, -2 after the time limit, -3 when a signal ended
    // it.
    const char* host = std::getenv("QUENZA_WINDOW_TEST_HOST");
    if (host == nullptr) return -1;
    std::vector<std::string> arguments{host, "--report", report, "--screenshot", screenshot};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    quenza::testing::ChildProcess program(arguments, output);
    if (!program.started()) return -1;
    const std::optional<int> status = program.waitForExit(HOST_TIME_LIMIT);
    if (!status) return -2;
    // The wait status is packed: an exit with 3 arrives as 768, and WEXITSTATUS takes the 3 out. A
    // process ended by a signal has no exit status to take.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -3;
}

// A missing or broken file gives a discarded value instead of an exception, so a caller has to
// check the result, as the test does with is_object.
nlohmann::json readReport(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

// The report's form for a refused call. In the table below, failures answered by a command or by
// the command lookup have the type "string", and malformed messages have the type "object".
nlohmann::json rejected(const std::string& type, const std::string& text) { return {{"type", type}, {"text", text}}; }

TEST(WindowShell, TestPageChecksPassInTheRealWindow) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display: run under xvfb-run -a";
    quenza::testing::TempHome home("window-shell", quenza::testing::TempHome::Runtime::Own);
    const std::string report = home.path() + "/report.json";
    const std::string screenshot = home.path() + "/screen.png";
    const std::string output = home.path() + "/host.out";
    // Nothing below means anything without a finished run, so this and the report check end the
    // test, while the later comparisons let it go on.
    ASSERT_EQ(runHost(report, screenshot, output), 0);
    const nlohmann::json results = readReport(report);
    ASSERT_TRUE(results.is_object()) << "no report";

    // In these braces a list whose elements are all pairs starting with a text becomes an object,
    // and other lists become arrays: "channel" is an array of three objects with one member each.
    // "shrink" expects the size unchanged, as the window is not to get smaller than 800 by 600,
    // and "grow" sets the size that the screenshot is checked against.
    const std::pair<const char*, nlohmann::json> expected[] = {
        {"restarted", false},
        {"dynamicImport", "chunk loaded"},
        {"secureContext", true},
        {"previousRun", nullptr},
        {"styleApplied", "rgb(18, 52, 86)"},
        {"scriptResponse",
         {{"status", 200}, {"contentType", "text/javascript"}, {"allowOrigin", "quenza://localhost"}, {"csp", nullptr}}},
        {"missingScript", {{"status", 200}, {"contentType", "text/html"}, {"isEntry", true}}},
        {"invalidEscape", {{"status", 200}, {"isEntry", true}}},
        {"folderDialog", {{{"answered", true}, {"path", home.appData()}}, {{"answered", true}, {"path", nullptr}}}},
        {"echo", {{"list", {1, "é", nullptr, true}}, {"nested", {{"x", 1.5}}}}},
        {"ownFailure", rejected("string", "it failed")},
        {"unknownCommand", rejected("string", "Command no_such_command not found")},
        {"refusedPlugin", rejected("string", "Command plugin:window|set_title not allowed by ACL")},
        {"malformedArgs", rejected("object", "Error: Invalid IPC message: \"args\" must be an object")},
        {"notJson", rejected("object", "Error: Invalid IPC message: not a JSON object")},
        {"notText", rejected("object", "Error: Invalid IPC message: not a text")},
        {"windowTitle", "Quenza"},
        {"titleAfterAppend", "Quenza v1.1.3"},
        {"appData", home.appData()},
        {"storageRoundTrip", "{\"ok\":true}"},
        {"forbiddenRead", rejected("string", "forbidden path: " + home.appData() + "/../../../.bashrc")},
        {"events", {{"count", 1000}, {"inOrder", true}}},
        {"channel", {{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}},
        {"windowOpen", true},
        {"navigation", {{"before", "quenza://localhost/index.html"}, {"after", "quenza://localhost/index.html"}}},
        {"size", {{"width", 800}, {"height", 600}}},
        {"shrink", {{"width", 800}, {"height", 600}}},
        {"grow", {{"width", 1000}, {"height", 700}}},
    };
    for (const auto& [name, value] : expected) {
        // The placeholder tells an absent entry from one that is null, which matters because
        // "previousRun" is expected to be null on the first start.
        EXPECT_EQ(results.value(name, nlohmann::json("<missing>")), value) << name;
    }
    // The whole address must match, with at least one character between "index-" and ".js". An
    // absent entry is read as an empty text and fails.
    EXPECT_TRUE(std::regex_match(results.value("moduleUrl", ""), std::regex(R"(quenza://localhost/assets/index-.+\.js)")));
    // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    EXPECT_TRUE(std::regex_match(results.value("randomUUID", ""),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // The error code lets a machine without /dev/dri pass through with no loop turns. Where a
    // render node exists, the host may map graphics drivers, so the list is left unchecked.
    std::error_code noDevices;
    bool renderNode = false;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", noDevices)) {
        renderNode = renderNode || entry.path().filename().string().starts_with("renderD");
    }
    if (!renderNode) {
        // Without a GPU the window is drawn in software: no GL driver in the shell's process.
        EXPECT_EQ(results.value("shellGraphicsLibraries", nlohmann::json("<missing>")), nlohmann::json::array());
    }
    EXPECT_EQ(results["picture"]["width"], 4);
    EXPECT_TRUE(results["picture"]["src"].get<std::string>().starts_with("/assets/")) << "served, not inlined";

    // GLib fills `error` only on failure, so the message is read just when the picture is null;
    // the assertion then ends the test before the null picture is used.
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(screenshot.c_str(), &error);
    ASSERT_NE(picture, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 1000) << "taken after the window grew";
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 700);
    std::set<std::uint32_t> colours;
    const int channels = gdk_pixbuf_get_n_channels(picture);
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    // Every fourth pixel in both directions is enough to find large areas of colour: 250 * 175 =
    // 43750 samples for 1000 by 700.
    for (int y = 0; y < gdk_pixbuf_get_height(picture); y += 4) {
        for (int x = 0; x < gdk_pixbuf_get_width(picture); x += 4) {
            // Rows may be padded, so the row offset comes from the rowstride and not from width
            // times channels. With a rowstride of 3000 and 3 channels, x 8 and y 4 give 12000 + 24
            // = 12024.
            const guchar* p = pixels + y * gdk_pixbuf_get_rowstride(picture) + x * channels;
            // Packs red, green and blue into one number and leaves out any alpha: 18, 52, 86
            // become 0x123456, the same colour that "styleApplied" expects.
            colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
        }
    }
    EXPECT_TRUE(colours.count(0x123456)) << "the page's background is on the screen";
    EXPECT_TRUE(colours.count(0xF0B428)) << "the page's box is on the screen";
    // At least four colours means that something besides the background and the box was drawn.
    EXPECT_GT(colours.size(), 3u);
    g_object_unref(picture);

    // The file holds both streams of the host: the close handler prints to standard output, while
    // logLine writes the refusals to standard error.
    std::ifstream hostOutput(output);
    const std::string printed((std::istreambuf_iterator<char>(hostOutput)), std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find("close requested"), std::string::npos) << "closing the window runs the close handler";
    // One address for each way of being foreign: another scheme, our scheme with another host, and
    // a local file.
    for (const char* refused : {"http://127.0.0.1:47999/", "quenza://elsewhere/index.html", "file:///etc/hostname"}) {
        EXPECT_NE(printed.find(std::string("refused navigation to ") + refused), std::string::npos) << refused;
    }
    EXPECT_NE(printed.find("asset /assets/missing-file.js not found, answered with the entry document"), std::string::npos);

    // A second start keeps the page's local storage; this time the page first
    // restarts the program through the process plug-in, and storage survives that too.
    const std::string marker = home.path() + "/restart-marker";
    // On this start the host finds no marker, writes it and tells the page to restart; the next
    // life finds the file and answers "restarted" with true. The report and the output go to the
    // same paths as before, so the first run's results must have been checked by now.
    ASSERT_EQ(runHost(report, screenshot, output, {"--restart-once", marker}), 0);
    const nlohmann::json second = readReport(report);
    EXPECT_EQ(second.value("restarted", nlohmann::json()), true);
    // Local storage holds texts, hence "1" and not the number.
    EXPECT_EQ(second.value("previousRun", nlohmann::json()), "1");
}

}  // namespace
}  // namespace quenza::window
