#pragma once

#include <functional>
#include <optional>
#include <string>

#include "src/updater/updater.hpp"
#include "src/window/command.hpp"

namespace quenza::updater {

using PluginRegistrar = std::function<void(const std::string& key, window::AsyncCommandHandler handler)>;
// Makes the updater for each call; nothing when the settings make none.
using UpdaterFactory = std::function<std::optional<Updater>()>;

// "plugin:updater|check" and "plugin:updater|download_and_install" (shapes in
// ui/src/bridge/PLUGINS.md).
void registerUpdaterPlugin(const PluginRegistrar& registrar, UpdaterFactory factory);

}  // namespace quenza::updater
