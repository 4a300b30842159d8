// WebKitWebDriver drives the shell's own, already loaded window when the
// program runs with --automation, and ending the session ends the program.

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/window/testing/temporary_home.hpp"

extern char** environ;

namespace quenza::window {
namespace {

int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One WebDriver request to the loopback driver; answers the reply's JSON.
nlohmann::json request(const std::string& method, const std::string& url, const std::string& body = "") {
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return nlohmann::json::parse(reply, nullptr, false);
}

bool hostRunning(const std::string& host) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path() / "exe", ignored) == host) return true;
    }
    return false;
}

TEST(WindowAutomation, WebDriverDrivesTheLoadedWindowAndEndsTheProgram) {
    const char* host = std::getenv("QUENZA_WINDOW_TEST_HOST");
    if (std::getenv("DISPLAY") == nullptr || host == nullptr) GTEST_SKIP() << "needs xvfb-run -a and the test host";
    testing::TemporaryHome home("window-automation");
    const int port = freeLoopbackPort();
    std::string portArgument = "--port=" + std::to_string(port);
    char driverName[] = "WebKitWebDriver";
    char* driverArgv[] = {driverName, portArgument.data(), nullptr};
    pid_t driver = 0;
    ASSERT_EQ(posix_spawnp(&driver, driverName, nullptr, nullptr, driverArgv, environ), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 100 && request("GET", base + "/status").is_discarded(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", host}, {"args", {"--automation"}}}},
            {"timeouts", {{"pageLoad", 10000}}}}}}}};
    const nlohmann::json session = request("POST", base + "/session", capabilities.dump());
    ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId")) << session;
    const std::string sessionUrl = base + "/session/" + session["value"]["sessionId"].get<std::string>();

    EXPECT_EQ(request("GET", sessionUrl + "/url")["value"], "quenza://localhost/index.html");
    const nlohmann::json script = {{"script", "return document.getElementById('root').textContent"}, {"args", nlohmann::json::array()}};
    std::string text;
    for (int i = 0; i < 100 && !text.starts_with("Checks done"); ++i) {
        text = request("POST", sessionUrl + "/execute/sync", script.dump())["value"].get<std::string>();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(text.starts_with("Checks done")) << "the page ran its checks: " << text;

    request("DELETE", sessionUrl);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = !hostRunning(std::filesystem::canonical(host).string());
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended) << "ending the session ends the program";
    kill(driver, SIGTERM);
    waitpid(driver, nullptr, 0);
}

}  // namespace
}  // namespace quenza::window
