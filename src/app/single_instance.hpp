#pragma once

#include <string>

namespace quenza::app {

// Where the per-user instance lock lives: "com.quenza.lock" in
// $XDG_RUNTIME_DIR, else in $XDG_STATE_HOME (~/.local/state); empty when
// neither can be named.
std::string instanceLockPath();

// Takes the per-user instance lock and holds it until the process ends (the
// descriptor closes on exec, so a restart takes it anew). Answers false only
// when another running instance holds it; a lock that cannot be made at all
// lets the start go on, with a line on standard error.
bool takeInstanceLock(const std::string& path = instanceLockPath());

}  // namespace quenza::app
