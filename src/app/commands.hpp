#pragma once

#include <functional>
#include <string>

#include "src/app/app_state.hpp"
#include "src/window/command.hpp"

namespace quenza::app {

using CommandRegistrar = std::function<void(const std::string& name, window::CommandHandler handler)>;

// The interface's 26 commands, each reading its arguments by key and
// answering a JSON value or a rejection text. `state` must outlive them.
void registerCommands(const CommandRegistrar& registrar, AppState& state);

}  // namespace quenza::app
