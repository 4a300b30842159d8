#include "src/app/config_manager.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "device/base/atomic_file.hpp"
#include "src/app/events.hpp"
#include "src/app/text_conversion.hpp"
#include "src/window/command_router.hpp"

namespace quenza::app {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& prefix, const std::string& reason) {
    throw std::runtime_error(prefix + reason);
}

}  // namespace

void ConfigManager::initialize(std::shared_ptr<AppHandle> app) {
    app_ = std::move(app);
    const std::string folder = app_ ? app_->appDataFolder() : std::string();
    if (folder.empty()) fail("Failed to get app data directory: ", "no home folder");
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error))) {
        fs::create_directories(folder, error);
        if (error) fail("Failed to create app data directory: ", error.message());
    }
    path_ = (fs::path(folder) / CONFIG_FILE_NAME).string();
    if (!fs::exists(fs::symlink_status(*path_, error))) {
        save();
        return;
    }
    const std::string damage = readDocument();
    if (!damage.empty()) startAfresh(damage);
}

std::string ConfigManager::readDocument() {
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(*path_, error))) return "Failed to read config file: Is a directory";
    std::ifstream in(*path_, std::ios::binary);
    if (!in.is_open()) fail("Failed to read config file: ", std::strerror(errno));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("Failed to read config file: ", std::strerror(errno));
    if (!isValidUtf8(text)) return "Failed to read config file: stream did not contain valid UTF-8";
    // Nesting the bridge would refuse in a message is refused here too: the
    // page writes this file, and writing it out again recurses per level.
    bool tooDeep = false;
    try {
        nlohmann::json parsed = nlohmann::json::parse(text, window::depthLimit(tooDeep));
        if (tooDeep) {
            return "Failed to parse config JSON: nested deeper than " + std::to_string(window::MAX_MESSAGE_DEPTH) +
                   " levels";
        }
        document_ = std::move(parsed);
    } catch (const nlohmann::json::exception& parseError) {
        return std::string("Failed to parse config JSON: ") + parseError.what();
    }
    return {};
}

void ConfigManager::startAfresh(const std::string& damage) {
    // One bad write must not keep the program from starting: the file is
    // kept beside for the user, and the defaults are written in its place.
    std::string backup = *path_ + DAMAGED_SUFFIX;
    std::error_code error;
    for (int n = 1; fs::exists(fs::symlink_status(backup, error)); ++n) {
        backup = *path_ + DAMAGED_SUFFIX + "." + std::to_string(n);
    }
    fs::rename(*path_, backup, error);
    if (error) fail(damage + "; cannot keep it aside: ", error.message());
    document_ = nlohmann::json::object();
    save();
    const std::string kept = fs::path(backup).filename().string();
    std::fprintf(stderr, "%s; the damaged settings file was kept as %s and the default settings are used\n",
                 damage.c_str(), backup.c_str());
    std::fflush(stderr);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    app_->emitWhenListened(
        EVENT_NOTIFICATIONS,
        {{"type", "warning"},
         {"message", "Your settings could not be read and were reset to the defaults; the damaged file was kept as " + kept},
         {"timestampMs", std::chrono::duration_cast<std::chrono::milliseconds>(now).count()}});
}

void ConfigManager::save() {
    if (!path_) throw std::runtime_error("Config manager not initialized");
    std::string text;
    try {
        text = document_.dump(2);
    } catch (const nlohmann::json::exception& error) {
        fail("Failed to serialize config: ", error.what());
    }
    // A file the user made read-only stays as it is, as a plain write would
    // leave it; the atomic replace would otherwise rename over it.
    if (access(path_->c_str(), F_OK) == 0 && access(path_->c_str(), W_OK) != 0) {
        fail("Failed to write config file: ", std::strerror(errno));
    }
    errno = 0;
    if (!writeFileAtomically(*path_, text)) {
        fail("Failed to write config file: ", std::strerror(errno != 0 ? errno : EIO));
    }
}

nlohmann::json ConfigManager::get(const std::string& key) const {
    if (!document_.is_object()) return nullptr;
    const auto found = document_.find(key);
    return found == document_.end() ? nlohmann::json(nullptr) : *found;
}

void ConfigManager::set(const std::string& key, nlohmann::json value) {
    // A document changed from outside into a list or a number holds no keys;
    // setting one starts a fresh object, as clearing would.
    if (!document_.is_object()) document_ = nlohmann::json::object();
    document_[key] = std::move(value);
    save();
}

bool ConfigManager::remove(const std::string& key) {
    if (!document_.is_object() || document_.erase(key) == 0) return false;
    save();
    return true;
}

void ConfigManager::clear() {
    document_ = nlohmann::json::object();
    save();
}

}  // namespace quenza::app
