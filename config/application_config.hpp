#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The built-in configuration: everything about the application that is fixed
// when the program is built. Nothing here is read from disk at start-up.
namespace quenza::config {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> minWidth;
    std::optional<int> minHeight;
    std::optional<int> maxWidth;
    std::optional<int> maxHeight;
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool dragDropEnabled = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool alwaysOnTop = false;
    bool skipTaskbar = false;
    bool zoomHotkeysEnabled = false;
    bool incognito = false;
};

struct SecurityConfig {
    std::optional<std::string> contentSecurityPolicy;
    std::optional<std::string> devContentSecurityPolicy;
    bool freezePolicy = false;  // true would stop the shell adding hashes to a policy
};

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    std::string preRelease;
    std::string buildMetadata;
    bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string crateName;  // the name in identifier form
};

struct ApplicationConfig {
    std::string productName;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string frontendDist;
    std::vector<std::string> bundleIcons;
    // Plug-in name -> its settings object; only "updater" has one.
    nlohmann::json plugins = nlohmann::json::object();
    SecurityConfig security;
};

// A permission list: which windows (glob patterns over labels) of which origin
// get the listed permission identifiers.
struct PermissionList {
    std::string identifier;
    std::vector<std::string> windows;
    bool localOnly = true;
    std::vector<std::string> permissions;
};

// Throws std::invalid_argument when the text is not "MAJOR.MINOR.PATCH[-pre][+build]".
SemanticVersion parseSemanticVersion(const std::string& text);

// Steps 1 to 4 of putting the context together: identity, window, build and
// packaging sections, plug-in settings. Throws when a built-in value does not
// parse (an updater endpoint that is no absolute https address, say).
ApplicationConfig buildApplicationConfig();

// Step 5: the package information, with the version parsed.
PackageInfo buildPackageInfo(const ApplicationConfig& config);

// The permission list of window "main".
const PermissionList& mainWindowPermissions();

}  // namespace quenza::config
