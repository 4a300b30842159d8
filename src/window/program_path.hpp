#pragma once

#include <string>

namespace quenza::window {

// The canonical path of this program's file, resolved the first time it is
// asked for (call it at start): the updater finds the installation from it.
// Empty when it cannot be resolved.
const std::string& programPath();

// The program a restart runs: this one, or the one an update installed since
// (the updater sets it once it has switched to the new version). Any thread.
std::string restartProgram();
void setRestartProgram(const std::string& path);

}  // namespace quenza::window
