/*
 * Builds each location as text from environment variables, without creating a folder or keeping a
 * cached value. An XDG variable or the home folder gives a base, and the named locations append to
 * it. An empty string stands for a missing base and passes through every later step, so no caller
 * gets a path that starts at the root by accident. The desktop folder is the one location that
 * also reads a file and asks the file system.
 */
#include "device/base/file_locations.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quenza::locations {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The size check keeps the root folder: "/" stays "/", while "/data//" becomes "/data". Empty text
// is returned as it is.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The base-directory rules: a variable holding a relative path is ignored.
std::string xdgFolder(const char* variable, const char* fallbackUnderHome) {
    const std::string value = environment(variable);
    if (!value.empty() && value.front() == '/') {
        return withoutTrailingSlashes(value);
    }
    const std::string home = homeFolder();
    if (home.empty()) {
        return {};
    }
    return home + "/" + fallbackUnderHome;
}

// Passes an empty base on instead of joining it: without HOME, "storage.json" must not turn into
// "/storage.json".
std::string under(const std::string& base, const std::string& rest) {
    return base.empty() ? std::string() : base + "/" + rest;
}

// Reads XDG_DESKTOP_DIR from user-dirs.dirs: a quoted path, either absolute or
// starting with $HOME.
std::string desktopFromUserDirs(const std::string& home) {
    const std::string config = configHome();
    if (config.empty()) {
        return {};
    }
    // A file that cannot be opened makes the first getline fail, which leads to the empty result
    // at the end.
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=";
    while (std::getline(file, line)) {
        // rfind from position 0 is a prefix test, so comment lines and indented entries are passed
        // over. The first line that matches decides the result, even when its value is rejected.
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        // The length is checked first because a lone quote is both front and back, and size() - 2
        // would then wrap around.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            return {};
        }
        value = value.substr(1, value.size() - 2);
        // "$HOME" is five characters long, so "$HOME/Schreibtisch" becomes the home folder
        // followed by "/Schreibtisch".
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        }
        if (value.empty() || value.front() != '/') {
            return {};
        }
        return withoutTrailingSlashes(value);
    }
    return {};
}

}  // namespace

std::string homeFolder() { return withoutTrailingSlashes(environment("HOME")); }

std::string dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
std::string stateHome() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }
std::string configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string librarySupportFolder() { return under(dataHome(), "Veltrana"); }
std::string loggerSettingsPath() { return under(librarySupportFolder(), "storage.json"); }
std::string bleAddressCachePath() { return under(librarySupportFolder(), "ble_mac_uuid_cache.json"); }

std::string setupLiblslPath() {
    // The set-up script's own rule: ${QUENZA_DEPS_DIR:-$HOME/.cache/quenza}.
    const std::string deps = withoutTrailingSlashes(environment("QUENZA_DEPS_DIR"));
    // Unset and empty both select the cache folder. Unlike the XDG variables, a relative value is
    // accepted here.
    return under(deps.empty() ? under(homeFolder(), ".cache/quenza") : deps, "liblsl/liblsl.so");
}

std::string logFolder() {
    const std::string state = stateHome();
    return state.empty() ? std::string() : state + "/Veltrana/";
}

std::string applicationDataFolder() { return under(dataHome(), "com.quenza"); }

std::string desktopFolder() {
    const std::string home = homeFolder();
    if (home.empty()) {
        return {};
    }
    const std::string fromUserDirs = desktopFromUserDirs(home);
    if (!fromUserDirs.empty()) {
        std::error_code error;
        // Comparing resolved paths also recognises home behind "/." or a symbolic link, and
        // weakly_canonical accepts a folder that does not exist yet. The error overload returns an
        // empty path instead of throwing; the plain text comparison below still catches an
        // identical name if only one side fails to resolve.
        const bool isHome = std::filesystem::weakly_canonical(fromUserDirs, error) ==
                            std::filesystem::weakly_canonical(home, error);
        if (!isHome && fromUserDirs != home) {
            return fromUserDirs;
        }
    }
    return home + "/Desktop";
}

std::string defaultRecordingsFolder() { return under(desktopFolder(), "Quenza/Recordings"); }

}  // namespace quenza::locations
