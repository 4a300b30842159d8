#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstdint>

#include "config/application_config.hpp"

namespace quenza::window {

// The GTK window of a configured window: title, size and its limits, the
// window manager's hints and the icon (32x32 RGBA, borrowed; none when null).
// GTK thread only.
GtkWidget* newTopLevelWindow(const config::WindowConfig& config, const std::array<std::uint8_t, 4096>* icon);

}  // namespace quenza::window
