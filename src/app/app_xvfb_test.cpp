// The application under a private X server with simulated headsets: the page
// reaches get_devices through the real bridge, and a screenshot is kept.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "src/window/testing/web_driver.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::app {
namespace {

TEST(ApplicationUnderXvfb, StartsWithSimulatedHeadsetsAndThePageListsThem) {
    const char* program = std::getenv("QUENZA_APP");
    const char* screenshot = std::getenv("QUENZA_APP_SCREENSHOT");
    if (std::getenv("DISPLAY") == nullptr || program == nullptr) GTEST_SKIP() << "needs xvfb-run -a and QUENZA_APP";
    quenza::testing::TempHome home("app-xvfb", quenza::testing::TempHome::Runtime::Own);
    setenv("QUENZA_BLUETOOTH", "sim", 1);
    unsetenv("QUENZA_SIM_CONFIG");  // the built-in KR28, Tolvar and Pexa
    window::testing::WebDriver driver;
    const nlohmann::json session = driver.start(program);
    ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId")) << session;

    const nlohmann::json reply = driver.invoke("get_devices");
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

    // The interface has drawn its first screen (its text on the page, then
    // two frames) before the picture of the whole (private) screen is taken.
    const auto drawn = driver.waitForValue("return document.body.innerText.includes('Add New Device')",
                                           [](const nlohmann::json& value) { return value == true; },
                                           std::chrono::seconds(30));
    ASSERT_EQ(drawn, nlohmann::json(true)) << "the first screen is drawn";
    window::testing::WebDriver::request("POST", driver.session() + "/execute/async",
                                nlohmann::json{{"script", "const done = arguments[0];"
                                                          "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"},
                                               {"args", nlohmann::json::array()}}.dump());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    ASSERT_NE(picture, nullptr);
    if (screenshot != nullptr) {
        EXPECT_TRUE(gdk_pixbuf_save(picture, screenshot, "png", nullptr, nullptr));
    }
    g_object_unref(picture);
}

}  // namespace
}  // namespace quenza::app
