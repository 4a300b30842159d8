#pragma once

#include <functional>
#include <memory>
#include <string>

#include "src/app/app_state.hpp"

namespace quenza::app {

// Builds the application (plug-ins, shared state, setup hook, command table),
// builds the application context and runs until the last window closes.
int run(int argc, char** argv);

// The setup hook's work, once the windows exist: the settings store, the
// start-up texts, the device API and logger objects. Throws
// std::runtime_error with the failure text; nothing after a failed step has
// happened then. `startUpdateCheck` starts the start-up check once the store
// is ready.
struct SetupResult {
    std::string platform;
    std::string releaseType;
};
SetupResult setUpApplication(AppState& state, std::shared_ptr<AppHandle> app,
                             const std::function<void()>& startUpdateCheck = {});

// "PLATFORM" and "RELEASE_TYPE": "unknown" when unset or not UTF-8.
std::string startupText(const char* variable);

}  // namespace quenza::app
