// The application under a private X server with simulated headsets: the page
// reaches get_devices through the real bridge, and a screenshot is kept.
// WebKitWebDriver drives the already loaded window (--automation).

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/app/testing/loopback_port.hpp"
#include "src/window/testing/temporary_home.hpp"

extern char** environ;

namespace quenza::app {
namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

nlohmann::json webDriver(const std::string& method, const std::string& url, const std::string& body = "") {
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

TEST(ApplicationUnderXvfb, StartsWithSimulatedHeadsetsAndThePageListsThem) {
    const char* program = std::getenv("QUENZA_APP");
    const char* screenshot = std::getenv("QUENZA_APP_SCREENSHOT");
    if (std::getenv("DISPLAY") == nullptr || program == nullptr) GTEST_SKIP() << "needs xvfb-run -a and QUENZA_APP";
    window::testing::TemporaryHome home("app-xvfb");
    setenv("QUENZA_BLUETOOTH", "sim", 1);
    unsetenv("QUENZA_SIM_CONFIG");  // the built-in KR28, Tolvar and Pexa
    const int port = app::testing::freeLoopbackPort();
    std::string portArgument = "--port=" + std::to_string(port);
    char driverName[] = "WebKitWebDriver";
    char* driverArgv[] = {driverName, portArgument.data(), nullptr};
    pid_t driver = 0;
    ASSERT_EQ(posix_spawnp(&driver, driverName, nullptr, nullptr, driverArgv, environ), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 100 && webDriver("GET", base + "/status").is_discarded(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", program}, {"args", {"--automation"}}}},
            {"timeouts", {{"pageLoad", 20000}, {"script", 20000}}}}}}}};
    const nlohmann::json session = webDriver("POST", base + "/session", capabilities.dump());
    ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId")) << session;
    const std::string sessionUrl = base + "/session/" + session["value"]["sessionId"].get<std::string>();

    const nlohmann::json script = {
        {"script",
         "const done = arguments[arguments.length - 1];"
         "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'get_devices', args: {}}))"
         ".then((reply) => done(reply), (error) => done('rejected: ' + error.message));"},
        {"args", nlohmann::json::array()}};
    const nlohmann::json reply = webDriver("POST", sessionUrl + "/execute/async", script.dump());
    ASSERT_TRUE(reply.contains("value") && reply["value"].is_string()) << reply;
    const nlohmann::json devices = nlohmann::json::parse(reply["value"].get<std::string>(), nullptr, false);
    ASSERT_TRUE(devices.is_array()) << reply;
    std::vector<std::string> names;
    for (const nlohmann::json& device : devices) {
        names.push_back(device["name"]);
        EXPECT_EQ(device["status"], "disconnected");
        EXPECT_EQ(device.size(), 6u);
    }
    EXPECT_EQ(names.size(), 3u) << devices;

    // Let the interface render the list before the picture is taken.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The picture of the whole (private) screen, taken from this process.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    ASSERT_NE(picture, nullptr);
    if (screenshot != nullptr) {
        EXPECT_TRUE(gdk_pixbuf_save(picture, screenshot, "png", nullptr, nullptr));
    }
    g_object_unref(picture);

    webDriver("DELETE", sessionUrl);
    kill(driver, SIGTERM);
    waitpid(driver, nullptr, 0);
}

}  // namespace
}  // namespace quenza::app
