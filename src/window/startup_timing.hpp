#pragma once

#include <string_view>

// Start-up phase marks for finding where launch time goes. Silent unless
// QUENZA_STARTUP_TIMING is set in the environment; then each phase is
// printed once to stderr as
//   [startup] <ms since the process began> ms <phase> (at <epoch seconds>)
// so that a benchmark can line the marks up with its own clock.
namespace quenza::window::startup {

bool enabled();
// Any thread. Only the first mark of each phase name is printed.
void mark(std::string_view phase);

}  // namespace quenza::window::startup
