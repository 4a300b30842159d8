// WebKitWebDriver drives the shell's own, already loaded window when the
// program runs with --automation, and ending the session ends the program.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device/testing/temp_home.hpp"
#include "src/window/testing/web_driver.hpp"

namespace quenza::window {
namespace {

// Whether a process of `group` runs `program` (other tests may run it too).
bool runningInGroup(const std::string& program, pid_t group) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::error_code ignored;
        // A process can end between the listing and this read, and entries that are no process
        // have no exe link. Both give an empty path, which differs from the program and is
        // skipped.
        if (std::filesystem::read_symlink(entry.path() / "exe", ignored) != program) continue;
        std::ifstream stat(entry.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name in parentheses may itself hold spaces and parentheses, so the fields are
        // counted from the last one. "41 (a) b) S 1 40" leaves " S 1 40": state S, parent 1, group
        // 40.
        const auto afterName = line.rfind(')');
        if (afterName == std::string::npos) continue;
        std::istringstream fields(line.substr(afterName + 1));
        std::string state;
        pid_t parent = 0;
        pid_t processGroup = 0;
        fields >> state >> parent >> processGroup;
        // A zombie has already ended and only waits to be reaped, so it does not count as running.
        if (processGroup == group && state != "Z") return true;
    }
    return false;
}

TEST(WindowAutomation, WebDriverDrivesTheLoadedWindowAndEndsTheProgram) {
    const char* host = std::getenv("QUENZA_WINDOW_TEST_HOST");
    if (std::getenv("DISPLAY") == nullptr || host == nullptr) GTEST_SKIP() << "needs xvfb-run -a and the test host";
    quenza::testing::TempHome home("window-automation", quenza::testing::TempHome::Runtime::Own);
    testing::WebDriver driver;
    ASSERT_TRUE(driver.ready()) << "WebKitWebDriver answers";
    const nlohmann::json session = driver.start(host, {{"pageLoad", 10000}});
    ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId")) << session;

    EXPECT_EQ(testing::WebDriver::request("GET", driver.session() + "/url")["value"], "quenza://localhost/index.html");
    // The page runs its checks after it loaded; until then the root is empty
    // or the driver answers an error.
    const auto text = driver.waitForValue(
        "return document.getElementById('root').textContent",
        [](const nlohmann::json& value) { return value.is_string() && value.get<std::string>().starts_with("Checks done"); },
        std::chrono::seconds(60));
    // This must stop the test when the wait ran out, because the next line dereferences the
    // optional.
    ASSERT_TRUE(text.has_value()) << "the page answered";
    EXPECT_TRUE(text->is_string() && text->get<std::string>().starts_with("Checks done")) << "the page ran its checks: " << *text;

    // The exe links in /proc hold resolved absolute paths, so a relative or symlinked host path
    // would not match without this.
    const std::string program = std::filesystem::canonical(host).string();
    // Checked before the stop, since a program that was never found here would otherwise pass
    // below as ended.
    ASSERT_TRUE(runningInGroup(program, driver.processGroup())) << "the driver started the program in its group";
    driver.stop();
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition stores the latest answer in `ended` and looks at the clock only while the
    // program still runs. It polls every 100 ms for up to 20 seconds, as the program needs some
    // time to go.
    while (!(ended = !runningInGroup(program, driver.processGroup())) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended) << "ending the session ends the program";
}

}  // namespace
}  // namespace quenza::window
