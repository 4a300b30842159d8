#pragma once

#include "src/window/command_router.hpp"
#include "src/window/event_hub.hpp"

namespace quenza::window::plugins {

// plugin:event|listen, unlisten, emit and emit_to over the hub.
void registerEventPlugin(CommandRouter& router, EventHub& hub);

}  // namespace quenza::window::plugins
