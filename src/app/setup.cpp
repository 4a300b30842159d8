/*
 * Fills the application state at start-up, in an order where later steps use earlier ones: event
 * handle, settings, device handle, exit clean-up, logger. The platform and release texts come from
 * the environment and are both passed to the logger and returned.
 */
#include <cstdio>
#include <cstdlib>

#include "config/app_identity.hpp"
#include "src/app/application.hpp"
#include "src/app/events.hpp"
#include "src/app/text_conversion.hpp"
#include "src/app/window_and_updates.hpp"
#include "src/window/startup_timing.hpp"

namespace quenza::app {

std::string startupText(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || !isValidUtf8(value)) return "unknown";
    return value;
}

SetupResult setUpApplication(AppState& state, std::shared_ptr<AppHandle> app,
                             const std::function<void()>& startUpdateCheck) {
    SetupResult texts{startupText("PLATFORM"), startupText("RELEASE_TYPE")};
    // Comes before the device library is created, because events raised without a handle are
    // dropped.
    setAppHandle(app);
    // Held until the function returns, so the update check is started and the device and logger
    // are created under it too.
    std::lock_guard lock(state.settings->mutex);
    state.settings->manager.initialize(app);
    window::startup::mark("settings store read");
    if (startUpdateCheck) startUpdateCheck();
    state.app = app;
    state.device = std::make_shared<DeviceApiHandle>(state.library->deviceApiNew(), *state.library);
    window::startup::mark("device library created");
    // Copies the device pointer, so state.device must be set first; with a null pointer the
    // clean-up would do nothing.
    state.exitCleanup = std::make_shared<ExitCleanup>(state.device);
    setup_window_close_handler(app, state.exitCleanup);
    try {
        state.logger = LoggerApiHandle::new_with_info(std::string(VERSION), texts.platform, texts.releaseType,
                                                      *state.library);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Failed to create logger with version info: %s, falling back to default\n", error.what());
        state.logger = std::make_shared<LoggerApiHandle>(state.library->loggerApiNew(), *state.library);
    }
    window::startup::mark("logger created");
    return texts;
}

}  // namespace quenza::app
