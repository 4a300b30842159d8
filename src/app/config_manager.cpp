#include "src/app/config_manager.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "device/engine/atomic_file.hpp"
#include "src/app/text_conversion.hpp"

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
    std::ifstream in(*path_, std::ios::binary);
    if (!in.is_open()) fail("Failed to read config file: ", std::strerror(errno));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("Failed to read config file: ", std::strerror(errno));
    if (!isValidUtf8(text)) fail("Failed to read config file: ", "stream did not contain valid UTF-8");
    try {
        document_ = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& parseError) {
        fail("Failed to parse config JSON: ", parseError.what());
    }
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
