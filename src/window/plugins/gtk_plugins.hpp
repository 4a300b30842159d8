#pragma once

#include "src/window/command_router.hpp"

namespace quenza::window {
class Shell;
}

namespace quenza::window::plugins {

// The plug-in commands that need the GTK side of the shell: the window and
// app queries of the core groups, dialog (open), opener and process.
void registerGtkPlugins(CommandRouter& router, Shell& shell);

}  // namespace quenza::window::plugins
