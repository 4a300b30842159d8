/*
 * Builds the application's fixed settings from constants and the identity values.
 * buildApplicationConfig fills the identity, the one window and the updater's plug-in settings,
 * and throws if the endpoint is not an https address. buildPackageInfo then takes that result and
 * turns its version text into numbers through parseSemanticVersion, so a malformed version shows
 * up only at that second step. The permission list stands apart and shares nothing with them but
 * the window label.
 */
#include "config/application_config.hpp"

#include <charconv>
#include <stdexcept>

#include "config/app_identity.hpp"

namespace quenza::config {
namespace {

// The release server's manifest; the updater accepts only https endpoints.
constexpr const char* UPDATE_ENDPOINT = "https://updates.quenza.example/artifacts/quenza/release/latest.json";

// Base64 of the minisign public-key file whose secret half signs releases.
constexpr const char* UPDATE_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDA0QTczQ0JCN0MzNTZCQwpSV1M4VnNPM3kz"
    "TktBS2NtMUt2a0ZKSWozTk9YRXBFVi90bml4M2VNRHVIWDNZb2I2cVlETlV5dwo=";

// from_chars takes no sign or blank for an unsigned value and reports overflow, and the end check
// refuses trailing text, so only plain digits pass. "0" is accepted, "01" is not. The whole text
// is passed just for the message.
unsigned parseNumber(std::string_view part, const std::string& whole) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    const bool leadingZero = part.size() > 1 && part.front() == '0';
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || leadingZero) {
        throw std::invalid_argument("invalid semantic version: " + whole);
    }
    return value;
}

WindowConfig mainWindow() {
    WindowConfig window;
    window.label = std::string(app::MAIN_WINDOW_LABEL);
    window.url = "index.html";
    window.title = std::string(app::PRODUCT_NAME);
    window.width = 800;
    window.height = 600;
    // The minimum equals the starting size, so the window can grow but not shrink below it.
    window.minWidth = 800;
    window.minHeight = 600;
    return window;
}

void requireHttpsAddress(const std::string& address) {
    const std::string scheme = "https://";
    if (address.rfind(scheme, 0) != 0 || address.size() <= scheme.size() || address[scheme.size()] == '/') {
        throw std::invalid_argument("invalid updater endpoint: " + address);
    }
}

}  // namespace

SemanticVersion parseSemanticVersion(const std::string& text) {
    SemanticVersion version;
    std::string_view rest = text;
    // The build part is cut first because it may itself contain a dash: "1.0.0+a-b" has build
    // metadata "a-b" and no pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.buildMetadata = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (version.buildMetadata.empty()) {
            throw std::invalid_argument("invalid semantic version: " + text);
        }
    }
    // Cut before the dots are sought, since a pre-release such as "rc.1" holds dots of its own.
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.preRelease = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (version.preRelease.empty()) {
            throw std::invalid_argument("invalid semantic version: " + text);
        }
    }
    const auto firstDot = rest.find('.');
    const auto secondDot = firstDot == std::string_view::npos ? firstDot : rest.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos) {
        throw std::invalid_argument("invalid semantic version: " + text);
    }
    version.major = parseNumber(rest.substr(0, firstDot), text);
    version.minor = parseNumber(rest.substr(firstDot + 1, secondDot - firstDot - 1), text);
    version.patch = parseNumber(rest.substr(secondDot + 1), text);
    return version;
}

ApplicationConfig buildApplicationConfig() {
    ApplicationConfig config;
    config.productName = std::string(app::PRODUCT_NAME);
    config.version = std::string(app::VERSION);
    config.identifier = std::string(app::IDENTIFIER);
    config.windows.push_back(mainWindow());
    config.frontendDist = "../dist";
    config.bundleIcons = {"icons/release/32x32.png", "icons/release/128x128.png", "icons/release/128x128@2x.png",
                          "icons/release/icon.icns", "icons/release/icon.ico"};

    requireHttpsAddress(UPDATE_ENDPOINT);
    nlohmann::json updater = {
        {"active", true},
        {"dialog", true},
        {"dangerousInsecureTransportProtocol", false},
        {"endpoints", nlohmann::json::array({UPDATE_ENDPOINT})},
        {"pubkey", UPDATE_PUBLIC_KEY},
    };
    config.plugins["updater"] = std::move(updater);
    return config;
}

PackageInfo buildPackageInfo(const ApplicationConfig& config) {
    return PackageInfo{config.productName, parseSemanticVersion(config.version), "quenza"};
}

// Built once on the first call, and the reference stays valid until the program ends.
const PermissionList& mainWindowPermissions() {
    // The order of the four file-system write sets fixes the order of the
    // file-system scope.
    static const PermissionList list{
        "main-capability",
        {std::string(app::MAIN_WINDOW_LABEL)},
        true,
        {
            "core:default",
            "core:window:allow-set-fullscreen",
            "dialog:allow-open",
            "fs:default",
            "fs:allow-appdata-write",
            "fs:allow-appdata-write-recursive",
            "fs:allow-desktop-write",
            "fs:allow-desktop-write-recursive",
            "opener:default",
            "process:default",
            "updater:default",
        },
    };
    return list;
}

}  // namespace quenza::config
