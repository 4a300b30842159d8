#pragma once

#include <memory>
#include <mutex>

#include "src/app/api_handles.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/config_manager.hpp"
#include "src/app/device_library.hpp"
#include "src/app/exit_cleanup.hpp"

namespace quenza::app {

// What the commands are handed besides their arguments. `run` creates the
// settings store; the setup hook fills in the rest on the GTK thread before
// any page can send a command, and nothing changes it afterwards.
struct AppState {
    const DeviceLibrary* library = &realDeviceLibrary();
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>();
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<DeviceApiHandle> device;
    std::shared_ptr<LoggerApiHandle> logger;
    // Every way out of the process runs it (window close, quit, restart, signals).
    std::shared_ptr<ExitCleanup> exitCleanup;
    // The library reuses its characteristic-list buffer at each call, and our
    // commands run on several threads: one reader at a time.
    std::mutex characteristicsMutex;
};

}  // namespace quenza::app
