#pragma once

#include <string>

namespace quenza::window {

// The canonical path of this program's file, resolved the first time it is
// asked for (call it at start, before anything can replace the file): once an
// update has replaced the file, /proc/self/exe names the old, deleted one, so
// the installer and the restart both use this path. Empty when it cannot be
// resolved.
const std::string& programPath();

}  // namespace quenza::window
