/*
 * Pins the built-in configuration to literal values, so a change to a constant has to be repeated
 * here. The first test follows the path from the built configuration to the parsed package
 * information; the second tries the version parser on one full version and a list of refused ones.
 * The last checks the window icon by sampling its corners and counting its black pixels rather
 * than comparing a stored picture.
 */
#include "config/application_config.hpp"

#include <gtest/gtest.h>

#include "config/app_identity.hpp"
#include "config/default_window_icon.hpp"

namespace quenza::config {
namespace {

TEST(ApplicationConfig, HoldsTheIdentityWindowAndUpdaterSettings) {
    const ApplicationConfig config = buildApplicationConfig();
    EXPECT_EQ(config.productName, "Quenza");
    EXPECT_EQ(config.version, "1.1.3");
    EXPECT_EQ(config.identifier, "com.quenza");
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig& main = config.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Quenza");
    EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(800, 600));
    EXPECT_EQ(main.minWidth, 800);
    EXPECT_EQ(main.minHeight, 600);
    EXPECT_FALSE(main.maxWidth || main.maxHeight);
    EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable && main.dragDropEnabled);
    EXPECT_FALSE(main.fullscreen || main.maximized || main.center || main.alwaysOnTop);
    EXPECT_EQ(config.bundleIcons.size(), 5u);
    EXPECT_FALSE(config.security.contentSecurityPolicy);

    // ASSERT stops the test here, as the lookups below need the entry to exist.
    ASSERT_EQ(config.plugins.size(), 1u);
    const nlohmann::json& updater = config.plugins.at("updater");
    EXPECT_EQ(updater.size(), 5u);
    EXPECT_EQ(updater.at("active"), true);
    EXPECT_EQ(updater.at("dialog"), true);
    EXPECT_EQ(updater.at("dangerousInsecureTransportProtocol"), false);
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string endpoint = updater.at("endpoints")[0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/artifacts/quenza/release/latest.json"));
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);

    const PackageInfo package = buildPackageInfo(config);
    EXPECT_EQ(package.name, "Quenza");
    EXPECT_EQ(package.version, (SemanticVersion{1, 1, 3, "", ""}));
    EXPECT_EQ(package.crateName, "quenza");
    EXPECT_EQ(app::VERSION, config.version);
}

TEST(SemanticVersion, ParsesAndRefuses) {
    EXPECT_EQ(parseSemanticVersion("10.0.27-rc.1+b5"), (SemanticVersion{10, 0, 27, "rc.1", "b5"}));
    // Empty text, missing or empty parts, a leading zero, an empty suffix, letters, a fourth part
    // and a leading dash, which leaves nothing before the pre-release.
    for (const char* bad : {"", "1", "1.1", "1.1.", "1..3", "01.1.3", "1.1.3-", "1.1.3+", "a.b.c", "1.1.3.4", "-1.1.3"}) {
        EXPECT_THROW(parseSemanticVersion(bad), std::invalid_argument) << bad;
    }
}

TEST(DefaultWindowIcon, IsAMarkOnAWhiteRoundedSquare) {
    const auto& icon = defaultWindowIcon();
    ASSERT_EQ(icon.size(), 4096u);
    // Four bytes per pixel, rows from the top: alpha(16, 1) reads byte (32 + 16) * 4 + 3 = 195.
    const auto alpha = [&](int x, int y) { return icon[(y * 32 + x) * 4 + 3]; };
    const auto red = [&](int x, int y) { return icon[(y * 32 + x) * 4]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 1), 255);
    int black = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) black += alpha(x, y) == 255 && red(x, y) == 0;
    }
    // Loose bounds: they catch a missing mark or a filled square without fixing its exact shape.
    EXPECT_GT(black, 40);
    EXPECT_LT(black, 300);
}

}  // namespace
}  // namespace quenza::config
