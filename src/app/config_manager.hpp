#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/app_handle.hpp"

namespace quenza::app {

inline constexpr const char* CONFIG_FILE_NAME = "user_config.json";
// A settings file that cannot be read is kept beside as "user_config.json.damaged"
// (then ".damaged.1", ...).
inline constexpr const char* DAMAGED_SUFFIX = ".damaged";

// The shell's key-value settings: one JSON document in memory, mirrored to
// "user_config.json" in the application-data folder. Not thread-safe on its
// own: callers hold the `SettingsStore` lock.
class ConfigManager {
public:
    // Every failure throws std::runtime_error with the store's text. A file
    // that is not a readable JSON document (not UTF-8, not JSON, nested too
    // deeply, a folder) is renamed aside and the defaults are used; the
    // standard error and a "notifications" warning say so.
    void initialize(std::shared_ptr<AppHandle> app);
    void save();

    nlohmann::json get(const std::string& key) const;
    const nlohmann::json& document() const { return document_; }
    void set(const std::string& key, nlohmann::json value);
    bool remove(const std::string& key);
    void clear();

private:
    // The damage found (a text naming it), or empty once the document is read.
    std::string readDocument();
    void startAfresh(const std::string& damage);

    std::shared_ptr<AppHandle> app_;
    std::optional<std::string> path_;
    nlohmann::json document_ = nlohmann::json::object();
};

// The store behind its lock, shared by the setup hook and the settings
// commands (command threads). `mutex` guards the manager and its file. A
// holder that fails unlocks on the way out (RAII), so the lock cannot be
// left broken.
struct SettingsStore {
    std::mutex mutex;
    ConfigManager manager;
};

}  // namespace quenza::app
