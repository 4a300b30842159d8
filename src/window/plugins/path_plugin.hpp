#pragma once

#include "src/window/command_router.hpp"

namespace quenza::window::plugins {

// One path command ("join", "resolve_directory", ...) on its arguments.
CommandResult pathCommand(const std::string& command, const nlohmann::json& args);
void registerPathPlugin(CommandRouter& router);

}  // namespace quenza::window::plugins
