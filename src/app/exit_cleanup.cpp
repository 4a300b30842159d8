/*
 * Runs the window-close clean-up once for the device handle, if there is one.
 */
#include "src/app/exit_cleanup.hpp"

#include "src/app/window_and_updates.hpp"

namespace quenza::app {

void ExitCleanup::run() {
    std::call_once(once_, [this] {
        if (device_) handle_window_close(*device_);
    });
}

}  // namespace quenza::app
