#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/window/shell.hpp"

namespace quenza::app {

// What an update check found: an offered version, none, or a failure.
struct UpdateCheckOutcome {
    bool ok = false;
    std::optional<std::string> offeredVersion;
    std::string error;
};

// The running application as the commands and the library callbacks see it:
// events, windows, the data folder and the updater. Called from command
// threads, library threads and the GTK thread; implementations say how they
// keep that safe.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Never wait for the GTK thread.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
    virtual void emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) = 0;
    // Emits now, or to the first page that listens to `event` when none does
    // yet (a notice raised while the application starts).
    virtual void emitWhenListened(const std::string& event, const nlohmann::json& payload) { emit(event, payload); }
    // The same for a payload that is already valid JSON text; a handle over a
    // page hands the text on as it stands.
    virtual void emitTextTo(const std::string& label, const std::string& event, std::string_view payloadJson) {
        emitTo(label, event, nlohmann::json::parse(payloadJson));
    }
    virtual std::shared_ptr<window::AppWindow> window(const std::string& label) = 0;
    // The application-data folder; an empty text when there is none (HOME unset).
    virtual std::string appDataFolder() = 0;
    // Nothing when no updater can be made from the configuration; otherwise
    // runs one check and waits for it.
    virtual std::optional<UpdateCheckOutcome> checkForUpdate() = 0;
};

}  // namespace quenza::app
