#pragma once

#include <memory>
#include <mutex>

#include "src/app/api_handles.hpp"

namespace quenza::app {

// The one clean-up before the process ends or starts again: the close
// clean-up of handle_window_close, run at most once whichever way out comes
// first (the window's close request, the shell's end of the main loop after
// quit, restart or a signal). Any thread may call run(); a second caller
// waits until the first has finished.
class ExitCleanup {
public:
    explicit ExitCleanup(std::shared_ptr<DeviceApiHandle> device) : device_(std::move(device)) {}
    void run();

private:
    std::once_flag once_;
    std::shared_ptr<DeviceApiHandle> device_;
};

}  // namespace quenza::app
