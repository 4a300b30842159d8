#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/api_handles.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/exit_cleanup.hpp"

namespace quenza::app {

// Installs the close clean-up on window "main"; nothing when it does not exist.
void setup_window_close_handler(const std::shared_ptr<AppHandle>& app, std::shared_ptr<ExitCleanup> cleanup);

// Stops recordings and detaches every attached device, whatever its status,
// so no connection outlives the window. Lines go to standard error.
void handle_window_close(DeviceApiHandle& device);

// {"is_release_candidate": false, "release_type": "release", "version": "1.1.3"}
nlohmann::json releaseInfo();

// Appends " v1.1.3" to the title of window "main" unless it already ends so.
void setWindowTitleWithVersion(AppHandle& app);

// The start-up check, which only prints its outcome.
void runStartupUpdateCheck(AppHandle& app);
// The check behind `check_for_updates`.
void runManualUpdateCheck(AppHandle& app);

// How long a started settings program may take to fail before it counts as
// opened.
constexpr std::chrono::milliseconds SETTINGS_START_GRACE{1000};

// Starts each command in turn until one is running after `grace` or has
// exited with status 0 within it; a command that cannot be started or exits
// with another status within `grace` passes to the next. Returns once one is
// running, never waiting for it to end. Throws std::runtime_error("Failed to
// open System Settings") when the last command cannot be started. Output is
// discarded.
void openSettingsWith(const std::vector<std::vector<std::string>>& attempts,
                      std::chrono::milliseconds grace = SETTINGS_START_GRACE);
// The desktop's Bluetooth settings, then its general settings.
const std::vector<std::vector<std::string>>& bluetoothSettingsCommands();

}  // namespace quenza::app
